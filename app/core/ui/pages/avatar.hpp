#pragma once
// A circle in the primary container colour with the name's first character in upper case
// ("?" for an empty name). Hidden from assistive technology: the name is read beside it.

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace quvo::app {

class Avatar : public Gtk::Box {
 public:
  Avatar(const std::string &name, int radius = 20);
  [[nodiscard]] std::string initial() const { return label_->get_text(); }

 private:
  Gtk::Label *label_;
};

}  // namespace quvo::app
