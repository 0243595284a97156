/*
 * Keeps the pictures in a vector ordered from oldest to newest and mirrors it as one JSON object,
 * each picture held there as Base64 beside its capture time. `load` takes in just the entries that
 * pass its checks; `save` changes memory first, trims, then writes the whole object again. `trim`
 * and `get` both rely on `fresh`, so age is judged by the clock handed to the constructor. `load`
 * or `clear` must come before `save` for a picture to reach the preference, since they set the
 * pointer that `write` uses.
 */
#include "app/core/device_thumbnail_store.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/core/preference_keys.hpp"
#include "platform/prefs/preferences.hpp"

namespace quvo::app {

namespace {

// The order of the characters is the encoding itself; `sextet` computes the same positions by
// ranges, so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Three bytes become four characters, and a short last group is filled with "=". The single byte
// 0x4D gives n = 0x4D0000, sextets 19 and 16, so "TQ==".
std::string base64Encode(const std::vector<std::uint8_t> &bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const std::uint32_t n = (std::uint32_t(bytes[i]) << 16) |
                            (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                            (left > 2 ? std::uint32_t(bytes[i + 2]) : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(const std::string &text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group. An "=" elsewhere, as in "TQ=A", reaches `sextet`,
    // gets -1 and rejects the text.
    const int pad = last ? int(text[i + 3] == '=') + int(text[i + 2] == '=' && text[i + 3] == '=')
                         : 0;
    std::array<int, 4> v{};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = sextet(text[i + k]);
      if (v[k] < 0) {
        return std::nullopt;
      }
    }
    // Skipped padding positions stay 0 in `v`. "TQ==" gives 0x4D0000 and passes the test below,
    // while "TR==" gives 0x4D1000 and is refused, so a byte sequence has one accepted spelling.
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                            (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    // Bits below the last whole byte must be zero in the canonical form.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) {
      return std::nullopt;
    }
    out.push_back(std::uint8_t(n >> 16));
    if (pad < 2) out.push_back(std::uint8_t(n >> 8));
    if (pad < 1) out.push_back(std::uint8_t(n));
  }
  return out;
}

DeviceThumbnails::DeviceThumbnails(std::function<std::int64_t()> wallMs)
    : wallMs_(std::move(wallMs)) {}

// A capture time ahead of the clock gives a negative age and is not fresh; an age of exactly
// `kFreshMs` is already too old.
bool DeviceThumbnails::fresh(const DeviceThumbnail &thumbnail) const {
  const std::int64_t age = wallMs_() - thumbnail.capturedAt;
  return age >= 0 && age < kFreshMs;
}

// The address of `preferences` is kept for later writes, so the object must outlive its use here.
// Entries are emptied first, so an early return leaves an empty store. Nothing is written back:
// rejected entries stay in the preference until the next `save` or `clear`.
void DeviceThumbnails::load(quvo::prefs::Preferences &preferences) {
  preferences_ = &preferences;
  entries_.clear();
  const std::optional<std::string> stored =
      preferences.getString(prefkeys::kDeviceThumbnails);
  if (!stored) {
    return;
  }
  // Ordered, so the entries come back in the store's order, oldest first.
  const auto parsed = nlohmann::ordered_json::parse(*stored, nullptr, false);
  // Text that is not JSON parses to a discarded value instead of throwing, and fails this test
  // too.
  if (!parsed.is_object()) {
    return;
  }
  std::vector<std::pair<std::string, DeviceThumbnail>> loaded;
  for (const auto &[key, value] : parsed.items()) {
    if (!value.is_object()) {
      continue;
    }
    auto at = value.find("capturedAt");
    auto image = value.find("image");
    if (at == value.end() || !at->is_number_integer() || image == value.end() ||
        !image->is_string()) {
      continue;
    }
    const std::string &text = image->get_ref<const std::string &>();
    // The length is checked before decoding, so an oversized text costs no decoding work.
    if (text.empty() || text.size() > kMaxImageText) {
      continue;
    }
    std::optional<std::vector<std::uint8_t>> bytes = base64Decode(text);
    if (!bytes || bytes->empty() || bytes->size() > kMaxImageBytes) {
      continue;
    }
    DeviceThumbnail thumbnail{std::move(*bytes), at->get<std::int64_t>()};
    if (!fresh(thumbnail)) {
      continue;
    }
    loaded.emplace_back(key, std::move(thumbnail));
  }
  entries_ = std::move(loaded);
  trim();
}

void DeviceThumbnails::clear(quvo::prefs::Preferences &preferences) {
  ++generation_;
  entries_.clear();
  preferences_ = &preferences;
  (void)preferences.remove(prefkeys::kDeviceThumbnails);
}

// The pointer leads into `entries_` and holds only until the next `load`, `save` or `clear`. A
// stale entry is hidden here but not removed.
const DeviceThumbnail *DeviceThumbnails::get(const std::string &key) const {
  for (const auto &[k, thumbnail] : entries_) {
    if (k == key) {
      return fresh(thumbnail) ? &thumbnail : nullptr;
    }
  }
  return nullptr;
}

// An existing key is erased and appended again, which moves it to the newest end, the last place
// `trim` cuts from.
void DeviceThumbnails::save(const std::string &key, DeviceThumbnail thumbnail) {
  std::erase_if(entries_, [&](const auto &entry) { return entry.first == key; });
  entries_.emplace_back(key, std::move(thumbnail));
  trim();
  write();
}

std::vector<std::string> DeviceThumbnails::keys() const {
  std::vector<std::string> out;
  for (const auto &entry : entries_) {
    out.push_back(entry.first);
  }
  return out;
}

// Stale entries go first so they take no place in the limit; with 14 fresh ones left, the first 2
// are erased.
void DeviceThumbnails::trim() {
  std::erase_if(entries_, [&](const auto &entry) { return !fresh(entry.second); });
  if (entries_.size() > kMaxEntries) {
    entries_.erase(entries_.begin(), entries_.end() - std::ptrdiff_t(kMaxEntries));
  }
}

void DeviceThumbnails::write() {
  if (preferences_ == nullptr) {
    return;
  }
  // Members in store order, oldest first.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto &[key, thumbnail] : entries_) {
    out[key] = {{"capturedAt", thumbnail.capturedAt}, {"image", base64Encode(thumbnail.image)}};
  }
  (void)preferences_->setString(prefkeys::kDeviceThumbnails, out.dump());
}

}  // namespace quvo::app
