#pragma once
// Puts the themes on screen: the base stylesheet from the resource bundle and the text
// styles are loaded once for the screen; `apply` swaps the theme's colour block. Widgets ask
// `current` for the theme shown now (for colours they paint themselves).

#include "app/core/ui/quvo_design.hpp"

namespace quvo::app {

class QuvoStyle {
 public:
  // Loads the base stylesheet once; later calls do nothing.
  static void install();
  // Shows the theme (installs the base stylesheet first if needed).
  static void apply(const QuvoTheme &theme);
  // The theme shown now (the light theme before any `apply`).
  [[nodiscard]] static const QuvoTheme &current();
  // Adds one screen area's own rules above the base stylesheet, once per `installed` flag
  // (the area's own static); `area` names it in the warning when the rules do not parse.
  static void addAreaStyle(bool &installed, const char *css, const char *area);
};

}  // namespace quvo::app
