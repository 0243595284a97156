#pragma once
// Text the user can select and copy with the usual selection menu. An optional spoken label
// replaces the text for assistive technology.

#include <optional>
#include <string>

#include <gtkmm/label.h>

#include "app/core/ui/text_style.hpp"

namespace quvo::app {

class CopyableText : public Gtk::Label {
 public:
  struct Options {
    TextRole role = TextRole::BodyMedium;
    float xalign = 0.0F;
    std::optional<Gtk::TextDirection> direction;
    std::string spokenLabel;
  };
  explicit CopyableText(const std::string &text);
  CopyableText(const std::string &text, Options options);
};

}  // namespace quvo::app
