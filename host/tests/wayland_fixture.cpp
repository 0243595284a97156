/*
 * Runs a compositor and a client as child processes and turns the client's printed output into
 * lines a test can wait for. The compositor side makes its folder, writes a config there, starts
 * sway and learns both socket paths from the files that appear. The client gets the Wayland socket
 * path and writes into a pipe, and all the waiting calls take their lines from that pipe through
 * one reader, so a line consumed by one wait is not offered to the next. Constructors report
 * failure by leaving paths empty or descriptors at -1.
 */
#include "host/tests/wayland_fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace quvo::host::testing {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Used as both the user id and the group id, and only when the tests run as root.
constexpr unsigned kTestUser = 65534;

// Stops at 0 because poll takes a negative timeout as "wait for ever". Fractions are cut off, so
// 0.9 ms left gives 0.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Returns the child's pid, or a negative value when fork fails. A program that cannot be started
// still gives a valid pid, and shows up only as exit status 127.
int SpawnWith(const std::vector<std::string> &argv, const std::vector<std::string> &env, int out,
              int err, int group) {
  int pid = fork();
  if (pid != 0) {
    // Parent and child both set the group, so it is in place whichever of them runs first.
    if (pid > 0) setpgid(pid, group);
    return pid;
  }
  setpgid(0, group);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  // The copies made by dup2 do not inherit close-on-exec, so callers can pass descriptors opened
  // with O_CLOEXEC and only 0, 1 and 2 carry them over.
  dup2(out >= 0 ? out : devnull, 1);
  dup2(err >= 0 ? err : devnull, 2);
  std::vector<char *> args, envp;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  execvpe(args[0], args.data(), envp.data());
  // Leaves without running the exit handlers or flushing the stdio buffers copied from the parent.
  _exit(127);
}

unsigned TestUserId() { return geteuid() == 0 ? kTestUser : geteuid(); }

std::vector<std::string> AsTestUser(const std::vector<std::string> &argv) {
  if (geteuid() != 0) {
    return argv;
  }
  // setpriv replaces itself with the command, so the pid from SpawnWith is that of the command and
  // signals reach it directly.
  std::vector<std::string> out = {"setpriv", "--reuid=" + std::to_string(kTestUser),
                                  "--regid=" + std::to_string(kTestUser), "--clear-groups"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

RuntimeFolder::RuntimeFolder() {
  char pattern[] = "/tmp/quvo-wl.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return;
  }
  // mkdtemp has filled in the X's in place. path_ stays empty on failure, which HeadlessSway
  // checks before using the folder.
  path_ = pattern;
  chmod(path_.c_str(), 0700);
  if (geteuid() == 0 && chown(path_.c_str(), kTestUser, kTestUser) != 0) {
    path_.clear();
  }
}

RuntimeFolder::~RuntimeFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

bool RuntimeFolder::write(const std::string &name, const std::string &text) const {
  const std::string file = path_ + "/" + name;
  {
    // The inner block closes the stream, so the text is written out before the file changes owner.
    std::ofstream out(file);
    out << text;
    if (!out) return false;
  }
  if (geteuid() == 0 && chown(file.c_str(), kTestUser, kTestUser) != 0) {
    return false;
  }
  return true;
}

// Looks at least once, even with a limit of 0. A folder that cannot be read counts as empty and is
// tried again until the deadline.
std::optional<std::string> RuntimeFolder::waitForEntry(const std::string &prefix,
                                                       std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(path_, ignored)) {
      const std::string name = entry.path().filename().string();
      // With the prefix "wayland-", "wayland-1" is taken and its companion "wayland-1.lock" is
      // passed over. The length test keeps size() - 5 from wrapping on names shorter than the
      // suffix.
      if (name.rfind(prefix, 0) == 0 &&
          (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0)) {
        return entry.path().string();
      }
    }
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    // The compositor makes its sockets on its own schedule, with nothing to wait on here.
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
}

