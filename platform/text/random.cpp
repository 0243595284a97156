/*
 * Derives doubles, byte vectors and encoded texts from the virtual fill, so a subclass that
 * supplies fill gets them all.
 */
#include "platform/text/random.hpp"

#include "platform/text/base64.hpp"

namespace quvo::text {

double Random::nextDouble() {
  std::uint8_t raw[8];
  fill(raw);
  std::uint64_t word = 0;
  for (std::uint8_t b : raw) {
    // The first byte ends up highest, so the result does not depend on the machine's byte order.
    word = (word << 8) | b;
  }
  // The top 53 bits scaled by 2^-53: exact, and never reaches 1.
  return static_cast<double>(word >> 11) * 0x1.0p-53;
}

std::vector<std::uint8_t> Random::bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  fill(out);
  return out;
}

std::string Random::hex(std::size_t count) { return hexEncode(bytes(count)); }

std::string Random::base64Url(std::size_t count) { return base64UrlEncode(bytes(count)); }

}  // namespace quvo::text
