/*
 * Turns a brightness and a contrast flag into a finished theme, and a finished theme into the CSS
 * text that GTK reads. theme() takes the colour roles from scheme(), derives the page, line,
 * field, focus and hover colours from them or from the same two inputs, and attaches a copy of the
 * matching QuvoColors set. css() works only from the theme it is given, so a theme changed by hand
 * is written as it stands. No mutable state is kept between calls; the role tables are constant.
 */
#include "app/core/ui/quvo_design.hpp"

#include <sstream>

#include "app/core/ui/quvo_colors.hpp"

namespace quvo::app {

namespace {

// Roles that replace the seed's own. The tables below fill this struct by position and its members
// share one type, so a swapped or inserted colour still compiles and lands in the wrong role. Keep
// the order here and in the four tables identical.
struct FixedRoles {
  Argb primary, onPrimary, primaryContainer, onPrimaryContainer, secondary, surface,
      surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest, onSurface, onSurfaceVariant, outline, outlineVariant, error;
};

// The returned reference points at a function-local static, built on the first call and kept until
// the program ends, so it cannot dangle in a caller. High contrast is a table of its own, not an
// adjustment of the normal one.
const FixedRoles &fixedRoles(Brightness brightness, bool highContrast) {
  static const FixedRoles light{Argb(0xFF0B62A8), Argb(0xFFFFFFFF), Argb(0xFFE4F0FA),
                                Argb(0xFF0A4A7E), Argb(0xFF0F766E), Argb(0xFFFFFFFF),
                                Argb(0xFFFFFFFF), Argb(0xFFF5F8FB), Argb(0xFFEEF3F8),
                                Argb(0xFFE7EEF5), Argb(0xFFE0E8F1), Argb(0xFF0F1E33),
                                Argb(0xFF4A5A70), Argb(0xFF7A8AA0), Argb(0xFFD5DFEA),
                                Argb(0xFFBF253C)};
  static const FixedRoles dark{Argb(0xFF7CC0F5), Argb(0xFF04111F), Argb(0xFF11304D),
                               Argb(0xFFD4EBFD), Argb(0xFF5EEAD4), Argb(0xFF0E1A2B),
                               Argb(0xFF0A1422), Argb(0xFF0C1727), Argb(0xFF12223A),
                               Argb(0xFF172A44), Argb(0xFF1D3350), Argb(0xFFE7EEF7),
                               Argb(0xFFA8B6C9), Argb(0xFF6F819B), Argb(0xFF2A3E5A),
                               Argb(0xFFFFB4B4)};
  static const FixedRoles contrastLight{Argb(0xFF0A3F6E), Argb(0xFFFFFFFF), Argb(0xFFFFFFFF),
                                        Argb(0xFF000000), Argb(0xFF0D4A63), Argb(0xFFFFFFFF),
                                        Argb(0xFFFFFFFF), Argb(0xFFFFFFFF), Argb(0xFFFFFFFF),
                                        Argb(0xFFFFFFFF), Argb(0xFFFFFFFF), Argb(0xFF000000),
                                        Argb(0xFF000000), Argb(0xFF000000), Argb(0xFF2C3552),
                                        Argb(0xFF8F0A1F)};
  static const FixedRoles contrastDark{Argb(0xFFD4EBFD), Argb(0xFF000000), Argb(0xFF000000),
                                       Argb(0xFFFFFFFF), Argb(0xFFC2E9F8), Argb(0xFF000000),
                                       Argb(0xFF000000), Argb(0xFF000000), Argb(0xFF000000),
                                       Argb(0xFF000000), Argb(0xFF000000), Argb(0xFFFFFFFF),
                                       Argb(0xFFFFFFFF), Argb(0xFFFFFFFF), Argb(0xFFC3CADD),
                                       Argb(0xFFFFD1D1)};
  if (brightness == Brightness::Light) {
    return highContrast ? contrastLight : light;
  }
  return highContrast ? contrastDark : dark;
}

const QuvoColors &coloursFor(Brightness brightness, bool highContrast) {
  if (brightness == Brightness::Light) {
    return highContrast ? QuvoColors::highContrastLight() : QuvoColors::light();
  }
  return highContrast ? QuvoColors::highContrastDark() : QuvoColors::dark();
}

// Writes one whole declaration with its semicolon and newline, such as "@define-color
// quvo_focus_ring #0b62a8;". A fully transparent colour comes out as rgba(0,0,0,0.000).
void define(std::ostringstream &out, std::string_view name, Argb colour) {
  out << "@define-color " << name << ' ' << colour.css() << ";\n";
}

}  // namespace

ColorScheme QuvoDesign::scheme(Brightness brightness, bool highContrast) {
  ColorScheme c = ColorScheme::fromSeed(kSeed, brightness);
  // The overlay must come after fromSeed, or the seed's values would win. Roles with no assignment
  // below, such as secondaryContainer and inversePrimary, keep what the seed gave them.
  const FixedRoles &f = fixedRoles(brightness, highContrast);
  c.primary = f.primary;
  c.onPrimary = f.onPrimary;
  c.primaryContainer = f.primaryContainer;
  c.onPrimaryContainer = f.onPrimaryContainer;
  c.secondary = f.secondary;
  c.surface = f.surface;
  c.surfaceContainerLowest = f.surfaceContainerLowest;
  c.surfaceContainerLow = f.surfaceContainerLow;
  c.surfaceContainer = f.surfaceContainer;
  c.surfaceContainerHigh = f.surfaceContainerHigh;
  c.surfaceContainerHighest = f.surfaceContainerHighest;
  c.onSurface = f.onSurface;
  c.onSurfaceVariant = f.onSurfaceVariant;
  c.outline = f.outline;
  c.outlineVariant = f.outlineVariant;
  c.error = f.error;
  // onError is not among the fixed roles, so the normal themes keep the seed's value. High
  // contrast needs an extreme: white on the dark red 0xFF8F0A1F, black on the pale 0xFFFFD1D1.
  if (highContrast) {
    c.onError = brightness == Brightness::Light ? Argb(0xFFFFFFFF) : Argb(0xFF000000);
  }
  return c;
}

QuvoTheme QuvoDesign::theme(Brightness brightness, bool highContrast) {
  QuvoTheme t;
  t.brightness = brightness;
  t.highContrast = highContrast;
  // The scheme has to be filled before the fields below, since the line, focus and hover colours,
  // and in high contrast also the page and field colours, are read from it.
  t.scheme = scheme(brightness, highContrast);
  const bool light = brightness == Brightness::Light;
  if (highContrast) {
    t.pageBackground = t.scheme.surface;
  } else {
    t.pageBackground = light ? Argb(0xFFF5F8FB) : Argb(0xFF07101D);
  }
  t.lineColor = highContrast ? t.scheme.outline : t.scheme.outlineVariant;
  if (highContrast) {
    t.fieldFill = t.scheme.surface;
  } else {
    t.fieldFill = light ? Argb(0xFFFFFFFF) : Argb(0xFF0C1727);
  }
  // Notices invert the theme, dark on light and light on dark, and do not change with high
  // contrast.
  t.noticeBackground = light ? Argb(0xFF0A1A2F) : Argb(0xFFE0E6F8);
  t.noticeForeground = light ? Argb(0xFFFFFFFF) : Argb(0xFF0A1A2F);
  // An opacity becomes an 8-bit alpha: 0.14 * 255 = 35.7, rounded to 36 (0x24), so the light
  // theme's 0xFF0B62A8 turns into 0x240B62A8.
  t.focusColor = t.scheme.primary.withOpacity(0.14);
  t.hoverColor = t.scheme.onSurface.withOpacity(0.05);
  // The theme owns a copy of the set, and copies of the theme share that one object through the
  // pointer.
  t.extension = std::make_shared<QuvoColors>(coloursFor(brightness, highContrast));
  return t;
}

std::string QuvoDesign::css(const QuvoTheme &theme) {
  const ColorScheme &s = theme.scheme;
  // Without an extension this falls back to the normal set for the brightness, while the contrast
  // borders below still follow theme.highContrast.
  const QuvoColors &q = QuvoColors::of(theme);
  std::ostringstream out;
  define(out, "quvo_primary", s.primary);
  define(out, "quvo_on_primary", s.onPrimary);
  define(out, "quvo_primary_container", s.primaryContainer);
  define(out, "quvo_on_primary_container", s.onPrimaryContainer);
  define(out, "quvo_secondary", s.secondary);
  define(out, "quvo_error", s.error);
  define(out, "quvo_on_error", s.onError);
  define(out, "quvo_surface", s.surface);
  define(out, "quvo_surface_container_low", s.surfaceContainerLow);
  define(out, "quvo_surface_container", s.surfaceContainer);
  define(out, "quvo_surface_container_high", s.surfaceContainerHigh);
  define(out, "quvo_surface_container_highest", s.surfaceContainerHighest);
  define(out, "quvo_on_surface", s.onSurface);
  define(out, "quvo_on_surface_variant", s.onSurfaceVariant);
  define(out, "quvo_outline", s.outline);
  define(out, "quvo_outline_variant", s.outlineVariant);
  define(out, "quvo_page_background", theme.pageBackground);
  define(out, "quvo_line", theme.lineColor);
  define(out, "quvo_field_fill", theme.fieldFill);
  define(out, "quvo_notice_background", theme.noticeBackground);
  define(out, "quvo_notice_foreground", theme.noticeForeground);
  define(out, "quvo_focus_overlay", theme.focusColor);
  define(out, "quvo_hover_overlay", theme.hoverColor);
  define(out, "quvo_focus_ring", q.focusRing());
  define(out, "quvo_scrim", Argb(0xFF000000).withOpacity(0.54));
  // Borders that only the high-contrast themes draw.
  const Argb none(0x00000000);
  // Normal themes get a transparent colour instead of no line at all, so the name is defined in
  // whichever theme is loaded and a rule can use it without a condition.
  define(out, "quvo_contrast_border", theme.highContrast ? s.outline : none);
  static constexpr std::array<std::pair<QuvoTone, std::string_view>, 5> kTones{{
      {QuvoTone::Success, "success"},
      {QuvoTone::Warning, "warning"},
      {QuvoTone::Danger, "danger"},
      {QuvoTone::Info, "info"},
      {QuvoTone::Neutral, "neutral"},
  }};
  // Four names per tone, for example quvo_danger_foreground, _background, _pill_border and
  // _notice_border. In high contrast both borders take the full foreground colour; otherwise the
  // pill has none and the notice gets the foreground at 30 %.
  for (const auto &[tone, name] : kTones) {
    const std::string prefix = "quvo_" + std::string(name);
    const Argb fg = q.foreground(tone);
    define(out, prefix + "_foreground", fg);
    define(out, prefix + "_background", q.background(tone));
    define(out, prefix + "_pill_border", theme.highContrast ? fg : none);
    define(out, prefix + "_notice_border", theme.highContrast ? fg : fg.withOpacity(0.30));
  }
  define(out, "quvo_rail_background", q.railBackground());
  define(out, "quvo_rail_foreground", q.railForeground());
  define(out, "quvo_rail_selected_background", q.railSelectedBackground());
  define(out, "quvo_rail_selected_foreground", q.railSelectedForeground());
  define(out, "quvo_rail_highlight", q.railHighlight());
  // The brand tile: white at 10 % on the dark theme, the primary container otherwise.
  define(out, "quvo_brand_tile",
         theme.brightness == Brightness::Dark
             ? Argb(0xFFFFFFFF).withOpacity(0.10)
             : s.primaryContainer);
  return out.str();
}

std::string QuvoDesign::textStylesCss() {
  std::ostringstream out;
  for (const TextStyle &style : kTextStyles) {
    // One rule per style, such as ".quvo-text-label-small { font-size: 12px; font-weight: 600;
    // letter-spacing: 0; }". The style's lineHeight is not part of the output.
    out << '.' << style.cssClass << " { font-size: " << style.size
        << "px; font-weight: " << style.weight << "; letter-spacing: 0; }\n";
  }
  return out.str();
}

SystemBarStyle QuvoDesign::systemBars(Brightness brightness) {
  // Icons take the opposite brightness to stand out from the bar: a light theme gets dark icons.
  // The three bar colours have alpha 0, so whatever lies behind them shows through.
  const Brightness opposite =
      brightness == Brightness::Light ? Brightness::Dark : Brightness::Light;
  return {Argb(0x00000000), Argb(0x00000000), Argb(0x00000000), false, brightness, opposite};
}

}  // namespace quvo::app
