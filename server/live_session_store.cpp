/*
 * Keeps one database row per session id, with the snapshot as JSON text that a later save replaces
 * and loadAll() parses back into objects.
 */
#include "server/live_session_store.hpp"

#include "server/database.hpp"

namespace quvo::server {

LiveSessionStore::LiveSessionStore(Database &db) : _db(db) {
  _db.exec("CREATE TABLE IF NOT EXISTS live_sessions (id TEXT PRIMARY KEY, snapshot TEXT NOT NULL)");
}

void LiveSessionStore::save(const std::string &sessionId, const nlohmann::json &snapshot) {
  _db.run("INSERT INTO live_sessions (id, snapshot) VALUES (?1, ?2) "
          "ON CONFLICT (id) DO UPDATE SET snapshot = excluded.snapshot",
          sessionId, snapshot.dump());
}

void LiveSessionStore::remove(const std::string &sessionId) {
  _db.run("DELETE FROM live_sessions WHERE id = ?1", sessionId);
}

void LiveSessionStore::clear() { _db.exec("DELETE FROM live_sessions"); }

std::vector<nlohmann::json> LiveSessionStore::loadAll() {
  std::vector<nlohmann::json> out;
  auto rows = _db.query("SELECT snapshot FROM live_sessions");
  while (rows.step()) {
    auto snapshot = nlohmann::json::parse(rows.text(0), nullptr, false);
    // Text that does not parse gives a discarded value, which is no object, so a damaged row is
    // skipped and the others still load.
    if (snapshot.is_object()) out.push_back(std::move(snapshot));
  }
  return out;
}

}  // namespace quvo::server
