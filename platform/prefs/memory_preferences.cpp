/*
 * Holds preferences in a map without a file behind it. `failWrites_` makes changes fail and leave
 * the map as it was, while `writeCount_` counts the changes that took effect.
 */
#include "platform/prefs/memory_preferences.hpp"

#include <utility>

namespace quvo::prefs {

std::optional<Value> MemoryPreferences::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

bool MemoryPreferences::set(std::string_view key, Value value) {
  if (failWrites_ || !storable(key, value)) {
    return false;
  }
  values_.insert_or_assign(std::string(key), std::move(value));
  ++writeCount_;
  return true;
}

// A missing key counts as success even while writes are set to fail, and does not raise the count.
bool MemoryPreferences::remove(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    return true;
  }
  if (failWrites_) {
    return false;
  }
  values_.erase(it);
  ++writeCount_;
  return true;
}

std::vector<std::string> MemoryPreferences::keys() const {
  std::vector<std::string> result;
  result.reserve(values_.size());
  for (const auto &entry : values_) {
    result.push_back(entry.first);
  }
  return result;
}

}  // namespace quvo::prefs
