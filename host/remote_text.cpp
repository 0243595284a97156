/*
 * Turns UTF-8 bytes into code points one sequence at a time: the lead byte gives the length,
 * continuation bytes add six bits apiece, and the result is checked before it is stored. On false,
 * `codePoints` may still hold the characters before the bad one.
 */
#include "host/remote_text.hpp"

namespace quvo::host {

bool QuvoDecodeRemoteText(std::string_view text, std::vector<std::uint32_t> &codePoints) {
  codePoints.clear();
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t cp;
    if (lead <= 0x7F) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (length > text.size() - i) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) {
        return false;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by sequence length to reject overlong forms: C1 81 decodes to 0x41, below the 0x80
    // that two bytes must reach.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 32 ||
        (cp >= 127 && cp <= 159)) {
      return false;
    }
    units += cp > 0xFFFF ? 2 : 1;
    if (units > kMaxRemoteTextUnits) {
      return false;
    }
    codePoints.push_back(cp);
    i += length;
  }
  return !codePoints.empty();
}

}  // namespace quvo::host
