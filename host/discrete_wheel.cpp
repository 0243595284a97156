/*
 * Smooth events add to a per-axis remainder and emit whole steps, while a discrete event clears
 * that state and is rounded by itself. Smooth calls must come in time order, since the gap is
 * measured from the previous one.
 */
#include "host/discrete_wheel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quvo::host {

namespace {

int smoothSteps(double delta, double &remainder) {
  double sum = delta + remainder;
  double whole = std::trunc(sum / DiscreteWheel::kUnitsPerStep);
  int steps = static_cast<int>(std::clamp(whole, -static_cast<double>(DiscreteWheel::kMaxSteps),
                                          static_cast<double>(DiscreteWheel::kMaxSteps)));
  // A delta of 50 gives one step and leaves 10. When the clamp bites, the excess stays too: 1400
  // gives 30 steps and leaves 200 for the next event.
  remainder = sum - steps * DiscreteWheel::kUnitsPerStep;
  return steps;
}

int discreteSteps(double delta) {
  if (delta == 0) {
    return 0;
  }
  long rounded = std::lround(std::fabs(delta) / DiscreteWheel::kUnitsPerStep);
  // A delta of 10 rounds to 0 and is raised to 1.
  int steps = static_cast<int>(std::clamp(rounded, 1L, static_cast<long>(DiscreteWheel::kMaxSteps)));
  return delta < 0 ? -steps : steps;
}

}  // namespace

std::pair<int, int> DiscreteWheel::Convert(double dx, double dy, bool smooth) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
  return Convert(dx, dy, smooth, now);
}

std::pair<int, int> DiscreteWheel::Convert(double dx, double dy, bool smooth, std::int64_t nowNs) {
  if (!smooth) {
    Reset();
    return {discreteSteps(dx), discreteSteps(dy)};
  }
  if (nowNs - lastSmooth > kSmoothGapNs) {
    remainderX = 0;
    remainderY = 0;
  }
  lastSmooth = nowNs;
  int x = smoothSteps(dx, remainderX);
  int y = smoothSteps(dy, remainderY);
  return {x, y};
}

void DiscreteWheel::Reset() {
  remainderX = 0;
  remainderY = 0;
  lastSmooth = 0;
}

}  // namespace quvo::host
