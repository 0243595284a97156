/*
 * Decides from the width alone whether a row folds, then places only the parts the row has.
 */
#include "app/core/ui/list_row_layout.hpp"

namespace quvo::app {

ListRowLayout ListRowLayout::at(int availableWidth, int breakpoint, bool keepTrailing,
                                bool hasStatus, bool hasTrailing) {
  ListRowLayout layout;
  layout.narrow = availableWidth < breakpoint;
  // At width 500 with a breakpoint of 600, keepTrailing leaves the control inline while the status
  // still folds.
  const bool trailingInline = !layout.narrow || keepTrailing;
  layout.statusInline = hasStatus && !layout.narrow;
  layout.trailingInline = hasTrailing && trailingInline;
  layout.statusFolded = hasStatus && layout.narrow;
  layout.trailingFolded = hasTrailing && !trailingInline;
  layout.hasFoldedLine = layout.statusFolded || layout.trailingFolded;
  layout.centred = !layout.narrow || keepTrailing;
  return layout;
}

}  // namespace quvo::app
