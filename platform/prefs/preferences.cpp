/*
 * Builds the typed getters and setters on the virtual get and set, so a store only has to handle
 * the whole Value variant. A read calls get and passes the result through typed, and the overloads
 * with a fallback sit on the optional ones. A write wraps its argument in a Value and returns what
 * set reports. The check for storable keys and values is kept here for the stores to share.
 */
#include "platform/prefs/preferences.hpp"

#include "platform/text/utf16.hpp"

#include <cmath>
#include <utility>

namespace quvo::prefs {

namespace {

// Copies out the alternative T, or gives nothing both for an absent key and for a value of another
// type. Nothing is converted: a stored integer 5 asked for as a double gives nothing.
template <typename T>
std::optional<T> typed(const std::optional<Value> &value) {
  if (value) {
    if (const T *v = std::get_if<T>(&*value)) {
      return *v;
    }
  }
  return std::nullopt;
}

}  // namespace

bool Preferences::contains(std::string_view key) const { return get(key).has_value(); }

std::optional<bool> Preferences::getBool(std::string_view key) const {
  return typed<bool>(get(key));
}

std::optional<std::int64_t> Preferences::getInt(std::string_view key) const {
  return typed<std::int64_t>(get(key));
}

std::optional<double> Preferences::getDouble(std::string_view key) const {
  return typed<double>(get(key));
}

std::optional<std::string> Preferences::getString(std::string_view key) const {
  return typed<std::string>(get(key));
}

std::optional<StringList> Preferences::getStringList(std::string_view key) const {
  return typed<StringList>(get(key));
}

// The fallback also covers a value of another type, so it does not prove that the key is absent.
bool Preferences::getBool(std::string_view key, bool fallback) const {
  return getBool(key).value_or(fallback);
}

std::int64_t Preferences::getInt(std::string_view key, std::int64_t fallback) const {
  return getInt(key).value_or(fallback);
}

double Preferences::getDouble(std::string_view key, double fallback) const {
  return getDouble(key).value_or(fallback);
}

std::string Preferences::getString(std::string_view key, std::string_view fallback) const {
  auto value = getString(key);
  return value ? std::move(*value) : std::string(fallback);
}

bool Preferences::setBool(std::string_view key, bool value) { return set(key, Value(value)); }

bool Preferences::setInt(std::string_view key, std::int64_t value) {
  return set(key, Value(value));
}

bool Preferences::setDouble(std::string_view key, double value) {
  return set(key, Value(value));
}

bool Preferences::setString(std::string_view key, std::string_view value) {
  // The text is copied into an owned string, since a Value cannot hold a view.
  return set(key, Value(std::string(value)));
}

bool Preferences::setStringList(std::string_view key, StringList value) {
  return set(key, Value(std::move(value)));
}

bool Preferences::storable(std::string_view key, const Value &value) {
  if (!text::isValidUtf8(key)) {
    return false;
  }
  if (const double *d = std::get_if<double>(&value)) {
    return std::isfinite(*d);
  }
  if (const std::string *s = std::get_if<std::string>(&value)) {
    return text::isValidUtf8(*s);
  }
  if (const StringList *list = std::get_if<StringList>(&value)) {
    // One bad item refuses the whole list; an empty list passes.
    for (const std::string &item : *list) {
      if (!text::isValidUtf8(item)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace quvo::prefs
