#pragma once
// A control that assistive technology reads together with its label, as one element.

#include <string>

#include <gtkmm/box.h>

namespace quvo::app {

class RowAction : public Gtk::Box {
 public:
  RowAction(const std::string &label, Gtk::Widget &control);
};

}  // namespace quvo::app
