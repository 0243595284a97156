#pragma once
// A GNOME desktop of the test's own, without a screen: a session bus with the standard
// services (the desktop portal among them), PipeWire with its session manager, headless
// mutter with one virtual monitor, and an unlocked keyring, all in a private runtime folder.
// The portal's activated services inherit the bus's environment, which names the Wayland
// display before mutter makes it.
//
// The test reaches the desktop through mutter's own remote-desktop and screen-cast API
// (which asks nobody): it clicks, and it looks at the screen. That is how it answers the
// portal's consent dialog, which every RemoteDesktop session of this portal shows.

#include <gio/gio.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quvo::host::testing {

inline constexpr std::chrono::milliseconds kDesktopWait{20000};

class HeadlessMutter {
 public:
  struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
    // The colour at (x, y) as 0xRRGGBB.
    std::uint32_t at(int x, int y) const;
    // Writes the picture as a binary PPM file.
    bool save(const std::string &path) const;
  };

  HeadlessMutter(int width = 1280, int height = 720);
  ~HeadlessMutter();
  HeadlessMutter(const HeadlessMutter &) = delete;
  HeadlessMutter &operator=(const HeadlessMutter &) = delete;

  bool running() const { return bus_ != nullptr; }
  const std::string &runtime() const { return runtime_; }
  std::string busAddress() const { return "unix:path=" + runtime_ + "/bus"; }
  // Absolute path of the Wayland socket.
  std::string socket() const { return runtime_ + "/" + kDisplayName; }
  // What a program on this desktop needs in its environment (display, bus, runtime folder).
  std::map<std::string, std::string> environment() const;
  // What went wrong, from the desktop's own logs.
  std::string logTail() const;

  // mutter's own input: a left click at (x, y) of the screen.
  bool click(double x, double y);
  // One picture of the screen as it is now.
  std::optional<Frame> grab();
  // Answers the portal's "Remote desktop" dialog once it shows: remote interaction on, then
  // Share. False when no dialog appeared in time.
  bool allowRemoteDesktop(std::chrono::milliseconds limit = kDesktopWait);
  // The last picture taken, for a failure report.
  const std::optional<Frame> &lastFrame() const { return lastFrame_; }
  // Remote-desktop sessions that mutter holds now (its own object names).
  std::vector<std::string> remoteDesktopSessions();

 private:
  static constexpr char kDisplayName[] = "wl-quvo-test";

  bool writeBusConfig();
  bool startInput();
  bool startWatching();
  bool move(double x, double y);
  bool button(bool down);
  void stop();

  std::string runtime_;
  std::vector<int> pids_;  // in start order
  GDBusConnection *bus_ = nullptr;
  std::string rdSession_;
  std::string stream_;
  std::uint32_t node_ = 0;
  std::optional<Frame> lastFrame_;
  GstElement *watcher_ = nullptr;  // reads mutter's own stream of the screen
  int watcherFd_ = -1;
  int width_, height_;
};

}  // namespace quvo::host::testing
