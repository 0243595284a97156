#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Account operations shared by the sign-in, workspace and test-hook routes.
namespace quvo::server {
struct ServerContext;
}

namespace quvo::server::accounts {

struct Invitation {
  std::string id;
  std::string workspaceId;
  std::string email;
  std::string role;
};

// Issues a new bearer token for the user and gives the sign-in reply {"token","user"}.
[[nodiscard]] nlohmann::json signInReply(ServerContext &ctx, const std::string &userId);
[[nodiscard]] std::string issueToken(ServerContext &ctx, const std::string &userId);
// Revokes every token of the user and closes the presence sockets opened with them.
void revokeAllTokens(ServerContext &ctx, const std::string &userId);

// Creates a user; without an invitation also its own workspace, where it is the owner.
// Gives the new user id.
[[nodiscard]] std::string createUser(ServerContext &ctx, const std::string &email, const std::string &name,
                                     const std::string &password, bool verified,
                                     const std::optional<Invitation> &invitation);

// A live invitation with this code, whatever e-mail it is for; nothing when unknown or expired.
[[nodiscard]] std::optional<Invitation> findInvitation(ServerContext &ctx, const std::string &code);
// Makes the user a member with the invited role and uses the invitation up.
void acceptInvitation(ServerContext &ctx, const Invitation &invitation, const std::string &userId);

[[nodiscard]] bool plausibleEmail(const std::string &email);
[[nodiscard]] std::string emailDomain(const std::string &email);

}  // namespace quvo::server::accounts
