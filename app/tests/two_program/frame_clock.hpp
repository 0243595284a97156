#pragma once
// A picture that counts, for measuring what a viewer really shows. `FrameClock` draws, on the
// host's X display, a row of ten tiles at a steady rate: a white and a black reference tile,
// then the eight bits of a counter that goes up by one with every drawing. Optionally a
// block of fresh noise beside it (random colours in cells of 16×16 pixels, new with every
// drawing), so the sender needs every bit its preset allows. `PictureWatch` reads the same tiles where the viewer's stage draws them
// on the viewer's X display: each change of the counter read there is one picture shown.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Xlib's own name for a display connection, without its macros.
typedef struct _XDisplay Display;

namespace quvo::app::testing {

class FrameClock {
 public:
  static constexpr int kTiles = 10;
  static constexpr int kTile = 96;
  static constexpr int kLeft = 40;
  static constexpr int kTop = 900;  // clear of the viewer's toolbar over the stage's top
  // The noise block, in host pixels.
  static constexpr int kNoiseLeft = 1104, kNoiseTop = 96, kNoiseWidth = 640, kNoiseHeight = 360;

  // Starts drawing on `display` at `fps` drawings a second until destroyed.
  FrameClock(const std::string &display, int fps, bool noise);
  ~FrameClock();
  FrameClock(const FrameClock &) = delete;
  FrameClock &operator=(const FrameClock &) = delete;

  [[nodiscard]] bool running() const { return ready_; }
  // The centre of tile `i` in host pixels.
  [[nodiscard]] static std::pair<int, int> tileCentre(int i) {
    return {kLeft + i * kTile + kTile / 2, kTop + kTile / 2};
  }

 private:
  void run(std::string display, int fps, bool noise);

  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// The whole screen of `display` as a binary PPM file, for a failure report.
void saveScreen(const std::string &display, const std::string &path);

class PictureWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `centres`: where the viewer's screen shows the clock's ten tile centres.
  PictureWatch(const std::string &display, std::vector<std::pair<int, int>> centres);
  ~PictureWatch();
  PictureWatch(const PictureWatch &) = delete;
  PictureWatch &operator=(const PictureWatch &) = delete;

  // The counter shown now; none when the tiles are not on the screen.
  [[nodiscard]] std::optional<int> read();
  // When the tiles first show, waiting at most `limit`.
  [[nodiscard]] std::optional<Clock::time_point> waitForPicture(std::chrono::milliseconds limit);
  // Pictures shown per second over `span`: changes of the counter read every 4 ms.
  [[nodiscard]] double framesPerSecond(std::chrono::milliseconds span);
  // Whether the counter moves on within `limit` (a live picture, not a frozen one).
  [[nodiscard]] bool moving(std::chrono::milliseconds limit);

 private:
  Display *display_ = nullptr;
  std::vector<std::pair<int, int>> centres_;
};

}  // namespace quvo::app::testing
