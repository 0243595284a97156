/*
 * Sends JSON requests and file downloads to the Quvo server and turns unanswered calls, error
 * statuses and malformed replies into `ApiException`. A public call packs its arguments into a
 * closure for `recovering`, which runs `send` or `fetchFile`. If the server demands a fresh proof
 * of identity, it waits for one confirmation shared by all waiting calls and then runs the closure
 * a second time. Settings live in one `State` that running calls hold too, so they can outlast the
 * `Api` object. Address and token are read anew on each attempt, while the workspace is fixed when
 * the call is made.
 */
#include "app/core/api.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/api_exception.hpp"
#include "platform/net/http_client.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Millis;
using quvo::async::Task;

namespace {

constexpr std::string_view kUseHttps = "Use HTTPS to connect securely to your Quvo server.";
constexpr std::string_view kCannotReach =
    "Cannot reach your Quvo server. Check the address and connection, then try again.";
constexpr std::string_view kUnexpectedResponse = "The server returned an unexpected response.";
constexpr std::string_view kUnableToComplete = "Unable to complete the request.";
// The `code` in an error reply that starts a confirmation. The match is exact, and the readable
// message plays no part in it.
constexpr std::string_view kStepUpRequired = "step_up_required";

// A `GUri` is reference counted, so it is released with `g_uri_unref` and not with `g_free`.
struct UriDeleter {
  void operator()(GUri *uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Gives null for text that is not a URI; the reason is dropped. The encoded flag keeps percent
// escapes as written, so a URI built from the parts does not change its meaning.
UriPtr parseUri(const std::string &text) {
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

// Accepts null because a URI may lack a host. The cast to `unsigned char` matters: `tolower` is
// undefined for negative values, which a plain `char` above 127 can be.
std::string lower(const char *text) {
  std::string out = text ? text : "";
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// https anywhere; plain http only to this computer, so the bearer token is never sent over
// the network unencrypted.
bool secureAddress(const std::string &url) {
  UriPtr uri = parseUri(url);
  if (!uri) {
    return false;
  }
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  if (scheme == "https") {
    return true;
  }
  std::string host = lower(g_uri_get_host(uri.get()));
  return scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1");
}

// The address a request goes to; refused before anything is sent when it is not secure.
std::string checkedAddress(const std::string &base, const std::string &path) {
  // The check runs on the joined text, which is exactly what is sent, not on the base alone.
  std::string url = base + path;
  if (!secureAddress(url)) {
    throw ApiException(std::string(kUseHttps), 400);
  }
  return url;
}

// A value as text: a string as itself, anything else in its JSON form (a number gives its
// decimal digits).
std::string valueText(const json &value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A missing key and a JSON null both count as absent; an empty string is still a value.
std::optional<std::string> optionalText(const json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  return valueText(*it);
}

// The path without its query, for log lines: a query may carry codes.
std::string_view pathForLog(std::string_view path) { return path.substr(0, path.find('?')); }

json parseJson(const std::vector<std::uint8_t> &body) {
  // A broken or empty body gives a discarded value instead of an exception. `is_object()` is false
  // for it, so callers can use one test for both bad JSON and the wrong type.
  return json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
}

// The quoted file name of a "content-disposition" header: the first `filename="…"` whose
// name holds no quote, "/" or backslash.
std::optional<std::string> dispositionName(std::string_view header) {
  constexpr std::string_view kMarker = "filename=\"";
  // A rejected name does not end the search. For `filename="a/b.pdf"; filename="c.pdf"` the first
  // try stops at the slash and the second gives c.pdf. An empty name is rejected too, because
  // `end` must lie beyond `start`.
  for (std::size_t at = header.find(kMarker); at != std::string_view::npos;
       at = header.find(kMarker, at + 1)) {
    std::size_t start = at + kMarker.size();
    std::size_t end = header.find_first_of("\"/\\", start);
    if (end != std::string_view::npos && end > start && header[end] == '"') {
      return std::string(header.substr(start, end - start));
    }
  }
  return std::nullopt;
}

// One confirmation of the user's identity, shared by every request that waits for it.
struct Confirmation {
  std::vector<Completer<bool>> waiters;
};

}  // namespace

// Owned jointly by the `Api` object and its running coroutines, so none of them needs to hold a
// pointer to the `Api`.
struct Api::State {
  std::string base;
  std::optional<std::string> token;
  std::optional<std::string> workspaceId;
  StepUpHandler onStepUp;
  // Limits in milliseconds: 15 seconds for a JSON request, two minutes for a download.
  Millis requestLimit{15000};
  Millis downloadLimit{120000};
  std::unique_ptr<quvo::net::HttpClient> client;
  // Set only while a confirmation is open.
  std::shared_ptr<Confirmation> stepUp;
};

namespace {

using State = Api::State;

// Without a token the workspace header is left out as well. The workspace is a parameter and not
// read from the state, so switching workspaces during a confirmation cannot redirect the retry.
void authorize(const State &state, quvo::net::HttpRequest &request,
               const std::optional<std::string> &workspace) {
  if (!state.token) {
    return;
  }
  request.headers.push_back({"Authorization", "Bearer " + *state.token});
  if (workspace) {
    request.headers.push_back({"X-Quvo-Workspace", *workspace});
  }
}

// The parameters are taken by value because the coroutine still uses them after it has been
// suspended, when a caller's references might be gone.
Task<json> send(std::shared_ptr<State> state, std::string method, std::string path,
                std::optional<json> body, std::optional<std::string> workspace) {
  quvo::net::HttpRequest request;
  request.url = checkedAddress(state->base, path);
  request.method = method;
  authorize(*state, request, workspace);
  if (body) {
    // Invalid UTF-8 in a string is replaced while the body is written out; the default handling
    // would throw instead of sending the request.
    request.setBody(body->dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
  }
  request.timeLimit = state->requestLimit;
  quvo::net::HttpResponse response = co_await state->client->request(std::move(request));
  if (!response.answered()) {
    g_debug("%s %.*s: %s", method.c_str(), static_cast<int>(pathForLog(path).size()),
            pathForLog(path).data(), quvo::net::toString(response.outcome));
    // Status 0 means that no HTTP answer arrived, which lets callers tell it from a refusal by the
    // server.
    throw ApiException(std::string(kCannotReach), 0);
  }
  g_debug("%s %.*s: %d", method.c_str(), static_cast<int>(pathForLog(path).size()),
          pathForLog(path).data(), response.status);
  json decoded = parseJson(response.body);
  // Every JSON reply must be an object. A 200 with a list becomes a 502, while a 503 with an HTML
  // page keeps its 503.
  if (!decoded.is_object()) {
    throw ApiException(std::string(kUnexpectedResponse),
                       response.status >= 400 ? response.status : 502);
  }
  if (response.status >= 400) {
    throw ApiException(optionalText(decoded, "error").value_or(std::string(kUnableToComplete)),
                       response.status, optionalText(decoded, "code"));
  }
  co_return decoded;
}

Task<ApiFile> fetchFile(std::shared_ptr<State> state, std::string path, std::string name,
                        std::optional<std::string> workspace) {
  quvo::net::HttpRequest request;
  request.url = checkedAddress(state->base, path);
  request.method = "GET";
  authorize(*state, request, workspace);
  request.timeLimit = state->downloadLimit;
  quvo::net::HttpResponse response = co_await state->client->download(std::move(request));
  if (!response.answered()) {
    g_debug("download %.*s: %s", static_cast<int>(pathForLog(path).size()),
            pathForLog(path).data(), quvo::net::toString(response.outcome));
    throw ApiException(std::string(kCannotReach), 0);
  }
  if (response.status < 400) {
    // A usable name from the server wins over the one the caller suggested.
    auto named = dispositionName(response.header("content-disposition").value_or(""));
    co_return ApiFile{named.value_or(std::move(name)), std::move(response.body)};
  }
  json decoded = parseJson(response.body);
  // An error body that is not JSON at all is reported as an unreachable server with status 0. JSON
  // of another type than an object keeps the real status with the general message.
  if (decoded.is_discarded()) {
    throw ApiException(std::string(kCannotReach), 0);
  }
  std::string message(kUnableToComplete);
  std::optional<std::string> code;
  if (decoded.is_object()) {
    message = optionalText(decoded, "error").value_or(message);
    code = optionalText(decoded, "code");
  }
  // The code has to travel along, since `recovering` looks at it to decide on a confirmation.
  throw ApiException(message, response.status, code);
}

// Runs the handler once and gives its outcome to every waiter. The handler is a copy of its own,
// so replacing it through `setOnStepUp` while a confirmation is open does not disturb this run.
Task<void> runConfirmation(std::shared_ptr<State> state, std::shared_ptr<Confirmation> open,
                           Api::StepUpHandler handler) {
  bool confirmed = false;
  std::exception_ptr failure;
  try {
    confirmed = co_await handler();
  } catch (...) {
    // The run is detached, so nobody would see an exception leaving it and the waiters would hang.
    // It is kept and handed to each of them instead.
    failure = std::current_exception();
  }
  // Closed before anyone hears the outcome, so a refusal that comes after it opens a new one.
  if (state->stepUp == open) {
    state->stepUp.reset();
  }
  auto waiters = std::move(open->waiters);
  for (auto &waiter : waiters) {
    if (failure) {
      waiter.fail(failure);
    } else {
      waiter.complete(confirmed);
    }
  }
}

// Joins the open confirmation, or opens one. The waiter is registered before the handler
// starts, so refusals that arrive together share one confirmation even when the handler
// answers at once.
Task<bool> confirmIdentity(std::shared_ptr<State> state) {
  Completer<bool> waiter;
  if (state->stepUp) {
    // The copy in the list and the local completer stand for the same result: completing the copy
    // resumes the wait below.
    state->stepUp->waiters.push_back(waiter);
  } else {
    auto open = std::make_shared<Confirmation>();
    open->waiters.push_back(waiter);
    // Must be set before the run starts. A handler that finishes at once would otherwise find
    // nothing to clear, and the finished confirmation would then be stored as open, leaving later
    // refusals waiting for an answer that never comes.
    state->stepUp = open;
    runConfirmation(state, open, state->onStepUp).detach();
  }
  co_return co_await waiter;
}

bool refusedForStepUp(const ApiException &e) {
  return e.code() && *e.code() == kStepUpRequired;
}

// Runs the operation; when the server wants the user's identity confirmed first, waits for
// the shared confirmation and runs it once more. The retry's outcome is final.
template <typename T>
Task<T> recovering(std::shared_ptr<State> state, std::function<Task<T>()> operation) {
  // The refusal is stored because `co_await` is not allowed inside a catch block; the waiting has
  // to happen after it.
  std::exception_ptr first;
  try {
    co_return co_await operation();
  } catch (const ApiException &e) {
    // With no handler set there is nobody to ask, so the refusal goes straight to the caller.
    if (!refusedForStepUp(e) || !state->onStepUp) {
      throw;
    }
    first = std::current_exception();
  }
  // A declined confirmation gives the caller the original refusal. If the handler itself failed,
  // its exception comes out of this line instead.
  bool confirmed = co_await confirmIdentity(state);
  if (!confirmed) {
    std::rethrow_exception(first);
  }
  // Builds the request afresh, so a token replaced during the confirmation is used here. A second
  // demand for confirmation is not caught and reaches the caller.
  co_return co_await operation();
}

}  // namespace

std::string defaultServerAddress() {
  const char *configured = std::getenv("QUVO_DEFAULT_SERVER");
  std::string base = configured != nullptr ? configured : "";
  // Request paths start with a slash, so all trailing ones are removed from the base. A variable
  // that is unset, empty or made only of slashes gives the built-in address.
  while (base.ends_with('/')) {
    base.pop_back();
  }
  return base.empty() ? std::string(kDefaultServer) : base;
}

// Makes an id fit into one path step by escaping it byte by byte. A slash is 0x2F, so its high
// half gives "2" and its low half "F": "a/b" becomes "a%2Fb". Text beyond ASCII gets one escape
// per UTF-8 byte.
std::string pathSegment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // "." and ".." are path steps of their own even when nothing in them is escaped.
  if (out == "." || out == "..") {
    std::string escaped;
    for (std::size_t i = 0; i < out.size(); ++i) {
      escaped += "%2E";
    }
    return escaped;
  }
  return out;
}

Api::Api(std::string base, quvo::async::Timers &timers) : state_(std::make_shared<State>()) {
  state_->base = std::move(base);
  state_->client = std::make_unique<quvo::net::HttpClient>(timers);
}

// Gives up only this object's share of the state; a request still running keeps its own.
Api::~Api() = default;

const std::string &Api::base() const { return state_->base; }
// Nothing is checked here. An address that is not secure is refused when the next request is made.
void Api::setBase(std::string base) { state_->base = std::move(base); }
const std::optional<std::string> &Api::token() const { return state_->token; }
void Api::setToken(std::optional<std::string> token) { state_->token = std::move(token); }
const std::optional<std::string> &Api::workspaceId() const { return state_->workspaceId; }
void Api::setWorkspaceId(std::optional<std::string> workspaceId) {
  state_->workspaceId = std::move(workspaceId);
}
void Api::setOnStepUp(StepUpHandler handler) { state_->onStepUp = std::move(handler); }
void Api::setRequestTimeLimit(Millis limit) { state_->requestLimit = limit; }
void Api::setDownloadTimeLimit(Millis limit) { state_->downloadLimit = limit; }

// Copies the selected workspace now, so a later change affects only later calls.
Task<json> Api::request(std::string method, std::string path, std::optional<json> body) {
  return requestInWorkspace(state_->workspaceId, std::move(method), std::move(path),
                            std::move(body));
}

Task<json> Api::requestInWorkspace(std::optional<std::string> workspace, std::string method,
                                   std::string path, std::optional<json> body) {
  auto state = state_;
  // Captures the state and not `this`, as the `Api` may be gone by the time of the retry. The
  // closure passes copies to `send` and keeps its own values, because it may have to run twice.
  return recovering<json>(state, [state, workspace = std::move(workspace),
                                  method = std::move(method), path = std::move(path),
                                  body = std::move(body)] {
    return send(state, method, path, body, workspace);
  });
}

// Asks for the profile as seen in the given workspace without changing the selected one.
Task<json> Api::workspaceProfile(std::optional<std::string> workspace) {
  auto state = state_;
  return recovering<json>(state, [state, workspace = std::move(workspace)] {
    return send(state, "GET", "/api/me", std::nullopt, workspace);
  });
}

Task<ApiFile> Api::download(std::string path, std::string name) {
  auto state = state_;
  return recovering<ApiFile>(state, [state, workspace = state_->workspaceId,
                                     path = std::move(path), name = std::move(name)] {
    return fetchFile(state, path, name, workspace);
  });
}

// A missing or null list counts as empty, but a value of another type is an error. Entries that
// are not objects are skipped: a list of one object, a 3 and a null gives one row.
std::vector<json> Api::rows(const json &response, std::string_view key) {
  std::vector<json> out;
  if (!response.is_object()) {
    return out;
  }
  auto it = response.find(key);
  if (it == response.end() || it->is_null()) {
    return out;
  }
  if (!it->is_array()) {
    throw ApiException(std::string(kUnexpectedResponse), 502);
  }
  for (const auto &row : *it) {
    if (row.is_object()) {
      out.push_back(row);
    }
  }
  return out;
}

std::string Api::socketUri() const {
  UriPtr uri = parseUri(state_->base);
  if (!uri) {
    return {};
  }
  const char *scheme = lower(g_uri_get_scheme(uri.get())) == "https" ? "wss" : "ws";
  // Keeps host, port, query and fragment, but replaces the whole path of the base with "/ws". A
  // missing port is passed on as -1, which GLib leaves out of the text.
  UriPtr socket(g_uri_build(G_URI_FLAGS_ENCODED, scheme, g_uri_get_userinfo(uri.get()),
                            g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), "/ws",
                            g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
  // GLib allocates this text for the caller, so it is copied first and then freed.
  char *text = g_uri_to_string(socket.get());
  std::string out = text;
  g_free(text);
  return out;
}

void Api::close() { state_->client->close(); }

}  // namespace quvo::app
