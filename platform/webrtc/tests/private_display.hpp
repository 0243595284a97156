#pragma once
// An Xvfb of the test's own, so what is on its screen and where its pointer is belong to the
// test alone (the shared test display is drawn on and pointed at by tests running beside it),
// and a client of it that paints on the root window and moves the pointer.

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace quvo::webrtc::testing {

class PrivateDisplay {
 public:
  // Starts Xvfb with one screen of the given size and depth 24; running() tells whether it
  // came up within 10 s.
  PrivateDisplay(int width, int height);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay &) = delete;
  PrivateDisplay &operator=(const PrivateDisplay &) = delete;

  bool running() const { return connection_ != nullptr; }
  const std::string &name() const { return name_; }  // ":N"

  // Fills a rectangle of the root window with 0xRRGGBB and waits until the server did it.
  void fill(int x, int y, int width, int height, std::uint32_t rgb);
  // Moves the pointer and waits until the server did it.
  void movePointer(int x, int y);

 private:
  int pid_ = -1;
  std::string name_;
  xcb_connection_t *connection_ = nullptr;
  std::uint32_t root_ = 0, gc_ = 0;
};

}  // namespace quvo::webrtc::testing
