/*
 * Opens the SQLite database, brings its schema up to date and wraps prepared statements. A
 * Statement is prepared on construction, filled through chained bind calls, advanced with step and
 * then read by column; parameters count from 1, columns from 0. Failures while opening, preparing,
 * stepping or running exec are thrown as DbError.
 */
#include "db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kds {

namespace {
// Runs at each start, hence IF NOT EXISTS. That clause leaves an existing table as it is, so a new
// column also needs its own ALTER TABLE in the constructor. The foreign_keys setting belongs to
// the connection, and without it the ON DELETE CASCADE clauses have no effect. parent_id and
// folder_id have no REFERENCES, so SQLite does not clear them when a folder goes.
const char *kSchema = R"SQL(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  pw_salt BLOB NOT NULL,
  pw_hash BLOB NOT NULL,
  pw_iterations INTEGER NOT NULL,
  require_password INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  previous_hash TEXT,
  previous_until INTEGER NOT NULL DEFAULT 0,
  successor TEXT,
  csrf TEXT NOT NULL,
  issued_at INTEGER NOT NULL,
  unlocked_until INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sessions_previous ON sessions(previous_hash);
CREATE TABLE IF NOT EXISTS auth_codes (
  code_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS groups_ (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  icon TEXT,
  icon_background TEXT,
  version INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS group_members (
  group_id TEXT NOT NULL REFERENCES groups_(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (group_id, user_id)
);
CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY,
  owner_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  group_id TEXT REFERENCES groups_(id) ON DELETE CASCADE,
  parent_id TEXT,
  name TEXT NOT NULL,
  icon TEXT,
  icon_background TEXT,
  color TEXT,
  version INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS entries (
  id TEXT PRIMARY KEY,
  owner_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  group_id TEXT REFERENCES groups_(id) ON DELETE CASCADE,
  folder_id TEXT,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  icon TEXT,
  icon_background TEXT,
  color TEXT,
  username TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  password TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  secret INTEGER NOT NULL DEFAULT 0,
  pairs TEXT NOT NULL DEFAULT '[]',
  updated_at INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS favorites (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, entry_id)
);
CREATE TABLE IF NOT EXISTS shares (
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  permission TEXT NOT NULL,
  PRIMARY KEY (entry_id, user_id)
);
CREATE TABLE IF NOT EXISTS sync_operations (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  operation_id TEXT NOT NULL,
  answer TEXT NOT NULL,
  applied_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, operation_id)
);
CREATE TABLE IF NOT EXISTS server_secrets (
  name TEXT PRIMARY KEY,
  value BLOB NOT NULL
);
)SQL";
} // namespace

Statement::Statement(sqlite3 *db, std::string_view sql) : db_(db) {
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement in sql is compiled; scripts belong in exec. On failure SQLite leaves stmt_ null, so
  // the throw leaks nothing.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement &Statement::bind(int i, std::nullptr_t) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}
Statement &Statement::bind(int i, int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement &Statement::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so v may point into a temporary.
  sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The extended code tells constraint failures apart: a UNIQUE violation is 2067, where the basic
  // code would be just 19.
  throw DbError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
// Copies by length, so zero bytes inside a value survive. NULL and an empty value both give an
// empty string; opt_text tells them apart.
std::string Statement::text(int col) const {
  const void *p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(static_cast<const char *>(p), n) : std::string();
}
OptText Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

namespace {

// A database file (not ":memory:" or a URI) holds every account's secrets in the clear: it and
// its journals are for the server's user alone. The files and folders the server creates get
// that from its umask; these are the ones an earlier start (or build) left readable by others.
bool is_file_path(const std::string &path) { return !path.empty() && path != ":memory:" && !path.starts_with("file:"); }

// Missing files are skipped, as are files of another user and symbolic links, which lstat reports
// as links rather than following. Mode 0644 masked with 077 leaves 044, so it is tightened; 0600
// leaves 0 and stays.
void make_owner_only(const std::string &path, mode_t mode) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) != 0 &&
      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    chmod(path.c_str(), mode);
}

void make_database_files_private(const std::string &path) {
  for (const char *suffix : {"", "-journal", "-wal", "-shm"}) make_owner_only(path + suffix, 0600);
}

} // namespace

Database::Database(const std::string &path) {
  if (is_file_path(path)) {
    // A missing folder is made here, owner-only; an existing one is the caller's to choose.
    std::error_code ec;
    auto folder = std::filesystem::path(path).parent_path();
    // ec is not read, because without the folder the open below fails and reports it. A bare file
    // name has an empty parent path and needs no folder.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    make_database_files_private(path);
  }
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. It has to be closed here, as the
    // destructor does not run after a throwing constructor, and the message is copied first
    // because closing frees it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "open failed";
    sqlite3_close(db_);
    throw DbError(rc, "Datenbank nicht geöffnet: " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec(kSchema);
  // Repeated because opening the database and running the schema can create files that the first
  // pass did not find.
  if (is_file_path(path)) make_database_files_private(path);
  // A database file made by an earlier build lacks the columns added since.
  if (!Statement(db_, "SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'successor'").step())
    exec("ALTER TABLE sessions ADD COLUMN successor TEXT");
}

// sqlite3_close refuses while statements are unfinalized and leaves the connection open, so each
// Statement has to be destroyed before its Database.
Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char *sql) {
  char *err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // err is SQLite's own allocation, so its text is copied before being freed and thrown.
    std::string msg = err ? err : "sqlite error";
    sqlite3_free(err);
    throw DbError(rc, msg);
  }
}

} // namespace kds
