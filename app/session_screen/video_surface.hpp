#pragma once
// `VideoSurface`: a drawing area that shows the newest decoded picture of a video renderer.
//
// The surface takes over the renderer's frame callback: each frame is copied (a received one
// converted from its decoded form) into one kept cairo image (reused while the size stays)
// and one redraw is queued; nothing is drawn
// between frames or before the first one. The owner decides where the picture goes through
// a placement: a rectangle of the displayed picture (in picture pixels, after rotation)
// mapped onto a rectangle of the widget (in widget pixels). A viewport uses it to letterbox,
// fill, zoom and pan; without a placement the whole picture is fitted and centred. Drawing
// is clipped to the widget and to the picture, so what lies outside shows the widget's
// background. The stream's rotation (0, 90, 180, 270 degrees clockwise) is applied while
// drawing; the owner hears of a new size or rotation through `signalVideoChanged`.

#include <cstdint>
#include <memory>
#include <optional>

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>
#include <sigc++/signal.h>

namespace quvo::webrtc {
class VideoRenderer;
struct VideoFrame;
}  // namespace quvo::webrtc

namespace quvo::app {

class VideoSurface : public Gtk::DrawingArea {
 public:
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return !(width > 0) || !(height > 0); }
    bool operator==(const Rect &) const = default;
  };
  struct Placement {
    Rect source;       // part of the displayed picture, in its pixels; empty: all of it
    Rect destination;  // where that part lands, in widget pixels
    bool operator==(const Placement &) const = default;
  };

  explicit VideoSurface(std::shared_ptr<webrtc::VideoRenderer> renderer = {});
  ~VideoSurface() override;
  VideoSurface(const VideoSurface &) = delete;
  VideoSurface &operator=(const VideoSurface &) = delete;

  // The renderer to show (none: show nothing). The surface takes the renderer's frame
  // callback; the newest surface on a renderer wins, and one going away lets go only while
  // it still holds the callback.
  void setRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer);
  const std::shared_ptr<webrtc::VideoRenderer> &renderer() const { return renderer_; }

  // Takes one frame (the renderer's callback ends here; tests and benchmarks call it too).
  void showFrame(const webrtc::VideoFrame &frame);
  // Forgets the kept picture; nothing is drawn until the next frame.
  void clear();

  // Where the picture goes; none: fitted into the widget and centred.
  void setPlacement(std::optional<Placement> placement);
  // The whole displayed picture onto `destination` (the viewport's picture rectangle).
  void setPictureRect(Rect destination) { setPlacement(Placement{{}, destination}); }
  const std::optional<Placement> &placement() const { return placement_; }

  bool hasPicture() const { return static_cast<bool>(image_); }
  // The decoded size and rotation of the kept picture (0 before the first frame).
  int videoWidth() const { return width_; }
  int videoHeight() const { return height_; }
  int rotation() const { return rotation_; }
  // The size as shown: width and height swap for a quarter turn.
  int displayWidth() const { return quarterTurn() ? height_ : width_; }
  int displayHeight() const { return quarterTurn() ? width_ : height_; }
  std::uint64_t framesShown() const { return frames_; }

  // Emitted after a frame whose size or rotation differs from the one before (the first
  // frame included), and after `clear`.
  sigc::signal<void()> &signalVideoChanged() { return videoChanged_; }

  // The largest rectangle of the picture's aspect that fits in the area, centred (empty
  // for an empty picture or area).
  static Rect fitted(double pictureWidth, double pictureHeight, Rect area);

  // Paints the kept picture with the current placement onto `cr`, sized as a widget of
  // `width` by `height` (the draw handler's work, open for benchmarks).
  void paint(const Cairo::RefPtr<Cairo::Context> &cr, int width, int height) const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context> &cr) override;

 private:
  bool quarterTurn() const { return rotation_ == 90 || rotation_ == 270; }

  std::shared_ptr<webrtc::VideoRenderer> renderer_;
  Cairo::RefPtr<Cairo::ImageSurface> image_;
  std::optional<Placement> placement_;
  int width_ = 0, height_ = 0, rotation_ = 0;
  std::uint64_t frames_ = 0;
  sigc::signal<void()> videoChanged_;
};

}  // namespace quvo::app
