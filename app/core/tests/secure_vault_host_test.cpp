// The keyring vault end to end: SecureVault on the application's end of the messenger, the
// real desktop host on the other, and the Secret Service keyring of the test session.

#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/core/engine_host_channel.hpp"
#include "app/core/host_channel_error.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "host/quvo_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"

namespace quvo::app {
namespace {

using quvo::async::Millis;
using quvo::async::runUntilComplete;

class SecureVaultHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No desktop: the vault does not need one, and the host then opens no display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    messenger = std::make_unique<quvo::engine::Messenger>();
    host = std::make_unique<quvo::host::QuvoHost>(messenger->hostEnd(), nullptr, nullptr);
    channel = std::make_unique<EngineHostChannel>(messenger->appEnd());
    vault = std::make_unique<SecureVault>(*channel);
  }
  void TearDown() override {
    vault.reset();
    channel.reset();
    host.reset();
    messenger.reset();
  }

  std::unique_ptr<quvo::engine::Messenger> messenger;
  std::unique_ptr<quvo::host::QuvoHost> host;
  std::unique_ptr<EngineHostChannel> channel;
  std::unique_ptr<SecureVault> vault;
};

TEST_F(SecureVaultHostTest, TokenRoundTripsThroughTheKeyring) {
  if (getenv("QUVO_TEST_ROOT") == nullptr) {
    GTEST_SKIP() << "needs the unlocked keyring of scripts/test-session.sh";
  }
  // Each server address has its own entry.
  const std::string server = "http://127.0.0.1:" + std::to_string(getpid());
  const std::string key = prefkeys::tokenVaultKey(server);
  const std::string other = prefkeys::tokenVaultKey(server + "0");
  const Millis limit(10000);

  EXPECT_EQ(runUntilComplete(vault->read(key), limit), std::nullopt);
  runUntilComplete(vault->write(key, "token-مرحبا"), limit);
  runUntilComplete(vault->write(other, "other-token"), limit);
  EXPECT_EQ(runUntilComplete(vault->read(key), limit), "token-مرحبا");
  runUntilComplete(vault->write(key, "replaced"), limit);
  EXPECT_EQ(runUntilComplete(vault->read(key), limit), "replaced");
  runUntilComplete(vault->remove(key), limit);
  EXPECT_EQ(runUntilComplete(vault->read(key), limit), std::nullopt);
  EXPECT_EQ(runUntilComplete(vault->read(other), limit), "other-token");
  runUntilComplete(vault->remove(other), limit);
  // Removing what is not there is no failure.
  runUntilComplete(vault->remove(key), limit);

  try {
    runUntilComplete(vault->write(key, std::string(1025, 'x')), limit);
    ADD_FAILURE() << "an oversized value was stored";
  } catch (const HostChannelError &e) {
    EXPECT_EQ(e.code(), "INVALID_VALUE");
  }
}

// Runs in a child process whose session bus has no keyring (see the test below).
TEST_F(SecureVaultHostTest, KeyringUnavailableChild) {
  if (getenv("QUVO_VAULT_CHILD") == nullptr) {
    GTEST_SKIP() << "runs only as the child of UnavailableKeyringFailsTheCaller";
  }
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    try {
      if (step == 0) {
        (void)runUntilComplete(vault->read("quvo.token.x"), Millis(10000));
      } else if (step == 1) {
        runUntilComplete(vault->write("quvo.token.x", "v"), Millis(10000));
      } else {
        runUntilComplete(vault->remove("quvo.token.x"), Millis(10000));
      }
      ADD_FAILURE() << "no failure";
    } catch (const HostChannelError &e) {
      EXPECT_EQ(e.code(), "VAULT_ERROR");
      EXPECT_EQ(e.message(), "The keyring (Secret Service) is not available or is locked.");
    }
  }
}

TEST_F(SecureVaultHostTest, UnavailableKeyringFailsTheCaller) {
  // libsecret keeps one bus connection per process, so the missing keyring gets a process of
  // its own: this test binary, filtered to the child case.
  gchar *self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  const char *argv[] = {self, "--gtest_filter=SecureVaultHostTest.KeyringUnavailableChild",
                        nullptr};
  gchar **envp = g_get_environ();
  envp = g_environ_setenv(envp, "QUVO_VAULT_CHILD", "1", TRUE);
  envp = g_environ_setenv(envp, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quvo-bus",
                          TRUE);
  gchar *out = nullptr;
  gint status = 0;
  GError *error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar **>(argv), envp, G_SPAWN_DEFAULT,
                                    nullptr, nullptr, &out, nullptr, &status, &error);
  g_strfreev(envp);
  g_free(self);
  ASSERT_TRUE(spawned) << (error ? error->message : "");
  std::string output = out ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace quvo::app
