#pragma once
// The keyring vault of the host channel: one Secret Service entry per key under the
// schema "com.ostrel.quvo.remote" with the string attribute "account". Every call is
// answered from the keyring's own completion; nothing here keeps a pointer to the host.

#include "platform/engine/method_call.hpp"
#include "platform/engine/method_reply.hpp"

namespace quvo::host {

inline constexpr std::size_t kMaxVaultKeyBytes = 512;
inline constexpr std::size_t kMaxVaultValueBytes = 1024;

// Answers every method whose name begins with "vault.".
void HandleVault(const engine::MethodCall &call, engine::MethodReply reply);

}  // namespace quvo::host
