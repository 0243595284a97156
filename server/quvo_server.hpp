#pragma once

#include <memory>
#include <string>

#include "server/audit_log.hpp"
#include "server/clock.hpp"
#include "server/database.hpp"
#include "server/mail_outbox.hpp"
#include "server/presence_hub.hpp"
#include "server/rate_limiter.hpp"
#include "server/router.hpp"
#include "server/secret_box.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/signalling_hub.hpp"
#include "server/socket_gate.hpp"

typedef struct _SoupServer SoupServer;

namespace quvo::server {

// The whole stand-in server on the caller's GLib main loop: REST and "/ws" on one port.
class QuvoServer {
public:
  explicit QuvoServer(ServerOptions options);
  ~QuvoServer();
  QuvoServer(const QuvoServer &) = delete;
  QuvoServer &operator=(const QuvoServer &) = delete;

  // Starts listening; gives the port (the chosen one when the options asked for 0).
  // Throws std::runtime_error when the address cannot be used.
  int start();
  // Closes every socket ("going away") and stops listening.
  void stop();

  [[nodiscard]] const ServerOptions &options() const { return _options; }
  // The server's parts, for tools that drive it in-process (the socket readers' fuzz targets).
  [[nodiscard]] ServerContext &context() { return _ctx; }
  // Where e-mailed codes go, for the start-up log.
  [[nodiscard]] std::string mailDescription() const { return _mail.describe(); }

private:
  static bool initialiseCrypto();
  static void onRequest(SoupServer *, void *msg, const char *path, void *query, void *self);
  static void onEarlyRequest(SoupServer *, void *msg, const char *path, void *query, void *self);
  static void onWebsocket(SoupServer *, void *msg, const char *path, void *connection, void *self);

  // Declaration order is construction order: the context refers to the hubs declared after
  // it, which only keep that reference until they are built.
  ServerOptions _options;
  bool _cryptoReady;
  Database _db;
  SecretBox _secrets;
  Clock _clock;
  MailOutbox _mail;
  RateLimiter _limiter;
  AuditLog _audit;
  ServerContext _ctx;
  PresenceHub _presence;
  SignallingHub _signalling;
  SocketGate _gate;
  Router _router;
  SoupServer *_soup = nullptr;
};

}  // namespace quvo::server
