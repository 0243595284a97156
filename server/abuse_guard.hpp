#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Blocks and risk signals a workspace keeps against helpers and guests.
namespace quvo::server {
struct ServerContext;
}

namespace quvo::server::abuse {

// True when the workspace blocked this account or this network address.
[[nodiscard]] bool isBlocked(ServerContext &ctx, const std::string &workspaceId,
                             const std::optional<std::string> &userId, const std::string &address);
// {"level","reasons"} about an account: "new_account" under a day old, "reported" within 7 days.
[[nodiscard]] nlohmann::json riskSignal(ServerContext &ctx, const std::optional<std::string> &userId);

// Wrong passcodes for one live session. Each caller address has a few tries; the session as a
// whole a larger number, so one guesser cannot lock the real helper out, while guessers from
// many addresses together still try only a sliver of the million passcodes.
// Seconds until `address` may try this session's passcode again, or none.
[[nodiscard]] std::optional<int> passcodeLockedFor(ServerContext &ctx, const std::string &sessionId,
                                                   const std::string &address);
void passcodeFailed(ServerContext &ctx, const std::string &sessionId, const std::string &address);

}  // namespace quvo::server::abuse
