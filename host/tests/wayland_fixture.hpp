#pragma once
// Test helpers for the Wayland host tests: a headless sway of the test's own (run as an
// unprivileged user with a private runtime folder, since sway refuses root), and the
// observer client (wayland_observer) whose output lines tell what reached an application.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quvo::host::testing {

inline constexpr std::chrono::milliseconds kWaylandWait{10000};

// Runs `argv` as the unprivileged test user when this process is root (uid and gid 65534,
// no groups), as itself otherwise, with only the environment given.
std::vector<std::string> AsTestUser(const std::vector<std::string> &argv);
// The uid the compositors of these tests run as.
unsigned TestUserId();
// Starts `argv` with exactly the environment `env` (NAME=value entries), standard output to
// `out` and errors to `err` (-1: /dev/null), in process group `group` (0: a group of its
// own). Killed when this process dies.
int SpawnWith(const std::vector<std::string> &argv, const std::vector<std::string> &env, int out,
              int err, int group = 0);

// A private folder for one compositor: owned by the test user, mode 0700, removed on exit.
class RuntimeFolder {
 public:
  RuntimeFolder();
  ~RuntimeFolder();
  RuntimeFolder(const RuntimeFolder &) = delete;
  RuntimeFolder &operator=(const RuntimeFolder &) = delete;
  const std::string &path() const { return path_; }
  // Writes a file readable by the test user.
  bool write(const std::string &name, const std::string &text) const;
  // Waits (bounded) for a file whose name starts with `prefix` and does not end with
  // `.lock`; gives its full path.
  std::optional<std::string> waitForEntry(const std::string &prefix,
                                          std::chrono::milliseconds limit = kWaylandWait) const;

 private:
  std::string path_;
};

// sway on the headless back end with the pixman renderer and no input devices; one output
// HEADLESS-1 of the given size; windows with the app id "observer" go full screen.
class HeadlessSway {
 public:
  explicit HeadlessSway(int width = 1280, int height = 720);
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway &) = delete;
  HeadlessSway &operator=(const HeadlessSway &) = delete;

  bool running() const { return !socket_.empty(); }
  // Absolute path of the Wayland socket (a WAYLAND_DISPLAY value).
  const std::string &socket() const { return socket_; }
  // One sway command through its IPC socket; true when sway reports success.
  bool command(const std::string &text);
  // Ends the compositor and waits for it.
  void stop();

 private:
  RuntimeFolder runtime_;
  int pid_ = -1;
  std::string socket_;
  std::string ipc_;
};

// The observer window, connected to `socket`; every line it prints is kept in order.
class WaylandObserver {
 public:
  WaylandObserver(const std::string &socket, const std::vector<std::string> &args = {});
  ~WaylandObserver();
  WaylandObserver(const WaylandObserver &) = delete;
  WaylandObserver &operator=(const WaylandObserver &) = delete;

  // The next line that `match` accepts, reading past the others; none after `limit`.
  std::optional<std::string> waitFor(const std::function<bool(const std::string &)> &match,
                                     std::chrono::milliseconds limit = kWaylandWait);
  // The next line equal to one of `lines`.
  std::optional<std::string> waitForAny(const std::vector<std::string> &lines,
                                        std::chrono::milliseconds limit = kWaylandWait);
  bool waitForLine(const std::string &line, std::chrono::milliseconds limit = kWaylandWait);
  // Lines that arrive until `quietFor` passes without one (bounded by kWaylandWait).
  std::vector<std::string> drain(std::chrono::milliseconds quietFor);
  // Every line read so far, also those waited past.
  const std::vector<std::string> &seen() const { return seen_; }

 private:
  std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);

  int pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> seen_;
};

}  // namespace quvo::host::testing
