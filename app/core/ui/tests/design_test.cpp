/*
 * Checks the colour sets, the four themes and the stylesheet text against literal values written
 * out here. The tables hold the expected colours in the column order light, dark, contrast light,
 * contrast dark, and the tests walk them row by row with the row's name in the failure trace.
 * Themes are built through QuvoDesign::theme, so scheme() and the derived fields are tested
 * together. No display is needed, since the checks look only at plain values and strings.
 */
#include <gtest/gtest.h>

#include "app/core/ui/quvo_colors.hpp"
#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tonal_palette.hpp"

namespace quvo::app {
namespace {

// One colour of the set with its expected value in the four themes, packed as 0xAARRGGBB.
struct ColourRow {
  const char *name;
  std::uint32_t light, dark, contrastLight, contrastDark;
};

// The design's table, row by row, in the order of the set.
constexpr ColourRow kColourTable[] = {
    {"successForeground", 0xFF166534, 0xFF4ADE80, 0xFF004D2C, 0xFFA9F5CF},
    {"successBackground", 0xFFE3F4E8, 0xFF0E2E1C, 0xFFFFFFFF, 0xFF000000},
    {"warningForeground", 0xFF8A5300, 0xFFF5C26B, 0xFF5C3700, 0xFFFFDF9E},
    {"warningBackground", 0xFFFDF2DC, 0xFF382910, 0xFFFFFFFF, 0xFF000000},
    {"dangerForeground", 0xFFB42318, 0xFFFDA29B, 0xFF8F0A1F, 0xFFFFD1D1},
    {"dangerBackground", 0xFFFDECEA, 0xFF3B1513, 0xFFFFFFFF, 0xFF000000},
    {"infoForeground", 0xFF0A5A9A, 0xFF8CC8F7, 0xFF14206F, 0xFFE4E8FF},
    {"infoBackground", 0xFFE4F0FA, 0xFF11304D, 0xFFFFFFFF, 0xFF000000},
    {"neutralForeground", 0xFF4A5A70, 0xFFA8B6C9, 0xFF14182A, 0xFFFFFFFF},
    {"neutralBackground", 0xFFEAF0F6, 0xFF1A2B42, 0xFFFFFFFF, 0xFF000000},
    {"railBackground", 0xFF0A1A2F, 0xFF050C17, 0xFF000000, 0xFF000000},
    {"railForeground", 0xFFB8C6D9, 0xFFB8C6D9, 0xFFFFFFFF, 0xFFFFFFFF},
    {"railSelectedBackground", 0xFF15365C, 0xFF15365C, 0xFFFFFFFF, 0xFFFFFFFF},
    {"railSelectedForeground", 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000},
    {"railHighlight", 0xFF102641, 0xFF102641, 0xFF2C3552, 0xFF2C3552},
    {"focusRing", 0xFF0B62A8, 0xFF8CC8F7, 0xFF000000, 0xFFFFFFFF},
};

TEST(QuvoColors, FourSetsHoldTheTableInOrder) {
  // A colour added to the set without a row here, or the other way round, stops the build, so the
  // loop below can index both by the same i.
  static_assert(std::size(kColourTable) == QuvoColors::kCount);
  for (std::size_t i = 0; i < QuvoColors::kCount; ++i) {
    const ColourRow &row = kColourTable[i];
    SCOPED_TRACE(row.name);
    // all() is compared by position, so the order of the table's rows is part of what is tested:
    // two colours swapped in a set fail even though both values are present.
    EXPECT_EQ(QuvoColors::light().all()[i], Argb(row.light));
    EXPECT_EQ(QuvoColors::dark().all()[i], Argb(row.dark));
    EXPECT_EQ(QuvoColors::highContrastLight().all()[i], Argb(row.contrastLight));
    EXPECT_EQ(QuvoColors::highContrastDark().all()[i], Argb(row.contrastDark));
  }
  // The named getters are checked separately, because a getter reading the wrong slot would pass
  // the positional loop.
  EXPECT_EQ(QuvoColors::light().focusRing(), Argb(0xFF0B62A8));
  EXPECT_EQ(QuvoColors::dark().railBackground(), Argb(0xFF050C17));
}

TEST(QuvoColors, ToneIndexPicksItsOwnPair) {
  const QuvoColors &c = QuvoColors::light();
  // Danger has index 2, and its pair sits in rows 4 and 5 of the table, counted from 0. Foreground
  // and background are both checked, so an offset of one between them shows up.
  EXPECT_EQ(c.foreground(QuvoTone::Danger), Argb(0xFFB42318));
  EXPECT_EQ(c.background(QuvoTone::Danger), Argb(0xFFFDECEA));
  EXPECT_EQ(c.foreground(QuvoTone::Warning), Argb(0xFF8A5300));
  EXPECT_EQ(c.foreground(QuvoTone::Neutral), Argb(0xFF4A5A70));
  EXPECT_EQ(toneIndex(QuvoTone::Danger), 2);
  EXPECT_EQ(toneText(QuvoTone::Success), "QuvoTone.success");
  EXPECT_EQ(toneText(QuvoTone::Neutral), "QuvoTone.neutral");
}

TEST(QuvoColors, LerpBlendsEveryChannelAndIgnoresOtherExtensions) {
  const QuvoColors &light = QuvoColors::light();
  const QuvoColors &dark = QuvoColors::dark();
  // The ends must give back the exact sets, with no rounding drift at 0.0 or 1.0.
  EXPECT_EQ(light.lerp(&dark, 0.0), light);
  EXPECT_EQ(light.lerp(&dark, 1.0), dark);
  const QuvoColors half = light.lerp(&dark, 0.5);
  // successForeground 0xFF166534 -> 0xFF4ADE80: each channel halfway, rounded.
  EXPECT_EQ(half.successForeground(), Argb(0xFF30A25A));
  // railForeground is the same in both sets.
  EXPECT_EQ(half.railForeground(), Argb(0xFFB8C6D9));
  // A plain ThemeExtension is not a QuvoColors, so there is nothing to blend towards. It and a
  // null pointer both leave the set unchanged, whatever the fraction.
  const ThemeExtension other;
  EXPECT_EQ(light.lerp(&other, 0.7), light);
  EXPECT_EQ(light.lerp(nullptr, 0.7), light);
  // Alpha is blended like the colour channels: halfway from 0 to 255 is 127.5, which rounds to 128
  // = 0x80 in all four.
  EXPECT_EQ(Argb::lerp(Argb(0x00000000), Argb(0xFFFFFFFF), 0.5), Argb(0x80808080));
}

TEST(QuvoColors, OfFallsBackByBrightnessWithoutAnExtension) {
  QuvoTheme theme = QuvoDesign::theme(Brightness::Dark, true);
  EXPECT_EQ(QuvoColors::of(theme), QuvoColors::highContrastDark());
  // With the extension gone only the brightness decides. The theme still says highContrast, yet
  // the normal dark set comes back.
  theme.extension.reset();
  EXPECT_EQ(QuvoColors::of(theme), QuvoColors::dark());
  QuvoTheme light = QuvoDesign::theme(Brightness::Light, true);
  light.extension.reset();
  EXPECT_EQ(QuvoColors::of(light), QuvoColors::light());
}

// One fixed role and its expected values. The member pointer lets a single loop read a different
// scheme field for each row.
struct SchemeRow {
  const char *role;
  Argb ColorScheme::*field;
  std::uint32_t light, dark, contrastLight, contrastDark;
};

constexpr SchemeRow kFixedRoles[] = {
    {"primary", &ColorScheme::primary, 0xFF0B62A8, 0xFF7CC0F5, 0xFF0A3F6E, 0xFFD4EBFD},
    {"onPrimary", &ColorScheme::onPrimary, 0xFFFFFFFF, 0xFF04111F, 0xFFFFFFFF, 0xFF000000},
    {"primaryContainer", &ColorScheme::primaryContainer, 0xFFE4F0FA, 0xFF11304D, 0xFFFFFFFF, 0xFF000000},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, 0xFF0A4A7E, 0xFFD4EBFD, 0xFF000000, 0xFFFFFFFF},
    {"secondary", &ColorScheme::secondary, 0xFF0F766E, 0xFF5EEAD4, 0xFF0D4A63, 0xFFC2E9F8},
    {"surface", &ColorScheme::surface, 0xFFFFFFFF, 0xFF0E1A2B, 0xFFFFFFFF, 0xFF000000},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, 0xFFFFFFFF, 0xFF0A1422, 0xFFFFFFFF, 0xFF000000},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, 0xFFF5F8FB, 0xFF0C1727, 0xFFFFFFFF, 0xFF000000},
    {"surfaceContainer", &ColorScheme::surfaceContainer, 0xFFEEF3F8, 0xFF12223A, 0xFFFFFFFF, 0xFF000000},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 0xFFE7EEF5, 0xFF172A44, 0xFFFFFFFF, 0xFF000000},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xFFE0E8F1, 0xFF1D3350, 0xFFFFFFFF, 0xFF000000},
    {"onSurface", &ColorScheme::onSurface, 0xFF0F1E33, 0xFFE7EEF7, 0xFF000000, 0xFFFFFFFF},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 0xFF4A5A70, 0xFFA8B6C9, 0xFF000000, 0xFFFFFFFF},
    {"outline", &ColorScheme::outline, 0xFF7A8AA0, 0xFF6F819B, 0xFF000000, 0xFFFFFFFF},
    {"outlineVariant", &ColorScheme::outlineVariant, 0xFFD5DFEA, 0xFF2A3E5A, 0xFF2C3552, 0xFFC3CADD},
    {"error", &ColorScheme::error, 0xFFBF253C, 0xFFFFB4B4, 0xFF8F0A1F, 0xFFFFD1D1},
};

