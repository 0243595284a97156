/*
 * Writes each workspace event as a new row in the audit table, stamped with the clock's time at
 * the call.
 */
#include "server/audit_log.hpp"

#include "server/clock.hpp"
#include "server/database.hpp"

namespace quvo::server {

void AuditLog::record(const std::string &workspaceId, const std::string &event, const std::string &actor) {
  _db.run("INSERT INTO audit (workspace_id, event, actor, created) VALUES (?1, ?2, ?3, ?4)", workspaceId, event, actor,
          _clock.nowMs());
}

}  // namespace quvo::server
