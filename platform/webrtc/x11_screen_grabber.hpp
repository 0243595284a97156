#pragma once
// Reads one rectangle of an X11 screen into memory, fetching only what the X server reports
// as changed (Damage) through shared memory (MIT-SHM), and draws the pointer on top (XFixes).
// It keeps its own connection, so it may live on any one thread; nothing in it blocks except
// the requests it sends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quvo::webrtc {

class X11ScreenGrabber {
 public:
  struct Region {
    int x = 0, y = 0;
    int width = 0, height = 0;  // 0: up to the screen's right or bottom edge
  };
  struct Counters {
    std::uint64_t frames = 0;       // grab() calls
    std::uint64_t rowsFetched = 0;  // screen rows read from the server
    std::uint64_t damageEvents = 0;
  };

  // Connects to `display` (empty: $DISPLAY). Throws std::runtime_error when the display cannot
  // be opened, is not a 24- or 32-bit true-colour screen, or lacks the Damage extension.
  X11ScreenGrabber(const std::string &display, Region region, bool showPointer);
  ~X11ScreenGrabber();
  X11ScreenGrabber(const X11ScreenGrabber &) = delete;
  X11ScreenGrabber &operator=(const X11ScreenGrabber &) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes per row of the frames grab() writes (BGRx, 4 bytes a pixel).
  int stride() const { return width_ * 4; }
  // The connection's socket: readable when the server has sent something.
  int fd() const;
  // Whether the shared-memory path is in use (false: plain GetImage copies).
  bool sharedMemory() const { return shmAddress_ != nullptr; }

  // Reads every event the server has sent so far without waiting. Gives false once the
  // connection is broken.
  bool pollEvents();
  // True when the next grab() would differ from the last one: the screen was damaged, the
  // pointer moved or changed its shape, or nothing was grabbed yet. Asks the server where the
  // pointer is when it is drawn.
  bool changed();
  // Brings the copy of the screen up to date and writes the region as BGRx rows of stride()
  // bytes to `out`, with the pointer drawn in.
  void grab(std::uint8_t *out);

  const Counters &counters() const { return counters_; }

 private:
  struct Connection;
  // Rows [top, bottom) of the region that a change touched.
  struct Band {
    int top, bottom;
  };
  void collectDamage();
  void fetchRows(int firstRow, int rows);
  void refresh();
  void drawPointer(std::uint8_t *out) const;
  void readCursorImage();
  void queryPointer();

  std::unique_ptr<Connection> x_;
  Region region_;
  bool showPointer_;
  int width_ = 0, height_ = 0;
  int screenWidth_ = 0, screenHeight_ = 0;
  // The region's copy: shared with the server when it allows, else our own memory.
  std::uint8_t *shmAddress_ = nullptr;
  std::vector<std::uint8_t> plain_;
  std::uint8_t *mirror_ = nullptr;
  bool everything_ = true;  // the whole region must be read again
  bool damaged_ = false;          // the server reported damage not yet collected
  std::vector<Band> bands_;       // collected damage inside the region, not yet read
  bool cursorChanged_ = true;
  std::optional<std::pair<int, int>> pointer_, drawnPointer_;
  // The cursor image (premultiplied ARGB) and its hot spot.
  std::vector<std::uint32_t> cursor_;
  int cursorWidth_ = 0, cursorHeight_ = 0, cursorHotX_ = 0, cursorHotY_ = 0;
  Counters counters_;
};

}  // namespace quvo::webrtc
