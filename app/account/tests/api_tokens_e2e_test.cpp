// Access tokens end to end: the panel and its creation dialog over a real `Workspace` signed in
// to quvo-server on 127.0.0.1. A token made through the dialog reads the devices and is refused
// for writes and for what it was not given; it was shown once and written nowhere (the test
// searches the preferences file, the config and data folders and the keyring); deleting it
// through the panel ends it. Pictures of the panel and the dialog land in snapshots/tokens.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/offscreenwindow.h>

#include "app/account/api_tokens_view.hpp"
#include "app/account/tests/gui_helpers.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/ui/pages/copyable_text.hpp"
#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/file_preferences.hpp"
#include "platform/text/secure_random.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntilComplete;
namespace fs = std::filesystem;

// Creating the folder on each call is harmless when it already exists, so no test has to prepare
// it.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/tokens";
  fs::create_directories(dir);
  return dir;
}

// Every regular file under `folder` whose bytes hold `needle`.
std::vector<std::string> filesHolding(const fs::path &folder, const std::string &needle) {
  // An empty or missing folder gives an empty list, so callers can pass folders that may not exist
  // on this machine.
  std::vector<std::string> out;
  std::error_code error;
  if (folder.empty() || !fs::exists(folder, error)) {
    return out;
  }
  // Errors go into the error code instead of being thrown, and folders that can't be opened are
  // passed over, because the search also walks through the user's real home folders.
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Leaves out directories, special files and files above 16 MiB, which keeps the search from
    // loading very large files into memory.
    if (error || !it->is_regular_file(error) || it->file_size(error) > 16 * 1024 * 1024) {
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    // The file is read as raw bytes, so binary files are searched too. The extra parentheses stop
    // the line from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

// Adds to the test server everything a workspace needs: preferences in a temporary folder, a
// keyring held in memory and a window for the dialogs. The workspace itself is built by the test,
// once the user exists.
class TokensServerTest : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    // The base class has to run first, since the server's address is read below.
    ServerTest::SetUp();
    // A writable array, not a literal pointer, because g_mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/quvo-tokens-XXXXXX";
    folder = g_mkdtemp(pattern);
    prefs = std::make_unique<quvo::prefs::FilePreferences>(folder / "config");
    (void)prefs->setString(prefkeys::kServer, server->baseUrl());
  }
  // The order matters: the widgets go before the workspace they were built over, and the workspace
  // goes before the temporary folder with its preferences. Null checks cover tests that ended
  // before building them.
  void TearDown() override {
    if (window) window->remove();
    overlay.reset();
    window.reset();
    if (workspace) {
      workspace->dispose();
      // The condition is never true, so this simply runs the loop for 50 ms and lets work that was
      // cut short by the disposal finish before the workspace is destroyed.
      quvo::async::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    workspace.reset();
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
    // The theme and the text direction are shared by the process, so both are reset for the tests
    // that follow.
    QuvoStyle::apply(QuvoDesign::theme(Brightness::Light));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    ServerTest::TearDown();
  }

  // An assertion in a helper leaves only the helper, not the test: a missing picture is reported
  // as a failure and the test carries on.
  void snapshot(const std::string &name) {
    testing::settle(200);
    auto pixbuf = window->get_pixbuf();
    ASSERT_TRUE(pixbuf);
    pixbuf->save(snapshotDir() + "/" + name + ".png", "png");
  }

  fs::path folder;
  std::unique_ptr<quvo::prefs::FilePreferences> prefs;
  // Members are built in this order and destroyed in reverse. The keyring therefore has to stand
  // before the vault that is built on it, and the services before the workspace that uses them.
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::WebSocketClient connector;
  quvo::text::SecureRandom random;
  // The socket factory throws, so no wake-up packet can leave the machine during the test.
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); }, "/nonexistent"};
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<ui::WindowOverlay> overlay;
};

