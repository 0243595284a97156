#pragma once
// Small text facts the shared parts need: the direction typed text should take, and the first
// user-perceived character of a name.

#include <string>
#include <string_view>

namespace quvo::app {

// Whether typed text reads right to left: more than 40 % of its words that have a strong
// direction start right to left (Arabic, Hebrew, ...). Words without letters do not count.
[[nodiscard]] bool estimateRtl(std::string_view text);

// The text wrapped in Unicode's left-to-right isolate, so a code, version or address inside a
// sentence keeps its left-to-right order in right-to-left text.
[[nodiscard]] std::string leftToRight(std::string_view text);

// The first grapheme of the name in upper case, or "?" when the name is empty; a combined
// emoji or a letter with its marks stays whole.
[[nodiscard]] std::string avatarInitial(std::string_view name);

}  // namespace quvo::app
