// The page shell's widget tree over a real, signed-out workspace: the layout at each
// breakpoint, the destinations it shows, and PNG pictures of it in both languages and both
// themes under the build folder (snapshots/shell), for people to look at.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/shell/pages/home_page_view.hpp"
#include "app/shell/workspace_view.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/seeded_random.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

// The build folder comes from a compile-time macro. Missing parent folders are created too, and an
// existing folder is no error, so this can be called for each picture.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/shell";
  std::filesystem::create_directories(dir);
  return dir;
}

class ShellViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first, since the rest of the test needs a display. If SetUp stops here,
    // `workspace` stays null, which TearDown allows for.
    QUVO_REQUIRE_DISPLAY();
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return std::optional<std::string>("box"); },
        .systemLanguage = [] { return std::string("en_GB.UTF-8"); },
    });
    // Nothing listens there: the shell starts signed out.
    workspace->api().setBase("http://127.0.0.1:9");
    quvo::async::runUntilComplete(workspace->initialize());
  }
  void TearDown() override {
    // The default direction belongs to the whole GTK process, so an Arabic pass must not leave it
    // right-to-left for later tests.
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
    if (workspace) {
      workspace->dispose();
    }
  }

  // The services stand above the workspace that refers to them, so they are destroyed after it.
  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::testing::FakeWebSocketConnector connector;
  quvo::text::SeededRandom random{7};
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  std::unique_ptr<Workspace> workspace;
};

// Collects rail items depth first, in the order the containers list them. It reads the accessible
// name and not the drawn text, so it does not depend on how an item shows its label. The walker is
// a named std::function because it has to call itself.
std::vector<std::string> railLabels(Gtk::Widget &root) {
  std::vector<std::string> out;
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    if (w.get_style_context()->has_class("quvo-rail-item")) {
      out.push_back(w.get_accessible()->get_name());
    }
    if (auto *c = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : c->get_children()) {
        walk(*child);
      }
    }
  };
  walk(root);
  return out;
}

// Three of the widths lie one below a limit (1080, 740 and 460), where a layout has just changed.
// Four sizes, two languages and two themes give 16 pictures.
TEST_F(ShellViewTest, SnapshotsAtTheBreakpoints) {
  struct Size {
    int width, height;
    const char *name;
  } sizes[] = {{1280, 720, "wide"}, {1079, 720, "narrow-rail"}, {739, 720, "bottom-bar"},
               {459, 760, "compact"}};
  for (bool arabic : {false, true}) {
    Workspace::SettingsChange change;
    change.arabic = arabic;
    // The language is set, and below it the theme, before the view is built, so each view starts
    // in its final look.
    quvo::async::runUntilComplete(workspace->settings(change));
    for (bool dark : {false, true}) {
      QuvoStyle::apply(QuvoDesign::theme(dark ? Brightness::Dark : Brightness::Light));
      for (const Size &size : sizes) {
        SCOPED_TRACE(std::string(size.name) + (arabic ? " ar" : " en") + (dark ? " dark" : ""));
        // An offscreen window draws without appearing on the desktop. Window, overlay and view are
        // new for each picture and are destroyed in reverse order, the view first.
        Gtk::OffscreenWindow window;
        ui::WindowOverlay overlay;
        WorkspaceView view(*workspace, {});
        overlay.setContent(view);
        window.add(overlay);
        window.set_size_request(size.width, size.height);
        window.show_all();
        // The layout follows the size GTK allocates, which arrives only while the main loop runs,
        // so the test waits for it.
        ASSERT_TRUE(testing::iterateUntil(
            [&] { return view.layout() == ShellLayout::forSize(size.width, size.height); }));
        testing::settle(150);
        EXPECT_EQ(view.get_direction(), arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
        // Only the two widest sizes have a rail. The workspace is signed out, so it offers just
        // Home and Settings.
        if (view.layout().rail) {
          EXPECT_EQ(railLabels(view), arabic ? (std::vector<std::string>{"الرئيسية", "الإعدادات"})
                                             : (std::vector<std::string>{"Home", "Settings"}));
        }
        ASSERT_TRUE(view.homePage());
        auto pixbuf = window.get_pixbuf();
        // GTK returns null when there is no picture to hand out, and saving needs one.
        ASSERT_TRUE(pixbuf);
        // Language, theme and size make each name unique, for example "ar-dark-compact.png"; the
        // next run overwrites it.
        pixbuf->save(snapshotDir() + "/" + (arabic ? "ar" : "en") + "-" +
                         (dark ? "dark" : "light") + "-" + size.name + ".png",
                     "png");
      }
    }
  }
}

}  // namespace
}  // namespace quvo::app
