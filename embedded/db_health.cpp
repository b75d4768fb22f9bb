// The host database's storage failures as the module sees them, and the latch that keeps a damaged
// database from being written again.
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "database.h"
#include "host/host_storage.h"
#include "host_session.h"

namespace kxhost {
namespace {

// A file's identity: a file made anew at a path (a recovery that replaces a damaged record file) has
// another status-change time even where the file system hands out the old inode number again.
using FileIdentity = std::tuple<dev_t, ino_t, time_t, long>;

bool Identity(const std::string& path, FileIdentity* id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  *id = {info.st_dev, info.st_ino, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
  return true;
}

struct Health {
  std::mutex mutex;
  bool faulted = false;
  std::string fault;
  // Damaged files by path, with the identity of the file that reported the damage.
  std::map<std::string, FileIdentity> corrupt;
};

Health& TheHealth() {
  static Health health;
  return health;
}

// Failures that say the file cannot be relied on for what is written next. Constraint and usage
// errors are the caller's business and leave no mark here.
bool IsStorageFailure(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

std::string PathOf(sqlite3* db) {
  const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
  return name && *name ? name : "the host database";
}

}  // namespace

void NoteDatabaseFailure(sqlite3* db, int rc, const std::string& text) {
  if (!IsStorageFailure(rc)) return;
  const std::string path = PathOf(db);
  const bool damaged = (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
  {
    Health& health = TheHealth();
    std::lock_guard<std::mutex> lock(health.mutex);
    if (!health.faulted) {
      health.faulted = true;
      health.fault = text.rfind(path + ": ", 0) == 0 ? text : path + ": " + text;
    }
    FileIdentity id;
    if (damaged && Identity(path, &id)) health.corrupt[path] = id;
  }
  // From now on this connection refuses every write: writing on into a damaged file spreads the
  // damage, and what was written could not be read back anyway.
  if (damaged && db) sqlite3_exec(db, "PRAGMA query_only = ON;", nullptr, nullptr, nullptr);
}

bool IsLatchedCorrupt(const std::string& path) {
  FileIdentity id;
  if (!Identity(path, &id)) return false;
  Health& health = TheHealth();
  std::lock_guard<std::mutex> lock(health.mutex);
  auto it = health.corrupt.find(path);
  return it != health.corrupt.end() && it->second == id;
}

}  // namespace kxhost

bool KXHost_CheckDatabaseWritable(std::string* path, std::string* why) {
  sqlite3* db = kxhost::CurrentDatabase();
  const std::string file = kxhost::PathOf(db);
  if (path) *path = db ? file : std::string();
  auto fail = [&](const std::string& text) {
    if (why) *why = text.rfind(file + ": ", 0) == 0 ? text : file + ": " + text;
    return false;
  };
  if (!db) return fail("no data folder is open");
  if (kxhost::IsLatchedCorrupt(file)) return fail("the database reported damage earlier and is not written again");
  try {
    // A damaged page anywhere would fail a write later, after a return went out; the quick check
    // reads every page once and finds it first.
    kxhost::Statement check(db, "PRAGMA quick_check(1)");
    if (!check.Step() || check.ColumnText(0) != "ok") {
      const std::string found = check.ColumnText(0);
      kxhost::NoteDatabaseFailure(db, SQLITE_CORRUPT, "database disk image is malformed (" + found + ")");
      return fail("database disk image is malformed (" + found + ")");
    }
  } catch (const kxhost::DbError& e) {
    return fail(e.what());
  }
  // A write that reaches the file: the journal is created and a page changed, then all is undone.
  if (sqlite3_get_autocommit(db) == 0) return true;  // inside the caller's transaction: it writes already
  try {
    kxhost::Exec(db, "BEGIN IMMEDIATE; CREATE TABLE kx_write_probe(x); INSERT INTO kx_write_probe VALUES (zeroblob(8192));");
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  } catch (const kxhost::DbError& e) {
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return fail(e.what());
  }
  return true;
}

bool KXHost_DatabaseFault(std::string* text) {
  kxhost::Health& health = kxhost::TheHealth();
  std::lock_guard<std::mutex> lock(health.mutex);
  if (health.faulted && text) *text = health.fault;
  return health.faulted;
}

void KXHost_ClearDatabaseFault() {
  kxhost::Health& health = kxhost::TheHealth();
  std::lock_guard<std::mutex> lock(health.mutex);
  health.faulted = false;
  health.fault.clear();
}
