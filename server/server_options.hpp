#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server {

// Command-line settings of quvo-server.
struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string dbPath;
  // Key file that seals stored authenticator secrets; empty = the database path + ".key".
  std::string secretsKeyPath;
  bool testHooks = false;
  int graceSeconds = 120;
  // Messages one signalling socket may send per 10 s; more are dropped.
  int signalMessages = 200;
  int supportCodeTtlSeconds = 600;
  // How old a sign-in may be for security-sensitive writes.
  int recentSignInSeconds = 600;
  std::vector<std::string> providers;
  std::int64_t maxFileBytes = 10737418240;
  nlohmann::json iceServers = nlohmann::json::array();
  // STUN and TURN servers ("stun:"/"stuns:", "turn:"/"turns:" URIs, each option repeatable)
  // and the secret shared with the TURN servers, read from the --turn-secret file.
  std::vector<std::string> stunUris;
  std::vector<std::string> turnUris;
  std::string turnSecret;
  // Mail server for e-mailed codes; without one a server on loopback writes them to its
  // mail folder (mailFolder()).
  std::string smtpUrl;
  std::string mailFrom = "no-reply@quvo.localhost";

  // The mail folder beside the database, or empty when this server must not write one
  // (it listens beyond loopback).
  [[nodiscard]] std::string mailFolder() const;

  // Parses argv; on a usage error returns nothing and sets `error`.
  [[nodiscard]] static std::optional<ServerOptions> parse(int argc, char **argv, std::string &error);
  [[nodiscard]] static const char *usage();
};

}  // namespace quvo::server
