// Units on the host database: BEGIN IMMEDIATE with the joined record files attached, so SQLite's
// multi-file commit (a super-journal in rollback-journal mode) makes the commit atomic across them.
#include "host/apply_unit.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "database.h"
#include "host/btrv.h"
#include "host_session.h"
#include "platform/clock.h"

namespace {

constexpr const char* kMarksSchema =
    "CREATE TABLE IF NOT EXISTS applied_marks (mark TEXT PRIMARY KEY, what TEXT NOT NULL,"
    " applied_at INTEGER NOT NULL);";

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string SchemaName(int i) { return "kx_unit_" + std::to_string(i); }

// The unit that CommitWithNext left waiting: its transaction is open on `db`. One per process, as
// units are.
struct CarriedUnit {
  sqlite3* db = nullptr;
  std::function<void(const std::string&)> onFailure;
};

CarriedUnit& Carried() {
  static CarriedUnit carried;
  return carried;
}

bool Waiting(sqlite3* db) { return db && Carried().db == db; }

// Commits the open transaction that holds a carried unit's changes. SQLite rolls a transaction back
// by itself after some failures (a full disk, an I/O error); a transaction found ended is therefore
// a failure too, never taken for a commit.
bool CommitCarried(sqlite3* db, const std::function<void(const std::string&)>& onFailure, std::string* error) {
  std::string reason;
  if (sqlite3_get_autocommit(db) != 0) {
    reason = "the database ended its transaction before the commit";
  } else {
    try {
      kxhost::Exec(db, "COMMIT;");
      return true;
    } catch (const kxhost::DbError& e) {
      reason = e.what();
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
  }
  SetError(error, reason);
  if (onFailure) onFailure(reason);
  return false;
}

}  // namespace

bool CommitCarriedUnit(std::string* error) {
  CarriedUnit carried = std::move(Carried());
  Carried() = CarriedUnit();
  if (!carried.db) return true;
  if (carried.db != kxhost::CurrentDatabase()) {
    // The data folder was closed (and the unit committed or lost with it) meanwhile.
    return true;
  }
  return CommitCarried(carried.db, carried.onFailure, error);
}

bool CarriedUnitWaiting() { return Waiting(kxhost::CurrentDatabase()); }

namespace kxhost {

bool CommitCarriedBeforeClose(std::string* error) {
  // The batch that left the unit waiting is over, and whatever its failure callback reports to may
  // be gone with it; the failure is the caller's to report.
  Carried().onFailure = nullptr;
  return CommitCarriedUnit(error);
}

}  // namespace kxhost

CHostUnit::CHostUnit() = default;

CHostUnit::~CHostUnit() { End(); }

void CHostUnit::End() {
  sqlite3* db = kxhost::CurrentDatabase();
  if (active_ && db)
    sqlite3_exec(db, nested_ ? "ROLLBACK TO kx_unit; RELEASE kx_unit;" : "ROLLBACK;", nullptr, nullptr, nullptr);
  if (active_ && db && carrying_) {
    // This unit is undone; the carried unit it took in is not, and commits now.
    CommitCarried(db, carriedFailure_, nullptr);
  }
  active_ = false;
  nested_ = false;
  carrying_ = false;
  carriedFailure_ = nullptr;
  for (int i = 0; i < joined_; ++i) {
    files_[i]->LeaveUnit();
    if (db) {
      try {
        kxhost::Statement(db, "DETACH DATABASE ?1").Bind(1, SchemaName(i)).Run();
      } catch (const kxhost::DbError&) {
        // Still attached: the next unit attaches under the same name and fails, saying so.
      }
    }
    files_[i] = nullptr;
  }
  joined_ = 0;
}

bool CHostUnit::Begin(CBtrv* const* files, int count, std::string* error) {
  End();
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetError(error, "no data folder is open");
    return false;
  }
  if (Waiting(db)) {
    bool withFiles = false;
    for (int i = 0; i < count; ++i) withFiles = withFiles || (files && files[i] && files[i]->IsOpen());
    if (withFiles) {
      // Record files attach only outside a transaction: the carried unit commits first (its own
      // failure is reported through its callback) and this one begins as usual.
      CommitCarriedUnit(nullptr);
    } else {
      // This unit takes the carried one in: a savepoint in its transaction, so that undoing this
      // unit leaves the carried changes, and this unit's end commits both.
      try {
        kxhost::Exec(db, "SAVEPOINT kx_unit;");
      } catch (const kxhost::DbError& e) {
        SetError(error, e.what());
        return false;
      }
      carriedFailure_ = std::move(Carried().onFailure);
      Carried() = CarriedUnit();
      active_ = true;
      nested_ = true;
      carrying_ = true;
      return true;
    }
  }
  if (sqlite3_get_autocommit(db) == 0) {
    // Inside another unit this one is a part of it: it can be undone alone, and commits with it.
    // Record files the outer unit took in already are fine; others cannot join any more.
    bool withFiles = false;
    for (int i = 0; i < count; ++i) withFiles = withFiles || (files && files[i] && !files[i]->InUnit());
    if (withFiles) {
      SetError(error, "record files can join only a unit that starts a transaction");
      return false;
    }
    try {
      kxhost::Exec(db, "SAVEPOINT kx_unit;");
    } catch (const kxhost::DbError& e) {
      SetError(error, e.what());
      return false;
    }
    active_ = true;
    nested_ = true;
    return true;
  }
  try {
    for (int i = 0; i < count; ++i) {
      CBtrv* file = files ? files[i] : nullptr;
      if (!file || !file->IsOpen()) continue;
      bool known = false;
      for (int j = 0; j < joined_; ++j) known = known || files_[j] == file;
      if (known) continue;
      if (joined_ == static_cast<int>(sizeof files_ / sizeof files_[0])) {
        SetError(error, "too many record files in one unit");
        End();
        return false;
      }
      const std::string schema = SchemaName(joined_);
      kxhost::Statement(db, "ATTACH DATABASE ?1 AS ?2").Bind(1, file->FilePathForUnit()).Bind(2, schema).Run();
      files_[joined_++] = file;
      file->JoinUnit(db, schema);
    }
    kxhost::Exec(db, "BEGIN IMMEDIATE;");
    active_ = true;  // from here a failure rolls back (End)
    // Inside the transaction: run on its own, this statement was a commit of its own for every unit
    // (SQLite counts it as a write even when the table is there).
    kxhost::Exec(db, kMarksSchema);
    return true;
  } catch (const kxhost::DbError& e) {
    SetError(error, e.what());
    End();
    return false;
  }
}

