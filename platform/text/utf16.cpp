#include "platform/text/utf16.hpp"

#include <cstdint>

namespace quvo::text {

namespace {

struct Step {
  std::size_t bytes;  // how far to advance
  std::size_t units;  // UTF-16 code units of what was read
  bool valid;
};

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Reads one character at `pos` (pos < text.size()), by the well-formed byte sequences of
// UTF-8: the second byte's range depends on the first so overlong forms, surrogates and
// values above U+10FFFF are refused.
Step next(std::string_view text, std::size_t pos) {
  static constexpr Step kInvalid{1, 1, false};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const std::size_t left = text.size() - pos;
  const unsigned char lead = at(0);

  if (lead < 0x80) {
    return {1, 1, true};
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return kInvalid;
  }
  if (left < length) {
    return kInvalid;
  }
  if (at(1) < low || at(1) > high) {
    return kInvalid;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!continuation(at(i))) {
      return kInvalid;
    }
  }
  return {length, length == 4 ? 2u : 1u, true};
}

}  // namespace

bool isValidUtf8(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    Step step = next(utf8, pos);
    if (!step.valid) {
      return false;
    }
    pos += step.bytes;
  }
  return true;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    Step step = next(utf8, pos);
    units += step.units;
    pos += step.bytes;
  }
  return units;
}

std::string truncateUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    Step step = next(utf8, pos);
    if (units + step.units > maxUnits) {
      break;
    }
    units += step.units;
    pos += step.bytes;
  }
  return std::string(utf8.substr(0, pos));
}

}  // namespace quvo::text
