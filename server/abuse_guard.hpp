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

}  // namespace quvo::server::abuse
