/*
 * Sets up a label as selectable, wrapping plain text according to the given options.
 */
#include "app/core/ui/pages/copyable_text.hpp"

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

CopyableText::CopyableText(const std::string &text) : CopyableText(text, Options{}) {}

CopyableText::CopyableText(const std::string &text, Options options) {
  set_use_markup(false);
  set_text(text);
  set_selectable(true);
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  set_xalign(options.xalign);
  // Left unset, the widget keeps GTK's default direction.
  if (options.direction) {
    set_direction(*options.direction);
  }
  applyTextRole(*this, options.role);
  // An empty spoken label leaves the accessible name alone, so GTK offers the label's own text.
  if (!options.spokenLabel.empty()) {
    get_accessible()->set_name(options.spokenLabel);
  }
}

}  // namespace quvo::app
