#pragma once
// Byte encodings for identifiers and secrets: lowercase hex and the URL-safe Base64 alphabet
// ("-" and "_" in place of "+" and "/") without "=" padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::text {

[[nodiscard]] std::string hexEncode(std::span<const std::uint8_t> bytes);

[[nodiscard]] std::string base64UrlEncode(std::span<const std::uint8_t> bytes);

// Nothing for anything but the canonical encoding of some bytes: characters outside the
// URL-safe alphabet (padding and whitespace included), a length that leaves one character
// over, or unused low bits in the last character that are not zero.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

}  // namespace quvo::text
