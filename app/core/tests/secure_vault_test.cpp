/*
 * Checks SecureVault against a scripted host channel, without a keyring. Each test scripts the
 * host's reply to a vault method, runs the vault's task to its end, then looks at the recorded
 * arguments or at the result or exception that came back. The last test covers a vault built
 * without a channel, which uses the one installed in NativeHost.
 */
#include <gtest/gtest.h>

#include "app/core/host_channel_error.hpp"
#include "app/core/native_host.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using quvo::async::runUntilComplete;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using testing::FakeHostChannel;

TEST(SecureVault, CallsTheVaultMethods) {
  FakeHostChannel host;
  SecureVault vault(host);
  const std::string key = prefkeys::tokenVaultKey("https://quvo.example.com");
  host.answer("vault.read", "tok-1").answer("vault.write").answer("vault.delete");

  EXPECT_EQ(runUntilComplete(vault.read(key)), "tok-1");
  EXPECT_EQ(host.last("vault.read")->arguments, Value(ValueMap{{"key", "quvo.token.https://quvo.example.com"}}));
  runUntilComplete(vault.write(key, "tok-2"));
  EXPECT_EQ(host.last("vault.write")->arguments,
            Value(ValueMap{{"key", key}, {"value", "tok-2"}}));
  runUntilComplete(vault.remove(key));
  EXPECT_EQ(host.last("vault.delete")->arguments, Value(ValueMap{{"key", key}}));

  // The earlier script is dropped before the new one is set. A null reply means that there is no
  // entry and reads as nullopt, not as an error.
  host.forget("vault.read");
  host.answer("vault.read", Value());
  EXPECT_EQ(runUntilComplete(vault.read(key)), std::nullopt);
}

TEST(SecureVault, FailuresPassToTheCaller) {
  FakeHostChannel host;
  SecureVault vault(host);
  host.fail("vault.read", "VAULT_ERROR", "The keyring (Secret Service) is not available or is locked.");
  try {
    (void)runUntilComplete(vault.read("k"));
    FAIL() << "no failure";
  } catch (const HostChannelError &e) {
    EXPECT_EQ(e.code(), "VAULT_ERROR");
    EXPECT_EQ(e.message(), "The keyring (Secret Service) is not available or is locked.");
  }
  host.fail("vault.write", "INVALID_VALUE", "Invalid secure value");
  EXPECT_THROW(runUntilComplete(vault.write("k", std::string(2000, 'x'))), HostChannelError);
  host.notImplemented("vault.delete");
  EXPECT_THROW(runUntilComplete(vault.remove("k")), HostNotImplementedError);
  host.forget("vault.read");
  // A reply of the wrong type, here a number, is a failure and is not taken for a missing entry.
  host.answer("vault.read", 5);
  EXPECT_THROW(runUntilComplete(vault.read("k")), HostChannelError);
}

TEST(SecureVault, DefaultsToTheInstalledHostChannel) {
  FakeHostChannel host;
  SecureVault vault;
  EXPECT_THROW(runUntilComplete(vault.read("k")), std::logic_error);
  // The same vault object works from here on, so the channel is looked up at each call and not
  // fixed at construction.
  NativeHost::setChannel(&host);
  host.answer("vault.read", "v");
  EXPECT_EQ(runUntilComplete(vault.read("k")), "v");
  // The installed pointer refers to a local, so it is cleared before host goes out of scope.
  NativeHost::setChannel(nullptr);
}

}  // namespace
}  // namespace quvo::app
