// The root model on a real workspace with scripted desktop services: which screen shows, the
// theme choice, the language told to the host shell, and the identity confirmation.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/core/host_shell.hpp"
#include "app/core/native_host.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/root_model.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/seeded_random.hpp"

namespace quvo::app {
namespace {

using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using testing::FakeHostChannel;

// Nothing listens on port 1 of this computer: every request fails at once.
constexpr const char *kNoServer = "http://127.0.0.1:1";

// Runs the root model over a real workspace whose desktop calls end in a fake host channel and
// whose preferences live in memory. A test that needs the loaded state writes its preferences,
// calls make() and start(), then runs the event loop until the workspace reports itself
// initialized. The fake channel both answers calls and records them, so tests can check how often
// something was asked and with which arguments. SetUp and TearDown also install and clear the
// process-wide NativeHost state around the fixture.
class RootModelTest : public ::testing::Test {
 protected:
  FakeHostChannel host;
  quvo::prefs::MemoryPreferences prefs;
  // Members are initialised in declaration order, so the channel must stay declared above the
  // vault that is built from it.
  SecureVault vault{host};
  quvo::net::WebSocketClient connector;
  // A fixed seed gives the same random sequence on every run.
  quvo::text::SeededRandom random{7};
  WakeOnLan wake;
  // Held by pointer so that make() can build them after a test has written its preferences, and
  // TearDown can destroy them in a chosen order.
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<HostShell> shell;
  std::unique_ptr<RootModel> model;

  void SetUp() override {
    // NativeHost is reached through static calls, so what one test left there would otherwise be
    // seen by the next.
    NativeHost::reset();
    NativeHost::setChannel(&host);
    (void)prefs.setString(prefkeys::kServer, kNoServer);
    // An empty vault answer makes the start-up load end signed out.
    host.answer("vault.read", Value());
    host.answer("shell.title").answer("shell.update", ValueMap{{"hotkey", true}});
  }
  void TearDown() override {
    // The model was built on the workspace and the shell, so it goes before either of them. The
    // workspace is null when SetUp ran without make(), as on the first pass of the theme test's
    // loop.
    model.reset();
    if (workspace) {
      workspace->dispose();
    }
    shell.reset();
    workspace.reset();
    NativeHost::reset();
    // The channel is a member of this fixture, so the static pointer to it must be dropped before
    // the fixture dies.
    NativeHost::setChannel(nullptr);
  }

  // Call it once per SetUp: a second call would replace the workspace while the earlier model
  // still refers to it.
  RootModel &make() {
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return std::optional<std::string>("box"); },
        .systemLanguage = [] { return std::string("en"); },
    });
    shell = std::make_unique<HostShell>();
    model = std::make_unique<RootModel>(*workspace, *shell);
    return *model;
  }
};

TEST_F(RootModelTest, ShowsLoadingUntilTheStartUpLoadEndsSignedOut) {
  RootModel &root = make();
  EXPECT_EQ(root.screen(), RootScreen::Loading);
  root.start();
  ASSERT_TRUE(runUntil([&] { return workspace->initialized(); }));
  EXPECT_EQ(root.screen(), RootScreen::Pages);
  EXPECT_FALSE(root.signedIn());
  EXPECT_EQ(host.count("vault.read"), 1u);
  // Starting again does not load again.
  root.start();
  // The condition never holds, so this only runs the loop for 20 ms, time for a mistaken second
  // load to reach the channel.
  runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(host.count("vault.read"), 1u);
}

TEST_F(RootModelTest, TheSessionPlaceWinsOnceLoaded) {
  RootModel &root = make();
  // Answers no or nothing to every question, so only the presence of a session can decide the
  // screen.
  struct NoSession final : HostedSession {
    quvo::ui::ChangeNotifier n;
    quvo::ui::ChangeNotifier &changes() override { return n; }
    bool hosting() const override { return false; }
    bool terminal() const override { return false; }
    bool approved() const override { return false; }
    bool hasCaptureStream() const override { return false; }
    bool connected() const override { return false; }
    std::optional<std::string> requesterName() const override { return {}; }
    std::optional<std::string> peerName() const override { return {}; }
    std::optional<Agent> agentParticipant() const override { return {}; }
    bool controlRequestPending() const override { return false; }
    bool control() const override { return false; }
    bool agentFullControl() const override { return false; }
    Task<void> setControl(bool) override { co_return; }
    Task<void> end() override { co_return; }
  } session;
  // Set before start() to show the order of precedence: loading hides the session, the session
  // hides the pages, and clearing it brings the pages back.
  root.setCurrentSession(&session);
  EXPECT_EQ(root.screen(), RootScreen::Loading);
  root.start();
  ASSERT_TRUE(runUntil([&] { return workspace->initialized(); }));
  EXPECT_EQ(root.screen(), RootScreen::Session);
  root.setCurrentSession(nullptr);
  EXPECT_EQ(root.screen(), RootScreen::Pages);
}

