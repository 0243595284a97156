/*
 * Holds sixteen colours in one fixed array and offers four built-in sets, a lookup by theme and a
 * blend. The tone pairs come first in the array, so toneIndex turns a tone into the position of
 * its two colours. The order of the constructor's arguments, the header's accessors and toneIndex
 * must therefore change together.
 */
#include "app/core/ui/quvo_colors.hpp"

#include "app/core/ui/quvo_design.hpp"

namespace quvo::app {

// The arguments share one type, so the compiler will not notice two that are swapped; each set
// below has to follow this order.
QuvoColors::QuvoColors(Argb successForeground, Argb successBackground, Argb warningForeground,
                       Argb warningBackground, Argb dangerForeground, Argb dangerBackground,
                       Argb infoForeground, Argb infoBackground, Argb neutralForeground,
                       Argb neutralBackground, Argb railBackground, Argb railForeground,
                       Argb railSelectedBackground, Argb railSelectedForeground,
                       Argb railHighlight, Argb focusRing)
    : colours_{successForeground,  successBackground,     warningForeground,
               warningBackground,  dangerForeground,      dangerBackground,
               infoForeground,     infoBackground,        neutralForeground,
               neutralBackground,  railBackground,        railForeground,
               railSelectedBackground, railSelectedForeground, railHighlight,
               focusRing} {}

// Each built-in set is created on the first call and lives until the program ends, so callers may
// keep the reference.
const QuvoColors &QuvoColors::light() {
  static const QuvoColors set(Argb(0xFF166534), Argb(0xFFE3F4E8), Argb(0xFF8A5300),
                              Argb(0xFFFDF2DC), Argb(0xFFB42318), Argb(0xFFFDECEA),
                              Argb(0xFF0A5A9A), Argb(0xFFE4F0FA), Argb(0xFF4A5A70),
                              Argb(0xFFEAF0F6), Argb(0xFF0A1A2F), Argb(0xFFB8C6D9),
                              Argb(0xFF15365C), Argb(0xFFFFFFFF), Argb(0xFF102641),
                              Argb(0xFF0B62A8));
  return set;
}

// The rail differs from the light set only in its background, and the focus ring repeats the info
// foreground.
const QuvoColors &QuvoColors::dark() {
  static const QuvoColors set(Argb(0xFF4ADE80), Argb(0xFF0E2E1C), Argb(0xFFF5C26B),
                              Argb(0xFF382910), Argb(0xFFFDA29B), Argb(0xFF3B1513),
                              Argb(0xFF8CC8F7), Argb(0xFF11304D), Argb(0xFFA8B6C9),
                              Argb(0xFF1A2B42), Argb(0xFF050C17), Argb(0xFFB8C6D9),
                              Argb(0xFF15365C), Argb(0xFFFFFFFF), Argb(0xFF102641),
                              Argb(0xFF8CC8F7));
  return set;
}

// All five tone backgrounds are the same white here, so tones differ by foreground alone. The
// selected rail item swaps the rail's black and white.
const QuvoColors &QuvoColors::highContrastLight() {
  static const QuvoColors set(Argb(0xFF004D2C), Argb(0xFFFFFFFF), Argb(0xFF5C3700),
                              Argb(0xFFFFFFFF), Argb(0xFF8F0A1F), Argb(0xFFFFFFFF),
                              Argb(0xFF14206F), Argb(0xFFFFFFFF), Argb(0xFF14182A),
                              Argb(0xFFFFFFFF), Argb(0xFF000000), Argb(0xFFFFFFFF),
                              Argb(0xFFFFFFFF), Argb(0xFF000000), Argb(0xFF2C3552),
                              Argb(0xFF000000));
  return set;
}

const QuvoColors &QuvoColors::highContrastDark() {
  static const QuvoColors set(Argb(0xFFA9F5CF), Argb(0xFF000000), Argb(0xFFFFDF9E),
                              Argb(0xFF000000), Argb(0xFFFFD1D1), Argb(0xFF000000),
                              Argb(0xFFE4E8FF), Argb(0xFF000000), Argb(0xFFFFFFFF),
                              Argb(0xFF000000), Argb(0xFF000000), Argb(0xFFFFFFFF),
                              Argb(0xFFFFFFFF), Argb(0xFF000000), Argb(0xFF2C3552),
                              Argb(0xFFFFFFFF));
  return set;
}

const QuvoColors &QuvoColors::of(const QuvoTheme &theme) {
  // The cast also gives null for a theme with no extension. A set found here belongs to the theme,
  // so the reference is valid only as long as the theme's extension is.
  if (const auto *colours = dynamic_cast<const QuvoColors *>(theme.extension.get())) {
    return *colours;
  }
  return theme.scheme.brightness == Brightness::Dark ? dark() : light();
}

QuvoColors QuvoColors::lerp(const ThemeExtension *other, double t) const {
  const auto *to = dynamic_cast<const QuvoColors *>(other);
  // A null or foreign extension gives nothing to blend towards, so the result is an unchanged copy
  // whatever t is.
  if (to == nullptr) {
    return *this;
  }
  std::array<Argb, kCount> blended{};
  for (std::size_t i = 0; i < kCount; ++i) {
    blended[i] = Argb::lerp(colours_[i], to->colours_[i], t);
  }
  return QuvoColors(blended);
}

Argb QuvoColors::foreground(QuvoTone tone) const {
  // Each tone takes two slots, foreground then background: Warning has index 1, so its colours are
  // at 2 and 3.
  return colours_[static_cast<std::size_t>(toneIndex(tone)) * 2];
}

Argb QuvoColors::background(QuvoTone tone) const {
  return colours_[static_cast<std::size_t>(toneIndex(tone)) * 2 + 1];
}

std::string toneText(QuvoTone tone) {
  switch (tone) {
    case QuvoTone::Success: return "QuvoTone.success";
    case QuvoTone::Warning: return "QuvoTone.warning";
    case QuvoTone::Danger: return "QuvoTone.danger";
    case QuvoTone::Info: return "QuvoTone.info";
    case QuvoTone::Neutral: return "QuvoTone.neutral";
  }
  // Reached only by a value outside the enumerators, which is treated as neutral, as in toneIndex.
  return "QuvoTone.neutral";
}

// These numbers are positions in the colour array, not just labels; giving a tone another number
// would make it show another tone's colours.
int toneIndex(QuvoTone tone) {
  switch (tone) {
    case QuvoTone::Success: return 0;
    case QuvoTone::Warning: return 1;
    case QuvoTone::Danger: return 2;
    case QuvoTone::Info: return 3;
    case QuvoTone::Neutral: return 4;
  }
  return 4;
}

}  // namespace quvo::app
