/*
 * Builds the avatar as a box around one centred label holding the name's initial.
 */
#include "app/core/ui/pages/avatar.hpp"

#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/text_direction.hpp"

namespace quvo::app {

Avatar::Avatar(const std::string &name, int radius)
    : label_(makeLabel(avatarInitial(name), TextRole::LabelLarge)) {
  get_style_context()->add_class("quvo-avatar");
  // The default radius of 20 requests 40 by 40 pixels.
  set_size_request(radius * 2, radius * 2);
  // Without a start or centre alignment the box would fill spare space and lose its equal sides.
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  label_->set_line_wrap(false);
  label_->set_xalign(0.5F);
  label_->set_halign(Gtk::ALIGN_CENTER);
  label_->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*label_, Gtk::PACK_EXPAND_WIDGET);
  get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  show_all();
}

}  // namespace quvo::app
