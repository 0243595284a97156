#pragma once
// The application's own colours beside the colour scheme: the foreground and background of
// each status tone and the colours of the shell's navigation rail. There are four fixed sets,
// one per theme; `lerp` blends two of them while the view animates from one theme to another.

#include <array>
#include <string>

#include "app/core/quvo_tone.hpp"
#include "app/core/ui/argb.hpp"
#include "app/core/ui/theme_extension.hpp"

namespace quvo::app {

struct QuvoTheme;

class QuvoColors final : public ThemeExtension {
 public:
  static constexpr std::size_t kCount = 16;

  QuvoColors(Argb successForeground, Argb successBackground, Argb warningForeground,
             Argb warningBackground, Argb dangerForeground, Argb dangerBackground,
             Argb infoForeground, Argb infoBackground, Argb neutralForeground,
             Argb neutralBackground, Argb railBackground, Argb railForeground,
             Argb railSelectedBackground, Argb railSelectedForeground, Argb railHighlight,
             Argb focusRing);

  static const QuvoColors &light();
  static const QuvoColors &dark();
  static const QuvoColors &highContrastLight();
  static const QuvoColors &highContrastDark();

  // The theme's set; a theme without one gets the built-in dark set when its scheme is dark,
  // else the built-in light set.
  static const QuvoColors &of(const QuvoTheme &theme);

  // This set when `other` is not a `QuvoColors`, else every colour blended channel by channel
  // (this set at 0, the other at 1).
  [[nodiscard]] QuvoColors lerp(const ThemeExtension *other, double t) const;

  // The pair of a tone: foreground for text, dots and high-contrast borders; background fills.
  [[nodiscard]] Argb foreground(QuvoTone tone) const;
  [[nodiscard]] Argb background(QuvoTone tone) const;

  // The sixteen colours in their fixed order (successForeground first, focusRing last).
  [[nodiscard]] const std::array<Argb, kCount> &all() const { return colours_; }

  [[nodiscard]] Argb successForeground() const { return colours_[0]; }
  [[nodiscard]] Argb successBackground() const { return colours_[1]; }
  [[nodiscard]] Argb warningForeground() const { return colours_[2]; }
  [[nodiscard]] Argb warningBackground() const { return colours_[3]; }
  [[nodiscard]] Argb dangerForeground() const { return colours_[4]; }
  [[nodiscard]] Argb dangerBackground() const { return colours_[5]; }
  [[nodiscard]] Argb infoForeground() const { return colours_[6]; }
  [[nodiscard]] Argb infoBackground() const { return colours_[7]; }
  [[nodiscard]] Argb neutralForeground() const { return colours_[8]; }
  [[nodiscard]] Argb neutralBackground() const { return colours_[9]; }
  [[nodiscard]] Argb railBackground() const { return colours_[10]; }
  [[nodiscard]] Argb railForeground() const { return colours_[11]; }
  [[nodiscard]] Argb railSelectedBackground() const { return colours_[12]; }
  [[nodiscard]] Argb railSelectedForeground() const { return colours_[13]; }
  [[nodiscard]] Argb railHighlight() const { return colours_[14]; }
  [[nodiscard]] Argb focusRing() const { return colours_[15]; }

  friend bool operator==(const QuvoColors &a, const QuvoColors &b) { return a.colours_ == b.colours_; }

 private:
  explicit QuvoColors(const std::array<Argb, kCount> &colours) : colours_(colours) {}
  std::array<Argb, kCount> colours_;
};

// "QuvoTone.success", ...
[[nodiscard]] std::string toneText(QuvoTone tone);
// 0 to 4 in the order success, warning, danger, info, neutral.
[[nodiscard]] int toneIndex(QuvoTone tone);

}  // namespace quvo::app
