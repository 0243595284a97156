#pragma once
// The product mark in a 42 by 42 tile, followed (unless `markOnly`) by the product name in
// the language of the place, one line with an ellipsis. Read as one image named for the
// product.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace quvo::app {

class Brand : public Gtk::Box {
 public:
  explicit Brand(bool markOnly = false, bool onDark = false);

 private:
  Gtk::Box tile_;
  Gtk::Label *name_ = nullptr;
};

}  // namespace quvo::app
