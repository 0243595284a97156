// Sign-in through an identity provider, as a native client does it: the client starts a
// request and gets this server's continue page for the browser plus a pairing code; the user
// finishes on that page (here: a test hook plays the provider) and the client polls until the
// sign-in reply is ready. Requests live in memory for three minutes.
#include "server/accounts.hpp"
#include "server/api_error.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/two_step.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace quvo::server {
namespace {

using nlohmann::json;

constexpr std::int64_t kLifetimeMs = 180 * 1000;

struct ProviderRequest {
  std::string pollSecret;
  std::string pairingCode;
  std::string provider;
  // The last segment of the continue page's address.
  std::string continueId;
  // The user typed the pairing code on the continue page.
  bool codeConfirmed = false;
  std::int64_t expires = 0;
  // Set once the provider step finished.
  std::optional<std::string> outcome;
  std::string email;
  std::string name;
};

// Requests by poll id, per server instance.
std::map<const ServerContext *, std::map<std::string, ProviderRequest>> &store() {
  static std::map<const ServerContext *, std::map<std::string, ProviderRequest>> requests;
  return requests;
}

const ApiError kUnavailable{404, "This sign-in request is unavailable. Start again.", "oauth_unknown"};

ProviderRequest &findRequest(ServerContext &ctx, HttpExchange &ex, std::string &pollId) {
  pollId = ex.string("pollId", 128);
  const std::string secret = ex.string("pollSecret", 128);
  auto &requests = store()[&ctx];
  auto it = requests.find(pollId);
  if (it == requests.end() || !crypto::constantTimeEqual(it->second.pollSecret, secret)) throw kUnavailable;
  return it->second;
}

json start(ServerContext &ctx, HttpExchange &ex) {
  const std::string provider = ex.string("provider", 40);
  const auto &configured = ctx.options.providers;
  if (std::find(configured.begin(), configured.end(), provider) == configured.end()) {
    throw ApiError(400, "This sign-in provider is not configured yet.", "provider_unconfigured");
  }
  (void)ex.optString("invitation", 64);
  const std::string host = ex.header("Host");
  if (host.empty()) throw ApiError::invalidInput();
  const std::string id = crypto::randomToken();
  ProviderRequest request;
  request.pollSecret = crypto::randomToken();
  request.pairingCode = crypto::randomDigits(8);
  request.provider = provider;
  request.continueId = id;
  request.expires = ctx.clock.nowMs() + kLifetimeMs;
  const std::string pollId = crypto::randomToken();
  json answer = {{"authorizationUrl", "http://" + host + "/api/auth/oauth/continue/" + id},
                 {"pairingCode", request.pairingCode},
                 {"pollId", pollId},
                 {"pollSecret", request.pollSecret},
                 {"expiresIn", kLifetimeMs / 1000}};
  store()[&ctx][pollId] = std::move(request);
  return answer;
}

json poll(ServerContext &ctx, HttpExchange &ex) {
  std::string pollId;
  ProviderRequest &request = findRequest(ctx, ex, pollId);
  if (ctx.clock.nowMs() > request.expires) {
    store()[&ctx].erase(pollId);
    throw ApiError(410, "This sign-in request expired. Try again.", "oauth_expired");
  }
  if (!request.outcome) return {{"pending", true}};
  const ProviderRequest done = request;
  store()[&ctx].erase(pollId);
  if (*done.outcome == "cancelled") {
    throw ApiError(400, "Sign-in was cancelled or could not be completed. Try again.", "oauth_cancelled");
  }
  if (*done.outcome == "no_email") {
    throw ApiError(400,
                   "Your provider did not share an email address. Use email sign-up or choose an account with an "
                   "email address.",
                   "oauth_no_email");
  }
  if (*done.outcome == "linked_elsewhere") {
    throw ApiError(409, "This provider identity is already linked to another account.", "oauth_linked");
  }
  auto row = ctx.db.query("SELECT id, active FROM users WHERE email = ?1", done.email);
  std::string userId;
  if (row.step()) {
    if (row.integer(1) == 0) throw ApiError(403, "This account has been deactivated.", "account_inactive");
    userId = row.text(0);
  } else {
    // First sign-in with this identity creates the account, its address confirmed by the provider.
    userId = accounts::createUser(ctx, done.email, done.name, crypto::randomToken(), true, std::nullopt);
  }
  return two_step::signInOrChallenge(ctx, userId, done.email);
}

json cancel(ServerContext &ctx, HttpExchange &ex) {
  std::string pollId;
  (void)findRequest(ctx, ex, pollId);
  store()[&ctx].erase(pollId);
  return json::object();
}

std::string escapedHtml(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The page the browser opens: the user types the code that Quvo shows, which ties this
// browser to the waiting program; the provider's own step follows (played by a test hook here,
// since this server has no provider connected).
json continuePage(ServerContext &ctx, HttpExchange &ex) {
  auto &requests = store()[&ctx];
  const std::string &id = ex.param("id");
  auto it = std::find_if(requests.begin(), requests.end(),
                         [&](const auto &entry) { return crypto::constantTimeEqual(entry.second.continueId, id); });
  std::string body;
  if (it == requests.end() || ctx.clock.nowMs() > it->second.expires) {
    body = "<p>This sign-in request expired. Start again in Quvo.</p>";
  } else if (auto typed = ex.query("code")) {
    if (crypto::constantTimeEqual(*typed, it->second.pairingCode)) {
      it->second.codeConfirmed = true;
      body = "<p>The code matches. Continue with " + escapedHtml(it->second.provider) +
             " to finish signing in, then go back to Quvo.</p>";
    } else {
      body = "<p>That code does not match the one Quvo shows. Check it and try again.</p>"
             "<form method=\"get\"><label>Code <input name=\"code\" autocomplete=\"off\"></label> "
             "<button type=\"submit\">Continue</button></form>";
    }
  } else {
    body = "<p>Type the code that Quvo shows you. Never type a code someone else gave you.</p>"
           "<form method=\"get\"><label>Code <input name=\"code\" autocomplete=\"off\"></label> "
           "<button type=\"submit\">Continue</button></form>";
  }
  ex.replyHtml(200, "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in to Quvo</title></head>"
                    "<body><h1>Sign in to Quvo</h1>" + body + "</body></html>");
  return json::object();
}

// Test hook: the provider step finished for the request with this pairing code or poll id.
json complete(ServerContext &ctx, HttpExchange &ex) {
  const auto pairingCode = ex.optString("pairingCode", 32);
  const auto pollId = ex.optString("pollId", 128);
  auto &requests = store()[&ctx];
  auto it = std::find_if(requests.begin(), requests.end(), [&](const auto &entry) {
    return (pollId && entry.first == *pollId) || (pairingCode && entry.second.pairingCode == *pairingCode);
  });
  if (it == requests.end()) throw kUnavailable;
  it->second.outcome = ex.optString("outcome", 32).value_or("ok");
  it->second.email = ex.optString("email", 254).value_or("");
  it->second.name = ex.optString("name", 100).value_or("");
  if (*it->second.outcome == "ok" && !accounts::plausibleEmail(it->second.email)) throw ApiError::invalidInput();
  return json::object();
}

}  // namespace

void addOAuthRoutes(Router &router, ServerContext &ctx) {
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("POST", "/api/auth/oauth/start", bindCtx(start));
  router.add("POST", "/api/auth/oauth/poll", bindCtx(poll));
  router.add("POST", "/api/auth/oauth/cancel", bindCtx(cancel));
  router.add("GET", "/api/auth/oauth/continue/:id", bindCtx(continuePage));
  if (ctx.options.testHooks) router.add("POST", "/test/oauth/complete", bindCtx(complete));
}

}  // namespace quvo::server
