#pragma once
// The fifteen text styles of the themes. Every style uses the one family "PlexArabic" with
// letter spacing 0 and the scheme's onSurface colour; they differ in size, weight and line
// height (a multiple of the size).

#include <array>
#include <string_view>

namespace quvo::app {

enum class TextRole {
  DisplayLarge, DisplayMedium, DisplaySmall,
  HeadlineLarge, HeadlineMedium, HeadlineSmall,
  TitleLarge, TitleMedium, TitleSmall,
  BodyLarge, BodyMedium, BodySmall,
  LabelLarge, LabelMedium, LabelSmall,
};

struct TextStyle {
  TextRole role;
  std::string_view name;       // "displayLarge"
  std::string_view cssClass;   // "quvo-text-display-large"
  int size;                    // logical pixels
  int weight;                  // 400 regular, 600 semi-bold, 700 bold
  double lineHeight;
};

inline constexpr std::array<TextStyle, 15> kTextStyles{{
    {TextRole::DisplayLarge, "displayLarge", "quvo-text-display-large", 44, 700, 1.15},
    {TextRole::DisplayMedium, "displayMedium", "quvo-text-display-medium", 38, 700, 1.15},
    {TextRole::DisplaySmall, "displaySmall", "quvo-text-display-small", 34, 700, 1.15},
    {TextRole::HeadlineLarge, "headlineLarge", "quvo-text-headline-large", 32, 700, 1.25},
    {TextRole::HeadlineMedium, "headlineMedium", "quvo-text-headline-medium", 26, 700, 1.3},
    {TextRole::HeadlineSmall, "headlineSmall", "quvo-text-headline-small", 22, 700, 1.4},
    {TextRole::TitleLarge, "titleLarge", "quvo-text-title-large", 19, 600, 1.45},
    {TextRole::TitleMedium, "titleMedium", "quvo-text-title-medium", 15, 600, 1.5},
    {TextRole::TitleSmall, "titleSmall", "quvo-text-title-small", 13, 600, 1.5},
    {TextRole::BodyLarge, "bodyLarge", "quvo-text-body-large", 16, 400, 1.6},
    {TextRole::BodyMedium, "bodyMedium", "quvo-text-body-medium", 15, 400, 1.5},
    {TextRole::BodySmall, "bodySmall", "quvo-text-body-small", 13, 400, 1.5},
    {TextRole::LabelLarge, "labelLarge", "quvo-text-label-large", 14, 600, 1.4},
    {TextRole::LabelMedium, "labelMedium", "quvo-text-label-medium", 13, 600, 1.4},
    {TextRole::LabelSmall, "labelSmall", "quvo-text-label-small", 12, 600, 1.4},
}};

[[nodiscard]] constexpr const TextStyle &textStyle(TextRole role) {
  return kTextStyles[static_cast<std::size_t>(role)];
}

}  // namespace quvo::app
