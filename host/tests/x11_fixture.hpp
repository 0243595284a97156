#pragma once
// Test helpers for the X11 host tests: a private Xvfb per test (so injected input and
// keymap changes never reach another test's display) and an X client that watches what
// arrives on it.

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quvo::host::testing {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kEventWait{5000};

// An Xvfb of its own on a display number the server picks (-displayfd), killed on exit.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::string &screen = "1920x1080x24",
                          const std::vector<std::string> &extraArgs = {});
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer &) = delete;
  PrivateXServer &operator=(const PrivateXServer &) = delete;

  bool running() const { return !name_.empty(); }
  const std::string &name() const { return name_; }  // ":N"

 private:
  int pid_ = -1;
  std::string name_;
};

// A client of the display that owns one test window and reads the events it receives.
class XObserver {
 public:
  explicit XObserver(const std::string &displayName);
  ~XObserver();
  XObserver(const XObserver &) = delete;
  XObserver &operator=(const XObserver &) = delete;

  Display *display() const { return display_; }
  Window root() const;
  // Maps a window that takes key, button and motion events; with `focus` it gets the
  // keyboard focus. Waits until it is mapped.
  Window createWindow(int x, int y, int width, int height, bool focus = true);
  // Replaces the RandR monitors by the given ones (the first takes the screen's output).
  // Returns the name atom of each.
  std::vector<Atom> setMonitors(const std::vector<XRectangle> &bounds);
  // The next event that matches, waiting at most `limit`; other events are dropped.
  std::optional<XEvent> waitFor(const std::function<bool(const XEvent &)> &match,
                                std::chrono::milliseconds limit = kEventWait);
  // Every event that arrives before `quietFor` passes without one (bounded by kEventWait).
  std::vector<XEvent> drain(std::chrono::milliseconds quietFor);
  // Non-blocking: the next pending event, if any.
  std::optional<XEvent> poll();
  void pointer(int &x, int &y);
  // Waits (bounded) until the pointer is at (x, y): another client's requests reach the
  // server on their own schedule. Leaves the last position read in x and y.
  bool waitPointer(int wantX, int wantY, int &x, int &y,
                   std::chrono::milliseconds limit = kEventWait);
  // The keysyms the server maps to a keycode now (level 0).
  unsigned long keysymOf(int keycode);
  // Sends key events through XTest from this client (to exercise grabs).
  void fakeKey(unsigned long keysym, bool down);

 private:
  Display *display_ = nullptr;
};

// Polls `done` (bounded): for server state that another client's requests change, such as
// the key map or the pointer, with no event to wait on.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = kEventWait);
// Whether the server holds the key down now.
bool keyDown(Display *display, int keycode);

}  // namespace quvo::host::testing
