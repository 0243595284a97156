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
};

}  // namespace quvo::app
