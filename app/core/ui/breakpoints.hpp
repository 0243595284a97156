#pragma once
// The size rules that pages and shared parts follow, in logical pixels of the window or of the
// space a part is given. Kept apart from the widgets so that each rule is checked without a
// display.

namespace quvo::app {

struct Breakpoints {
  static constexpr int kCompactWidth = 600;
  static constexpr int kFillsScreenHeight = 480;
  static constexpr int kHeadingSmallTitleWidth = 500;
  static constexpr int kHeadingTrailingBesideWidth = 680;
  static constexpr int kRowFold = 560;

  // The window is narrower than 600.
  [[nodiscard]] static bool compact(int windowWidth) { return windowWidth < kCompactWidth; }
  // Compact, or the window is lower than 480: dialogs take the whole window.
  [[nodiscard]] static bool fillsScreen(int windowWidth, int windowHeight) {
    return compact(windowWidth) || windowHeight < kFillsScreenHeight;
  }
  // Page padding: 16 on a compact window, else 32.
  [[nodiscard]] static int pagePadding(int windowWidth) { return compact(windowWidth) ? 16 : 32; }
  // A page heading's title drops from headlineLarge to headlineMedium below 500.
  [[nodiscard]] static bool headingSmallTitle(int availableWidth) {
    return availableWidth < kHeadingSmallTitleWidth;
  }
  // A page heading's trailing control sits beside the title from 680 up, else below it.
  [[nodiscard]] static bool headingTrailingBeside(int availableWidth) {
    return availableWidth >= kHeadingTrailingBesideWidth;
  }
};

}  // namespace quvo::app