TEST_F(RootModelTest, ThemeFollowsTheDesktopOnlyWhileTheUserChoseNone) {
  struct Case {
    const char *name;
    // Three states: no value follows the desktop, while true or false overrides its brightness.
    // High contrast comes from the desktop in either case, as the last row shows.
    std::optional<bool> darkPreference;
    bool systemDark;
    bool systemContrast;
    ThemeChoice expected;
  };
  const Case cases[] = {
      {"unset, desktop light", std::nullopt, false, false, {Brightness::Light, false}},
      {"unset, desktop dark", std::nullopt, true, false, {Brightness::Dark, false}},
      {"unset, desktop dark high contrast", std::nullopt, true, true, {Brightness::Dark, true}},
      {"light chosen on a dark desktop", false, true, false, {Brightness::Light, false}},
      {"dark chosen on a light desktop", true, false, true, {Brightness::Dark, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh model that loads after its preference is written, so the fixture is
    // cycled by hand inside the framework's own SetUp and TearDown.
    TearDown();
    SetUp();
    // The preferences object lives through the whole loop and SetUp does not clear it, so a case
    // without a choice has to remove the key.
    if (c.darkPreference) {
      (void)prefs.setBool(prefkeys::kDark, *c.darkPreference);
    } else {
      (void)prefs.remove(prefkeys::kDark);
    }
    RootModel &root = make();
    root.start();
    ASSERT_TRUE(runUntil([&] { return workspace->initialized(); }));
    EXPECT_EQ(root.theme(c.systemDark, c.systemContrast), c.expected);
  }
}

TEST_F(RootModelTest, RebuildsTellTheHostShellTheLanguage) {
  (void)prefs.setBool(prefkeys::kArabic, true);
  RootModel &root = make();
  root.start();
  ASSERT_TRUE(runUntil([&] { return workspace->initialized(); }));
  EXPECT_TRUE(root.arabic());
  EXPECT_EQ(root.title(), "قوفو");
  root.rebuilt();
  root.rebuilt();
  // Two rebuilds in the same language send one title; the count reaches 2 only after the switch to
  // English below.
  EXPECT_EQ(host.count("shell.title"), 1u);
  EXPECT_EQ(host.last("shell.title")->arguments, Value(ValueMap{{"title", "قوفو"}}));
  EXPECT_TRUE(host.hasHandler());
  EXPECT_TRUE(NativeHost::hostArabic());

  host.answer("vault.write");
  ASSERT_TRUE(runUntilComplete(workspace->run(workspace->settings({.arabic = false}))));
  root.rebuilt();
  EXPECT_EQ(host.count("shell.title"), 2u);
  EXPECT_EQ(host.last("shell.title")->argument("title"), Value("Quvo Remote"));
  EXPECT_EQ(root.title(), "Quvo Remote");
}

TEST_F(RootModelTest, IdentityConfirmationIsRefusedUntilOneCanBeShown) {
  // Tries the two conditions in turn: neither, the dialog alone, then both. The model is never
  // started here, so the answer does not depend on the load.
  RootModel &root = make();
  EXPECT_FALSE(runUntilComplete(root.confirmStepUp()));  // no dialog, no screen

  int asked = 0;
  root.setConfirmItIsYou([&](Workspace &w) -> Task<bool> {
    EXPECT_EQ(&w, workspace.get());
    ++asked;
    co_return true;
  });
  EXPECT_FALSE(runUntilComplete(root.confirmStepUp()));  // still no screen to show it on
  // The refusal comes before the callback is run, not from its answer.
  EXPECT_EQ(asked, 0);
  root.setHasScreen(true);
  EXPECT_TRUE(runUntilComplete(root.confirmStepUp()));
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace quvo::app
