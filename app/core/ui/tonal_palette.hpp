#pragma once
// A tonal palette: one hue and chroma, any lightness ("tone", 0 black to 100 white).
//
// The scheme roles that the design does not fix are grown from the seed colour through such
// palettes. Colours are worked in CIE LCh(ab) under D65: tone is L*, and when the asked chroma
// does not fit in sRGB at that tone it is reduced until it does, so every tone keeps its hue
// and lightness exactly.

#include "app/core/ui/argb.hpp"

namespace quvo::app {

class TonalPalette {
 public:
  TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

  // The palette of a colour's own hue and chroma.
  [[nodiscard]] static TonalPalette of(Argb colour);

  [[nodiscard]] Argb tone(double tone) const;

  [[nodiscard]] double hue() const { return hue_; }
  [[nodiscard]] double chroma() const { return chroma_; }

  // L*, chroma and hue (degrees, 0 to 360) of a colour.
  struct Lch {
    double lightness;
    double chroma;
    double hue;
  };
  [[nodiscard]] static Lch lchOf(Argb colour);

 private:
  double hue_;
  double chroma_;
};

}  // namespace quvo::app
