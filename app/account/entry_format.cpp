#include "app/account/entry_format.hpp"

#include <algorithm>

namespace quvo::app {
namespace {

// White space as the forms have always counted it: the ASCII blanks and line breaks.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool looksLikeEmail(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), isSpace)) {
    return false;
  }
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view domain = text.substr(at + 1);
  // Any dot with something on both sides will do; the last one is the furthest from the front.
  const auto dot = domain.rfind('.', domain.empty() ? 0 : domain.size() - 2);
  return domain.size() >= 3 && dot != std::string_view::npos && dot > 0;
}

bool isSixDigitCode(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), isDigit);
}

bool isCodeOrRecoveryCode(std::string_view text) {
  return isSixDigitCode(text) ||
         (text.size() == 24 && std::all_of(text.begin(), text.end(), isHexDigit));
}

}  // namespace quvo::app
