// The real program against the real quvo-server: each run has its own X server, session bus,
// HOME and XDG folders, and shows the loading state and then the signed-out root. The root
// writes its states and PNG snapshots into a folder of the build tree (people look at them;
// nothing compares them), and the window's title is read from the X server.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "host/tests/process_fixture.hpp"
#include "server/tests/server_harness.hpp"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace quvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quvo::host::testing::ChildProcess;
using quvo::host::testing::PrivateSessionBus;
using quvo::host::testing::PrivateXServer;

std::string readFile(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The UTF-8 title of the viewable top-level window named `title`, searched by
// _NET_WM_NAME; empty when there is none.
bool hasWindowTitled(Display *display, const std::string &title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  bool found = false;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char *data = nullptr;
      if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        found = std::string(reinterpret_cast<char *>(data), items) == title;
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

struct Variant {
  const char *name;
  bool arabic;
  // settings.ini lines of the desktop's GTK settings.
  const char *gtkSettings;
  const char *theme;
};

class ProgramStartTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    server = std::make_unique<quvo::server::testing::ServerProcess>();
    ASSERT_GT(server->port(), 0);
    x = std::make_unique<PrivateXServer>("1280x800x24");
    ASSERT_TRUE(x->running());
    home = fs::temp_directory_path() / ("quvo-root-" + std::to_string(::getpid()) + "-" +
                                        GetParam().name);
    fs::remove_all(home);
    fs::create_directories(home / ".config" / "gtk-3.0");
    fs::create_directories(home / ".config" / "quvo-remote");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    // The bus starts services with this process's environment: a keyring it starts must be
    // its own, not hand over to the keyring of the session that runs the tests.
    ::unsetenv("GNOME_KEYRING_CONTROL");
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    bus = std::make_unique<PrivateSessionBus>();
    ASSERT_FALSE(bus->address().empty());
    snapshots = fs::path(QUVO_BINARY_DIR) / "snapshots" / "root" / GetParam().name;
    fs::remove_all(snapshots);
    fs::create_directories(snapshots);
  }
  void TearDown() override {
    program.reset();
    bus.reset();
    x.reset();
    server.reset();
    fs::remove_all(home);
  }

  void start() {
    const Variant &v = GetParam();
    std::ofstream(home / ".config" / "gtk-3.0" / "settings.ini")
        << "[Settings]\n" << v.gtkSettings;
    std::ofstream(home / ".config" / "quvo-remote" / "preferences.json")
        << (v.arabic ? R"({"arabic": true})" : R"({"arabic": false})");
    const std::map<std::string, std::string> env = {
        {"DISPLAY", x->name()},
        {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local" / "share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_SESSION_TYPE", ""},
        {"GTK_THEME", ""},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
        // Its own keyring on its own bus, never the session's that runs the tests.
        {"GNOME_KEYRING_CONTROL", ""},
        {"SSH_AUTH_SOCK", ""},
        {"QUVO_DEFAULT_SERVER", server->baseUrl()},
        {"QUVO_TEST_SNAPSHOT_DIR", snapshots.string()},
    };
    program = std::make_unique<ChildProcess>(std::vector<std::string>{QUVO_REMOTE_PATH}, env);
  }

  // Waits (bounded) until the state log holds `line`.
  bool waitForState(const std::string &line, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (readFile(snapshots / "root-state.log").find(line + "\n") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no state \"" << line << "\" in:\n" << readFile(snapshots / "root-state.log");
    return false;
  }

  std::unique_ptr<quvo::server::testing::ServerProcess> server;
  std::unique_ptr<PrivateXServer> x;
  std::unique_ptr<PrivateSessionBus> bus;
  std::unique_ptr<ChildProcess> program;
  fs::path home;
  fs::path snapshots;
};

TEST_P(ProgramStartTest, ShowsLoadingThenTheSignedOutRoot) {
  const Variant &v = GetParam();
  start();
  const std::string language = v.arabic ? "ar" : "en";
  const std::string state = std::string("signed-in=no language=") + language +
                            " direction=" + (v.arabic ? "rtl" : "ltr") + " theme=" + v.theme;
  ASSERT_TRUE(waitForState("snapshot screen=pages " + state + " file=" +
                           (snapshots / ("root-" + language + "-pages-" + v.theme + ".png")).string()));
  const std::string log = readFile(snapshots / "root-state.log");
  const auto loading = log.find("screen=loading ");
  const auto pages = log.find("screen=pages " + state);
  EXPECT_NE(loading, std::string::npos) << log;
  EXPECT_LT(loading, pages) << log;
  EXPECT_EQ(log.find("signed-in=yes"), std::string::npos) << log;
  EXPECT_TRUE(fs::file_size(snapshots / ("root-" + language + "-pages-" + v.theme + ".png")) > 0);

  // The host shell sets the window title in the interface language.
  Display *display = XOpenDisplay(x->name().c_str());
  ASSERT_NE(display, nullptr);
  const std::string title = v.arabic ? "قوفو" : "Quvo Remote";
  bool titled = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!titled && std::chrono::steady_clock::now() < deadline) {
    titled = hasWindowTitled(display, title);
    if (!titled) std::this_thread::sleep_for(20ms);
  }
  XCloseDisplay(display);
  EXPECT_TRUE(titled) << "no window titled " << title;

  program->signal(SIGTERM);
  EXPECT_TRUE(program->waitExit(10s).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Root, ProgramStartTest,
    ::testing::Values(Variant{"en_light", false, "", "light"},
                      Variant{"ar_dark", true, "gtk-application-prefer-dark-theme=1\n", "dark"},
                      Variant{"en_high_contrast", false, "gtk-theme-name=HighContrast\n",
                              "high-contrast-light"},
                      Variant{"ar_high_contrast_dark", true,
                              "gtk-theme-name=HighContrastInverse\n", "high-contrast-dark"}),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quvo::app
