/*
 * Shows the text literally, with markup off so that characters such as & and < are not parsed, and
 * takes its direction from an estimate over the words.
 */
#include "app/core/ui/pages/typed_text.hpp"

#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/text_direction.hpp"

namespace quvo::app {

TypedText::TypedText(const std::string &text, TextRole role) {
  set_use_markup(false);
  set_text(text);
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  set_xalign(0.0F);
  set_direction(estimateRtl(text) ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  applyTextRole(*this, role);
}

}  // namespace quvo::app
