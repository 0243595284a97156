/*
 * Stacks three layers in one overlay: a painted dark box, the video surface and a drawing area for
 * the marks. The renderer is handed straight to the surface, while the marks are stored here and
 * painted on demand. A repaint of the marks is queued when the points change or when the surface
 * reports a video change, because their pixel positions depend on the picture's size. The height
 * follows from the width GTK allots.
 */
#include "app/session_screen/shared_preview.hpp"

#include <algorithm>
#include <cmath>

#include "app/core/ui/quvo_style.hpp"

namespace quvo::app {

SharedPreview::SharedPreview() {
  get_style_context()->add_class("session-preview");
  set_name(kName);
  // `false` connects the handler ahead of the widget's default draw handler, so the return value
  // of `onDrawBackground` can stop the rest.
  background_.signal_draw().connect(sigc::mem_fun(*this, &SharedPreview::onDrawBackground),
                                    false);
  add(background_);
  // Overlay children are stacked in the order they are added, so the marks must come after the
  // surface to be painted over the picture.
  add_overlay(surface_);
  add_overlay(marks_);
  // Only a picture: pointer events pass through to nothing.
  set_overlay_pass_through(surface_, true);
  set_overlay_pass_through(marks_, true);
  surface_.set_can_focus(false);
  marks_.signal_draw().connect(sigc::mem_fun(*this, &SharedPreview::onDrawMarks), false);
  // A new picture size moves the fitted rectangle even when the points stay the same.
  surface_.signalVideoChanged().connect([this] { marks_.queue_draw(); });
}

// Makes GTK ask for the height through `get_preferred_height_for_width_vfunc`, which holds the
// 16:9 rule.
Gtk::SizeRequestMode SharedPreview::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void SharedPreview::get_preferred_width_vfunc(int &minimum, int &natural) const {
  minimum = 160;
  natural = 640;
}

void SharedPreview::get_preferred_height_vfunc(int &minimum, int &natural) const {
  minimum = 90;
  natural = 360;
}

void SharedPreview::get_preferred_height_for_width_vfunc(int width, int &minimum,
                                                         int &natural) const {
  // Integer arithmetic: a width of 640 gives 360, while 100 gives 56 and is raised to the minimum
  // of 90.
  minimum = natural = std::max(90, width * 9 / 16);
}

bool SharedPreview::onDrawBackground(const Cairo::RefPtr<Cairo::Context> &cr) {
  // A dark box with corners of 18, whatever the theme: a screen picture sits on black.
  const double w = background_.get_allocated_width();
  const double h = background_.get_allocated_height();
  // Capped at half the shorter side, so the corner arcs cannot overlap in a very small box.
  const double r = std::min(18.0, std::min(w, h) / 2);
  cr->begin_new_sub_path();
  // The arcs run clockwise from the top right corner; cairo joins each to the end of the previous
  // one with a straight line, which draws the sides.
  cr->arc(w - r, r, r, -M_PI / 2, 0);
  cr->arc(w - r, h - r, r, 0, M_PI / 2);
  cr->arc(r, h - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
  cr->set_source_rgb(0x0b / 255.0, 0x12 / 255.0, 0x20 / 255.0);
  cr->fill();
  // Ends the draw signal here, so no later handler paints over the box.
  return true;
}

void SharedPreview::setRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer) {
  surface_.setRenderer(std::move(renderer));
}

void SharedPreview::setMarks(std::vector<std::array<double, 2>> marks) {
  // An unchanged list costs no repaint, so callers may pass the marks on every rebuild.
  if (marks != points_) {
    points_ = std::move(marks);
    marks_.queue_draw();
  }
}

bool SharedPreview::onDrawMarks(const Cairo::RefPtr<Cairo::Context> &cr) {
  if (points_.empty()) {
    return false;
  }
  const double width = marks_.get_allocated_width();
  const double height = marks_.get_allocated_height();
  // Marks are fractions of the picture: place them on the fitted picture, or on the whole
  // box before the first frame.
  VideoSurface::Rect area{0, 0, width, height};
  if (surface_.displayWidth() > 0 && surface_.displayHeight() > 0) {
    area = VideoSurface::fitted(surface_.displayWidth(), surface_.displayHeight(), area);
  }
  const Argb colour = QuvoStyle::current().scheme.primary;
  cr->set_source_rgba(colour.red() / 255.0, colour.green() / 255.0, colour.blue() / 255.0, 0.9);
  for (const auto &point : points_) {
    // Before the first frame, a mark at {0.5, 0.5} in a 320x180 box lands at 160, 90. The radius
    // stays 3.5 pixels whatever the picture's size.
    cr->arc(area.x + point[0] * area.width, area.y + point[1] * area.height, 3.5, 0, 2 * M_PI);
    cr->fill();
  }
  return false;
}

}  // namespace quvo::app
