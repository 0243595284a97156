#pragma once

#include <string>

namespace quvo::server {

class Database;
class Clock;

// Appends workspace activity events ("session.created", "device.enrolled", ...).
class AuditLog {
public:
  AuditLog(Database &db, Clock &clock) : _db(db), _clock(clock) {}
  void record(const std::string &workspaceId, const std::string &event, const std::string &actor);

private:
  Database &_db;
  Clock &_clock;
};

}  // namespace quvo::server
