// A thin SQLite wrapper: one connection, prepared statements, every value bound as a parameter.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>

namespace kds {

using OptText = std::optional<std::string>;

class Statement {
public:
  Statement(sqlite3 *db, std::string_view sql);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  // Clearing o.stmt_ leaves the new object as the one holder of the prepared statement.
  // Database::query relies on this move to hand a bound Statement back by value.
  Statement(Statement &&o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

  Statement &bind(int i, std::nullptr_t);
  Statement &bind(int i, int64_t v);
  Statement &bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Statement &bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Statement &bind(int i, std::string_view v);
  Statement &bind(int i, const std::string &v) { return bind(i, std::string_view(v)); }
  Statement &bind(int i, const char *v) { return bind(i, std::string_view(v)); }
  // An empty optional is stored as SQL NULL, which stays distinct from an optional holding an
  // empty string.
  Statement &bind(int i, const OptText &v) { return v ? bind(i, *v) : bind(i, nullptr); }
  Statement &bind(int i, const std::optional<int64_t> &v) { return v ? bind(i, *v) : bind(i, nullptr); }

  template <typename... A> Statement &bind_all(const A &...args) {
    // SQLite numbers parameters from 1, and the comma fold below runs left to right, so the first
    // argument lands on the first "?".
    int i = 1;
    (bind(i++, args), ...);
    return *this;
  }

  // Advances to the next row; false when done. Throws on errors (constraint failures included).
  bool step();
  void run() { while (step()) {} }

  bool is_null(int col) const;
  int64_t integer(int col) const;
  std::string text(int col) const;
  OptText opt_text(int col) const;

private:
  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

struct DbError : std::runtime_error {
  int code;
  DbError(int c, const std::string &m) : std::runtime_error(m), code(c) {}
  // Extended result codes keep the primary code in their low byte: SQLITE_CONSTRAINT_UNIQUE is
  // 2067, and 2067 & 0xff gives 19, SQLITE_CONSTRAINT.
  bool constraint() const { return (code & 0xff) == SQLITE_CONSTRAINT; }
};

class Database {
public:
  explicit Database(const std::string &path);
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  void exec(const char *sql);
  template <typename... A> Statement query(std::string_view sql, const A &...args) {
    Statement s(db_, sql);
    s.bind_all(args...);
    return s;
  }
  template <typename... A> void run(std::string_view sql, const A &...args) { query(sql, args...).run(); }
  int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

  // Every request holds this lock while it touches the data.
  std::recursive_mutex mutex;

private:
  sqlite3 *db_ = nullptr;
};

// Runs a function inside one transaction; rolls back when it throws.
template <typename F> auto transaction(Database &db, F &&f) {
  // IMMEDIATE takes the write lock before f runs, not at its first write. SQLite refuses a BEGIN
  // inside an open transaction, so f must not call transaction() on the same connection.
  db.exec("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      db.exec("COMMIT");
    } else {
      // The result is held until COMMIT has succeeded, so a caller never gets a value from work
      // that was not committed.
      auto r = f();
      db.exec("COMMIT");
      return r;
    }
  } catch (...) {
    db.exec("ROLLBACK");
    throw;
  }
}

} // namespace kds
