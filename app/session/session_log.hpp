#pragma once
// How the session engine names things in its log lines: the session by the start of its id,
// and a received message type only when it looks like one (never peer text as such).

#include <algorithm>
#include <optional>
#include <string>

namespace quvo::app {

[[nodiscard]] inline std::string shortId(const std::optional<std::string> &id) {
  return id ? id->substr(0, 8) : std::string("-");
}

[[nodiscard]] inline std::string loggableType(const std::string &type) {
  const bool plain = !type.empty() && type.size() <= 40 &&
                     std::all_of(type.begin(), type.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                     });
  return plain ? type : std::string("?");
}

}  // namespace quvo::app
