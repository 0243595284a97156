/*
 * Works out the dock's place from plain numbers. `layout` depends on its arguments alone, while a
 * drag changes the remembered height at each step but the side only when it ends.
 */
#include "app/session_screen/phone_dock.hpp"

#include <algorithm>
#include <cmath>

namespace quvo::app {

// A NaN would pass through the clamp unchanged, so a height that is not finite becomes the middle,
// 0.5.
PhoneDock::PhoneDock(std::optional<bool> right, double height)
    : right_(right), height_(std::isfinite(height) ? std::clamp(height, 0.0, 1.0) : 0.5) {}

// Example: stage height 648, `height` 0.75, 5 tools, open. The travel is 600 and the anchor 450,
// so it opens upwards by 288 from top 162, and the handle stays at 450.
DockLayout PhoneDock::layout(StageSize stage, std::size_t tools, bool right, double height,
                             bool open) {
  DockLayout out;
  out.right = right;
  out.width = std::min(stage.width, kButton);
  out.handle = std::max(0.0, std::min(stage.height, kButton));
  out.travel = std::max(0.0, stage.height - out.handle);
  out.anchor = std::clamp(height, 0.0, 1.0) * out.travel;
  out.opensUp = out.anchor > out.travel / 2;
  if (open) {
    double h = std::min(out.travel, (static_cast<double>(tools) + 1) * kButton);
    if (h < kToolsMin) {
      // No room for the tools: only the more button opens.
      h = std::min(h, kButton);
    }
    out.open = h;
  }
  const double top = out.opensUp ? out.anchor - out.open : out.anchor;
  out.top = std::clamp(top, 0.0, std::max(0.0, out.travel - out.open));
  out.columnHeight = out.handle + out.open;
  out.showTools = out.open >= kToolsMin;
  out.moreBox = std::min(out.open, kButton);
  out.chevronDown = (out.opensUp && open) || (!out.opensUp && !open);
  return out;
}

void PhoneDock::dragMove(StageSize stage, StagePoint delta) {
  const double travel = stage.height - std::min(stage.height, kButton);
  if (travel > 0) {
    height_ = std::clamp(height_ + delta.y / travel, 0.0, 1.0);
  }
  drag_ += delta.x;
}

bool PhoneDock::dragEnd(StageSize stage) {
  // A fifth of the width, capped: 40 on a stage 200 wide, 60 on one 360 wide.
  const double threshold = std::min(kSwitchShare * stage.width, kSwitchMax);
  const bool switched = std::abs(drag_) > threshold;
  if (switched) {
    right_ = drag_ > 0;
  }
  drag_ = 0;
  return switched;
}

}  // namespace quvo::app
