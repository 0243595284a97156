#pragma once
// Where the parts of a list row go at a given width. Below its breakpoint a row folds: the
// status, and the trailing control unless it is kept inline, move to a wrapping line under
// the main row.

namespace quvo::app {

struct ListRowLayout {
  bool narrow = false;
  bool statusInline = false;
  bool trailingInline = false;
  bool statusFolded = false;
  bool trailingFolded = false;
  // Whether the folded line is shown at all.
  bool hasFoldedLine = false;
  // The main row's children are vertically centred (else top-aligned).
  bool centred = true;

  [[nodiscard]] static ListRowLayout at(int availableWidth, int breakpoint, bool keepTrailing,
                                        bool hasStatus, bool hasTrailing);
};

}  // namespace quvo::app
