// Start-up of the real program: from starting quvo_remote to its window's first frame (the
// window is mapped once the application's first frame is ready) and to the signed-out root,
// and the program's resident memory once the root is shown. Each run has a fresh session bus
// and the same private Xvfb and HOME; the first run, which fills the font and plug-in caches,
// is reported apart.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/process_fixture.hpp"
// clang-format off
#include <X11/Xlib.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quvo::host::testing::ChildProcess;
using quvo::host::testing::PrivateSessionBus;
using quvo::host::testing::PrivateXServer;

// Binding to port 0 makes the kernel pick an unused loopback port, which getsockname then reads
// back. The socket is closed before returning, so that the server can bind the port itself. The
// result is 0 when either call fails.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the VmRSS line of the process's status in /proc: for "VmRSS:   51200 kB", substr(6) drops
// the label, and stol skips the blanks, stops at the unit and gives 51200. Without such a line, as
// when the process is gone, the result is -1.
long residentKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// A negative time means "not seen yet": the loop in runOnce keeps waiting on it, and it stays -1
// when the deadline passes first.
struct Run {
  double firstFrameMs = -1;
  double rootMs = -1;
  long rssKb = -1;
};

Run runOnce(const PrivateXServer &x, const fs::path &home, const std::string &server) {
  PrivateSessionBus bus;
  const fs::path snapshots = home / "snapshots";
  // The home is shared by all runs, so a root-state.log left by the previous run would end the
  // wait for the root at once.
  fs::remove_all(snapshots);
  fs::create_directories(snapshots);
  Display *display = XOpenDisplay(x.name().c_str());
  // Map events of top-level windows are reported to clients that select them on the root window.
  // XSync makes the X server handle the selection before the program starts, so that its first map
  // cannot be missed.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const std::map<std::string, std::string> env = {
      {"DISPLAY", x.name()},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"WAYLAND_DISPLAY", ""},
      {"XDG_SESSION_TYPE", ""},
      {"GTK_A11Y", "none"},
      {"NO_AT_BRIDGE", "1"},
      // Its own keyring on its own bus, never the session's that runs the tests.
      {"GNOME_KEYRING_CONTROL", ""},
      {"SSH_AUTH_SOCK", ""},
      {"QUVO_DEFAULT_SERVER", server},
      {"QUVO_TEST_SNAPSHOT_DIR", snapshots.string()},
  };
  Run run;
  const auto started = Clock::now();
  auto program = std::make_unique<ChildProcess>(std::vector<std::string>{QUVO_REMOTE_PATH}, env);
  const auto deadline = started + 20s;
  while (Clock::now() < deadline && (run.firstFrameMs < 0 || run.rootMs < 0)) {
    // XNextEvent blocks on an empty queue; asking XPending first keeps the loop free to look at
    // the log as well.
    while (run.firstFrameMs < 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Override-redirect windows, such as tooltips and menus, are not the main window and don't
      // count as the first frame.
      if (event.type == MapNotify && !event.xmap.override_redirect) {
        run.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      }
    }
    // The log is read afresh on each turn, and a file that doesn't exist yet reads as empty text.
    if (run.rootMs < 0 &&
        readFile(snapshots / "root-state.log").find("screen=pages") != std::string::npos) {
      run.rootMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    std::this_thread::sleep_for(1ms);
  }
  // Let the start-up's last work settle before reading the memory.
  std::this_thread::sleep_for(1s);
  // The memory has to be read before SIGTERM, while the process still has its /proc entry.
  run.rssKb = residentKb(program->pid());
  program->signal(SIGTERM);
  (void)program->waitExit(10s);
  XCloseDisplay(display);
  return run;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: with 4 values, index 2, the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is not a number, which max raises to one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  PrivateXServer x("1280x800x24");
  if (!x.running()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  // The process id keeps the folders of benches running at the same time apart.
  const fs::path home = fs::temp_directory_path() / ("quvo-start-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  fs::create_directories(home / ".config");
  // The buses start services with this environment: a keyring they start is their own.
  ::unsetenv("GNOME_KEYRING_CONTROL");
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);

  const int port = freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  ChildProcess server({QUVO_SERVER_PATH, "--listen", address, "--db", (home / "quvo.db").string()},
                      {});
  if (!server.waitForLine("listening on http://" + address, 10s)) {
    std::fprintf(stderr, "quvo-server did not start\n");
    return 1;
  }

  // This run must come first and use the same home as the others, since runOnce clears only the
  // snapshots and the caches filled here serve the later runs.
  const Run cold = runOnce(x, home, "http://" + address);
  std::vector<double> frames, roots, rss;
  for (int i = 0; i < runs; ++i) {
    const Run r = runOnce(x, home, "http://" + address);
    frames.push_back(r.firstFrameMs);
    roots.push_back(r.rootMs);
    rss.push_back(static_cast<double>(r.rssKb) / 1024.0);
  }
  std::printf("first run (caches filled): first frame %.0f ms, signed-out root %.0f ms, RSS %.1f MiB\n",
              cold.firstFrameMs, cold.rootMs, static_cast<double>(cold.rssKb) / 1024.0);
  std::printf("median of %d runs: first frame %.0f ms, signed-out root %.0f ms, RSS %.1f MiB\n",
              runs, median(frames), median(roots), median(rss));
  // The server's database lies in the home folder, so the server is stopped before the folder is
  // removed.
  server.signal(SIGTERM);
  (void)server.waitExit(5s);
  fs::remove_all(home);
  return 0;
}
