// The cost of showing one received 1920x1080 frame: the copy into the surface's kept image
// (upload) and the scaled draw into a 1280x720 widget's image (draw), timed per frame over
// a few hundred frames whose content moves, as a screen's does.

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/session_screen/video_surface.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

// A BGRx frame with a gradient that shifts with `n`, rows padded as decoders pad them.
void fill(std::vector<std::uint8_t> &bytes, int width, int height, int stride, int n) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t *row = bytes.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      row[x * 4 + 0] = std::uint8_t(x + n);
      row[x * 4 + 1] = std::uint8_t(y + 2 * n);
      row[x * 4 + 2] = std::uint8_t((x ^ y) + n);
      row[x * 4 + 3] = 0;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  int frames = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run under Xvfb\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();

  constexpr int kWidth = 1920, kHeight = 1080, kStride = kWidth * 4;
  constexpr int kWidgetWidth = 1280, kWidgetHeight = 720;
  // A few distinct frames prepared up front, so only the surface's work is timed.
  std::vector<std::vector<std::uint8_t>> pictures(8);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    pictures[i].resize(static_cast<std::size_t>(kStride) * kHeight);
    fill(pictures[i], kWidth, kHeight, kStride, int(i) * 7);
  }

  quvo::app::VideoSurface surface;
  auto widget = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, kWidgetWidth, kWidgetHeight);
  auto cr = Cairo::Context::create(widget);
  std::vector<double> upload, draw, total;
  for (int n = 0; n < frames + 10; ++n) {
    const auto &bytes = pictures[std::size_t(n) % pictures.size()];
    quvo::webrtc::VideoFrame frame{bytes.data(), kStride, kWidth, kHeight, 0};
    const auto t0 = Clock::now();
    surface.showFrame(frame);
    const auto t1 = Clock::now();
    surface.paint(cr, kWidgetWidth, kWidgetHeight);
    widget->flush();
    const auto t2 = Clock::now();
    if (n >= 10) {  // the first frames allocate the image and warm the caches
      upload.push_back(ms(t1 - t0));
      draw.push_back(ms(t2 - t1));
      total.push_back(ms(t2 - t0));
    }
  }
  std::printf("video surface, %dx%d frame into a %dx%d widget, %d frames\n", kWidth, kHeight,
              kWidgetWidth, kWidgetHeight, frames);
  std::printf("  upload: p50 %.2f ms  p99 %.2f ms\n", percentile(upload, 0.5),
              percentile(upload, 0.99));
  std::printf("  draw:   p50 %.2f ms  p99 %.2f ms\n", percentile(draw, 0.5),
              percentile(draw, 0.99));
  std::printf("  total:  p50 %.2f ms  p99 %.2f ms\n", percentile(total, 0.5),
              percentile(total, 0.99));
  return 0;
}
