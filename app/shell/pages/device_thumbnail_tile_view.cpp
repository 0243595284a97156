/*
 * Builds the tile once, in the constructor: it tries to decode the model's picture and falls back
 * to the icon name when there is none or decoding fails. A later change of the model does not
 * reach a tile already built.
 */
#include "app/shell/pages/device_thumbnail_tile_view.hpp"

#include <gdkmm/pixbufloader.h>
#include <glibmm/error.h>
#include <gtkmm/image.h>

namespace quvo::app {

DeviceThumbnailTile::DeviceThumbnailTile(const DeviceThumbnailTileModel &model)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("quvo-device-tile");
  set_size_request(DeviceThumbnailTileModel::kWidth, DeviceThumbnailTileModel::kHeight);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  Glib::RefPtr<Gdk::Pixbuf> picture;
  if (model.picture() && !model.picture()->empty()) {
    try {
      auto loader = Gdk::PixbufLoader::create();
      loader->write(model.picture()->data(), model.picture()->size());
      // Closing ends the decoding and throws on incomplete data, so it comes before the pixbuf is
      // taken.
      loader->close();
      picture = loader->get_pixbuf();
    } catch (const Glib::Error &e) {
      g_debug("device picture not decoded: %s", e.what().c_str());
      // A picture that does not decode shows the platform icon instead.
      picture.reset();
    }
  }
  Gtk::Image *image = nullptr;
  if (picture) {
    const int w = DeviceThumbnailTileModel::kWidth - 2;
    const int h = DeviceThumbnailTileModel::kHeight - 2;
    // The smaller ratio keeps the whole picture within 94 by 58: a 188 by 100 one gets min(0.5,
    // 0.58) = 0.5 and becomes 94 by 50. A side that rounds down to 0 is raised to 1.
    const double scale = std::min(double(w) / picture->get_width(), double(h) / picture->get_height());
    auto scaled = picture->scale_simple(std::max(1, int(picture->get_width() * scale)),
                                        std::max(1, int(picture->get_height() * scale)),
                                        Gdk::INTERP_BILINEAR);
    image = Gtk::manage(new Gtk::Image(scaled));
    get_style_context()->add_class("quvo-device-tile-picture");
    showsPicture_ = true;
  } else {
    image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(model.icon(), Gtk::ICON_SIZE_LARGE_TOOLBAR);
    image->set_pixel_size(28);
  }
  image->set_vexpand(true);
  image->set_hexpand(true);
  pack_start(*image, true, true);
  // The tile keeps its size: the image's expansion must not widen the row's leading part.
  set_hexpand(false);
  set_vexpand(false);
}

}  // namespace quvo::app
