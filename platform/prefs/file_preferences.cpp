/*
 * Keeps preferences in a map that mirrors one JSON file. Construction fills the map from the file,
 * and reads are then answered from it. A change is made in the map first, because saving encodes
 * the whole map, and is undone if the save fails. Nothing here locks, so calls must not overlap
 * across threads.
 */
#include "platform/prefs/file_preferences.hpp"

#include <glib.h>

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/prefs/atomic_file.hpp"
#include "platform/async/gerror_ptr.hpp"

namespace quvo::prefs {

namespace {

using nlohmann::json;

// Gives no value for null, objects and arrays with an element that is not a string; an empty array
// becomes an empty list.
std::optional<Value> fromJson(const json &item) {
  switch (item.type()) {
    case json::value_t::boolean:
      return Value(item.get<bool>());
    case json::value_t::number_integer:
      return Value(item.get<std::int64_t>());
    // The parser marks non-negative integers as unsigned, so an ordinary 5 arrives here and -5 in
    // the case above. Values up to 9223372036854775807 fit the signed type; one more is rejected,
    // not wrapped to a negative number.
    case json::value_t::number_unsigned: {
      auto value = item.get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return Value(static_cast<std::int64_t>(value));
    }
    case json::value_t::number_float:
      return Value(item.get<double>());
    case json::value_t::string:
      return Value(item.get<std::string>());
    case json::value_t::array: {
      StringList list;
      list.reserve(item.size());
      for (const json &element : item) {
        if (!element.is_string()) {
          return std::nullopt;
        }
        list.push_back(element.get<std::string>());
      }
      return Value(std::move(list));
    }
    default:
      return std::nullopt;
  }
}

json toJson(const Value &value) {
  return std::visit([](const auto &v) { return json(v); }, value);
}

// An empty path stands for "not usable", whether the variable is unset, empty or relative, so
// callers need a single check.
std::filesystem::path absoluteFromEnv(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return {};
  }
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

FilePreferences::FilePreferences(std::filesystem::path folder, std::string fileName)
    : path_(std::move(folder) / fileName) {
  load();
}

std::filesystem::path FilePreferences::defaultFolder() {
  std::filesystem::path base = absoluteFromEnv("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::filesystem::path home = absoluteFromEnv("HOME");
    if (home.empty()) {
      // GLib can find the home folder in the user database when the environment does not give it.
      home = g_get_home_dir();
    }
    base = home / ".config";
  }
  return base / kFolderName;
}

void FilePreferences::load() {
  values_.clear();
  gchar *raw = nullptr;
  gsize length = 0;
  quvo::GErrorPtr error;
  if (!g_file_get_contents(path_.c_str(), &raw, &length, quvo::out(error))) {
    // A missing file is the normal state before the first write, so it is not logged.
    if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      g_warning("Could not read the preferences file %s: %s; starting with empty preferences",
                path_.c_str(), error ? error->message : "");
    }
    return;
  }
  std::string contents(raw, length);
  g_free(raw);

  // Without exceptions, a syntax error yields a discarded value that is not an object. Broken
  // text, an empty file and valid JSON such as `[1]` therefore take the same branch.
  json document = json::parse(contents, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    g_warning("The preferences file %s is damaged; starting with empty preferences. It is "
              "replaced by the next change of a preference",
              path_.c_str());
    return;
  }
  std::size_t skipped = 0;
  for (const auto &[key, item] : document.items()) {
    if (auto value = fromJson(item)) {
      values_.insert_or_assign(key, std::move(*value));
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) {
    g_warning("Skipped %zu preferences of unknown type in %s", skipped, path_.c_str());
  }
}

bool FilePreferences::save() const {
  std::string contents;
  try {
    json document = json::object();
    for (const auto &[key, value] : values_) {
      document[key] = toJson(value);
    }
    contents = document.dump(2);
    // The encoder throws on strings that are not valid UTF-8. Encoding finishes before the file is
    // touched, so such a failure leaves the old file in place.
    contents.push_back('\n');
  } catch (const json::exception &e) {
    g_warning("Could not encode the preferences: %s", e.what());
    return false;
  }
  std::string error;
  if (!writeFileAtomically(path_, contents, error)) {
    g_warning("Could not write the preferences file %s: %s", path_.c_str(), error.c_str());
    return false;
  }
  return true;
}

std::optional<Value> FilePreferences::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Writes the file even when the new value equals the old one. The old value is kept aside for the
// undo, and `it` stays valid throughout because saving does not alter the map.
bool FilePreferences::set(std::string_view key, Value value) {
  if (!storable(key, value)) {
    return false;
  }
  auto it = values_.find(key);
  std::optional<Value> previous;
  if (it != values_.end()) {
    previous = std::exchange(it->second, std::move(value));
  } else {
    it = values_.emplace(std::string(key), std::move(value)).first;
  }
  if (save()) {
    return true;
  }
  // Memory and file must agree, so a failed write undoes the change.
  if (previous) {
    it->second = std::move(*previous);
  } else {
    values_.erase(it);
  }
  return false;
}

// Removing a key that is not there succeeds without a write.
bool FilePreferences::remove(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    return true;
  }
  // Taking the node out whole lets a failed save put the same entry back without copying or
  // allocating.
  auto node = values_.extract(it);
  if (save()) {
    return true;
  }
  values_.insert(std::move(node));
  return false;
}

// The map is ordered, so the keys come out sorted.
std::vector<std::string> FilePreferences::keys() const {
  std::vector<std::string> result;
  result.reserve(values_.size());
  for (const auto &entry : values_) {
    result.push_back(entry.first);
  }
  return result;
}

}  // namespace quvo::prefs
