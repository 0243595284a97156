#pragma once
// AI agents of a workspace: each acts for one member and signs in with its own agent token.
// Only the token's digest is stored; the token itself is shown once, when it is made. An agent
// token with the scope "agent:sessions" joins a shared session as an agent participant.

#include <optional>
#include <string>
#include <vector>

namespace quvo::server {

struct ServerContext;
class HttpExchange;
class Router;

namespace agent_records {

inline constexpr const char *kTokenPrefix = "qva_";
inline constexpr const char *kSessionsScope = "agent:sessions";

struct Agent {
  std::string id;
  std::string workspaceId;
  std::string name;
  std::string onBehalfOfId;  // the member it acts for
  std::string onBehalfOfName;
  std::vector<std::string> scopes;
};

struct Issued {
  std::string id;
  std::string token;  // shown once
};

// A new agent of `workspaceId` acting for `onBehalfOf` (a member of it).
[[nodiscard]] Issued create(ServerContext &ctx, const std::string &workspaceId, const std::string &name,
                            const std::string &onBehalfOf, const std::vector<std::string> &scopes);
// The agent whose token the request carries as its bearer; none when the bearer is not an agent
// token. An agent token that is unknown or revoked, or whose member has left, is refused.
[[nodiscard]] std::optional<Agent> fromRequest(ServerContext &ctx, const HttpExchange &exchange);
[[nodiscard]] bool hasScope(const Agent &agent, const std::string &scope);

// POST /test/agents seeds an agent and gives its token; POST /test/agent-join puts an agent
// on the viewer side of a shared session without a bridge and gives the viewer's ticket.
void addTestHook(Router &router, ServerContext &ctx);

}  // namespace agent_records
}  // namespace quvo::server
