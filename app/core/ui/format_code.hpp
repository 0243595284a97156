#pragma once

#include <string>
#include <string_view>

namespace quvo::app {

// A session or support code as shown: spaces removed, then groups of three characters from
// the start joined by single spaces ("123456789" -> "123 456 789", "12345" -> "123 45").
// Groups count characters, not bytes.
[[nodiscard]] std::string formatCode(std::string_view code);

}  // namespace quvo::app