TEST_F(TokensServerTest, ATokenMadeInTheDialogReadsDevicesOnlyAndIsKeptNowhere) {
  const auto ada = seedUser("ada@example.com", "Ada Lovelace");
  // Gives the account one device, whose name is the proof later that the token really reads the
  // list.
  enrol(ada, "ada-box");
  workspace = std::make_unique<Workspace>(Workspace::Services{
      .preferences = *prefs,
      .vault = vault,
      .connector = connector,
      .random = random,
      .wakeOnLan = wake,
      .timers = quvo::async::systemTimers(),
      .hostName = [] { return std::optional<std::string>("ada-desk"); },
      .systemLanguage = [] { return std::string("en"); },
  });
  runUntilComplete(workspace->initialize());
  runUntilComplete(workspace->signIn("ada@example.com", "correct horse battery"));
  ASSERT_TRUE(workspace->user().is_object());

  window = std::make_unique<Gtk::OffscreenWindow>();
  overlay = std::make_unique<ui::WindowOverlay>();
  auto *page = Gtk::manage(new Gtk::Box());
  overlay->setContent(*page);
  window->add(*overlay);
  window->set_size_request(1280, 720);
  window->show_all();

  ApiTokensDialog *panel = ApiTokensDialog::open(*page, *workspace);
  ASSERT_TRUE(panel);
  // Waiting for the list to hold a value tells "loaded and empty" apart from "not loaded yet",
  // which the row check alone could not do.
  ASSERT_TRUE(testing::iterateUntil([&] { return panel->model().tokens().has_value(); }, 8000));
  EXPECT_TRUE(panel->model().rows().empty());
  snapshot("en-light-empty");
  panel->createButton().clicked();
  Gtk::Entry *name = nullptr;
  // Two modals are expected, the panel and the creation dialog over it. The entry is searched
  // again on each pass until both conditions hold.
  ASSERT_TRUE(testing::iterateUntil([&] {
    name = testing::findWidget<Gtk::Entry>(*overlay, [](Gtk::Entry &) { return true; });
    return overlay->modalCount() == 2 && name != nullptr;
  }));
  name->set_text("Inventory script");
  // Only this scope is ticked, so the refusals for sessions and team further down follow from what
  // was left out.
  auto *devices = testing::findWidget<Gtk::CheckButton>(
      *overlay, [](Gtk::CheckButton &c) { return c.get_label() == "Devices"; });
  ASSERT_TRUE(devices);
  devices->set_active(true);
  snapshot("en-light-new-token");
  testing::findWidget<Gtk::Button>(*overlay, [](Gtk::Button &b) { return b.get_label() == "Create"; })
      ->clicked();
  CopyableText *shown = nullptr;
  ASSERT_TRUE(testing::iterateUntil([&] {
    // Searching backwards from position 0 is a "starts with" test. The panel has no rows yet, so a
    // text with this start can only be the new token.
    shown = testing::findWidget<CopyableText>(*overlay, [](CopyableText &t) {
      return t.get_text().rfind("qvt_", 0) == 0;
    });
    return shown != nullptr;
  }, 8000));
  // Copied now, because the label goes away with the dialog and the token is not shown again.
  const std::string token = shown->get_text();
  snapshot("en-light-token-shown");
  testing::findWidget<Gtk::Button>(*overlay, [](Gtk::Button &b) { return b.get_label() == "Done"; })
      ->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return panel->model().rows().size() == 1; }, 8000));
  EXPECT_EQ(panel->model().rows()[0].name, "Inventory script");
  // The row keeps the first eight characters, which is "qvt_" and four more, followed by an
  // ellipsis.
  EXPECT_EQ(panel->model().rows()[0].prefix, token.substr(0, 8) + "…");
  snapshot("en-light-one-token");

  // The token reads the devices, and only that.
  const auto read = http->call("GET", "/api/devices", std::nullopt, token);
  ASSERT_EQ(read.status, 200) << read.raw;
  EXPECT_EQ(read.body["devices"][0]["name"], "ada-box");
  // 403 and not 401: the token is recognised, but it lacks the right.
  EXPECT_EQ(http->call("GET", "/api/sessions", std::nullopt, token).status, 403);
  EXPECT_EQ(http->call("GET", "/api/team", std::nullopt, token).status, 403);
  // No device has the id "x", yet the answer is 403 and not 404, so the refusal comes before any
  // lookup of the device.
  EXPECT_EQ(http->call("PATCH", "/api/devices/x", json{{"favorite", true}}, token).status, 403);
  EXPECT_EQ(http->call("POST", "/api/sessions", json{{"deviceId", "x"}}, token).status, 403);

  // Shown once, written nowhere: not in the preferences file, the config or data folders, or
  // the keyring.
  EXPECT_TRUE(filesHolding(folder, token).empty());
  // Variables that are not set are skipped; the default places under the home folder are searched
  // below.
  for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    if (const char *dir = g_getenv(variable)) {
      EXPECT_TRUE(filesHolding(dir, token).empty()) << variable;
    }
  }
  if (const char *home = g_getenv("HOME")) {
    EXPECT_TRUE(filesHolding(fs::path(home) / ".config", token).empty());
    EXPECT_TRUE(filesHolding(fs::path(home) / ".local", token).empty());
  }
  for (const auto &[key, value] : keyring.entries) {
    EXPECT_EQ(value.find(token), std::string::npos) << key;
  }

  // Deleting it through the panel ends it.
  auto *remove = testing::findWidget<Gtk::Button>(
      *overlay, [](Gtk::Button &b) { return b.get_name().rfind("delete-", 0) == 0; });
  // The delete buttons carry a widget name that starts with "delete-". With a single row, the
  // first match is the right one.
  ASSERT_TRUE(remove);
  remove->clicked();
  Gtk::Button *confirm = nullptr;
  ASSERT_TRUE(testing::iterateUntil([&] {
    confirm = testing::findWidget<Gtk::Button>(
        *overlay, [](Gtk::Button &b) { return b.get_label() == "Delete token"; });
    return confirm != nullptr;
  }));
  confirm->clicked();
  // Waits for the model to be idle as well as empty, so the request below is sent after the
  // deletion has ended.
  ASSERT_TRUE(testing::iterateUntil([&] { return panel->model().rows().empty() && !panel->model().busy(); }, 8000));
  // 401 this time: the server no longer knows the token at all, unlike the 403 answers above.
  EXPECT_EQ(http->call("GET", "/api/devices", std::nullopt, token).status, 401);
}

}  // namespace
}  // namespace quvo::app
