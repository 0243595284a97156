#pragma once
// The maker's signature in the navigation rail: the mark and "Ostrel Software", always left
// to right.

#include <gtkmm/box.h>

namespace quvo::app {

class OstrelSignature : public Gtk::Box {
 public:
  OstrelSignature();
};

}  // namespace quvo::app
