/*
 * Opens the SQLite file with owner-only permissions, sets up the connection and applies the schema
 * steps it still lacks. Queries then run through Statement, which owns one prepared statement, and
 * grouped writes through Transaction, which rolls back unless committed. SQLite failures in
 * opening, preparing, binding, stepping and exec() become std::runtime_error, so callers need not
 * test result codes. Statements and transactions borrow the Database's connection and must be gone
 * before it is destroyed.
 */
#include "server/database.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <stdexcept>

namespace quvo::server {
namespace {

// Each entry moves the schema one version up; entries are never edited once released,
// a change of shape is a new entry.
constexpr std::array kMigrations = {
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  onboarding_complete INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  home_workspace TEXT NOT NULL,
  mfa_secret TEXT,
  created INTEGER NOT NULL
);
CREATE TABLE workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE memberships (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, user_id)
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE challenges (
  id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  user_id TEXT,
  email TEXT NOT NULL,
  purpose TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  sent INTEGER NOT NULL,
  sends_today INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE invitations (
  id TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL UNIQUE,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  role TEXT NOT NULL,
  expires INTEGER NOT NULL,
  created_by TEXT NOT NULL
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  owner TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  group_name TEXT,
  favorite INTEGER NOT NULL DEFAULT 0,
  enrollment_hash TEXT,
  mac TEXT,
  last_seen INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  UNIQUE (workspace_id, owner, enrollment_hash)
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  owner TEXT NOT NULL,
  device_id TEXT,
  code TEXT NOT NULL,
  status TEXT NOT NULL,
  peer_name TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  host_user TEXT,
  viewer_user TEXT,
  viewer_address TEXT,
  created INTEGER NOT NULL,
  ended INTEGER
);
CREATE INDEX sessions_workspace ON sessions(workspace_id, created);
CREATE TABLE recent_connections (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  target TEXT NOT NULL,
  device_id TEXT,
  name TEXT NOT NULL,
  mode TEXT NOT NULL,
  connected_at INTEGER NOT NULL,
  UNIQUE (user_id, workspace_id, target)
);
CREATE TABLE audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id TEXT NOT NULL,
  event TEXT NOT NULL,
  actor TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE INDEX audit_workspace ON audit(workspace_id, created);
CREATE TABLE abuse_reports (
  id TEXT PRIMARY KEY,
  session_id TEXT,
  code TEXT,
  reason TEXT NOT NULL,
  details TEXT NOT NULL,
  contact TEXT NOT NULL,
  reporter TEXT,
  reported_user TEXT,
  created INTEGER NOT NULL
);
CREATE TABLE abuse_blocks (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created INTEGER NOT NULL
);
)sql",
    R"sql(
CREATE TABLE mfa_setups (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  secret TEXT NOT NULL,
  expires INTEGER NOT NULL
);
CREATE TABLE recovery_codes (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_hash TEXT NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, code_hash)
);
)sql",
    R"sql(
CREATE TABLE api_tokens (
  id TEXT PRIMARY KEY,
  hash TEXT NOT NULL UNIQUE,
  prefix TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  scopes TEXT NOT NULL,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  last_used INTEGER
);
CREATE INDEX api_tokens_user ON api_tokens(user_id, workspace_id);
)sql",
    R"sql(
CREATE TABLE agents (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  on_behalf_of TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  prefix TEXT NOT NULL,
  scopes TEXT NOT NULL,
  created INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
)sql",
};

// The tables clear() empties. Those that reference workspaces or users come before these two, so
// rows go before the rows they point to. A table added by a migration must be listed here too, or
// its rows survive a clear.
constexpr const char *kTables[] = {"agents", "api_tokens", "mfa_setups", "recovery_codes", "recent_connections", "audit", "abuse_reports", "abuse_blocks", "sessions",
                                   "devices", "invitations", "challenges", "tokens", "memberships",
                                   "workspaces", "users"};