TEST(QuvoDesign, FixedRolesLieOverTheSeedScheme) {
  // The order matches the columns of SchemeRow, since the loop pairs themes[0] to themes[3] with
  // light, dark, contrastLight and contrastDark.
  const QuvoTheme themes[] = {QuvoDesign::theme(Brightness::Light),
                              QuvoDesign::theme(Brightness::Dark),
                              QuvoDesign::theme(Brightness::Light, true),
                              QuvoDesign::theme(Brightness::Dark, true)};
  for (const SchemeRow &row : kFixedRoles) {
    SCOPED_TRACE(row.role);
    EXPECT_EQ(themes[0].scheme.*row.field, Argb(row.light));
    EXPECT_EQ(themes[1].scheme.*row.field, Argb(row.dark));
    EXPECT_EQ(themes[2].scheme.*row.field, Argb(row.contrastLight));
    EXPECT_EQ(themes[3].scheme.*row.field, Argb(row.contrastDark));
  }
  // onError is fixed only in high contrast, so it has no row in the table and is checked here for
  // those two themes.
  EXPECT_EQ(themes[2].scheme.onError, Argb(0xFFFFFFFF));
  EXPECT_EQ(themes[3].scheme.onError, Argb(0xFF000000));
  EXPECT_EQ(themes[0].pageBackground, Argb(0xFFF5F8FB));
  EXPECT_EQ(themes[1].pageBackground, Argb(0xFF07101D));
  // High-contrast pages take the scheme's surface, pure white or black, while the normal pages
  // above have a colour of their own.
  EXPECT_EQ(themes[2].pageBackground, Argb(0xFFFFFFFF));
  EXPECT_EQ(themes[3].pageBackground, Argb(0xFF000000));
  // Lines: outlineVariant, or outline in high contrast.
  EXPECT_EQ(themes[0].lineColor, Argb(0xFFD5DFEA));
  EXPECT_EQ(themes[2].lineColor, Argb(0xFF000000));
  // Primary 0x0B62A8 at 14 %: 0.14 * 255 rounds to 36, which is the alpha 0x24.
  EXPECT_EQ(themes[0].focusColor, Argb(0x240B62A8));
  EXPECT_EQ(themes[1].noticeBackground, Argb(0xFFE0E6F8));
  EXPECT_EQ(themes[0].noticeBackground, Argb(0xFF0A1A2F));
}