HeadlessSway::HeadlessSway(int width, int height) {
  if (runtime_.path().empty()) {
    return;
  }
  const std::string config = "output HEADLESS-1 resolution " + std::to_string(width) + "x" +
                             std::to_string(height) +
                             " position 0 0\n"
                             "default_border none\n"
                             "focus_follows_mouse no\n"
                             "for_window [app_id=\"observer\"] fullscreen enable\n";
  if (!runtime_.write("sway.conf", config)) {
    return;
  }
  const std::string dir = runtime_.path();
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",       "HOME=" + dir,          "XDG_RUNTIME_DIR=" + dir,
      "XDG_CONFIG_HOME=" + dir,   "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
      "WLR_RENDERER=pixman",
  };
  // Opened here and inherited by sway, so the log needs no change of owner. If it cannot be
  // opened, the output goes to /dev/null.
  int log = open((dir + "/sway.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = SpawnWith(AsTestUser({"sway", "-c", dir + "/sway.conf"}), env, log, log);
  if (log >= 0) close(log);
  auto socket = runtime_.waitForEntry("wayland-");
  auto ipc = runtime_.waitForEntry("sway-ipc.");
  // Both sockets are needed before either path is stored. Otherwise running() stays false, while
  // pid_ is kept so that the destructor still ends the process.
  if (pid_ > 0 && socket && ipc) {
    socket_ = *socket;
    ipc_ = *ipc;
  }
}

// Runs before runtime_ is destroyed, so sway is gone when its folder is removed.
HeadlessSway::~HeadlessSway() { stop(); }

bool HeadlessSway::command(const std::string &text) {
  if (ipc_.empty()) {
    return false;
  }
  int pid = SpawnWith({"swaymsg", "-s", ipc_, text}, {"PATH=/usr/bin:/bin"}, -1, -1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void HeadlessSway::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Makes a second call do nothing, such as the destructor's after an explicit stop, so a reused
    // pid is never signalled.
    pid_ = -1;
  }
}

WaylandObserver::WaylandObserver(const std::string &socket, const std::vector<std::string> &args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  std::vector<std::string> argv = {QUVO_WAYLAND_OBSERVER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=" + socket};
  if (const char *runtime = getenv("XDG_RUNTIME_DIR")) {
    env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  }
  pid_ = SpawnWith(argv, env, fds[1], 2);
  // With the parent's write end closed, the reader sees end of file once the observer exits.
  close(fds[1]);
  out_ = fds[0];
}

WaylandObserver::~WaylandObserver() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) {
    close(out_);
  }
}

// Serves buffered lines first, even past the deadline. After reading "kbd-enter\nkey 4" it returns
// "kbd-enter" and keeps "key 4" until the rest arrives. A timeout, end of file or missing pipe
// gives no line.
std::optional<std::string> WaylandObserver::nextLine(Clock::time_point deadline) {
  for (;;) {
    auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      seen_.push_back(line);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || poll(&p, 1, remainingMs(deadline)) <= 0) {
      return std::nullopt;
    }
    char chunk[512];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> WaylandObserver::waitFor(
    const std::function<bool(const std::string &)> &match, std::chrono::milliseconds limit) {
  // One deadline covers the whole wait, so a stream of lines that do not match cannot prolong it.
  const auto deadline = Clock::now() + limit;
  while (auto line = nextLine(deadline)) {
    if (match(*line)) {
      return line;
    }
  }
  return std::nullopt;
}

std::optional<std::string> WaylandObserver::waitForAny(const std::vector<std::string> &lines,
                                                       std::chrono::milliseconds limit) {
  return waitFor(
      [&](const std::string &line) {
        for (const auto &l : lines) {
          if (l == line) return true;
        }
        return false;
      },
      limit);
}

bool WaylandObserver::waitForLine(const std::string &line, std::chrono::milliseconds limit) {
  return waitForAny({line}, limit).has_value();
}

std::vector<std::string> WaylandObserver::drain(std::chrono::milliseconds quietFor) {
  std::vector<std::string> lines;
  const auto end = Clock::now() + kWaylandWait;
  while (Clock::now() < end) {
    // Each line restarts the quiet period, but never beyond the overall end. With 200 ms, a line
    // arriving after 150 ms allows another 200 ms.
    auto line = nextLine(std::min(end, Clock::now() + quietFor));
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

}  // namespace quvo::host::testing
