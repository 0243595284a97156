// The account screens in the shell's widget tree against the real quvo-server: a new user
// registers through the sign-in dialog, confirms the mailed code, completes onboarding, turns
// on two-step sign-in with a code computed here from the shown key, signs out, and signs in
// again with an authenticator code.

#include <glib.h>

#include <array>

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include "app/account/auth_view.hpp"
#include "app/account/authenticator_view.hpp"
#include "app/account/onboarding_view.hpp"
#include "app/account/tests/gui_helpers.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/shell/workspace_view.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/secure_random.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntilComplete;
using quvo::async::Task;

using quvo::server::testing::totpNow;

// Holds the client side of the test, with the server side coming from ServerTest. The services are
// declared before the workspace that refers to them, and the workspace before the widgets, so that
// destruction in reverse order also ends with the services.
class AccountServerTest : public quvo::server::testing::ServerTest {
 protected:
  // The display is checked before the server set-up. The server's address goes into the
  // preferences here, before the test body creates the workspace that is given them.
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    ServerTest::SetUp();
    (void)prefs.setString(prefkeys::kServer, server->baseUrl());
  }
  // Takes things down from the outside in: the view refers to the workspace, so it goes first. The
  // null checks cover a test that stopped before creating everything.
  void TearDown() override {
    if (window) window->remove();
    view.reset();
    overlay.reset();
    window.reset();
    if (workspace) {
      workspace->dispose();
      // The condition is never true, so this simply runs the loop for 50 ms and gives pending
      // tasks time to finish while the workspace still exists.
      quvo::async::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    workspace.reset();
    ServerTest::TearDown();
  }
  // Finds a widget of type T anywhere under the overlay, in a dialog or in the main content, that
  // also passes `ready`. The result belongs to the widget tree and is null after 8 seconds without
  // a match, so callers assert it before use.
  template <typename T>
  T *waitFor(const std::function<bool(T &)> &ready = [](T &) { return true; }) {
    T *found = nullptr;
    testing::iterateUntil([&] {
      found = testing::findWidget<T>(*overlay, ready);
      return found != nullptr;
    }, 8000);
    return found;
  }
  // clicked() is called from code, so the sensitivity is checked first: a user could not press a
  // disabled button. A failed assertion leaves only this helper, and the test body goes on.
  void press(Gtk::Button *button) {
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->get_sensitive()) << button->get_label();
    button->clicked();
  }

  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::WebSocketClient connector;
  quvo::text::SecureRandom random;
  // The socket factory throws, so waking a computer cannot send a datagram from the test.
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); }, "/nonexistent"};
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<ui::WindowOverlay> overlay;
  std::unique_ptr<WorkspaceView> view;
};

