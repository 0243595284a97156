#include "app/session_screen/shared_preview.hpp"

#include "app/core/ui/quvo_style.hpp"

namespace quvo::app {

SharedPreview::SharedPreview() : Gtk::AspectFrame("", 0.5f, 0.5f, 16.0f / 9.0f, false) {
  set_shadow_type(Gtk::SHADOW_NONE);
  get_style_context()->add_class("session-preview");
  overlay_.get_style_context()->add_class("session-preview-box");
  overlay_.add(surface_);
  overlay_.add_overlay(marks_);
  overlay_.set_overlay_pass_through(marks_, true);
  marks_.signal_draw().connect(sigc::mem_fun(*this, &SharedPreview::onDrawMarks), false);
  add(overlay_);
  // Only a picture: pointer events go to nothing here.
  surface_.set_can_focus(false);
  set_size_request(-1, 160);
  surface_.signalVideoChanged().connect([this] { marks_.queue_draw(); });
}

void SharedPreview::setRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer) {
  surface_.setRenderer(std::move(renderer));
}

void SharedPreview::setMarks(std::vector<std::array<double, 2>> marks) {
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
    cr->arc(area.x + point[0] * area.width, area.y + point[1] * area.height, 3.5, 0, 2 * M_PI);
    cr->fill();
  }
  return false;
}

}  // namespace quvo::app
