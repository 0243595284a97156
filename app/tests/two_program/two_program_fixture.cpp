#include "app/tests/two_program/two_program_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "host/tests/x11_fixture.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Inside the program's own bus: an unlocked keyring of its own (an empty password would make
// it prompt), then the program in place of the shell.
constexpr const char *kSessionScript =
    "eval \"$(printf 'quvo-test' | gnome-keyring-daemon --daemonize --unlock "
    "--components=secrets 2>/dev/null)\"\n"
    "export GNOME_KEYRING_CONTROL\n"
    "exec \"$1\"\n";

std::string envOr(const char *name, const std::string &fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string logName(std::string testName) {
  // A parameterised test's name holds a slash.
  std::replace(testName.begin(), testName.end(), '/', '_');
  return testName;
}

RunningProgram::RunningProgram(const std::string &name, const std::string &serverUrl,
                               const std::vector<std::string> &prefix,
                               const ProgramDesktop *desktop)
    : name_(name) {
  if (desktop == nullptr) {
    x_ = std::make_unique<quvo::host::testing::PrivateXServer>("1920x1080x24");
    if (!x_->running()) return;
  }
  home_ = fs::temp_directory_path() / ("quvo-e2e-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(home_);
  for (const char *sub : {".config/quvo-remote", ".local/share/keyrings", ".cache", "runtime"}) {
    fs::create_directories(home_ / sub);
  }
  fs::permissions(home_ / "runtime", fs::perms::owner_all);
  const fs::path socket = home_ / "driver.sock";

  // The sound server of the test session, which the program's own runtime folder does not
  // lead to; the program only checks that one is reachable.
  const std::string testRuntime = envOr("XDG_RUNTIME_DIR", "");
  const std::string testHome = envOr("HOME", "");
  std::map<std::string, std::string> env = {
      {"DISPLAY", x_ ? x_->name() : ""},
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
      {"WAYLAND_DISPLAY", ""},
      {"XDG_SESSION_TYPE", ""},
      {"DBUS_SESSION_BUS_ADDRESS", ""},
      {"GNOME_KEYRING_CONTROL", ""},
      {"SSH_AUTH_SOCK", ""},
      {"GTK_THEME", ""},
      {"NO_AT_BRIDGE", "1"},
      {"QUVO_DEFAULT_SERVER", serverUrl},
      {"QUVO_TEST_DRIVER", socket.string()},
  };
  if (!testRuntime.empty() && fs::exists(fs::path(testRuntime) / "pulse" / "native")) {
    env["PULSE_SERVER"] = "unix:" + (fs::path(testRuntime) / "pulse" / "native").string();
    if (!testHome.empty()) env["PULSE_COOKIE"] = testHome + "/.config/pulse/cookie";
  }
  const std::string log = (home_ / "program.log").string();
  // The test session's bus configuration when there is one: without the desktop portal,
  // which would hold up the program's start.
  std::vector<std::string> argv = prefix;
  argv.push_back("dbus-run-session");
  const std::string busConfig = envOr("QUVO_TEST_BUS_CONFIG", "");
  if (!busConfig.empty()) argv.push_back("--config-file=" + busConfig);
  for (const char *a : {"--", "sh", "-c", kSessionScript, "quvo-session", QUVO_REMOTE_PATH}) {
    argv.push_back(a);
  }
  if (desktop != nullptr) {
    // The desktop's own bus and keyring; its display and runtime folder.
    for (const auto &[key, value] : desktop->env) env[key] = value;
    argv = prefix;
    argv.push_back(QUVO_REMOTE_PATH);
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Its own process group, so the bus, the keyring and the program end together.
    setpgid(0, 0);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto &[key, value] : env) {
      if (value.empty()) {
        unsetenv(key.c_str());
      } else {
        setenv(key.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid_ < 0) return;
  setpgid(pid_, pid_);
  driver_ = std::make_unique<ProgramDriver>(socket.string());
  started_ = driver_->connect(std::chrono::seconds(20));
}

RunningProgram::~RunningProgram() {
  stop();
  x_.reset();
  if (!home_.empty()) fs::remove_all(home_);
}

void RunningProgram::stop() {
  driver_.reset();
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    int status = 0;
    ended = waitpid(pid_, &status, WNOHANG) == pid_;
    // No event tells a parent that its child ended without a signal handler; poll briefly.
    if (!ended) usleep(10000);
  }
  // Whatever of the group is left (the bus, the keyring) goes now.
  kill(-pid_, SIGKILL);
  if (!ended) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

const std::string &RunningProgram::display() const {
  static const std::string none;
  return x_ ? x_->name() : none;
}

void RunningProgram::keepLog(const std::filesystem::path &to) const {
  std::error_code ignored;
  fs::copy_file(home_ / "program.log", to, fs::copy_options::overwrite_existing, ignored);
}

std::string RunningProgram::logTail(std::size_t bytes) const {
  std::ifstream in(home_ / "program.log");
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

void TwoProgramTest::SetUp() {
  using quvo::server::testing::NetLab;
  lab = NetLab::create(noLabReason);
  std::vector<std::string> serverArgs = {"--test-hooks"};
  serverArgs.insert(serverArgs.end(), serverOptions.begin(), serverOptions.end());
  if (lab) {
    // The test talks to the server over the server namespace's loopback (test hooks answer
    // only there); the programs reach it on the lab's address.
    ASSERT_TRUE(lab->enter(NetLab::Node::Server));
    serverArgs.insert(serverArgs.end(), {"--listen", "0.0.0.0:0"});
    if (withRelay) {
      relay = std::make_unique<quvo::server::testing::TurnRelay>(*lab);
      ASSERT_TRUE(relay->running()) << "coturn did not start on the test network";
      serverArgs.insert(serverArgs.end(),
                        {"--turn", relay->uri(), "--turn-secret", relay->secretFile()});
    }
  } else {
    static bool told = false;
    if (!told) std::cerr << "two programs on the machine's loopback: " << noLabReason << "\n";
    told = true;
  }
  server = std::make_unique<quvo::server::testing::ServerProcess>(serverArgs);
  ASSERT_GT(server->port(), 0);
  if (lab) {
    for (NetLab::Node node : {NetLab::Node::Helper, NetLab::Node::Host}) {
      ASSERT_TRUE(lab->forwardLoopback(node, server->port()));
    }
  }
  http = std::make_unique<quvo::server::testing::HttpClient>(server->baseUrl());
}

quvo::server::testing::NetLab::Node TwoProgramTest::nodeOf(const std::string &name) {
  using Node = quvo::server::testing::NetLab::Node;
  return name == "host" ? Node::Host : Node::Helper;
}

void TwoProgramTest::TearDown() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path logs = fs::path(QUVO_BINARY_DIR) / "two_program_logs";
  fs::create_directories(logs);
  for (const auto &program : programs) {
    // Each program's whole output stays in the build tree for a look after the run.
    program->keepLog(logs / (logName(info->name()) + "-" + program->name() + ".log"));
    if (HasFailure()) {
      std::cerr << "---- output of " << program->name() << " ----\n"
                << program->logTail() << "\n";
    }
  }
  programs.clear();
  http.reset();
  server.reset();
  relay.reset();
  lab.reset();
}

RunningProgram &TwoProgramTest::startProgram(const std::string &name,
                                             const ProgramDesktop *desktop) {
  // The program's X server starts in the machine's own namespace: X servers find a free
  // display number by their sockets there, and one started beside the test's server would
  // take a number that is in use outside. The program reaches it through its socket file.
  if (lab) {
    EXPECT_TRUE(lab->leave());
  }
  programs.push_back(std::make_unique<RunningProgram>(
      name, server->baseUrl(), lab ? lab->inside(nodeOf(name)) : std::vector<std::string>{},
      desktop));
  if (lab) {
    EXPECT_TRUE(lab->enter(quvo::server::testing::NetLab::Node::Server));
  }
  if (!programs.back()->started()) {
    // What the program's display looked like then, for the failure report.
    const std::string display = programs.back()->display();
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    ADD_FAILURE() << name << " did not open its test driver (display " << display << ", its "
                  << socket << (fs::exists(socket) ? " exists" : " is missing") << ")";
  }
  return *programs.back();
}

void TwoProgramTest::seedUser(const std::string &email, const std::string &name,
                              const std::string &password) {
  const auto reply = http->call("POST", "/test/users",
                                json{{"email", email}, {"name", name}, {"password", password}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
}

bool TwoProgramTest::signIn(RunningProgram &program, const std::string &email,
                            const std::string &password) {
  ProgramDriver &d = program.driver();
  if (!(d.click("Sign in") && d.type("Email", email) && d.type("Password", password) &&
        d.click("Sign in"))) {
    return false;
  }
  // The dialog closes and Home offers what a signed-in user may do.
  Shown last;
  if (d.waitFor([](const Shown &s) { return !s.hasText("Password") && !s.hasButton("Sign in"); },
                20s, &last)) {
    return true;
  }
  ADD_FAILURE() << "the sign-in did not finish; " << last.describe();
  return false;
}

}  // namespace quvo::app::testing
