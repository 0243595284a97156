#pragma once
// The application's key-value preferences.
//
// Keys are flat texts (dots are ordinary characters, so "wake.<server>.<device>.relay" is one
// key). A value is one of five types; reading a key under another type than the one stored
// gives nothing, as if the key were absent. Every write reports whether it was stored: a
// failed write leaves the stored preferences as they were.
//
// State objects take a `Preferences &` so that tests can hand them a `MemoryPreferences`
// instead of the file-backed store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quvo::prefs {

using StringList = std::vector<std::string>;

// bool, 64-bit integer, double, text, list of texts.
using Value = std::variant<bool, std::int64_t, double, std::string, StringList>;

class Preferences {
public:
  Preferences() = default;
  Preferences(const Preferences &) = delete;
  Preferences &operator=(const Preferences &) = delete;
  virtual ~Preferences() = default;

  // The stored value of any type, or nothing when the key is absent.
  [[nodiscard]] virtual std::optional<Value> get(std::string_view key) const = 0;
  // Stores the value under the key; false when it could not be stored. Keys and texts must
  // be valid UTF-8 and a double finite, since the stored form is JSON.
  [[nodiscard]] virtual bool set(std::string_view key, Value value) = 0;
  // Removes the key; true when it is absent afterwards.
  [[nodiscard]] virtual bool remove(std::string_view key) = 0;
  // Every stored key, sorted.
  [[nodiscard]] virtual std::vector<std::string> keys() const = 0;

  [[nodiscard]] bool contains(std::string_view key) const;

  [[nodiscard]] std::optional<bool> getBool(std::string_view key) const;
  [[nodiscard]] std::optional<std::int64_t> getInt(std::string_view key) const;
  [[nodiscard]] std::optional<double> getDouble(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> getString(std::string_view key) const;
  [[nodiscard]] std::optional<StringList> getStringList(std::string_view key) const;

  [[nodiscard]] bool getBool(std::string_view key, bool fallback) const;
  [[nodiscard]] std::int64_t getInt(std::string_view key, std::int64_t fallback) const;
  [[nodiscard]] double getDouble(std::string_view key, double fallback) const;
  [[nodiscard]] std::string getString(std::string_view key, std::string_view fallback) const;

  [[nodiscard]] bool setBool(std::string_view key, bool value);
  [[nodiscard]] bool setInt(std::string_view key, std::int64_t value);
  [[nodiscard]] bool setDouble(std::string_view key, double value);
  [[nodiscard]] bool setString(std::string_view key, std::string_view value);
  [[nodiscard]] bool setStringList(std::string_view key, StringList value);

protected:
  // Shared by the implementations: whether a key and value can be stored at all.
  [[nodiscard]] static bool storable(std::string_view key, const Value &value);
};

}  // namespace quvo::prefs
