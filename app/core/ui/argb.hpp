#pragma once
// One colour as a 32-bit ARGB value (0xFFFFFFFF is opaque white), with the few operations the
// themes need: channel access, interpolation and the text forms GTK's stylesheets read.

#include <cstdint>
#include <string>

namespace quvo::app {

struct Argb {
  std::uint32_t value = 0;

  constexpr Argb() = default;
  constexpr explicit Argb(std::uint32_t v) : value(v) {}

  [[nodiscard]] constexpr int alpha() const { return static_cast<int>((value >> 24) & 0xFF); }
  [[nodiscard]] constexpr int red() const { return static_cast<int>((value >> 16) & 0xFF); }
  [[nodiscard]] constexpr int green() const { return static_cast<int>((value >> 8) & 0xFF); }
  [[nodiscard]] constexpr int blue() const { return static_cast<int>(value & 0xFF); }

  [[nodiscard]] static constexpr Argb fromChannels(int a, int r, int g, int b) {
    return Argb((static_cast<std::uint32_t>(a & 0xFF) << 24) |
                (static_cast<std::uint32_t>(r & 0xFF) << 16) |
                (static_cast<std::uint32_t>(g & 0xFF) << 8) | static_cast<std::uint32_t>(b & 0xFF));
  }

  // The same colour with its alpha replaced by `opacity` (0 to 1).
  [[nodiscard]] Argb withOpacity(double opacity) const;

  // Channel by channel, rounded to the nearest value: `a` at 0, `b` at 1.
  [[nodiscard]] static Argb lerp(Argb a, Argb b, double t);

  // "#rrggbb" when opaque, else "rgba(r,g,b,a)" as GTK CSS reads it.
  [[nodiscard]] std::string css() const;

  friend constexpr bool operator==(Argb, Argb) = default;
};

}  // namespace quvo::app
