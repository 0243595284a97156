#pragma once

namespace quvo::server {

struct ServerOptions;
class Database;
class Clock;
class MailOutbox;
class RateLimiter;
class AuditLog;
class PresenceHub;
class SignallingHub;
class SecretBox;

// The collaborators every route and socket handler may reach; all owned by QuvoServer.
struct ServerContext {
  const ServerOptions &options;
  Database &db;
  Clock &clock;
  MailOutbox &mail;
  RateLimiter &limiter;
  AuditLog &audit;
  PresenceHub &presence;
  SignallingHub &signalling;
  SecretBox &secrets;
};

}  // namespace quvo::server
