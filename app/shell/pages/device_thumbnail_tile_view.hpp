#pragma once
// The 96 by 60 device tile: the stored picture on a dark backdrop, else the platform icon.

#include <gtkmm/box.h>

#include "app/shell/pages/device_thumbnail_tile_model.hpp"

namespace quvo::app {

class DeviceThumbnailTile : public Gtk::Box {
 public:
  explicit DeviceThumbnailTile(const DeviceThumbnailTileModel &model);
  // Whether the stored picture decoded and shows.
  [[nodiscard]] bool showsPicture() const { return showsPicture_; }

 private:
  bool showsPicture_ = false;
};

}  // namespace quvo::app
