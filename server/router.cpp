/*
 * Matches a request against a table of methods and path patterns and turns the handler's result or
 * exception into the HTTP answer. Patterns and request paths are split by the same function, and
 * request segments are decoded only after the split, so matching compares segment with segment.
 * The first route added that fits both path and method wins, so the order of the add() calls
 * matters where patterns overlap.
 */
#include "server/router.hpp"

#include "server/api_error.hpp"
#include "server/http_exchange.hpp"

#include <glib.h>

#include <optional>

namespace quvo::server {
namespace {

// "/a/b" gives {"a", "b"}, "/a/" gives {"a", ""} and "/" gives {""}, so a trailing slash makes a
// different path. A path without a leading slash gives no segments.
std::vector<std::string> splitPath(const std::string &path) {
  std::vector<std::string> out;
  size_t start = 1;
  if (path.empty() || path[0] != '/') return out;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::optional<std::string> decode(const std::string &segment) {
  // Refuses encoded slashes and NULs: a decoded id never spans two segments.
  char *raw = g_uri_unescape_string(segment.c_str(), "/");
  if (!raw) return std::nullopt;
  std::string out(raw);
  g_free(raw);
  if (!g_utf8_validate(out.c_str(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
  return out;
}

}  // namespace

void Router::add(std::string method, const std::string &pattern, Handler handler) {
  _routes.push_back({std::move(method), splitPath(pattern), std::move(handler)});
}

void Router::dispatch(HttpExchange &exchange) const {
  const auto raw = splitPath(exchange.path());
  std::vector<std::string> segments;
  for (const auto &s : raw) {
    auto decoded = decode(s);
    if (!decoded) {
      exchange.replyError(ApiError(404, "Not found.", "not_found"));
      return;
    }
    segments.push_back(std::move(*decoded));
  }
  // Every test control lives under /test/ and answers only callers on this machine, whatever
  // file registered it; to anyone else it does not exist.
  if (!segments.empty() && segments[0] == "test" && !exchange.fromLoopback()) {
    exchange.replyError(ApiError(404, "Not found.", "not_found"));
    return;
  }

  bool pathMatched = false;
  for (const auto &route : _routes) {
    if (route.segments.size() != segments.size()) continue;
    bool match = true;
    for (size_t i = 0; i < segments.size() && match; ++i) {
      const auto &want = route.segments[i];
      // A capture needs at least one character: "/api/devices//wake" does not match
      // "/api/devices/:id/wake".
      match = (!want.empty() && want[0] == ':') ? !segments[i].empty() : want == segments[i];
    }
    if (!match) continue;
    pathMatched = true;
    // Goes on after a wrong method, since a later route may share the path; if none fits,
    // pathMatched makes the answer 405 instead of 404.
    if (route.method != exchange.method()) continue;

    for (size_t i = 0; i < segments.size(); ++i) {
      if (!route.segments[i].empty() && route.segments[i][0] == ':') {
        exchange.setParam(route.segments[i].substr(1), segments[i]);
      }
    }
    try {
      // Parsed inside the try, so that an error in the body is answered like one from the handler.
      exchange.parseBody();
      nlohmann::json answer = route.handler(exchange);
      if (!exchange.deferred() && !exchange.answered()) {
        exchange.reply(200, answer.is_object() ? answer : nlohmann::json::object());
      }
    } catch (const ApiError &error) {
      exchange.replyError(error);
    } catch (const nlohmann::json::exception &) {
      // Has to be caught ahead of std::exception, its base class, or a JSON error would be
      // answered as a 500.
      exchange.replyError(ApiError::invalidInput());
    } catch (const std::exception &error) {
      g_warning("%s %s failed: %s", exchange.method().c_str(), exchange.path().c_str(), error.what());
      exchange.replyError(ApiError(500, "Unable to complete the request.", "internal"));
    }
    return;
  }
  if (pathMatched) {
    exchange.replyError(ApiError(405, "This method is not allowed here.", "method_not_allowed"));
  } else {
    exchange.replyError(ApiError(404, "Not found.", "not_found"));
  }
}

}  // namespace quvo::server
