#pragma once
// `SessionViewport`: where the remote picture sits on the stage for one view state, and the
// mapping between stage positions and picture fractions.
//
// A small value computed afresh whenever it is needed (never kept across changes of zoom,
// centre, fill or stage size). Fitted at zoom 1 the picture is letterboxed inside the safe
// area; filled it covers the whole stage and is cropped; zooming keeps the asked centre
// where the edges allow.

#include "app/session_screen/stage_geometry.hpp"

namespace quvo::app {

class SessionViewport {
 public:
  // `aspect` is the picture's width over its height; `zoom` the magnification over the
  // fitted or filled size; `center` the picture fraction meant for the area's centre.
  SessionViewport(StagePoint center, bool fill, StageInsets insets, StageSize stage,
                  double aspect, double zoom);

  // The stage less the safe-area insets (the whole stage when filling).
  [[nodiscard]] const StageRect &area() const { return area_; }
  // The picture in stage coordinates; empty at the origin when there is no room or no aspect.
  [[nodiscard]] const StageRect &picture() const { return picture_; }

  [[nodiscard]] StagePoint stagePoint(StagePoint fraction) const;
  // The picture fraction under a stage position, clamped to 0..1; the middle without a picture.
  [[nodiscard]] StagePoint source(StagePoint position) const;
  [[nodiscard]] bool contains(StagePoint position) const;
  // The centre after moving the picture by a stage delta.
  [[nodiscard]] StagePoint pan(StagePoint delta) const;
  // The centre that brings a picture point into view with a small margin.
  [[nodiscard]] StagePoint reveal(StagePoint fraction) const;
  // The centre that keeps the picture point under `position` in place when the picture grows
  // by `factor`.
  [[nodiscard]] StagePoint centerAfterZoom(StagePoint position, double factor) const;

 private:
  StageRect area_;
  StageRect picture_;
};

}  // namespace quvo::app
