#pragma once
// A QR code of `size` by `size` on a white rounded box with 12 of padding, read as one image
// with the label.

#include <string>

#include <gtkmm/box.h>

namespace quvo::app {

class SupportQrCode : public Gtk::Box {
 public:
  SupportQrCode(const std::string &data, const std::string &label, int size = 200);
};

}  // namespace quvo::app
