/*
 * Builds the tile and the optional name label once, then leaves whatever depends on the language
 * to a direction callback, which runs during construction and again on each direction change.
 * Right-to-left layout stands for Arabic here, so no language is passed in.
 */
#include "app/core/ui/pages/brand.hpp"

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/mark_image.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

Brand::Brand(bool markOnly, bool onDark) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  tile_.get_style_context()->add_class("quvo-brand-tile");
  if (onDark) {
    tile_.get_style_context()->add_class("quvo-on-dark");
  }
  tile_.set_size_request(42, 42);
  tile_.set_valign(Gtk::ALIGN_CENTER);
  tile_.pack_start(*Gtk::make_managed<MarkImage>(28, 28), Gtk::PACK_EXPAND_WIDGET);
  pack_start(tile_, Gtk::PACK_SHRINK);
  if (!markOnly) {
    name_ = Gtk::make_managed<Gtk::Label>();
    name_->get_style_context()->add_class("quvo-brand-name");
    if (onDark) {
      name_->get_style_context()->add_class("quvo-on-dark");
    }
    name_->set_ellipsize(Pango::ELLIPSIZE_END);
    name_->set_single_line_mode(true);
    name_->set_xalign(0.0F);
    pack_start(*name_, Gtk::PACK_EXPAND_WIDGET);
  }
  get_accessible()->set_role(Atk::ROLE_IMAGE);
  onDirection(*this, [this](bool arabic) {
    const std::string name(l10nFor(arabic).text(msg::kAppTitle));
    get_accessible()->set_name(name);
    // With `markOnly` the label was never made and `name_` stays null, yet the accessible name is
    // already set above, so the bare mark has a name too.
    if (name_) {
      name_->set_text(name);
      if (arabic) {
        name_->get_style_context()->add_class("quvo-arabic");
      } else {
        name_->get_style_context()->remove_class("quvo-arabic");
      }
    }
  });
  show_all();
}

}  // namespace quvo::app
