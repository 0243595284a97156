#pragma once
// The colour roles of one theme, grown from a seed colour (tonal-spot style: a primary palette
// of the seed's hue, a quieter secondary, a tertiary turned 60 degrees, near-grey neutrals and a
// red error palette), with the roles the design fixes laid over it.

#include "app/core/ui/argb.hpp"

namespace quvo::app {

enum class Brightness { Light, Dark };

struct ColorScheme {
  Brightness brightness = Brightness::Light;
  Argb primary, onPrimary, primaryContainer, onPrimaryContainer;
  Argb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Argb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Argb error, onError, errorContainer, onErrorContainer;
  Argb surface, onSurface, onSurfaceVariant, surfaceDim, surfaceBright;
  Argb surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;
  Argb outline, outlineVariant;
  Argb inverseSurface, onInverseSurface, inversePrimary;
  Argb shadow, scrim;

  // Every role from the seed alone, for the brightness.
  [[nodiscard]] static ColorScheme fromSeed(Argb seed, Brightness brightness);
};

}  // namespace quvo::app
