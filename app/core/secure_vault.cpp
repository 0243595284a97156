/*
 * Reads, writes and deletes keyring entries by sending "vault.read", "vault.write" and
 * "vault.delete" to the desktop host. Each method packs its arguments into a map, waits for the
 * reply and passes it through valueOrThrow(), so failures reach the caller as exceptions. The
 * object keeps no entry itself.
 */
#include "app/core/secure_vault.hpp"

#include "app/core/host_channel.hpp"
#include "app/core/host_channel_error.hpp"
#include "app/core/native_host.hpp"

namespace quvo::app {

using quvo::async::Task;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;

namespace {

// Built outside the coroutines: GCC 12 cannot keep a braced list of string literals in a
// coroutine frame.
Value keyArguments(std::string key) { return ValueMap{{"key", std::move(key)}}; }
Value writeArguments(std::string key, std::string value) {
  return ValueMap{{"key", std::move(key)}, {"value", std::move(value)}};
}

}  // namespace

// Resolved on each call, so a default-built vault follows a channel installed later.
HostChannel &SecureVault::channel() const {
  return channel_ ? *channel_ : NativeHost::channel();
}

Task<std::optional<std::string>> SecureVault::read(std::string key) const {
  MethodResult result = co_await channel().invoke("vault.read", keyArguments(std::move(key)));
  const Value &answer = valueOrThrow(result, "vault.read");
  // Null means no entry, while an empty text is returned as a stored value.
  if (answer.isNull()) {
    co_return std::nullopt;
  }
  // Checked before asString(), so a wrong type becomes a HostChannelError like other failures.
  if (!answer.isString()) {
    throw HostChannelError("INVALID_REPLY", "The keyring entry is not text.");
  }
  co_return answer.asString();
}

Task<void> SecureVault::write(std::string key, std::string value) const {
  MethodResult result =
      co_await channel().invoke("vault.write", writeArguments(std::move(key), std::move(value)));
  (void)valueOrThrow(result, "vault.write");
}

Task<void> SecureVault::remove(std::string key) const {
  MethodResult result = co_await channel().invoke("vault.delete", keyArguments(std::move(key)));
  (void)valueOrThrow(result, "vault.delete");
}

}  // namespace quvo::app
