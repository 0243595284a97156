/*
 * Builds a centred column of mark, title, optional detail and optional action, held in a bin that
 * limits its width. The column and the bin are members, while the labels and the card are managed
 * by their containers.
 */
#include "app/core/ui/pages/state_layout.hpp"

#include <gtkmm/image.h>

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

Gtk::Widget *StateLayout::makeStateMark(const std::string &iconName, QuvoTone tone) {
  auto *tile = Gtk::make_managed<Gtk::Box>();
  tile->get_style_context()->add_class("quvo-state-mark");
  tile->get_style_context()->add_class(toneClass(tone));
  tile->set_size_request(56, 56);
  auto *icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
  // The pixel size overrides the named icon size, so the icon is 26 px whatever the icon theme
  // says for dialogs.
  icon->set_pixel_size(26);
  tile->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  return tile;
}

StateLayout::StateLayout(Gtk::Widget &mark, const std::string &title, const std::string &detail,
                         Gtk::Widget *action, bool inPane)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  column_.set_margin_top(24);
  column_.set_margin_bottom(24);
  mark.set_halign(Gtk::ALIGN_CENTER);
  column_.pack_start(mark, Gtk::PACK_SHRINK);
  title_ = makeLabel(title, TextRole::TitleMedium);
  title_->set_justify(Gtk::JUSTIFY_CENTER);
  // Justify only aligns wrapped lines with each other; xalign is what centres the text inside a
  // label wider than it.
  title_->set_xalign(0.5F);
  title_->set_margin_top(16);
  column_.pack_start(*title_, Gtk::PACK_SHRINK);
  if (!detail.empty()) {
    auto *text = makeLabel(detail, TextRole::BodyMedium);
    text->get_style_context()->add_class("quvo-muted");
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_xalign(0.5F);
    text->set_margin_top(4);
    column_.pack_start(*text, Gtk::PACK_SHRINK);
  }
  if (action) {
    action->set_halign(Gtk::ALIGN_CENTER);
    action->set_margin_top(16);
    column_.pack_start(*action, Gtk::PACK_SHRINK);
  }
  bounds_.add(column_);
  bounds_.set_halign(Gtk::ALIGN_FILL);
  // The card goes around the width limit, so it fills the space given while its content stays
  // narrow.
  if (inPane) {
    auto *card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    card->get_style_context()->add_class("quvo-card");
    card->pack_start(bounds_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  } else {
    pack_start(bounds_, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all();
}

}  // namespace quvo::app
