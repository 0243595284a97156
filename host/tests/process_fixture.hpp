#pragma once
// Test helpers for running the real program: a private session bus and a child process
// with its own environment and a pipe on its standard output.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quvo::host::testing {

// dbus-daemon --session of its own, so single-instance checks of parallel tests never meet.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus &) = delete;
  PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
  const std::string &address() const { return address_; }

 private:
  int pid_ = -1;
  std::string address_;
};

class ChildProcess {
 public:
  // Starts `argv` with the test's environment plus `env` (an empty value unsets).
  ChildProcess(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env);
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  int pid() const { return pid_; }
  // Reads standard output until a line equal to `line` arrives (bounded).
  bool waitForLine(const std::string &line, std::chrono::milliseconds limit);
  // The exit status once the process ended within `limit` (-signal when killed).
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  void signal(int sig);

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace quvo::host::testing
