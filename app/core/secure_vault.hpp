#pragma once
// The application's access to the system keyring, through the desktop host: one entry per
// key ("quvo.token." + server holds the sign-in token). The host keeps each entry as a Secret
// Service item; it accepts keys of 1 to 512 bytes and values of at most 1024 bytes.
//
// Every failure passes to the caller: an error reply ("INVALID_KEY", "INVALID_VALUE",
// "VAULT_ERROR" when the keyring is locked or absent) as `HostChannelError`, not-implemented
// as `HostNotImplementedError`. Callers decide what a failure means (a failed read at start
// leaves the user signed out). Values are never logged.

#include <optional>
#include <string>

#include "platform/async/task.hpp"

namespace quvo::app {

class HostChannel;

class SecureVault {
 public:
  // Uses the channel installed in `NativeHost` at the time of each call.
  SecureVault() = default;
  explicit SecureVault(HostChannel &channel) : channel_(&channel) {}

  // The stored text, or nothing when there is no entry.
  [[nodiscard]] quvo::async::Task<std::optional<std::string>> read(std::string key) const;
  [[nodiscard]] quvo::async::Task<void> write(std::string key, std::string value) const;
  [[nodiscard]] quvo::async::Task<void> remove(std::string key) const;

 private:
  HostChannel &channel() const;
  HostChannel *channel_ = nullptr;
};

}  // namespace quvo::app
