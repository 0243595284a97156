/*
 * Converts between sRGB and CIE LCh to give one hue and chroma at any lightness. A colour goes in
 * through linear light, XYZ and Lab to LCh; `tone` takes the reverse path through `fromLch`, which
 * refuses values that sRGB cannot show. `tone` answers such a refusal by searching for a smaller
 * chroma.
 */
#include "app/core/ui/tonal_palette.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace quvo::app {

namespace {

// D65 white point.
constexpr double kWhiteX = 0.95047;
constexpr double kWhiteY = 1.0;
constexpr double kWhiteZ = 1.08883;

// Undoes the sRGB transfer curve. Channels 0 to 10 fall on its straight part, since 10 / 255 is
// about 0.039; from 11 on the power applies.
double linearise(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double delinearise(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// The straight line replaces the cube root near zero, where the root is too steep, and meets it at
// `e`: there k * t is 8, and 24 / 116 equals the cube root, 6 / 29.
double labF(double t) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double k = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

// Must use the same `e` and `k` as `labF`, or colours would not survive the way there and back.
double labFInverse(double f) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double k = 24389.0 / 27.0;
  const double cube = f * f * f;
  return cube > e ? cube : (116.0 * f - 16.0) / k;
}

// The sRGB colour of an LCh value, or nothing when it lies outside the sRGB gamut.
std::optional<Argb> fromLch(double lightness, double chroma, double hueDegrees) {
  const double hue = hueDegrees * std::numbers::pi / 180.0;
  const double a = chroma * std::cos(hue);
  const double b = chroma * std::sin(hue);
  const double fy = (lightness + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - b / 200.0;
  const double x = kWhiteX * labFInverse(fx);
  const double y = kWhiteY * labFInverse(fy);
  const double z = kWhiteZ * labFInverse(fz);
  const double lr = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double lg = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double lb = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // Rounding in the matrices can push white or a fully saturated channel slightly past 0 or 1; the
  // slack keeps these from being refused, and `channel` clamps the excess away.
  constexpr double kSlack = 1e-4;
  for (double v : {lr, lg, lb}) {
    if (v < -kSlack || v > 1.0 + kSlack) {
      return std::nullopt;
    }
  }
  auto channel = [](double linear) {
    return std::clamp(static_cast<int>(std::lround(delinearise(std::clamp(linear, 0.0, 1.0)) * 255.0)),
                      0, 255);
  };
  return Argb::fromChannels(0xFF, channel(lr), channel(lg), channel(lb));
}

}  // namespace

TonalPalette::Lch TonalPalette::lchOf(Argb colour) {
  const double r = linearise(colour.red());
  const double g = linearise(colour.green());
  const double b = linearise(colour.blue());
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = labF(x / kWhiteX);
  const double fy = labF(y / kWhiteY);
  const double fz = labF(z / kWhiteZ);
  const double lightness = 116.0 * fy - 16.0;
  const double a = 500.0 * (fx - fy);
  const double bb = 200.0 * (fy - fz);
  // `atan2` gives -180 to 180, so negative angles are shifted: -30 becomes 330. For greys the hue
  // carries no meaning, as the chroma is about 0.
  double hue = std::atan2(bb, a) * 180.0 / std::numbers::pi;
  if (hue < 0) {
    hue += 360.0;
  }
  return {lightness, std::hypot(a, bb), hue};
}

// The lightness is dropped; callers choose it later through `tone`.
TonalPalette TonalPalette::of(Argb colour) {
  const Lch lch = lchOf(colour);
  return {lch.hue, lch.chroma};
}

Argb TonalPalette::tone(double tone) const {
  tone = std::clamp(tone, 0.0, 100.0);
  if (auto exact = fromLch(tone, chroma_, hue_)) {
    return *exact;
  }
  // Largest chroma that still fits at this tone (grey always fits).
  double low = 0.0;
  double high = chroma_;
  // Grey is the starting answer, so there is a result even if no tried chroma fits.
  Argb best = fromLch(tone, 0.0, hue_).value_or(Argb(0xFF000000));
  for (int i = 0; i < 24; ++i) {
    const double mid = (low + high) / 2.0;
    if (auto fit = fromLch(tone, mid, hue_)) {
      best = *fit;
      low = mid;
    } else {
      high = mid;
    }
  }
  return best;
}

}  // namespace quvo::app
