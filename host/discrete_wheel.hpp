#pragma once
// Turns wheel deltas (40 units per wheel step) into whole wheel clicks for the back ends
// that can only click: smooth deltas keep their remainder while they keep coming, discrete
// ones round each event to at least one click.

#include <cstdint>
#include <utility>

namespace quvo::host {

class DiscreteWheel {
 public:
  static constexpr double kUnitsPerStep = 40.0;
  static constexpr int kMaxSteps = 30;
  // A pause longer than this drops the smooth remainders.
  static constexpr std::int64_t kSmoothGapNs = 300'000'000;

  // Returns (horizontal steps, vertical steps); negative is left or up.
  std::pair<int, int> Convert(double dx, double dy, bool smooth);
  // Same with an explicit steady-clock time in nanoseconds.
  std::pair<int, int> Convert(double dx, double dy, bool smooth, std::int64_t nowNs);
  void Reset();

  double remainderX = 0;
  double remainderY = 0;
  std::int64_t lastSmooth = 0;
};

}  // namespace quvo::host
