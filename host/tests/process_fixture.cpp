/*
 * Runs programs as forked children and reads what they print through a pipe. PrivateSessionBus
 * waits in its constructor for the daemon to print its address, while ChildProcess returns at once
 * and leaves the waiting to waitForLine() and waitExit(). Both destructors end and reap their
 * child, so none outlives the object that started it.
 */
#include "host/tests/process_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quvo::host::testing {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped to zero because poll takes a negative timeout as "wait for ever".
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

[[noreturn]] void execWith(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when exec failed. _exit skips the exit handlers and buffered output inherited
  // from the test process.
  _exit(127);
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The test session's configuration when there is one (it keeps the desktop portal
    // from being started on buses that do not need it).
    const char *config = getenv("QUVO_TEST_BUS_CONFIG");
    execWith({"dbus-daemon",
              config != nullptr && *config != '\0' ? std::string("--config-file=") + config
                                                    : std::string("--session"),
              "--nofork", "--print-address=3"});
  }
  // With the parent's copy of the write end closed, a daemon that dies early gives end of file
  // instead of a wait for the full ten seconds.
  close(fds[1]);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string text;
  while (pid_ > 0 && text.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) {
      break;
    }
    char buffer[256];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // Only a complete line is taken as the address; otherwise it stays empty, which the caller can
  // check.
  if (text.find('\n') != std::string::npos) {
    address_ = text.substr(0, text.find('\n'));
  }
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const std::map<std::string, std::string> &env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    // Runs after the fork, so the test's own environment does not change.
    for (const auto &[name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    execWith(argv);
  }
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) {
    close(out_);
  }
}

bool ChildProcess::waitForLine(const std::string &line, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    std::size_t start = 0, end;
    while ((end = buffer_.find('\n', start)) != std::string::npos) {
      if (buffer_.compare(start, end - start, line) == 0) {
        // Drops the match and all lines before it: after "a\nheld\nb", a wait for "held" leaves
        // "b". Without a match nothing is dropped, so a later call can still find those lines.
        buffer_.erase(0, end + 1);
        return true;
      }
      start = end + 1;
    }
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) {
      return false;
    }
    char chunk[512];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// A limit of zero checks exactly once. The result is stored because a child can be reaped only
// once, and later calls return the stored value.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) {
    return status_;
  }
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Exit code 3 gives 3, and death by SIGTERM gives -15.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    // No event tells a parent that a child ended without a signal handler; poll briefly.
    pollfd none{-1, 0, 0};
    poll(&none, 0, 5);
  }
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !status_) {
    kill(pid_, sig);
  }
}

}  // namespace quvo::host::testing
