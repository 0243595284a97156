#include "app/core/ui/pages/ltr_text.hpp"

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

namespace {

// Left-to-right embedding around the text, so digits and punctuation keep their order even
// inside right-to-left text.
constexpr const char *kLre = "\u202A";
constexpr const char *kPdf = "\u202C";

}  // namespace

LtrText::LtrText(const std::string &text, TextRole role) {
  set_use_markup(false);
  set_text(kLre + text + kPdf);
  set_direction(Gtk::TEXT_DIR_LTR);
  set_xalign(0.0F);
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  applyTextRole(*this, role);
  get_accessible()->set_name(text);
}

}  // namespace quvo::app
