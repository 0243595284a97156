#pragma once
// Two real quvo_remote programs against the real quvo-server. Where the test network can be
// made (root, namespaces), the server runs in its server namespace and each program in a
// peer namespace of its own ("host" in the host's, any other in the helper's), reaching the
// server through its own 127.0.0.1; elsewhere all three share the machine's loopback. Each
// program runs
// in a D-Bus session of its own (dbus-run-session) with its own unlocked keyring, its own
// HOME and XDG folders and its own Xvfb display: the display a host shares is then the one
// its remote input lands on, and nothing of another test's display reaches it. The test
// drives and reads each program's real widgets through its test driver.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/two_program/program_driver.hpp"
#include "server/tests/netlab.hpp"
#include "server/tests/server_harness.hpp"
#include "server/tests/turn_relay.hpp"

namespace quvo::host::testing {
class PrivateXServer;
}

namespace quvo::app::testing {

// The file name part for a test's logs and pictures.
[[nodiscard]] std::string logName(std::string testName);

// A desktop the test started itself (its display, session bus and keyring running), for a
// program to run on instead of an Xvfb and a D-Bus session of its own: the variables that
// lead there (an empty value unsets).
struct ProgramDesktop {
  std::map<std::string, std::string> env;
};

class RunningProgram {
 public:
  // `prefix` runs the program's session inside a network namespace (empty: this one);
  // `desktop`, when given, is the desktop it runs on instead of an X server of its own.
  RunningProgram(const std::string &name, const std::string &serverUrl,
                 const std::vector<std::string> &prefix = {},
                 const ProgramDesktop *desktop = nullptr);
  ~RunningProgram();
  RunningProgram(const RunningProgram &) = delete;
  RunningProgram &operator=(const RunningProgram &) = delete;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] const std::string &name() const { return name_; }
  // ":N", the program's own X display (empty on a desktop of the test's).
  [[nodiscard]] const std::string &display() const;
  [[nodiscard]] ProgramDriver &driver() { return *driver_; }
  // The end of the program's output, for a failure report.
  [[nodiscard]] std::string logTail(std::size_t bytes = 6000) const;
  // Copies the program's whole output so far to `to`.
  void keepLog(const std::filesystem::path &to) const;
  // Asks the program to quit and waits (bounded); the whole process group goes after.
  void stop();

 private:
  std::string name_;
  std::filesystem::path home_;
  std::unique_ptr<quvo::host::testing::PrivateXServer> x_;
  std::unique_ptr<ProgramDriver> driver_;
  pid_t pid_ = -1;
  bool started_ = false;
};

class TwoProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A program on its own display and bus, connected to its driver; it runs until the test
  // ends, and its output is shown when the test failed.
  [[nodiscard]] RunningProgram &startProgram(const std::string &name,
                                             const ProgramDesktop *desktop = nullptr);
  // An account on the server (verified, onboarded) with this password.
  void seedUser(const std::string &email, const std::string &name, const std::string &password);
  // Signs in through the program's Home page and sign-in dialog.
  [[nodiscard]] bool signIn(RunningProgram &program, const std::string &email,
                            const std::string &password);

  // The node a program of this name runs in.
  [[nodiscard]] static quvo::server::testing::NetLab::Node nodeOf(const std::string &name);

  // Set before SetUp runs (in a derived constructor): a TURN relay on the test network whose
  // servers and credentials the server hands out, and more options for the server.
  bool withRelay = false;
  std::vector<std::string> serverOptions;

  // The test network, or none where it cannot be made (the reason is printed once, and kept
  // for tests that need the network).
  std::unique_ptr<quvo::server::testing::NetLab> lab;
  std::string noLabReason;
  std::unique_ptr<quvo::server::testing::TurnRelay> relay;
  std::unique_ptr<quvo::server::testing::ServerProcess> server;
  std::unique_ptr<quvo::server::testing::HttpClient> http;
  std::vector<std::unique_ptr<RunningProgram>> programs;
};

}  // namespace quvo::app::testing
