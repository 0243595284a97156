// The page shell's real widget tree over a real `Workspace` talking to quvo-server on
// 127.0.0.1: it starts signed out with Home and Settings only, shows the signed-in
// destinations once the workspace signs in, and joins another workspace by invitation code
// through its own dialog.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/offscreenwindow.h>

#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/shell/workspace_view.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/secure_random.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntilComplete;

// One scenario runs from signed out, through sign-in, to joining a second workspace, with the GTK
// main loop turned between steps until the widgets catch up. The fixture starts the server and
// stores its address before the test builds the workspace, and takes down the view, the workspace
// and the server in that order. The test finds its controls as a user would, by accessible name,
// button label or text, through a depth-first walk of the widget tree that visits a parent before
// its children.
void walk(Gtk::Widget &widget, const std::function<void(Gtk::Widget &)> &visit) {
  visit(widget);
  if (auto *container = dynamic_cast<Gtk::Container *>(&widget)) {
    for (Gtk::Widget *child : container->get_children()) {
      walk(*child, visit);
    }
  }
}

// Items are recognised by their style class alone, so renaming that class would leave the list
// empty. Names come out in tree order, which lets the test compare the order of the destinations
// too.
std::vector<std::string> railLabels(Gtk::Widget &root) {
  std::vector<std::string> out;
  walk(root, [&](Gtk::Widget &w) {
    if (w.get_style_context()->has_class("quvo-rail-item")) {
      out.push_back(w.get_accessible()->get_name());
    }
  });
  return out;
}

// The first match in walk order wins, because `found` is tested before `match`; the walk itself
// still visits the rest. The result is null without a match, and otherwise points to a widget the
// tree still owns.
template <typename T>
T *findWidget(Gtk::Widget &root, const std::function<bool(T &)> &match) {
  T *found = nullptr;
  walk(root, [&](Gtk::Widget &w) {
    if (auto *t = dynamic_cast<T *>(&w); t && !found && match(*t)) {
      found = t;
    }
  });
  return found;
}

class ShellServerTest : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    // The server has to be running before its address can be stored, and the address has to be
    // stored before the test initializes the workspace that reads it.
    ServerTest::SetUp();
    (void)prefs.setString(prefkeys::kServer, server->baseUrl());
  }
  void TearDown() override {
    // The view was built on a reference to the workspace, so it goes first.
    view.reset();
    // GoogleTest calls TearDown even when SetUp ends early, and then no workspace was ever made.
    if (workspace) {
      workspace->dispose();
      // The condition is never true, so this simply turns the loop for 50 ms, giving work that
      // ends on `dispose` time to finish before the workspace is destroyed.
      quvo::async::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    workspace.reset();
    ServerTest::TearDown();
  }

  // These are declared ahead of the workspace that is given them, so they are destroyed after it.
  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::WebSocketClient connector;
  quvo::text::SecureRandom random;
  // The socket factory throws, so no wake packet can leave the machine during the test.
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<WorkspaceView> view;
};

TEST_F(ShellServerTest, SignedOutThenSignedInThenJoinsAWorkspaceByCode) {
  // Host name and language are fixed here, so the English labels compared below do not depend on
  // the machine's own settings.
  workspace = std::make_unique<Workspace>(Workspace::Services{
      .preferences = prefs,
      .vault = vault,
      .connector = connector,
      .random = random,
      .wakeOnLan = wake,
      .timers = quvo::async::systemTimers(),
      .hostName = [] { return std::optional<std::string>("shell-box"); },
      .systemLanguage = [] { return std::string("en"); },
  });
  runUntilComplete(workspace->initialize());

  Gtk::OffscreenWindow window;
  ui::WindowOverlay overlay;
  view = std::make_unique<WorkspaceView>(*workspace, SessionFactory());
  overlay.setContent(*view);
  window.add(overlay);
  window.set_size_request(1280, 720);
  window.show_all();
  // The rail's width is settled only once the window has been given its size, so the loop has to
  // turn before the layout can be read.
  ASSERT_TRUE(testing::iterateUntil([&] { return view->layout().wideRail; }));
  EXPECT_EQ(railLabels(*view), (std::vector<std::string>{"Home", "Settings"}));

  // Signing in through the workspace rebuilds the rail with the account's destinations.
  seedUser("ada@example.com", "Ada");
  runUntilComplete(workspace->signIn("ada@example.com", "correct horse battery"));
  ASSERT_TRUE(workspace->user().is_object());
  // The rail is rebuilt some time after sign-in returns, so the test waits for the count first and
  // then compares the names.
  ASSERT_TRUE(testing::iterateUntil([&] { return railLabels(*view).size() == 5; }));
  EXPECT_EQ(railLabels(*view),
            (std::vector<std::string>{"Home", "Devices", "Sessions", "Team", "Settings"}));

  // Another team invites Ada; she joins with the code through the shell's dialog.
  const auto owner = seedUser("owner@example.org", "Olu");
  // Sent with Olu's token but addressed to Ada, so the code belongs to a workspace other than the
  // one she signed in to.
  const auto invite = http->call("POST", "/api/team/invite",
                                 json{{"email", "ada@example.com"}, {"role", "technician"}},
                                 owner.token);
  ASSERT_EQ(invite.status, 200) << invite.raw;
  const std::string code = invite.body["invitation"];

  std::vector<std::string> notices;
  // Listening starts before the join, so its notice cannot be missed.
  auto subscription = view->model().notices().addListener(
      [&](const std::string &text) { notices.push_back(text); });
  bool done = false;
  // `joinWorkspace` returns only once the dialog is done with, so it is spawned; waiting for it
  // here would leave no chance to press the buttons. The closure is a temporary, which is why the
  // model and the flag are passed as parameters.
  quvo::async::spawn([](WorkspaceViewModel &m, bool &done) -> quvo::async::Task<void> {
    co_await m.joinWorkspace();
    done = true;
  }(view->model(), done));
  ASSERT_EQ(overlay.modalCount(), 1u);
  Gtk::Widget &dialog = *overlay.topModal();
  auto *entry = findWidget<Gtk::Entry>(dialog, [](Gtk::Entry &) { return true; });
  auto *accept = findWidget<Gtk::Button>(
      dialog, [](Gtk::Button &b) { return b.get_label() == "Accept invite"; });
  ASSERT_TRUE(entry && accept);

  // A blank code asks for one and sends nothing.
  accept->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] {
    return findWidget<Gtk::Label>(dialog, [](Gtk::Label &l) {
             return l.get_text() == "Enter the invite code from your team.";
           }) != nullptr;
  }));
  // The refusal keeps the dialog open, so the same entry and button serve for the second try.
  EXPECT_EQ(overlay.modalCount(), 1u);

  // The spaces around the code check that it is trimmed before use.
  entry->set_text("  " + code + " ");
  accept->clicked();
  // `done` is set after the join has returned, so the dialog count and the notices can be read
  // right away.
  ASSERT_TRUE(testing::iterateUntil([&] { return done; }, 10000));
  EXPECT_EQ(overlay.modalCount(), 0u);
  // Calling `front()` on an empty vector is undefined, so this check has to end the test.
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front(), "Invite accepted. Find the new workspace in Workspaces.");
  // Joining also switches to the new workspace: the current id is now that of Olu's.
  EXPECT_EQ(workspace->workspaceId(), owner.workspaceId);
  // A technician there: no Team page.
  ASSERT_TRUE(testing::iterateUntil([&] { return railLabels(*view).size() == 4; }));
}

}  // namespace
}  // namespace quvo::app
