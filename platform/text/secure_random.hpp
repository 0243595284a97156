#pragma once
// The kernel's cryptographically secure generator (getrandom(2)), for secrets, ids and
// jitter alike.

#include "platform/text/random.hpp"

namespace quvo::text {

class SecureRandom final : public Random {
public:
  SecureRandom() = default;

  // Blocks only until the kernel's pool is first initialised at boot. There is no safe way on
  // when the kernel refuses (no getrandom at all): the program stops with a message rather
  // than hand out predictable secrets.
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace quvo::text
