#pragma once
// Reading fields of answers from the server and messages from the peer: a value of the wrong type reads
// as absent, never as a failure.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quvo::app::wire {

inline const nlohmann::json *member(const nlohmann::json &object, const char *key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string> textOf(const nlohmann::json &object, const char *key) {
  const nlohmann::json *value = member(object, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

inline bool isTrue(const nlohmann::json &object, const char *key) {
  const nlohmann::json *value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

inline std::optional<std::int64_t> integerOf(const nlohmann::json &object, const char *key) {
  const nlohmann::json *value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

// A finite number of any JSON number kind.
inline std::optional<double> numberOf(const nlohmann::json &object, const char *key) {
  const nlohmann::json *value = member(object, key);
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  const double number = value->get<double>();
  if (number != number || number > 1e308 || number < -1e308) {
    return std::nullopt;
  }
  return number;
}

// Message bodies are built outside coroutines (a braced list of string literals inside a
// coroutine trips GCC 12).
inline nlohmann::json typed(const char *type) {
  nlohmann::json out = nlohmann::json::object();
  out["type"] = type;
  return out;
}

}  // namespace quvo::app::wire
