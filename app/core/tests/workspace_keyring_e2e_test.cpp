// Sign-in with an e-mailed code where every outside piece is real: the stand-in server on
// 127.0.0.1, the desktop host answering the vault calls on its end of the messenger, and the
// Secret Service keyring of the test session.

#include <glib.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/core/engine_host_channel.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "host/quvo_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/secure_random.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using quvo::async::runUntilComplete;

// Builds the whole path of a vault call: `SecureVault` writes to the channel, the channel to the
// app end of the messenger, and the host on the other end talks to the keyring. The parts are
// pointers so that they can be created after the environment is prepared, and not at all when the
// test is skipped.
class KeyringSignInTest : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    // Comes before everything else, so a skipped test starts no server and no host. `TearDown`
    // still runs after a skip and has to cope with empty pointers.
    if (getenv("QUVO_TEST_ROOT") == nullptr) {
      GTEST_SKIP() << "needs the unlocked keyring of scripts/test-session.sh";
    }
    // The vault needs no desktop; without one the host opens no display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    ServerTest::SetUp();
    base = server->baseUrl();
    (void)prefs.setString(prefkeys::kServer, base);
    messenger = std::make_unique<quvo::engine::Messenger>();
    host = std::make_unique<quvo::host::QuvoHost>(messenger->hostEnd(), nullptr, nullptr);
    channel = std::make_unique<EngineHostChannel>(messenger->appEnd());
    vault = std::make_unique<SecureVault>(*channel);
    wake = std::make_unique<WakeOnLan>(quvo::async::systemTimers());
  }
  void TearDown() override {
    if (workspace) {
      workspace->dispose();
      quvo::async::runUntil([] { return false; }, std::chrono::milliseconds(50));
      // The keyring outlives the test, so the token is taken out again. This needs the vault,
      // channel and host alive, hence its place before the resets.
      runUntilComplete(vault->remove(prefkeys::tokenVaultKey(base)));
    }
    // Taken down in reverse order of creation, so that each part goes before the one it was built
    // on.
    workspace.reset();
    wake.reset();
    vault.reset();
    channel.reset();
    host.reset();
    messenger.reset();
    // Empty after a skip, when the base class was never set up.
    if (server) {
      ServerTest::TearDown();
    }
  }

  std::string base;
  quvo::prefs::MemoryPreferences prefs;
  std::unique_ptr<quvo::engine::Messenger> messenger;
  std::unique_ptr<quvo::host::QuvoHost> host;
  std::unique_ptr<EngineHostChannel> channel;
  std::unique_ptr<SecureVault> vault;
  quvo::net::WebSocketClient connector;
  quvo::text::SecureRandom random;
  std::unique_ptr<WakeOnLan> wake;
  std::unique_ptr<Workspace> workspace;
};

TEST_F(KeyringSignInTest, RegisterVerifyAndTheTokenLandsInTheKeyring) {
  workspace = std::make_unique<Workspace>(Workspace::Services{
      .preferences = prefs,
      .vault = *vault,
      .connector = connector,
      .random = random,
      .wakeOnLan = *wake,
      .timers = quvo::async::systemTimers(),
      .hostName = [] { return std::optional<std::string>("keyring-box"); },
      .systemLanguage = [] { return std::string("en"); },
  });
  Workspace &w = *workspace;
  runUntilComplete(w.initialize());
  ASSERT_FALSE(w.api().token());

  // The time in microseconds makes the address differ from run to run, so leftovers of an earlier
  // run cannot be mistaken for this one's account.
  const std::string email = "keyring-" + std::to_string(g_get_monotonic_time()) + "@example.com";
  runUntilComplete(w.signIn(email, "a long enough password", std::string("Kai")));
  ASSERT_TRUE(w.pendingAuth().is_object());
  const auto mail = http->call("GET", "/test/mail?to=" + email);
  ASSERT_EQ(mail.status, 200) << mail.raw;
  runUntilComplete(w.verifyEmail(mail.body["messages"][0]["code"].get<std::string>()));

  ASSERT_TRUE(w.api().token());
  // A keyring that refused the token would still leave the user signed in for this run, so the
  // token alone does not prove that it was stored.
  EXPECT_FALSE(w.keyringUnavailable());
  EXPECT_EQ(prefs.getBool(prefkeys::signedOutKey(base)), false);

  // Read back through a second vault on the same host end: the keyring itself holds it.
  EngineHostChannel second(messenger->appEnd());
  SecureVault reader(second);
  // The reader has a channel and a vault of its own, so the value cannot come from anything the
  // first vault remembers.
  EXPECT_EQ(runUntilComplete(reader.read(prefkeys::tokenVaultKey(base))), *w.api().token());

  // A fresh start restores the session from the keyring alone.
  workspace->dispose();
  workspace = std::make_unique<Workspace>(Workspace::Services{
      .preferences = prefs,
      .vault = *vault,
      .connector = connector,
      .random = random,
      .wakeOnLan = *wake,
      .timers = quvo::async::systemTimers(),
      .hostName = [] { return std::optional<std::string>("keyring-box"); },
      .systemLanguage = [] { return std::string("en"); },
  });
  runUntilComplete(workspace->initialize());
  // The second workspace gets no sign-in call. The preferences carry over the server address and
  // the cleared signed-out mark, and the token itself has to come through the vault.
  ASSERT_TRUE(workspace->api().token());
  EXPECT_EQ(workspace->user()["email"], email);
}

}  // namespace
}  // namespace quvo::app
