/*
 * Builds the server's parts, registers the routes and connects them to libsoup. The constructor
 * prepares stored state and the router; start() opens the port, after which a request passes the
 * early size check and then the router, while an upgrade on "/ws" goes to the socket gate. The
 * libsoup callbacks are static and, where they need the server, get it back from the user-data
 * pointer. All of it relies on the caller running the GLib main loop, and stop() may be called
 * more than once.
 */
#include "server/quvo_server.hpp"

#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/mail_outbox.hpp"
#include "server/presence_hub.hpp"
#include "server/rate_limiter.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/signalling_hub.hpp"
#include "server/socket_gate.hpp"
#include "server/two_step.hpp"
#include "platform/async/gerror_ptr.hpp"

#include <libsoup/soup.h>

#include <stdexcept>

namespace quvo::server {
namespace {

// The SMTP user and password are read from the environment, not from the options. An unset
// variable leaves the field at its default.
MailOutbox::Settings mailSettings(const ServerOptions &options) {
  MailOutbox::Settings settings;
  settings.smtpUrl = options.smtpUrl;
  if (const char *user = g_getenv("QUVO_SMTP_USER")) settings.smtpUser = user;
  if (const char *password = g_getenv("QUVO_SMTP_PASSWORD")) settings.smtpPassword = password;
  settings.folder = options.mailFolder();
  settings.from = options.mailFrom;
  settings.keepMessages = options.testHooks;
  return settings;
}

// Apart from "localhost", which maps to the IPv4 loopback address, the host must be a numeric
// address. No name lookup is done: another host name gives null, which start() turns into an
// exception.
GInetAddress *addressFor(const std::string &host) {
  if (host == "localhost") return g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  return g_inet_address_new_from_string(host.c_str());
}

}  // namespace

// Returns a value only so that it can initialise a member: _cryptoReady is declared before the
// database and the secret box, so crypto is set up before either is built.
bool QuvoServer::initialiseCrypto() {
  crypto::initialise();
  return true;
}

// With no key path given, the key file sits beside the database: "quvo.db" leads to "quvo.db.key".
QuvoServer::QuvoServer(ServerOptions options)
    : _options(std::move(options)),
      _cryptoReady(initialiseCrypto()),
      _db(_options.dbPath),
      _secrets(_options.secretsKeyPath.empty() ? _options.dbPath + ".key" : _options.secretsKeyPath),
      _mail(mailSettings(_options)),
      _audit(_db, _clock),
      _ctx{_options, _db, _clock, _mail, _limiter, _audit, _presence, _signalling, _secrets},
      _presence(_ctx),
      _signalling(_ctx),
      _gate(_ctx) {
  two_step::sealClearSecrets(_ctx);
  // Live sessions that the last run stored are taken back for their clients to resume;
  // whatever else was open when the server last stopped is over.
  _signalling.restore();
  // A session left as 'connected' without a row in live_sessions becomes 'interrupted' and ends
  // now; one with such a row keeps its status.
  _db.run(
      "UPDATE sessions SET status = 'interrupted', ended = ?1 "
      "WHERE status IN ('waiting', 'created', 'pending', 'approved', 'connected') "
      "AND id NOT IN (SELECT id FROM live_sessions)",
      _clock.nowMs());

  addAuthRoutes(_router, _ctx);
  addOAuthRoutes(_router, _ctx);
  addWorkspaceRoutes(_router, _ctx);
  addDeviceRoutes(_router, _ctx);
  addSessionRoutes(_router, _ctx);
  addSupportRoutes(_router, _ctx);
  addMfaRoutes(_router, _ctx);
  addStepUpRoutes(_router, _ctx);
  addOnboardingRoutes(_router, _ctx);
  addShareAskRoutes(_router, _ctx);
  addUnattendedRoutes(_router, _ctx);
  addTokenRoutes(_router, _ctx);
  // The test routes exist only when the option is on; otherwise their paths are never registered.
  if (_options.testHooks) addTestHooks(_router, _ctx);
}

QuvoServer::~QuvoServer() { stop(); }

int QuvoServer::start() {
  _soup = soup_server_new("server-header", "quvo-server", nullptr);
  soup_server_add_early_handler(_soup, nullptr, reinterpret_cast<SoupServerCallback>(onEarlyRequest), this, nullptr);
  soup_server_add_handler(_soup, nullptr, reinterpret_cast<SoupServerCallback>(onRequest), this, nullptr);
  soup_server_add_websocket_handler(_soup, "/ws", nullptr, nullptr,
                                    reinterpret_cast<SoupServerWebsocketCallback>(onWebsocket), this, nullptr);

  GInetAddress *address = addressFor(_options.host);
  if (!address) throw std::runtime_error("not an address: " + _options.host);
  GSocketAddress *socketAddress = g_inet_socket_address_new(address, static_cast<guint16>(_options.port));
  g_object_unref(address);
  quvo::GErrorPtr error;
  const gboolean ok =
      soup_server_listen(_soup, socketAddress, static_cast<SoupServerListenOptions>(0), quvo::out(error));
  g_object_unref(socketAddress);
  if (!ok) {
    throw std::runtime_error(std::string("cannot listen: ") + (error ? error->message : "unknown error"));
  }
  // When port 0 was asked for, the system picks one, so the real port is read back from the
  // listening URIs.
  GSList *uris = soup_server_get_uris(_soup);
  int port = uris ? g_uri_get_port(static_cast<GUri *>(uris->data)) : _options.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return port;
}

// The destructor calls this too, while the hubs and the database still exist. Sockets are closed
// or suspended before libsoup lets go of its connections, and clearing _soup makes a second call
// skip that part.
void QuvoServer::stop() {
  _gate.closeAll();
  _presence.closeAll();
  _signalling.suspendAll();
  if (_soup) {
    soup_server_disconnect(_soup);
    g_object_unref(_soup);
    _soup = nullptr;
  }
}

// Runs once the headers are in but before the body is read, so a refused request is answered
// without taking in its body. A body that fits simply returns, and onRequest() handles it later.
void QuvoServer::onEarlyRequest(SoupServer *, void *m, const char *, void *, void *) {
  auto *msg = static_cast<SoupServerMessage *>(m);
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(msg);
  const bool chunked = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED;
  switch (HttpExchange::declaredBody(soup_message_headers_get_list(headers, "Content-Length"), chunked)) {
    case HttpExchange::DeclaredBody::Fits:
      return;
    case HttpExchange::DeclaredBody::TooLarge:
      HttpExchange::refuseUnread(msg, ApiError(413, "The request is too large.", "too_large"));
      return;
    case HttpExchange::DeclaredBody::Malformed:
      HttpExchange::refuseUnread(msg, ApiError(400, "Please check the highlighted information.", "invalid_length"));
      return;
    case HttpExchange::DeclaredBody::Chunked:
      HttpExchange::refuseUnread(msg, ApiError(411, "Send the request with a Content-Length.", "length_required"));
      return;
  }
}

void QuvoServer::onRequest(SoupServer *, void *m, const char *, void *, void *self) {
  auto *server = static_cast<QuvoServer *>(self);
  auto *msg = static_cast<SoupServerMessage *>(m);
  // A status already set means the early handler has answered; dispatching as well would run the
  // route for a refused request.
  if (soup_server_message_get_status(msg) != 0) return;  // refused early
  auto exchange = std::make_shared<HttpExchange>(msg);
  server->_router.dispatch(*exchange);
}

void QuvoServer::onWebsocket(SoupServer *, void *m, const char *, void *connection, void *self) {
  auto *server = static_cast<QuvoServer *>(self);
  auto *msg = static_cast<SoupServerMessage *>(m);
  const char *remote = soup_server_message_get_remote_host(msg);
  server->_gate.accept(static_cast<SoupWebsocketConnection *>(connection), remote ? remote : "");
}

}  // namespace quvo::server
