/*
 * Gives repeatable bytes from a seeded engine, and lets a test queue exact doubles that nextDouble
 * returns first, in order.
 */
#include "platform/text/seeded_random.hpp"

#include <glib.h>

namespace quvo::text {

SeededRandom::SeededRandom(std::uint64_t seed) : engine_(seed) {}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  for (std::uint8_t &b : out) {
    b = static_cast<std::uint8_t>(engine_() >> 56);
  }
}

double SeededRandom::nextDouble() {
  if (!queued_.empty()) {
    // A queued value uses no engine output, so later bytes are unaffected.
    double value = queued_.front();
    queued_.pop_front();
    return value;
  }
  return Random::nextDouble();
}

void SeededRandom::queueDouble(double value) {
  g_return_if_fail(value >= 0.0 && value < 1.0);
  queued_.push_back(value);
}

}  // namespace quvo::text
