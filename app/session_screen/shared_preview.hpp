#pragma once
// `SharedPreview`: this computer's capture as the host sees it, fitted whole (letterboxed,
// never cropped) into a dark 16:9 box, with the viewer's drawing marks painted over it. It
// takes no pointer input.
//
// The screen keeps one preview for as long as it shows the sharing panel and moves it into
// each rebuilt panel: the surface owns the renderer's frame callback, and a second surface
// would take it away from the first.

#include <array>
#include <memory>
#include <vector>

#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include "app/session_screen/video_surface.hpp"

namespace quvo::app {

class SharedPreview : public Gtk::Overlay {
 public:
  // The widget's name, by which tests find the preview on the screen.
  static constexpr const char *kName = "quvo-shared-preview";

  SharedPreview();

  // The capture to show (none: the dark box alone).
  void setRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer);
  // The marks in fractions of the picture, oldest first.
  void setMarks(std::vector<std::array<double, 2>> marks);
  [[nodiscard]] const VideoSurface &surface() const { return surface_; }

 protected:
  // As wide as it is given, 16:9 high.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int &minimum,
                                            int &natural) const override;

 private:
  bool onDrawBackground(const Cairo::RefPtr<Cairo::Context> &cr);
  bool onDrawMarks(const Cairo::RefPtr<Cairo::Context> &cr);

  Gtk::DrawingArea background_;
  VideoSurface surface_;
  Gtk::DrawingArea marks_;
  std::vector<std::array<double, 2>> points_;
};

}  // namespace quvo::app
