#pragma once
// A source of random bytes. The program uses `SecureRandom`; code that needs randomness takes
// a `Random &` so that tests can hand it a `SeededRandom` and get the same values every run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quvo::text {

class Random {
public:
  Random() = default;
  Random(const Random &) = delete;
  Random &operator=(const Random &) = delete;
  virtual ~Random() = default;

  // Fills every byte of `out`.
  virtual void fill(std::span<std::uint8_t> out) = 0;

  // Uniform in [0, 1), with 53 random bits (every double of the form k / 2^53).
  [[nodiscard]] virtual double nextDouble();

  [[nodiscard]] std::vector<std::uint8_t> bytes(std::size_t count);
  // `count` random bytes as 2 × `count` lowercase hex digits.
  [[nodiscard]] std::string hex(std::size_t count);
  // `count` random bytes in URL-safe Base64 without padding (16 bytes give 22 characters).
  [[nodiscard]] std::string base64Url(std::size_t count);
};

}  // namespace quvo::text
