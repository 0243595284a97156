/*
 * Builds a title block with an optional trailing control and rearranges it by width. The
 * constructor puts the control in the title's row, which is what beside_ says at first. The base
 * class then passes widths to relayout, which moves the control only when the breakpoint's answer
 * changes.
 */
#include "app/core/ui/pages/page_heading.hpp"

#include "app/core/ui/breakpoints.hpp"
#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

PageHeading::PageHeading(const std::string &title, const std::string &subtitle,
                         Gtk::Widget *trailing)
    : title_(makeLabel(title, TextRole::HeadlineLarge)), trailing_(trailing) {
  set_spacing(16);
  set_margin_bottom(24);
  title_->get_accessible()->set_role(Atk::ROLE_HEADING);
  texts_.pack_start(*title_, Gtk::PACK_SHRINK);
  if (!subtitle.empty()) {
    subtitle_ = makeLabel(subtitle, TextRole::BodyMedium);
    subtitle_->get_style_context()->add_class("quvo-muted");
    texts_.pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
  row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(row_, Gtk::PACK_SHRINK);
  if (trailing_) {
    trailing_->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_end(*trailing_, Gtk::PACK_SHRINK);
  }
  show_all();
}

void PageHeading::setTexts(const std::string &title, const std::string &subtitle) {
  title_->set_text(title);
  // The subtitle label exists only if the constructor got a non-empty subtitle, otherwise only the
  // title changes.
  if (subtitle_) {
    subtitle_->set_text(subtitle);
  }
}

void PageHeading::relayout(int width) {
  applyTextRole(*title_, Breakpoints::headingSmallTitle(width) ? TextRole::HeadlineMedium
                                                               : TextRole::HeadlineLarge);
  const bool beside = Breakpoints::headingTrailingBeside(width);
  // beside_ must agree with the control's real parent, so both change together below.
  if (!trailing_ || beside == beside_) {
    return;
  }
  beside_ = beside;
  // Keep the control alive while it moves between the two places.
  trailing_->reference();
  trailing_->get_parent()->remove(*trailing_);
  if (beside) {
    row_.pack_end(*trailing_, Gtk::PACK_SHRINK);
  } else {
    // A vertical box would stretch a filling child to the full width.
    trailing_->set_halign(Gtk::ALIGN_START);
    pack_start(*trailing_, Gtk::PACK_SHRINK);
  }
  trailing_->unreference();
}

}  // namespace quvo::app
