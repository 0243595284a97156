#pragma once
// Text someone typed (a note, a chat line): its direction comes from its own words, not from
// the page.

#include <string>

#include <gtkmm/label.h>

#include "app/core/ui/text_style.hpp"

namespace quvo::app {

class TypedText : public Gtk::Label {
 public:
  explicit TypedText(const std::string &text, TextRole role = TextRole::BodyMedium);
  [[nodiscard]] bool rightToLeft() const { return get_direction() == Gtk::TEXT_DIR_RTL; }
};

}  // namespace quvo::app
