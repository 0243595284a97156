#pragma once
// A repeatable `Random` for tests: the same seed gives the same bytes on every run. Values
// queued with `queueDouble` come out of `nextDouble` first, in order, so a test can pick the
// exact jitter a backoff sees (0 for the shortest delay, a value just below 1 for the
// longest).

#include <deque>
#include <random>

#include "platform/text/random.hpp"

namespace quvo::text {

class SeededRandom final : public Random {
public:
  explicit SeededRandom(std::uint64_t seed = 1);

  void fill(std::span<std::uint8_t> out) override;
  [[nodiscard]] double nextDouble() override;

  // `value` must be in [0, 1).
  void queueDouble(double value);

private:
  std::mt19937_64 engine_;
  std::deque<double> queued_;
};

}  // namespace quvo::text
