/*
 * Makes agent tokens, recognises them on requests and adds two test routes. create stores the
 * digest of a new token together with its scopes as JSON text; fromRequest hashes the bearer it
 * gets, finds that row and gives back an Agent, whose scopes hasScope then checks. An agent's
 * access hangs on the member it acts for, which is checked both at creation and at each request.
 */
#include "server/agent_records.hpp"

#include "server/api_error.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/router.hpp"
#include "server/server_context.hpp"
#include "server/signalling_hub.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quvo::server::agent_records {
namespace {

using nlohmann::json;

// The visible start of a token kept beside its digest: four characters of "qva_" and the first
// four of the random part.
constexpr std::size_t kPrefixLength = 8;
constexpr std::size_t kMaxTokenLength = 256;
constexpr std::int64_t kViewerTicketMs = 60 * 1000;

// The scheme is matched with its exact case and needs something after the space: "Bearer x" gives
// "x", while "bearer x" and a bare "Bearer " give none.
std::optional<std::string> bearerOf(const HttpExchange &exchange) {
  const std::string header = exchange.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (header.size() <= kBearer.size() || header.compare(0, kBearer.size(), kBearer) != 0) {
    return std::nullopt;
  }
  return header.substr(kBearer.size());
}

}  // namespace

Issued create(ServerContext &ctx, const std::string &workspaceId, const std::string &name,
              const std::string &onBehalfOf, const std::vector<std::string> &scopes) {
  auto member = ctx.db.query("SELECT 1 FROM memberships WHERE workspace_id = ?1 AND user_id = ?2 AND active = 1",
                             workspaceId, onBehalfOf);
  if (!member.step()) throw ApiError(404, "Member not found.", "not_found");
  Issued out{crypto::newId(), std::string(kTokenPrefix) + crypto::randomToken()};
  ctx.db.run(
      "INSERT INTO agents (id, workspace_id, name, on_behalf_of, token_hash, prefix, scopes, created) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      out.id, workspaceId, name, onBehalfOf, crypto::sha256Hex(out.token), out.token.substr(0, kPrefixLength),
      json(scopes).dump(), ctx.clock.nowMs());
  return out;
}

// None means the bearer is of another kind, so the caller can try other sign-ins. Once the prefix
// matches, each failure throws instead, and an agent token never falls through to them.
std::optional<Agent> fromRequest(ServerContext &ctx, const HttpExchange &exchange) {
  const auto token = bearerOf(exchange);
  if (!token || token->rfind(kTokenPrefix, 0) != 0) return std::nullopt;
  // Overlong tokens are refused before any hashing or database work.
  if (token->size() > kMaxTokenLength) throw ApiError::signInRequired();
  // The joins tie the agent to an active user with an active membership in the same workspace.
  // Deactivating either one stops the agent at its next request, without a change to its own row.
  auto row = ctx.db.query(
      "SELECT a.id, a.workspace_id, a.name, a.on_behalf_of, u.name, a.scopes FROM agents a "
      "JOIN users u ON u.id = a.on_behalf_of "
      "JOIN memberships m ON m.user_id = a.on_behalf_of AND m.workspace_id = a.workspace_id "
      "WHERE a.token_hash = ?1 AND a.revoked = 0 AND m.active = 1 AND u.active = 1",
      crypto::sha256Hex(*token));
  if (!row.step()) throw ApiError::signInRequired();
  Agent agent{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), {}};
  // Parsing does not throw here: unreadable scopes leave the agent with none, so it loses rights
  // rather than gaining them.
  const json scopes = json::parse(row.text(5), nullptr, false);
  if (scopes.is_array()) {
    for (const json &scope : scopes) {
      if (scope.is_string()) agent.scopes.push_back(scope.get<std::string>());
    }
  }
  return agent;
}

bool hasScope(const Agent &agent, const std::string &scope) {
  return std::find(agent.scopes.begin(), agent.scopes.end(), scope) != agent.scopes.end();
}

void addTestHook(Router &router, ServerContext &ctx) {
  router.add("POST", "/test/agent-join", [&ctx](HttpExchange &ex) -> json {
    std::optional<SignallingHub::SessionView> view;
    if (const auto id = ex.optString("sessionId", 64)) {
      view = ctx.signalling.find(*id);
    } else {
      view = ctx.signalling.findByCode("code", ex.string("code", 32));
    }
    if (!view) throw ApiError::sessionNotFound();
    if (!view->hostOnline || !view->hostAgent) {
      throw ApiError(409, "The host is not connected. Ask them to keep Quvo open.", "host_offline");
    }
    if (view->viewerBusy) {
      throw ApiError(409, "A connection is still being set up on this device. Try again shortly.", "session_busy");
    }
    SignallingHub::AgentSide agent;
    agent.name = ex.string("agent", 100);
    agent.onBehalfOfName = ex.string("onBehalfOf", 100);
    agent.agentId = ex.string("agentId", 64);
    agent.onBehalfOfId = ex.string("onBehalfOfId", 64);
    // Only the exact text "full" asks for full mode; a missing or different value becomes
    // "supervised".
    agent.requestedMode = ex.optString("requestedMode", 20) == std::optional<std::string>("full") ? "full"
                                                                                                : "supervised";
    SignallingHub::Participant who;
    who.name = agent.name;
    who.address = ex.remoteAddress();
    // Participant and agent details are set before the ticket is issued, so they are in place when
    // the viewer uses it.
    ctx.signalling.setParticipant(view->id, SignallingHub::Side::Viewer, who);
    ctx.signalling.setAgent(view->id, agent);
    const std::string ticket = ctx.signalling.issueTicket(view->id, SignallingHub::Side::Viewer, kViewerTicketMs);
    return {{"sessionId", view->id}, {"ticket", ticket}};
  });

  router.add("POST", "/test/agents", [&ctx](HttpExchange &ex) -> json {
    const std::string workspaceId = ex.string("workspaceId", 64);
    const std::string name = ex.string("name", 60);
    const std::string onBehalfOf = ex.string("onBehalfOf", 64);
    std::vector<std::string> scopes{kSessionsScope};
    if (ex.has("scopes")) {
      const json &given = ex.body()["scopes"];
      if (!given.is_array()) throw ApiError::invalidInput();
      // A given list replaces the default scope instead of adding to it, so an empty list makes an
      // agent without scopes.
      scopes.clear();
      for (const json &scope : given) {
        if (!scope.is_string() || scope.get<std::string>().size() > 40) throw ApiError::invalidInput();
        scopes.push_back(scope.get<std::string>());
      }
    }
    const Issued issued = create(ctx, workspaceId, name, onBehalfOf, scopes);
    return {{"agentId", issued.id}, {"token", issued.token}};
  });
}

}  // namespace quvo::server::agent_records
