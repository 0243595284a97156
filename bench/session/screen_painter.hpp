#pragma once
// What the session benchmarks show on the shared X display (DISPLAY): a moving test picture
// over the whole screen, or a still desktop whose only change is a blinking caret, and single
// marks whose arrival on the viewer can be timed. Drawn from this process.

#include <cstdint>
#include <memory>

namespace quvo::bench {

class ScreenPainter {
 public:
  enum class Kind {
    Moving,  // a 1920x1080 test picture moving 8 px a frame at 30 frames per second
    Caret,   // a still screen with a 2x18 px caret blinking every 530 ms
  };
  explicit ScreenPainter(Kind kind);
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter &) = delete;
  ScreenPainter &operator=(const ScreenPainter &) = delete;

  // Fills a rectangle of the root window with 0xRRGGBB; returns once the server did it.
  void mark(int x, int y, int width, int height, std::uint32_t rgb);

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

// Keeps the engines' per-session messages off the benchmark's output.
void quietSessionLogs();

}  // namespace quvo::bench
