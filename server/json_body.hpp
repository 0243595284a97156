#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quvo::server {

// The JSON object of a request body with checked access to its fields: a wrong type, a
// missing key or a value out of bounds is an ApiError (400), never an exception from the JSON
// library. Text that is not one object, or nests deeper than any request needs, is refused
// before it is decoded into values.
class JsonBody {
public:
  // Objects and arrays within one another, at most.
  static constexpr int kMaxDepth = 32;

  // Reads `text` as a JSON object; empty text is {}. Throws ApiError on anything else.
  void parse(std::string_view text);

  [[nodiscard]] const nlohmann::json &json() const { return _value; }
  [[nodiscard]] bool has(const char *key) const { return _value.contains(key) && !_value[key].is_null(); }
  // Text field, trimmed when `trim`; length in characters within [minLen, maxLen].
  [[nodiscard]] std::string string(const char *key, size_t maxLen, size_t minLen = 1, bool trim = true) const;
  [[nodiscard]] std::optional<std::string> optString(const char *key, size_t maxLen, bool trim = true) const;
  [[nodiscard]] bool boolean(const char *key) const;
  [[nodiscard]] std::optional<bool> optBoolean(const char *key) const;
  [[nodiscard]] std::int64_t integer(const char *key, std::int64_t min, std::int64_t max) const;

private:
  nlohmann::json _value = nlohmann::json::object();
};

}  // namespace quvo::server