TEST_F(AccountServerTest, RegisterOnboardTurnOnTwoStepAndSignInWithAnAppCode) {
  // A fixed host name and language keep the run independent of the computer it runs on.
  workspace = std::make_unique<Workspace>(Workspace::Services{
      .preferences = prefs,
      .vault = vault,
      .connector = connector,
      .random = random,
      .wakeOnLan = wake,
      .timers = quvo::async::systemTimers(),
      .hostName = [] { return std::optional<std::string>("grace-desk"); },
      .systemLanguage = [] { return std::string("en"); },
  });
  runUntilComplete(workspace->initialize());
  window = std::make_unique<Gtk::OffscreenWindow>();
  overlay = std::make_unique<ui::WindowOverlay>();
  view = std::make_unique<WorkspaceView>(*workspace, SessionFactory());
  overlay->setContent(*view);
  window->add(*overlay);
  window->set_size_request(1100, 800);
  window->show_all();

  // Registration through the sign-in dialog the shell opens.
  quvo::async::spawn(view->model().authDialog(true));
  // The dialog's task was spawned and not awaited, because the dialog has to be operated from here
  // while it is open.
  AuthView *auth = waitFor<AuthView>();
  ASSERT_TRUE(auth);
  auth->nameEntry().set_text("Grace Hopper");
  auth->emailEntry().set_text("grace@example.org");
  auth->passwordEntry().set_text("correct horse battery");
  press(auth->submitButton());
  ASSERT_TRUE(testing::iterateUntil([&] { return auth->model().step() == AuthStep::Verify; }, 8000))
      << auth->model().error().value_or("");
  // The code is read from the test server's mailbox only after the Verify step has appeared, when
  // the mail is expected to be there.
  const auto mail = http->call("GET", "/test/mail?to=grace@example.org");
  const std::string code = mail.body["messages"][0]["code"];
  auth->codeEntry().set_text(code);
  press(auth->submitButton());

  // Signed in and owing onboarding: the root shows only the form.
  OnboardingView *onboarding = waitFor<OnboardingView>();
  ASSERT_TRUE(onboarding);
  // The form can appear while the sign-in dialog is still closing, so its removal is waited for
  // separately.
  EXPECT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 0; }));
  // The name typed at registration comes back as the form's starting value; only the team is typed
  // anew.
  EXPECT_EQ(onboarding->nameEntry().get_text(), "Grace Hopper");
  onboarding->teamEntry().set_text("Navy Labs");
  press(onboarding->startButton());
  ASSERT_TRUE(testing::iterateUntil([&] { return !workspace->needsOnboarding(); }, 8000));
  EXPECT_EQ(workspace->workspaceName(), "Navy Labs");

  // Two-step sign-in, as Settings opens it.
  auto changed = std::make_shared<std::optional<bool>>();
  // The lambda captures nothing: its parameters are kept in the coroutine's frame, while captures
  // would die with the temporary lambda at the end of this statement.
  quvo::async::spawn([](WorkspaceView &v, Workspace &w, std::shared_ptr<std::optional<bool>> out) -> Task<void> {
    *out = co_await authenticatorDialog(v, w);
  }(*view, *workspace, changed));
  // Waits for loaded() as well, since the primary button's action depends on the state the server
  // reports.
  AuthenticatorView *twoStep = waitFor<AuthenticatorView>([](AuthenticatorView &v) { return v.model().loaded(); });
  ASSERT_TRUE(twoStep);
  press(twoStep->primaryButton());  // Set it up
  ASSERT_TRUE(testing::iterateUntil(
      [&] { return twoStep->model().content() == AuthenticatorViewModel::Content::Setup; }, 8000));
  // Kept for the second sign-in below, which computes a fresh code from the same key.
  const std::string secret = twoStep->model().setupKey();
  twoStep->codeEntry().set_text(totpNow(secret));
  press(twoStep->primaryButton());  // Turn on
  ASSERT_TRUE(testing::iterateUntil(
      [&] { return twoStep->model().content() == AuthenticatorViewModel::Content::RecoveryCodes; }, 8000))
      << twoStep->model().error().value_or("");
  EXPECT_EQ(twoStep->model().recoveryCodes().size(), 8u);
  EXPECT_NE(twoStep->model().recoveryNotice().find("these 8 codes"), std::string::npos);
  press(twoStep->primaryButton());  // I saved them
  // An empty optional means that the dialog is still open; a value is its answer. Hence the double
  // dereference below, first of the shared pointer and then of the optional.
  ASSERT_TRUE(testing::iterateUntil([&] { return changed->has_value(); }, 8000));
  EXPECT_EQ(**changed, true);
  // The server revoked the token that made the change.
  const std::string oldToken = *workspace->api().token();
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, oldToken).status, 401);
  runUntilComplete(workspace->signOut(true));
  EXPECT_TRUE(workspace->user().is_null());

  // Back in with the password and an app code.
  quvo::async::spawn(view->model().authDialog(false));
  // Asks for the Login step so that only a dialog opened for signing in matches, and points `auth`
  // at that new view.
  auth = waitFor<AuthView>([](AuthView &v) { return v.model().step() == AuthStep::Login; });
  ASSERT_TRUE(auth);
  auth->emailEntry().set_text("grace@example.org");
  auth->passwordEntry().set_text("correct horse battery");
  press(auth->submitButton());
  ASSERT_TRUE(testing::iterateUntil([&] { return auth->model().step() == AuthStep::Authenticator; }, 8000))
      << auth->model().error().value_or("");
  auth->codeEntry().set_text(totpNow(secret));
  press(auth->submitButton());
  // The user being set and the dialog being gone can happen at different moments, so both are
  // waited for.
  ASSERT_TRUE(testing::iterateUntil([&] { return !workspace->user().is_null() && overlay->modalCount() == 0; },
                                    8000))
      << auth->model().error().value_or("") << " modals " << overlay->modalCount();
  EXPECT_EQ(workspace->user()["email"], "grace@example.org");
  EXPECT_NE(*workspace->api().token(), oldToken);
}

}  // namespace
}  // namespace quvo::app