bool CHostUnit::IsApplied(const std::string& key, bool* applied, std::string* error) {
  if (applied) *applied = false;
  sqlite3* db = kxhost::CurrentDatabase();
  if (!active_ || !db) {
    SetError(error, "no unit is open");
    return false;
  }
  try {
    kxhost::Statement st(db, "SELECT 1 FROM applied_marks WHERE mark = ?1");
    st.Bind(1, key);
    if (applied) *applied = st.Step();
    return true;
  } catch (const kxhost::DbError& e) {
    SetError(error, e.what());
    return false;
  }
}

bool CHostUnit::MarkApplied(const std::string& key, const std::string& what, std::string* error) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!active_ || !db) {
    SetError(error, "no unit is open");
    return false;
  }
  try {
    kxhost::Statement(db, "INSERT OR REPLACE INTO applied_marks (mark, what, applied_at) VALUES (?1, ?2, ?3)")
        .Bind(1, key)
        .Bind(2, what)
        .Bind(3, static_cast<int64_t>(kx::platform::Now()))
        .Run();
    return true;
  } catch (const kxhost::DbError& e) {
    SetError(error, e.what());
    return false;
  }
}

bool CHostUnit::Commit(std::string* error) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!active_ || !db) {
    SetError(error, "no unit is open");
    return false;
  }
  if (carrying_) {
    std::function<void(const std::string&)> onFailure = std::move(carriedFailure_);
    active_ = false;
    bool released = true;
    try {
      kxhost::Exec(db, "RELEASE kx_unit;");
    } catch (const kxhost::DbError& e) {
      SetError(error, e.what());
      released = false;
      sqlite3_exec(db, "ROLLBACK TO kx_unit; RELEASE kx_unit;", nullptr, nullptr, nullptr);
    }
    // Committed or not, this unit's end is the carried unit's commit.
    const bool committed = CommitCarried(db, onFailure, released ? error : nullptr);
    End();
    return released && committed;
  }
  try {
    kxhost::Exec(db, nested_ ? "RELEASE kx_unit;" : "COMMIT;");
    active_ = false;
    nested_ = false;
    End();
    return true;
  } catch (const kxhost::DbError& e) {
    SetError(error, e.what());
    End();
    return false;
  }
}

bool CHostUnit::CommitWithNext(std::function<void(const std::string&)> onFailure, std::string* error) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!active_ || !db || nested_ || joined_ > 0) return Commit(error);
  // The transaction stays open; the unit's own end leaves it alone.
  Carried().db = db;
  Carried().onFailure = std::move(onFailure);
  active_ = false;
  End();
  return true;
}
