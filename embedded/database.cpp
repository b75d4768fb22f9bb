#include "database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <climits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kxhost {
namespace {

// Prepared statements kept per connection, by their SQL text, once used: the host runs the same few
// dozen statements over and over, and preparing one costs more than running it. Only connections
// opened through Database take part (it finalizes them before it closes); a statement already in use
// is never handed out twice, a second one is prepared instead.
struct StatementCache {
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  std::size_t size = 0;
};
constexpr std::size_t kMaxCachedStatements = 256;
constexpr std::size_t kMaxCachedCopies = 4;

std::mutex cacheMutex;
std::unordered_map<sqlite3*, StatementCache>& Caches() {
  static auto* caches = new std::unordered_map<sqlite3*, StatementCache>();
  return *caches;
}

// A cached statement for `sql`, or null (none idle, or the connection does not cache).
sqlite3_stmt* TakeCached(sqlite3* db, const std::string& sql, bool* cacheable) {
  std::lock_guard<std::mutex> lock(cacheMutex);
  auto it = Caches().find(db);
  *cacheable = it != Caches().end();
  if (!*cacheable) return nullptr;
  auto found = it->second.idle.find(sql);
  if (found == it->second.idle.end() || found->second.empty()) return nullptr;
  sqlite3_stmt* stmt = found->second.back();
  found->second.pop_back();
  --it->second.size;
  return stmt;
}

// Gives a statement back (reset, bindings cleared); finalized when the cache is full or gone.
void GiveBack(sqlite3* db, const std::string& sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = Caches().find(db);
    if (it != Caches().end() && it->second.size < kMaxCachedStatements) {
      std::vector<sqlite3_stmt*>& copies = it->second.idle[sql];
      if (copies.size() < kMaxCachedCopies) {
        copies.push_back(stmt);
        ++it->second.size;
        return;
      }
    }
  }
  sqlite3_finalize(stmt);
}

void ForgetCache(sqlite3* db) {
  std::vector<sqlite3_stmt*> statements;
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = Caches().find(db);
    if (it == Caches().end()) return;
    for (auto& [sql, copies] : it->second.idle) statements.insert(statements.end(), copies.begin(), copies.end());
    Caches().erase(it);
  }
  for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
}

// "<database file>: " for the texts of a connection's failures, so that a message names the file.
std::string FilePrefix(sqlite3* db) {
  const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
  return name && *name ? std::string(name) + ": " : std::string();
}

[[noreturn]] void Fail(sqlite3* db, int rc, const char* what) {
  std::string text = FilePrefix(db) + what;
  text += ": ";
  text += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  NoteDatabaseFailure(db, rc, text);
  throw DbError(rc, text);
}

// SQLite opens a database's rollback journal afresh for every transaction, always as a file it may
// create, and synchronises the journal's folder at the first sync after such an open: one folder
// synchronisation per commit. In TRUNCATE mode the journal stays in place between transactions, and
// a name that is already there was made durable when it was created. The host's connections
// therefore open a journal that exists without creating it (no folder synchronisation); a journal
// that is not there (the first commit, or one another program removed) is created and its folder
// synchronised as before. The journal is opened only with the write lock held, so no other
// connection can remove it in between; should the open fail anyway, it is created as usual.
sqlite3_vfs* gBaseVfs = nullptr;
sqlite3_vfs gHostVfs;
constexpr int kStatementJournalInMemory = 4 << 20;

int OpenJournalInPlace(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL) && (flags & SQLITE_OPEN_CREATE)) {
    struct stat st {};
    if (::lstat(name, &st) == 0 && S_ISREG(st.st_mode)) {
      const int rc =
          gBaseVfs->xOpen(gBaseVfs, name, file, flags & ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE), outFlags);
      if (rc == SQLITE_OK) return rc;
    }
  }
  return gBaseVfs->xOpen(gBaseVfs, name, file, flags, outFlags);
}

// The name of that file system layer, registered once (not as the default); null when SQLite has
// no default layer to build it on, and the connection then uses SQLite's own.
const char* HostVfs() {
  static const char* const name = []() -> const char* {
    // A savepoint keeps the pages it changes in a statement journal, which SQLite moves to a temporary
    // file once it passes 64 KiB. An import makes each member a savepoint of its file's transaction,
    // and a member touches about that much: every member wrote its journal to disk, some twenty
    // writes a member. Journals up to this size stay in memory (freed when the savepoint ends). Only
    // possible before SQLite is first used in the process; otherwise SQLite's default stays.
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
    gBaseVfs = sqlite3_vfs_find(nullptr);
    if (!gBaseVfs) return nullptr;
    gHostVfs = *gBaseVfs;
    gHostVfs.pNext = nullptr;
    gHostVfs.zName = "kxhost-unix";
    gHostVfs.xOpen = OpenJournalInPlace;
    return sqlite3_vfs_register(&gHostVfs, 0) == SQLITE_OK ? gHostVfs.zName : nullptr;
  }();
  return name;
}

}  // namespace

