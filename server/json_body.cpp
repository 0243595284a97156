/*
 * Turns request body text into one JSON object and reads typed, bounded fields from it. Until
 * parse() has stored an object, the getters see an empty one. The required text and boolean
 * getters call the optional ones and turn an absent value into an error.
 */
#include "server/json_body.hpp"

#include "platform/text/json_nesting.hpp"
#include "platform/text/trim.hpp"
#include "server/api_error.hpp"

#include <glib.h>

namespace quvo::server {
namespace {

// Length in characters (code points) of valid UTF-8 text.
size_t characters(const std::string &text) { return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())); }

}  // namespace

void JsonBody::parse(std::string_view text) {
  if (text.empty()) return;
  const ApiError invalid(400, "Please check the highlighted information.", "invalid_json");
  if (!quvo::text::jsonNestingWithin(text, kMaxDepth)) throw invalid;
  // With exceptions off, the parser marks bad text as discarded, so it ends in the same ApiError
  // as an array or a bare number.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw invalid;
  _value = std::move(parsed);
}

std::string JsonBody::string(const char *key, size_t maxLen, size_t minLen, bool trim) const {
  // The minimum applies after trimming, so a field that trimming leaves empty fails the default
  // minLen of 1.
  auto value = optString(key, maxLen, trim);
  if (!value || characters(*value) < minLen) throw ApiError::invalidInput();
  return *value;
}

std::optional<std::string> JsonBody::optString(const char *key, size_t maxLen, bool trim) const {
  // An explicit null counts as absent. has() must come first, because reading a missing key from a
  // const object is undefined.
  if (!has(key)) return std::nullopt;
  const auto &v = _value[key];
  if (!v.is_string()) throw ApiError::invalidInput();
  std::string text = trim ? quvo::text::trimmedAscii(v.get<std::string>()) : v.get<std::string>();
  // JSON text may still carry a NUL; names and notes never do.
  if (text.find('\0') != std::string::npos || characters(text) > maxLen) throw ApiError::invalidInput();
  return text;
}

bool JsonBody::boolean(const char *key) const {
  auto value = optBoolean(key);
  if (!value) throw ApiError::invalidInput();
  return *value;
}

std::optional<bool> JsonBody::optBoolean(const char *key) const {
  if (!has(key)) return std::nullopt;
  if (!_value[key].is_boolean()) throw ApiError::invalidInput();
  return _value[key].get<bool>();
}

std::int64_t JsonBody::integer(const char *key, std::int64_t min, std::int64_t max) const {
  if (!has(key) || !_value[key].is_number_integer()) throw ApiError::invalidInput();
  // A large unsigned number is an integer to the library but no int64: out of bounds all the same.
  if (_value[key].is_number_unsigned() &&
      _value[key].get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    // Converted to int64, 9223372036854775808 would turn negative and could pass a low min.
    throw ApiError::invalidInput();
  }
  const auto value = _value[key].get<std::int64_t>();
  if (value < min || value > max) throw ApiError::invalidInput();
  return value;
}

}  // namespace quvo::server
