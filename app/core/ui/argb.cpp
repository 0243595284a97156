/*
 * Fades, blends and prints packed colours, bringing each computed channel into 0 to 255 before
 * packing.
 */
#include "app/core/ui/argb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quvo::app {

namespace {

// Halves round away from zero: 0 to 255 at 0.5 is 127.5, giving 128.
int lerpChannel(int a, int b, double t) {
  const double v = a + (b - a) * t;
  return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

}  // namespace

// fromChannels keeps only the low 8 bits, so unclamped an opacity of 1.01 (258) would wrap to 2.
Argb Argb::withOpacity(double opacity) const {
  const int a = std::clamp(static_cast<int>(std::lround(opacity * 255.0)), 0, 255);
  return fromChannels(a, red(), green(), blue());
}

Argb Argb::lerp(Argb a, Argb b, double t) {
  return fromChannels(lerpChannel(a.alpha(), b.alpha(), t), lerpChannel(a.red(), b.red(), t),
                      lerpChannel(a.green(), b.green(), t), lerpChannel(a.blue(), b.blue(), t));
}

std::string Argb::css() const {
  char buffer[48];
  if (alpha() == 0xFF) {
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", red(), green(), blue());
  } else {
    std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3f)", red(), green(), blue(),
                  alpha() / 255.0);
  }
  return buffer;
}

}  // namespace quvo::app
