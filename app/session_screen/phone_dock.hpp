#pragma once
// `PhoneDock`: the phone layout's tools dock without a toolkit: a handle on the left or right
// edge of the stage that the user drags along the edge and across to the other one, and,
// while open, a column of tools with the more button under them.
//
// It keeps the side and the height the user chose (seeded from the stored ones) and the
// horizontal travel of a drag in progress, and works out where everything stands for a
// stage size. Storing the side and height is the owner's step, after a drag or a move.

#include <cstddef>
#include <optional>

#include "app/session_screen/stage_geometry.hpp"

namespace quvo::app {

// Where the dock stands for one stage size, in stage pixels.
struct DockLayout {
  bool right = true;       // attached to the right edge (physical, not the reading end)
  double width = 0;        // the column's width: min(W, 48)
  double handle = 0;       // the handle's height: min(H, 48)
  double travel = 0;       // the usable height T = H - handle
  double anchor = 0;       // g = height x T
  bool opensUp = false;    // the handle stands in the lower half
  double open = 0;         // h: what opens beside the handle, 0 while closed
  double top = 0;          // the column's top
  double columnHeight = 0; // handle + h
  bool showTools = false;  // h is at least 96: the tools column shows above the more button
  double moreBox = 0;      // the more button's box: min(h, 48)
  bool chevronDown = false;
  // The handle's top inside the column: under the opened part when it opens upwards.
  [[nodiscard]] double handleTop() const { return opensUp ? open : 0; }
};

class PhoneDock {
 public:
  static constexpr double kButton = 48;
  static constexpr double kToolsMin = 96;
  static constexpr double kSwitchMax = 60;
  static constexpr double kSwitchShare = 0.2;

  // The stored side (none: not chosen yet) and height (0 top .. 1 bottom).
  PhoneDock(std::optional<bool> right, double height);

  // The side in force: the stored or dragged one, else the right edge when the text reads
  // left to right and the left edge when it reads right to left.
  [[nodiscard]] bool right(bool rightToLeft) const { return right_.value_or(!rightToLeft); }
  [[nodiscard]] double height() const { return height_; }
  [[nodiscard]] double drag() const { return drag_; }

  // Where the dock stands on a stage of `stage` with `tools` tools in its column.
  [[nodiscard]] static DockLayout layout(StageSize stage, std::size_t tools, bool right,
                                         double height, bool open);

  void dragStart() { drag_ = 0; }
  // A step of the drag: the height follows the vertical move along the travel, the
  // horizontal move adds up.
  void dragMove(StageSize stage, StagePoint delta);
  // True when the drag was far enough across to change sides; the travel returns to 0.
  bool dragEnd(StageSize stage);
  void dragCancel() { drag_ = 0; }
  void setRight(bool right) { right_ = right; }

 private:
  std::optional<bool> right_;
  double height_ = 0.5;
  double drag_ = 0;
};

}  // namespace quvo::app