std::unique_ptr<Database> Database::Open(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  if (create) {
    // The database holds social insurance numbers and preparer credentials: create it readable by its
    // owner only. SQLite gives its journal files the database file's permissions.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, HostVfs());
  if (rc != SQLITE_OK) {
    std::string text = "cannot open database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    throw DbError(rc, text);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<Database> result(new Database(db, path));
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    Caches()[db];
  }
  result->Exec("PRAGMA foreign_keys = ON;");
  // A rollback journal, synchronised in full, so a commit survives a crash of the process or a loss
  // of power, and a transaction over attached files commits atomically across them (write-ahead
  // logging would not). The journal is emptied at each commit rather than deleted: creating and
  // removing a file per commit cost the file system more than the commit itself. (The mode also
  // applies to files attached later on this connection.) A file that cannot take the setting (not a
  // database, damaged) keeps the default, as safe, and its first statement reports the failure.
  sqlite3_exec(db, "PRAGMA synchronous = FULL; PRAGMA journal_mode = TRUNCATE;", nullptr, nullptr, nullptr);
  // A file that reported damage earlier in this process stays unwritten through every connection.
  if (IsLatchedCorrupt(path)) result->Exec("PRAGMA query_only = ON;");
  return result;
}

Database::~Database() {
  ForgetCache(db_);
  sqlite3_close_v2(db_);
}

void Database::Exec(const char* sql) { kxhost::Exec(db_, sql); }

int64_t Database::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Database::Changes() const { return sqlite3_changes(db_); }

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = FilePrefix(db) + (message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    NoteDatabaseFailure(db, rc, text);
    throw DbError(rc, text);
  }
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (!db) throw DbError(SQLITE_MISUSE, "no database is open");
  sql_ = sql ? sql : "";
  stmt_ = TakeCached(db, sql_, &cached_);
  if (stmt_) return;
  int rc = sqlite3_prepare_v3(db, sql_.c_str(), -1, cached_ ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    Fail(db, rc, "prepare");
  }
}

Statement::~Statement() {
  if (cached_ && stmt_) {
    GiveBack(db_, sql_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement& Statement::BindInt64(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) Fail(db_, rc, "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw DbError(SQLITE_TOOBIG, "bind: text too long");
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Fail(db_, rc, "bind");
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t length) {
  if (length > static_cast<std::size_t>(INT_MAX)) throw DbError(SQLITE_TOOBIG, "bind: blob too long");
  // A zero-length blob must still be a blob (not NULL), so a stored empty record reads back as empty.
  int rc = length == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                       : sqlite3_bind_blob(stmt_, index, data, static_cast<int>(length), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Fail(db_, rc, "bind");
  return *this;
}

Statement& Statement::BindNull(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) Fail(db_, rc, "bind");
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, rc, "step");
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() { sqlite3_reset(stmt_); }

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::ColumnText(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int length = sqlite3_column_bytes(stmt_, column);
  if (!text || length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::string Statement::ColumnBlob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int length = sqlite3_column_bytes(stmt_, column);
  if (!data || length <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  if (!db) throw DbError(SQLITE_MISUSE, "no database is open");
  nested_ = sqlite3_get_autocommit(db) == 0;
  // A part inside a unit opens and closes once for every member an import writes: through the
  // connection's kept statements, not parsed anew each time.
  if (nested_)
    Statement(db, "SAVEPOINT kx_nested").Run();
  else
    Exec(db, "BEGIN IMMEDIATE;");
}

Transaction::~Transaction() {
  if (done_) return;
  if (nested_) {
    sqlite3_exec(db_, "ROLLBACK TO kx_nested; RELEASE kx_nested;", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
}

void Transaction::Commit() {
  if (nested_)
    Statement(db_, "RELEASE kx_nested").Run();
  else
    Exec(db_, "COMMIT;");
  done_ = true;
}

ReadUnit::ReadUnit(sqlite3* db) : db_(db) {
  // Should BEGIN fail, each lookup runs on its own as before.
  own_ = db && sqlite3_get_autocommit(db) != 0 && sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ReadUnit::~ReadUnit() {
  if (!own_ || sqlite3_get_autocommit(db_) != 0) return;  // a failure inside may have ended it
  if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

}  // namespace kxhost
