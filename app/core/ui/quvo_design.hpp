#pragma once
// The four themes of the application (light, dark and a high-contrast variant of each) and
// the GTK stylesheet text that shows them.
//
// A theme is plain data: the colour scheme grown from the seed with the fixed roles laid over
// it, the `QuvoColors` set, the page background, the line colour and the colours of the
// components that the scheme does not name. `css` turns one theme into the colour block that
// the base stylesheet (quvo.css, in the resource bundle) reads by name, so switching themes
// swaps one small provider and nothing else.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "app/core/ui/argb.hpp"
#include "app/core/ui/color_scheme.hpp"
#include "app/core/ui/text_style.hpp"
#include "app/core/ui/theme_extension.hpp"

namespace quvo::app {

struct QuvoTheme {
  Brightness brightness = Brightness::Light;
  bool highContrast = false;
  ColorScheme scheme;
  Argb pageBackground;
  // Borders of cards and dividers: outline in high contrast, else outlineVariant.
  Argb lineColor;
  Argb fieldFill;
  Argb noticeBackground;
  Argb noticeForeground;
  // Primary at 14 % and onSurface at 5 %.
  Argb focusColor;
  Argb hoverColor;
  // The theme's one extension, its `QuvoColors`.
  std::shared_ptr<const ThemeExtension> extension;
};

// How the bars around the window should look; desktop windows have none, so this only
// records the choice.
struct SystemBarStyle {
  Argb statusBarColor;
  Argb navigationBarColor;
  Argb navigationBarDividerColor;
  bool enforceNavigationBarContrast;
  Brightness statusBarBrightness;
  Brightness iconBrightness;
};

class QuvoDesign {
 public:
  static constexpr Argb kSeed{0xFF0B62A8};
  static constexpr std::string_view kFontFamily = "PlexArabic";
  static constexpr std::array<std::string_view, 2> kFallbackFamilies{"Segoe UI", "Tahoma"};

  // Component sizes that carry meaning.
  static constexpr int kMinButtonSize = 48;
  static constexpr int kButtonRadius = 12;
  static constexpr int kFocusRingWidth = 2;
  static constexpr int kCardRadius = 18;
  static constexpr int kDialogRadius = 18;
  static constexpr int kNoticeRadius = 12;
  static constexpr int kFieldRadius = 12;
  static constexpr int kChipRadius = 8;
  static constexpr int kTooltipDelayMs = 450;

  [[nodiscard]] static QuvoTheme theme(Brightness brightness, bool highContrast = false);

  // The colour scheme of a theme: the seed's roles with the fixed ones laid over them.
  [[nodiscard]] static ColorScheme scheme(Brightness brightness, bool highContrast);

  // The theme's colours as "@define-color" lines for GTK.
  [[nodiscard]] static std::string css(const QuvoTheme &theme);
  // The fifteen text styles as CSS classes (the same for every theme).
  [[nodiscard]] static std::string textStylesCss();

  [[nodiscard]] static SystemBarStyle systemBars(Brightness brightness);
};

}  // namespace quvo::app
