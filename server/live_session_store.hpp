#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server {

class Database;

// Keeps what a live signalling session needs to be resumed after the server restarts: who
// the two sides are, their resume token hashes (never the tokens), approval and control. A
// restart then looks like a lost socket to the clients, which come back with their resume
// tokens inside the grace period. Tickets are not kept: an unused ticket dies with the server.
class LiveSessionStore {
public:
  explicit LiveSessionStore(Database &db);

  void save(const std::string &sessionId, const nlohmann::json &snapshot);
  void remove(const std::string &sessionId);
  void clear();
  [[nodiscard]] std::vector<nlohmann::json> loadAll();

private:
  Database &_db;
};

}  // namespace quvo::server
