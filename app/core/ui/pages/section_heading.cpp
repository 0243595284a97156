/*
 * Lays out a title and optional subtitle in a managed column that takes the row's free width,
 * which leaves an optional trailing control at the far end.
 */
#include "app/core/ui/pages/section_heading.hpp"

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

SectionHeading::SectionHeading(const std::string &title, const std::string &subtitle,
                               Gtk::Widget *trailing)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16) {
  auto *texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto *heading = makeLabel(title, TextRole::TitleLarge);
  heading->get_accessible()->set_role(Atk::ROLE_HEADING);
  texts->pack_start(*heading, Gtk::PACK_SHRINK);
  if (!subtitle.empty()) {
    auto *sub = makeLabel(subtitle, TextRole::BodyMedium);
    sub->get_style_context()->add_class("quvo-muted");
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  if (trailing) {
    // Beside a title alone the control is centred on it; with a subtitle it stays level with the
    // title.
    trailing->set_valign(subtitle.empty() ? Gtk::ALIGN_CENTER : Gtk::ALIGN_START);
    pack_end(*trailing, Gtk::PACK_SHRINK);
  }
  show_all();
}

}  // namespace quvo::app
