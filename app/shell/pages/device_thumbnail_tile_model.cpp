#include "app/shell/pages/device_thumbnail_tile_model.hpp"

namespace quvo::app {

std::string DeviceThumbnailTileModel::platformIcon(std::string_view platform) {
  if (platform == "android" || platform == "ios") {
    return "phone-symbolic";
  }
  if (platform == "web") {
    return "web-browser-symbolic";
  }
  if (platform == "macos") {
    return "computer-symbolic";  // Adwaita draws this one as a laptop
  }
  return "video-display-symbolic";
}

}  // namespace quvo::app
