#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace quvo::server {

// One prepared statement. Values only ever reach SQL through bind(), never through the text.
class Statement {
public:
  Statement(sqlite3 *db, std::string_view sql);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  Statement(Statement &&other) noexcept;
  Statement &operator=(Statement &&) = delete;

  Statement &bind(int index, std::string_view value);
  Statement &bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
  Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
  template <typename T>
    requires std::is_integral_v<T>
  Statement &bind(int index, T value) {
    return bindInteger(index, static_cast<std::int64_t>(value));
  }
  Statement &bind(int index, std::nullptr_t);
  Statement &bind(int index, const std::optional<std::string> &value);

  // Advances to the next row; false once the statement is done.
  [[nodiscard]] bool step();
  // Runs a statement that returns no rows.
  void run();

  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::optional<std::string> optText(int column) const;
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] bool isNull(int column) const;

private:
  Statement &bindInteger(int index, std::int64_t value);

  sqlite3 *_db;
  sqlite3_stmt *_stmt = nullptr;
};

// The server's one SQLite file (WAL), with the schema brought up to date in code on open.
class Database {
public:
  explicit Database(const std::string &path);
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  // Prepares `sql` and binds `args` to ?1, ?2, ... in order.
  template <typename... Args>
  [[nodiscard]] Statement query(std::string_view sql, const Args &...args) {
    Statement stmt(_db, sql);
    int index = 1;
    (stmt.bind(index++, args), ...);
    return stmt;
  }
  template <typename... Args>
  void run(std::string_view sql, const Args &...args) {
    query(sql, args...).run();
  }

  void exec(const std::string &sql);
  [[nodiscard]] int changes() const;

  // Empties every table (test reset).
  void clear();

private:
  void migrate();

  sqlite3 *_db = nullptr;
};

// Commits on commit(), rolls back if left without it (an exception went past).
class Transaction {
public:
  explicit Transaction(Database &db);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  void commit();

private:
  Database &_db;
  bool _done = false;
};

}  // namespace quvo::server
