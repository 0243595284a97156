#pragma once
// The 96 by 60 tile that stands for a device on Home and on the Devices page: its stored
// picture when one decodes, else an icon for its platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::app {

class DeviceThumbnailTileModel {
 public:
  static constexpr int kWidth = 96;
  static constexpr int kHeight = 60;

  DeviceThumbnailTileModel(std::optional<std::vector<std::uint8_t>> picture, std::string icon)
      : picture_(std::move(picture)), icon_(std::move(icon)) {}

  // The icon for a platform code: a phone for "android" and "ios", a globe for "web", a
  // laptop for "macos", a desktop screen for anything else.
  [[nodiscard]] static std::string platformIcon(std::string_view platform);

  [[nodiscard]] const std::optional<std::vector<std::uint8_t>> &picture() const { return picture_; }
  [[nodiscard]] const std::string &icon() const { return icon_; }

 private:
  std::optional<std::vector<std::uint8_t>> picture_;
  std::string icon_;
};

}  // namespace quvo::app
