/*
 * The constructor works out two rectangles, the usable area and the picture, and the other methods
 * only read them. `stagePoint` and `source` convert in opposite directions and undo each other as
 * long as the position lies on the picture. `pan`, `reveal` and `centerAfterZoom` leave this
 * object unchanged: each returns a centre from which the caller builds the next viewport.
 */
#include "app/session_screen/session_viewport.hpp"

#include <algorithm>
#include <cmath>

namespace quvo::app {
namespace {

// Keeps an axis of the picture honest: centred while it fits, else placed so that the asked
// centre sits mid-area as far as the picture still covers the area.
double placeAxis(double areaStart, double areaLength, double length, double center) {
  // The early return also keeps the clamp below valid, since its lower bound exceeds the upper one
  // for a picture shorter than the area.
  if (length <= areaLength) {
    return areaStart + (areaLength - length) / 2;
  }
  // With an area of 0..100, a length of 200 and centre 0.1, the wanted start is 50 - 20 = 30; the
  // clamp to -100..0 gives 0, so no gap opens at the left.
  const double wanted = areaStart + areaLength / 2 - center * length;
  return std::clamp(wanted, areaStart + areaLength - length, areaStart);
}

}  // namespace

SessionViewport::SessionViewport(StagePoint center, bool fill, StageInsets insets,
                                 StageSize stage, double aspect, double zoom) {
  if (fill) {
    area_ = {0, 0, std::max(0.0, stage.width), std::max(0.0, stage.height)};
  } else {
    area_ = {insets.left, insets.top,
             std::max(0.0, stage.width - insets.left - insets.right),
             std::max(0.0, stage.height - insets.top - insets.bottom)};
  }
  // Must come before the division by `aspect`. The empty picture left here is what `source`,
  // `contains` and `centerAfterZoom` test for.
  if (area_.empty() || !std::isfinite(aspect) || !(aspect > 0) || !std::isfinite(zoom) ||
      !(zoom > 0)) {
    picture_ = {};
    return;
  }
  const double byWidth = area_.width / aspect;
  // For an 800x600 area and aspect 2, `byWidth` is 400: fitting takes 400 (800x400), filling takes
  // 600 (1200x600, overflowing sideways).
  const double base = fill ? std::max(byWidth, area_.height) : std::min(byWidth, area_.height);
  const double height = base * zoom;
  const double width = aspect * height;
  picture_ = {placeAxis(area_.left, area_.width, width, center.x),
              placeAxis(area_.top, area_.height, height, center.y), width, height};
}

StagePoint SessionViewport::stagePoint(StagePoint fraction) const {
  return {picture_.left + picture_.width * fraction.x, picture_.top + picture_.height * fraction.y};
}

StagePoint SessionViewport::source(StagePoint position) const {
  if (picture_.empty()) {
    return {0.5, 0.5};
  }
  return {clampUnit((position.x - picture_.left) / picture_.width),
          clampUnit((position.y - picture_.top) / picture_.height)};
}

bool SessionViewport::contains(StagePoint position) const {
  return !picture_.empty() && area_.contains(position) && picture_.contains(position);
}

// Moving the picture right brings a point further left under the area's centre, hence the minus.
StagePoint SessionViewport::pan(StagePoint delta) const { return source(area_.center() - delta); }

StagePoint SessionViewport::reveal(StagePoint fraction) const {
  // Half the shorter side caps the margin so that the clamp bounds cannot cross in a tiny area. A
  // point already inside gives a zero delta and keeps the current centre.
  const double margin = std::min(std::min(area_.width, area_.height) / 2, 20.0);
  const StagePoint point = stagePoint(fraction);
  const StagePoint clamped{
      std::clamp(point.x, area_.left + margin, std::max(area_.left + margin, area_.right() - margin)),
      std::clamp(point.y, area_.top + margin, std::max(area_.top + margin, area_.bottom() - margin))};
  return pan(clamped - point);
}

StagePoint SessionViewport::centerAfterZoom(StagePoint position, double factor) const {
  if (picture_.empty() || !(factor > 0)) {
    return source(area_.center());
  }
  // The point must stay as far from the area's centre in pixels, which is a smaller fraction of
  // the grown picture. With width 800, factor 2 and a position 200 right of the centre at fraction
  // 0.75, the new centre is 0.75 - 200 / 1600 = 0.625.
  const StagePoint s = source(position);
  const StagePoint c = area_.center();
  return {clampUnit(s.x + (c.x - position.x) / (picture_.width * factor)),
          clampUnit(s.y + (c.y - position.y) / (picture_.height * factor))};
}

}  // namespace quvo::app
