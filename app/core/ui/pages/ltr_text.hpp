#pragma once
// Text laid out left to right whatever the page's direction: codes, addresses, e-mail
// addresses and keys.

#include <string>

#include <gtkmm/label.h>

#include "app/core/ui/text_style.hpp"

namespace quvo::app {

class LtrText : public Gtk::Label {
 public:
  explicit LtrText(const std::string &text, TextRole role = TextRole::BodyMedium);
};

}  // namespace quvo::app
