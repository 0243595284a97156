#include "app/session_screen/video_surface.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/webrtc/video_renderer.hpp"

namespace quvo::app {

namespace {

// A quarter-turn rotation in 0..270; anything else draws upright.
int quarterTurns(int degrees) {
  const int r = ((degrees % 360) + 360) % 360;
  return r % 90 == 0 ? r : 0;
}

}  // namespace

VideoSurface::VideoSurface(std::shared_ptr<webrtc::VideoRenderer> renderer) {
  get_style_context()->add_class("video-surface");
  setRenderer(std::move(renderer));
}

VideoSurface::~VideoSurface() {
  if (renderer_) {
    renderer_->releaseOnFrame(this);
  }
}

void VideoSurface::setRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer) {
  if (renderer == renderer_) {
    return;
  }
  if (renderer_) {
    renderer_->releaseOnFrame(this);
  }
  renderer_ = std::move(renderer);
  clear();
  if (renderer_) {
    // The renderer calls on the main loop and only while it lives; the surface clears the
    // callback before it goes, so the bare pointer never outlives it.
    renderer_->setOnFrame([this](const webrtc::VideoFrame &frame) { showFrame(frame); }, this);
  }
}

void VideoSurface::showFrame(const webrtc::VideoFrame &frame) {
  if ((frame.data == nullptr && frame.origin == nullptr) || frame.width <= 0 ||
      frame.height <= 0 || (frame.data != nullptr && frame.stride < frame.width * 4)) {
    return;
  }
  const int rotation = quarterTurns(frame.rotation);
  const bool changed = frame.width != width_ || frame.height != height_ || rotation != rotation_;
  if (!image_ || image_->get_width() != frame.width || image_->get_height() != frame.height) {
    // BGRx in memory is cairo's RGB24 on a little-endian machine: the x byte is ignored.
    image_ = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, frame.width, frame.height);
  }
  image_->flush();
  frame.copyTo(image_->get_data(), image_->get_stride());
  image_->mark_dirty();
  width_ = frame.width;
  height_ = frame.height;
  rotation_ = rotation;
  ++frames_;
  queue_draw();
  if (changed) {
    videoChanged_.emit();
  }
}

void VideoSurface::clear() {
  const bool had = static_cast<bool>(image_) || width_ != 0 || height_ != 0;
  image_ = {};
  width_ = height_ = rotation_ = 0;
  if (had) {
    queue_draw();
    videoChanged_.emit();
  }
}

void VideoSurface::setPlacement(std::optional<Placement> placement) {
  if (placement == placement_) {
    return;
  }
  placement_ = placement;
  if (image_) {
    queue_draw();
  }
}

VideoSurface::Rect VideoSurface::fitted(double pictureWidth, double pictureHeight, Rect area) {
  if (!(pictureWidth > 0) || !(pictureHeight > 0) || area.empty()) {
    return {};
  }
  const double scale = std::min(area.width / pictureWidth, area.height / pictureHeight);
  const double w = pictureWidth * scale, h = pictureHeight * scale;
  return {area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
}

void VideoSurface::paint(const Cairo::RefPtr<Cairo::Context> &cr, int width, int height) const {
  if (!image_ || width <= 0 || height <= 0) {
    return;
  }
  const double pw = displayWidth(), ph = displayHeight();
  Rect source{0, 0, pw, ph};
  Rect destination = fitted(pw, ph, {0, 0, double(width), double(height)});
  if (placement_) {
    source = placement_->source.empty() ? source : placement_->source;
    destination = placement_->destination;
  }
  if (source.empty() || destination.empty()) {
    return;
  }
  cr->save();
  cr->rectangle(0, 0, width, height);
  cr->clip();
  cr->rectangle(destination.x, destination.y, destination.width, destination.height);
  cr->clip();
  // From the displayed picture's pixels to the widget's.
  cr->translate(destination.x, destination.y);
  cr->scale(destination.width / source.width, destination.height / source.height);
  cr->translate(-source.x, -source.y);
  cr->rectangle(0, 0, pw, ph);
  cr->clip();
  // From the decoded picture to the displayed one: turned clockwise by the rotation.
  switch (rotation_) {
    case 90:
      cr->translate(pw, 0);
      break;
    case 180:
      cr->translate(pw, ph);
      break;
    case 270:
      cr->translate(0, ph);
      break;
    default:
      break;
  }
  cr->rotate(rotation_ * std::numbers::pi / 180);
  auto pattern = Cairo::SurfacePattern::create(image_);
  // Padding keeps the picture's edge pixels from blending with transparency when scaled.
  pattern->set_extend(Cairo::EXTEND_PAD);
  pattern->set_filter(Cairo::FILTER_BILINEAR);
  cr->set_source(pattern);
  cr->paint();
  cr->restore();
}

bool VideoSurface::on_draw(const Cairo::RefPtr<Cairo::Context> &cr) {
  const int width = get_allocated_width(), height = get_allocated_height();
  get_style_context()->render_background(cr, 0, 0, width, height);
  paint(cr, width, height);
  return true;
}

}  // namespace quvo::app
