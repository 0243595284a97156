#pragma once
// The typeface the themes name, "PlexArabic" (IBM Plex Sans Arabic, shipped with the program
// under data/fonts with its licence), made known to fontconfig for this process only.

#include <string>

namespace quvo::app {

class BundledFonts {
 public:
  // Registers every font file in the first folder found: $QUVO_DATA_DIR/fonts, then
  // data/fonts beside the program, then the source tree's data/fonts. Returns false when no
  // folder had the fonts (text then falls back to the desktop's fonts). Safe to call twice.
  static bool registerWithFontconfig();

  // The folder the fonts came from (empty before a successful registration).
  [[nodiscard]] static std::string folder();
  // The licence text the about box lists for "IBM Plex Sans Arabic".
  [[nodiscard]] static std::string licenceText();
};

}  // namespace quvo::app
