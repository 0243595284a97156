/*
 * Centres a 20-pixel icon in a tile whose own alignment keeps a larger parent from stretching it,
 * while the style class brings the colours and the shape.
 */
#include "app/core/ui/pages/icon_tile.hpp"

#include <gtkmm/image.h>

namespace quvo::app {

IconTile::IconTile(const std::string &iconName) {
  get_style_context()->add_class("quvo-icon-tile");
  set_size_request(44, 44);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  auto *icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  icon->set_pixel_size(20);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace quvo::app
