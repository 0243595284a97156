#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quvo::server {

struct ServerContext;
class HttpExchange;

// The signed-in user behind a request, in the workspace it acts in (the X-Quvo-Workspace
// header, else the home workspace), with the role held there. Building one checks the
// bearer token, the account and the membership, so a handler holding a Caller has passed them.
struct Caller {
  std::string userId;
  std::string name;
  std::string email;
  bool verified = false;
  int onboardingComplete = 0;
  std::string homeWorkspace;
  std::string tokenHash;
  std::string workspaceId;
  std::string workspaceName;
  std::string role;
  // Signed in with a personal access token (read-only, scoped); `tokenHash` is then empty.
  bool personalToken = false;

  // Throws ApiError unless a valid token and an active membership are present.
  [[nodiscard]] static Caller require(ServerContext &ctx, const HttpExchange &exchange);
  // No Authorization header gives nothing; a bad one still throws.
  [[nodiscard]] static std::optional<Caller> optional(ServerContext &ctx, const HttpExchange &exchange);
  // Resolves a bearer token and a workspace (empty = home) the same way for sockets.
  [[nodiscard]] static Caller fromToken(ServerContext &ctx, const std::string &token, const std::string &workspace);
  // The active account and its active membership of `workspace` (empty = home); throws otherwise.
  [[nodiscard]] static Caller ofUser(ServerContext &ctx, const std::string &userId, const std::string &workspace);

  [[nodiscard]] bool manages() const { return role == "owner" || role == "admin"; }
  void requireManager() const;
  // The "user" object of the profile and sign-in replies.
  [[nodiscard]] nlohmann::json userJson() const;
};

}  // namespace quvo::server