// The database holds password hashes and sealed secrets: its folder, its file and the WAL and
// shared-memory files beside it are for the server's own account only. SQLite gives the WAL
// and SHM files the mode of the database file, so the file is made owner-only before SQLite
// opens it, and files left by an earlier run with a wider mode are narrowed.
void makeOwnerOnly(const std::string &path) {
  // These names are passed to SQLite untouched, with no folder or file prepared for them.
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  char *folder = g_path_get_dirname(path.c_str());
  // Only folders created here get mode 0700; an existing one keeps its mode.
  const bool folderMissing = !g_file_test(folder, G_FILE_TEST_EXISTS);
  const int made = folderMissing ? g_mkdir_with_parents(folder, 0700) : 0;
  const std::string where = folder;
  g_free(folder);
  if (made != 0) throw std::runtime_error("cannot create the database folder " + where + ": " + g_strerror(errno));

  // The 0600 applies only when this call creates the file; an existing file keeps its mode until
  // the check below.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open database " + path + ": " + g_strerror(errno));
  struct stat info {};
  // 077 masks the group and other bits: 0600 leaves 0 and needs no change, while 0644 leaves 044
  // and is narrowed through the open descriptor.
  const bool narrowed = fstat(fd, &info) == 0 && ((info.st_mode & 077) == 0 || fchmod(fd, 0600) == 0);
  close(fd);
  if (!narrowed) throw std::runtime_error("cannot make database " + path + " owner-only: " + g_strerror(errno));
  for (const char *suffix : {"-wal", "-shm", "-journal"}) {
    const std::string side = path + suffix;
    // A missing side file is normal and skipped. lstat does not follow links, so a symbolic link
    // fails the regular-file test.
    if (lstat(side.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
      chmod(side.c_str(), 0600);
    }
  }
}

// Must directly follow the call it checks, since sqlite3_errmsg describes the connection's most
// recent call. ROW and DONE are normal results of stepping.
void check(sqlite3 *db, int rc, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

}  // namespace

// The length is passed because a string_view need not end in a zero. Only the first statement in
// `sql` is compiled; scripts of several go through Database::exec().
Statement::Statement(sqlite3 *db, std::string_view sql) : _db(db) {
  check(_db, sqlite3_prepare_v2(_db, sql.data(), static_cast<int>(sql.size()), &_stmt, nullptr), "prepare");
}

Statement::~Statement() {
  if (_stmt) sqlite3_finalize(_stmt);
}

// Clearing the source leaves one owner, so the statement is finalised once.
Statement::Statement(Statement &&other) noexcept : _db(other._db), _stmt(other._stmt) { other._stmt = nullptr; }

// SQLITE_TRANSIENT makes SQLite copy the text, so the argument may be destroyed before step().
// Parameter indexes start at 1, while the column readers below count from 0.
Statement &Statement::bind(int index, std::string_view value) {
  check(_db, sqlite3_bind_text(_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT), "bind");
  return *this;
}

Statement &Statement::bindInteger(int index, std::int64_t value) {
  check(_db, sqlite3_bind_int64(_stmt, index, value), "bind");
  return *this;
}

Statement &Statement::bind(int index, std::nullptr_t) {
  check(_db, sqlite3_bind_null(_stmt, index), "bind");
  return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

// Errors throw, including a lock still held after the busy timeout, so false means only that the
// rows ran out. Do not step again after false: SQLite would start the statement over.
bool Statement::step() {
  const int rc = sqlite3_step(_stmt);
  check(_db, rc, "step");
  return rc == SQLITE_ROW;
}

void Statement::run() {
  while (step()) {
  }
}

// NULL reads as an empty string; use optText() where the two differ. The text is fetched before
// its byte count because fetching may convert the value and change its length.
std::string Statement::text(int column) const {
  const auto *p = sqlite3_column_text(_stmt, column);
  return p ? std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(_stmt, column)))
           : std::string();
}

std::optional<std::string> Statement::optText(int column) const {
  // Tested before text(), since a conversion can leave the column's reported type undefined.
  if (isNull(column)) return std::nullopt;
  return text(column);
}

// NULL reads as 0, so a nullable column needs isNull() to tell them apart.
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(_stmt, column); }

bool Statement::isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }

Database::Database(const std::string &path) {
  makeOwnerOnly(path);
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use this
  // Database at the same time.
  const int rc = sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It is closed here, after its
    // message is copied, because the destructor does not run when a constructor throws.
    std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
    sqlite3_close(_db);
    _db = nullptr;
    throw std::runtime_error("cannot open database: " + message);
  }
  // Set first, so that the statements below also wait up to 5 seconds for a lock.
  sqlite3_busy_timeout(_db, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  // Foreign keys are a per-connection setting that SQLite ignores inside a transaction, so this
  // comes before migrate().
  exec("PRAGMA foreign_keys=ON");
  migrate();
}

// sqlite3_close refuses while a statement is unfinalised, so no Statement may outlive the
// Database.
Database::~Database() { sqlite3_close(_db); }

void Database::exec(const std::string &sql) {
  char *error = nullptr;
  if (sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("sql: " + message);
  }
}

// Counts the rows of the latest INSERT, UPDATE or DELETE, without cascaded deletes; read it before
// another write.
int Database::changes() const { return sqlite3_changes(_db); }

// All tables are emptied or none. The schema version stays, and audit ids continue from their old
// values because AUTOINCREMENT keeps its counter.
void Database::clear() {
  Transaction tx(*this);
  for (const char *table : kTables) exec(std::string("DELETE FROM ") + table);
  tx.commit();
}

void Database::migrate() {
  auto version = query("PRAGMA user_version");
  int current = version.step() ? static_cast<int>(version.integer(0)) : 0;
  // user_version counts the entries already applied. A new file starts at 0 and runs all four; a
  // file at 2 runs entries 2 and 3 and ends at 4.
  for (int v = current; v < static_cast<int>(kMigrations.size()); ++v) {
    Transaction tx(*this);
    exec(kMigrations[static_cast<size_t>(v)]);
    // Written in the same transaction as the schema change, so a failed step leaves both as they
    // were and is tried again on the next open.
    exec("PRAGMA user_version=" + std::to_string(v + 1));
    tx.commit();
  }
}

// IMMEDIATE takes the write lock now, so waiting for another writer happens here and not midway.
// Transactions cannot be nested: a second BEGIN on the connection throws.
Transaction::Transaction(Database &db) : _db(db) { _db.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!_done) {
    // An exception leaving a destructor would end the process. ROLLBACK can fail when SQLite has
    // already rolled back by itself after an error.
    try {
      _db.exec("ROLLBACK");
    } catch (const std::exception &e) {
      g_debug("rollback failed: %s", e.what());
    }
  }
}

void Transaction::commit() {
  _db.exec("COMMIT");
  // Reached only if COMMIT succeeded; after a failed one the destructor still rolls back.
  _done = true;
}

}  // namespace quvo::server