// Covers roles that the fixed table leaves alone. They are compared as lightness and hue, not as
// literal colours, so the test states the rule and not one particular result.
TEST(QuvoDesign, DerivedRolesComeFromTheSeedHueAtTheirTone) {
  const TonalPalette::Lch seed = TonalPalette::lchOf(QuvoDesign::kSeed);
  const ColorScheme light = QuvoDesign::theme(Brightness::Light).scheme;
  const ColorScheme dark = QuvoDesign::theme(Brightness::Dark).scheme;
  struct Case {
    const char *name;
    Argb colour;
    double tone;
  };
  const Case cases[] = {{"light secondaryContainer", light.secondaryContainer, 90},
                        {"light inversePrimary", light.inversePrimary, 80},
                        {"dark onSecondary", dark.onSecondary, 20},
                        {"dark secondaryContainer", dark.secondaryContainer, 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TonalPalette::Lch lch = TonalPalette::lchOf(c.colour);
    // A colour stored in 8-bit channels cannot hit a tone exactly, hence the margins: lightness
    // within 1 of the tone and hue within 6 of the seed's.
    EXPECT_NEAR(lch.lightness, c.tone, 1.0);
    EXPECT_NEAR(lch.hue, seed.hue, 6.0);
  }
  // The error palette is red in both brightnesses, and light roles are lighter than dark.
  EXPECT_GT(light.errorContainer.red(), light.errorContainer.blue());
  EXPECT_GT(TonalPalette::lchOf(light.surfaceDim).lightness,
            TonalPalette::lchOf(dark.surfaceDim).lightness);
}

TEST(QuvoDesign, HighContrastSurfacesArePureAndTonesShareThePageSurface) {
  for (Brightness b : {Brightness::Light, Brightness::Dark}) {
    const QuvoTheme theme = QuvoDesign::theme(b, true);
    // Surfaces that differ slightly in the normal themes collapse into one colour here, so they
    // can no longer separate areas. That leaves the separation to the outlines and contrast
    // borders.
    const Argb pure = b == Brightness::Light ? Argb(0xFFFFFFFF) : Argb(0xFF000000);
    for (Argb surface : {theme.scheme.surface, theme.scheme.surfaceContainerLowest,
                         theme.scheme.surfaceContainerLow, theme.scheme.surfaceContainer,
                         theme.scheme.surfaceContainerHigh, theme.scheme.surfaceContainerHighest}) {
      EXPECT_EQ(surface, pure);
    }
    const QuvoColors &colours = QuvoColors::of(theme);
    for (QuvoTone tone : {QuvoTone::Success, QuvoTone::Warning, QuvoTone::Danger,
                          QuvoTone::Info, QuvoTone::Neutral}) {
      // A tone's background vanishes into the page in high contrast, so a tone is told apart by
      // its foreground and by the border that css() draws in that same colour.
      EXPECT_EQ(colours.background(tone), theme.pageBackground);
    }
  }
}

TEST(QuvoDesign, StylesheetCarriesTheFocusRingAndContrastBordersOfEachTheme) {
  // The expected strings are in the form css() prints: lowercase hex for opaque colours and rgba
  // with three decimals for the transparent border of the normal themes.
  struct Case {
    const char *name;
    QuvoTheme theme;
    const char *focusRing;
    const char *pillBorder;
  };
  const Case cases[] = {
      {"light", QuvoDesign::theme(Brightness::Light), "#0b62a8", "rgba(0,0,0,0.000)"},
      {"dark", QuvoDesign::theme(Brightness::Dark), "#8cc8f7", "rgba(0,0,0,0.000)"},
      {"contrast light", QuvoDesign::theme(Brightness::Light, true), "#000000", "#8f0a1f"},
      {"contrast dark", QuvoDesign::theme(Brightness::Dark, true), "#ffffff", "#ffd1d1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string css = QuvoDesign::css(c.theme);
    // The search covers the whole declaration up to its semicolon, so a longer value that merely
    // begins with the expected colour does not match.
    EXPECT_NE(css.find(std::string("@define-color quvo_focus_ring ") + c.focusRing + ";"),
              std::string::npos);
    EXPECT_NE(css.find(std::string("@define-color quvo_danger_pill_border ") + c.pillBorder + ";"),
              std::string::npos);
  }
  const std::string text = QuvoDesign::textStylesCss();
  EXPECT_NE(text.find(".quvo-text-display-large { font-size: 44px; font-weight: 700;"),
            std::string::npos);
  EXPECT_NE(text.find(".quvo-text-label-small { font-size: 12px; font-weight: 600;"),
            std::string::npos);
  // Line height is read from the style table, because the generated rules do not contain it.
  EXPECT_EQ(textStyle(TextRole::BodyLarge).lineHeight, 1.6);
}

TEST(QuvoDesign, SystemBarsUseTheOppositeIconBrightness) {
  const SystemBarStyle dark = QuvoDesign::systemBars(Brightness::Dark);
  EXPECT_EQ(dark.statusBarBrightness, Brightness::Dark);
  EXPECT_EQ(dark.iconBrightness, Brightness::Light);
  // Only the alpha matters for a bar that lets the window show through.
  EXPECT_EQ(dark.statusBarColor.alpha(), 0);
  EXPECT_FALSE(dark.enforceNavigationBarContrast);
}

}  // namespace
}  // namespace quvo::app
