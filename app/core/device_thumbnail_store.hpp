#pragma once
// `DeviceThumbnails`: small pictures of the user's own devices' screens, as they looked the
// last time this application watched one, kept in memory and in one preference so that the
// Home and Devices pages can show them after a restart.
//
// At most 12 pictures, each a PNG of at most 128 KiB, each kept for 7 days from its capture.
// The store never fails: unreadable preferences give an empty store and a failed write
// leaves the preference as it was while memory keeps the new picture. `clear` raises the
// generation, so a capture that started before a sign-out knows not to save.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/workspace.hpp"

namespace quvo::prefs {
class Preferences;
}

namespace quvo::app {

struct DeviceThumbnail {
  std::vector<std::uint8_t> image;  // PNG
  std::int64_t capturedAt = 0;      // milliseconds since 1970-01-01 UTC
};

class DeviceThumbnails final : public Workspace::Thumbnails {
 public:
  static constexpr std::size_t kMaxEntries = 12;
  static constexpr std::size_t kMaxImageBytes = 131072;
  // The Base64 length of the largest image.
  static constexpr std::size_t kMaxImageText = 174764;
  static constexpr std::int64_t kFreshMs = 604'800'000;  // 7 days

  // `wallMs`: the wall clock in milliseconds since 1970.
  explicit DeviceThumbnails(std::function<std::int64_t()> wallMs);

  // Replaces the entries by the valid fresh ones of the preference.
  void load(quvo::prefs::Preferences &preferences) override;
  // Empties the store and removes the preference.
  void clear(quvo::prefs::Preferences &preferences) override;
  const DeviceThumbnail *get(const std::string &key) const override;
  // Stores the picture as the newest entry and writes the preference.
  void save(const std::string &key, DeviceThumbnail thumbnail) override;
  std::uint64_t generation() const override { return generation_; }

  // The keys in store order, oldest first.
  [[nodiscard]] std::vector<std::string> keys() const;
  [[nodiscard]] bool fresh(const DeviceThumbnail &thumbnail) const;

 private:
  void trim();
  void write();

  std::function<std::int64_t()> wallMs_;
  std::vector<std::pair<std::string, DeviceThumbnail>> entries_;  // oldest first
  quvo::prefs::Preferences *preferences_ = nullptr;
  std::uint64_t generation_ = 0;
};

// Standard Base64 with padding (the stored form of the pictures).
[[nodiscard]] std::string base64Encode(const std::vector<std::uint8_t> &bytes);
// Nothing unless `text` is canonical standard Base64 with padding.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64Decode(const std::string &text);

}  // namespace quvo::app
