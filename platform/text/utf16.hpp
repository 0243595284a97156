#pragma once
// Text lengths as the user interface and the wire formats count them: in UTF-16 code units,
// while our strings hold UTF-8.
//
// Invalid UTF-8 never makes these functions fail or read past the end. Decoding is strict
// (no overlong forms, no encoded surrogates, nothing above U+10FFFF); a byte that does not
// begin a valid sequence counts as one unit, as it would once replaced by U+FFFD, and
// decoding goes on with the next byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace quvo::text {

// Whether the bytes are well-formed UTF-8 (an empty string is).
[[nodiscard]] bool isValidUtf8(std::string_view utf8);

// Length in UTF-16 code units: 1 per character up to U+FFFF, 2 above (a surrogate pair).
[[nodiscard]] std::size_t utf16Length(std::string_view utf8);

// The longest prefix of at most `maxUnits` UTF-16 code units that ends between two
// characters: a UTF-8 sequence is never cut, and a character that would need a surrogate
// pair when only one unit is left is dropped whole. Invalid bytes are kept as they are and
// count as above.
[[nodiscard]] std::string truncateUtf16(std::string_view utf8, std::size_t maxUnits);

}  // namespace quvo::text
