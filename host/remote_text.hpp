#pragma once
// Strict decoding of text typed by a remote viewer: well-formed UTF-8 only, no control
// characters, at most 512 UTF-16 units.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quvo::host {

inline constexpr std::size_t kMaxRemoteTextUnits = 512;

// Fills `codePoints` and answers true only when the whole text is valid and not empty.
[[nodiscard]] bool QuvoDecodeRemoteText(std::string_view text,
                                        std::vector<std::uint32_t> &codePoints);

}  // namespace quvo::host
