/*
 * Keeps two kinds of per-client data in tables of the current database, named variables and
 * print-queue locks, next to a date formatter and a fixture section that edits family record 30.
 * The KXFlat_ calls that take a family handle turn it into a family number through FamilyOf, and
 * the setters share WriteForClient for their status codes and failure handling. The List functions
 * take the family number directly. Code that touches the two tables runs EnsureTables first, so a
 * database that has never held such data reads as empty instead of failing.
 */
#include "host/flat_extras.h"

#include <cstdio>
#include <cstring>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "database.h"
#include "fixture.h"
#include "host_session.h"
#include "platform/clock.h"

namespace {

// Callers may pass a null `error` when they only need the true or false result.
void SetErr(int* error, int value) {
  if (error) *error = value;
}

// IF NOT EXISTS makes this cheap to repeat, but it also means that a column added here does not
// reach a database that already has the table. The cascades remove a client's rows together with
// the client, which SQLite does only on a connection with foreign keys enabled.
void EnsureTables(sqlite3* db) {
  kxhost::Exec(db,
               "CREATE TABLE IF NOT EXISTS client_vars ("
               " family_id INTEGER NOT NULL, client_id INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
               " PRIMARY KEY (family_id, client_id, name),"
               " FOREIGN KEY (family_id, client_id) REFERENCES clients (family_id, client_id) ON DELETE CASCADE"
               ") WITHOUT ROWID;"
               "CREATE TABLE IF NOT EXISTS print_queue_locks ("
               " family_id INTEGER NOT NULL, client_id INTEGER NOT NULL, jurisdiction INTEGER NOT NULL,"
               " locked INTEGER NOT NULL, changed INTEGER NOT NULL,"
               " PRIMARY KEY (family_id, client_id, jurisdiction),"
               " FOREIGN KEY (family_id, client_id) REFERENCES clients (family_id, client_id) ON DELETE CASCADE"
               ") WITHOUT ROWID;");
}

// The family of `handle` that holds client `clientId`. The family file tells whether the client is in
// the handle's family (its keyword record exists only for a client of the family); the client number
// then names the family, which must be the only one with that number. 0 with *error otherwise.
long FamilyOf(FamHandle handle, long clientId, sqlite3* db, int* error) {
  // The probe passes no buffer because only the status matters. Just the three codes tested below
  // stop the lookup; any other status lets it go on.
  std::size_t length = 0;
  int probe = KXF_OK;
  KXFlat_GetRec(handle, clientId, 22, 0, nullptr, 0, &length, &probe);
  if (probe == KXF_BAD_HANDLE || probe == KXF_NO_RECORD || probe == KXF_DB) {
    SetErr(error, probe);
    return 0;
  }
  // Two rows are enough to tell a unique client number from a shared one. If client 7 exists in
  // families 3 and 5, the second Step below succeeds and the call ends in KXF_NO_RECORD instead of
  // picking a family.
  kxhost::Statement q(db, "SELECT family_id FROM clients WHERE client_id = ?1 LIMIT 2");
  q.Bind(1, clientId);
  if (!q.Step()) {
    SetErr(error, KXF_NO_RECORD);
    return 0;
  }
  const long family = static_cast<long>(q.ColumnInt(0));
  if (q.Step()) {
    SetErr(error, KXF_NO_RECORD);
    return 0;
  }
  return family;
}

// Runs `write(db, familyId)` for client `clientId` of `handle`'s family with the status codes every
// setter reports. A database failure is logged as "cannot <what> of client <n>".
template <typename Write>
bool WriteForClient(FamHandle handle, long clientId, const char* what, int* error, Write&& write) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetErr(error, KXF_BAD_HANDLE);
    return false;
  }
  // FamilyOf, EnsureTables and `write` all report database trouble by throwing DbError, so this
  // one handler covers them. A `write` callback has no other way to signal failure: if it returns
  // normally, the caller gets KXF_OK.
  try {
    const long familyId = FamilyOf(handle, clientId, db, error);
    // FamilyOf has already set *error here. Zero is its failure value, so it cannot stand for a
    // real family.
    if (!familyId) return false;
    EnsureTables(db);
    write(db, familyId);
  } catch (const kxhost::DbError& e) {
    std::fprintf(stderr, "host: cannot %s of client %ld: %s\n", what, clientId, e.what());
    SetErr(error, KXF_DB);
    return false;
  }
  SetErr(error, KXF_OK);
  return true;
}

}  // namespace

bool KXFlat_SetVarValue(FamHandle family, long clientId, const char* name, const char* value, int* error) {
  if (!name || !*name) {
    SetErr(error, KXF_BAD_ARGUMENT);
    return false;
  }
  // The upsert keeps one row per client and name, so setting a name again replaces its value. A
  // null value is stored as empty text because the column is NOT NULL.
  return WriteForClient(family, clientId, "set a variable", error, [&](sqlite3* db, long familyId) {
    kxhost::Statement(db,
                      "INSERT INTO client_vars (family_id, client_id, name, value) VALUES (?1, ?2, ?3, ?4) "
                      "ON CONFLICT (family_id, client_id, name) DO UPDATE SET value = excluded.value")
        .Bind(1, familyId)
        .Bind(2, clientId)
        .Bind(3, name)
        .Bind(4, value ? value : "")
        .Run();
  });
}

// A variable stored as empty text returns true with an empty string, while a missing one returns
// false and leaves *value alone. Passing a null `value` just tests whether the variable exists.
bool KXFlat_GetVarValue(FamHandle family, long clientId, const char* name, std::string* value) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db || !name) return false;
  try {
    int error = 0;
    const long familyId = FamilyOf(family, clientId, db, &error);
    if (!familyId) return false;
    EnsureTables(db);
    kxhost::Statement q(db, "SELECT value FROM client_vars WHERE family_id = ?1 AND client_id = ?2 AND name = ?3");
    q.Bind(1, familyId).Bind(2, clientId).Bind(3, name);
    if (!q.Step()) return false;
    if (value) *value = q.ColumnText(0);
    return true;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

bool KXFlat_LockPrintQForJur(FamHandle family, long clientId, int lock, int jurisdiction, int* error) {
  if (jurisdiction != 1 && jurisdiction != 2) {
    SetErr(error, KXF_BAD_ARGUMENT);
    return false;
  }
  // Unlocking keeps the row with locked = 0 instead of deleting it, so `changed` still tells when
  // the lock was last set or released. The time is renewed even if the state stays the same.
  return WriteForClient(family, clientId, "lock the print queue", error, [&](sqlite3* db, long familyId) {
    kxhost::Statement(db,
                      "INSERT INTO print_queue_locks (family_id, client_id, jurisdiction, locked, changed) "
                      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (family_id, client_id, jurisdiction) "
                      "DO UPDATE SET locked = excluded.locked, changed = excluded.changed")
        .Bind(1, familyId)
        .Bind(2, clientId)
        .Bind(3, jurisdiction)
        .Bind(4, lock ? 1 : 0)
        .BindInt64(5, static_cast<int64_t>(kx::platform::Now()))
        .Run();
  });
}

bool KXFlat_IsPrintQLockedForJur(FamHandle family, long clientId, int jurisdiction) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return false;
  try {
    int error = 0;
    const long familyId = FamilyOf(family, clientId, db, &error);
    if (!familyId) return false;
    // A jurisdiction without a row was never locked and gives false, as does a number other than 1
    // or 2, which the setter refuses to store. ListPrintQueueLocks handles its own database errors
    // and returns an empty list, so those end as false too.
    for (const kxhost::PrintQueueLock& l : kxhost::ListPrintQueueLocks(familyId, clientId)) {
      if (l.jurisdiction == jurisdiction) return l.locked;
    }
    return false;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

void KXFlat_BinaryDateToYYYYDDMMHHMMSS(std::time_t when, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  // Clearing the buffer first leaves an empty string when the time cannot be converted.
  buffer[0] = 0;
  const std::tm t = kx::platform::LocalTime(when);
  if (t.tm_mday == 0) return;  // LocalTime's answer for a time it cannot convert
  char text[32];
  // The day comes before the month: 5 March 2024, 14:07:09 local time, gives 20240503140709. A
  // four-digit year makes 14 characters, so a caller needs 15 bytes for the whole text.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mday, t.tm_mon + 1,
                t.tm_hour, t.tm_min, t.tm_sec);
  // A smaller buffer gets as much as fits and is still terminated; with size 9 the example above
  // becomes 20240503.
  const std::size_t n = strnlen(text, size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

namespace kxhost {

std::vector<PrintQueueLock> ListPrintQueueLocks(long familyId, long clientId) {
  std::vector<PrintQueueLock> out;
  sqlite3* db = CurrentDatabase();
  if (!db) return out;
  try {
    EnsureTables(db);
    Statement q(db,
                "SELECT jurisdiction, locked, changed FROM print_queue_locks WHERE family_id = ?1 AND client_id = ?2 "
                "ORDER BY jurisdiction");
    q.Bind(1, familyId).Bind(2, clientId);
    while (q.Step()) {
      PrintQueueLock l;
      l.jurisdiction = static_cast<int>(q.ColumnInt(0));
      l.locked = q.ColumnInt(1) != 0;
      l.changed = static_cast<std::time_t>(q.ColumnInt(2));
      out.push_back(l);
    }
  } catch (const DbError& e) {
    std::fprintf(stderr, "host: cannot list print-queue locks of %ld/%ld: %s\n", familyId, clientId, e.what());
    // Rows read before the failure are dropped, so a caller gets the full list or an empty one,
    // not part of it.
    out.clear();
  }
  return out;
}

// Returns name and value pairs sorted by name. No open database and a failed read both give an
// empty list.
std::vector<std::pair<std::string, std::string>> ListClientVariables(long familyId, long clientId) {
  std::vector<std::pair<std::string, std::string>> out;
  sqlite3* db = CurrentDatabase();
  if (!db) return out;
  try {
    EnsureTables(db);
    Statement q(db, "SELECT name, value FROM client_vars WHERE family_id = ?1 AND client_id = ?2 ORDER BY name");
    q.Bind(1, familyId).Bind(2, clientId);
    while (q.Step()) out.emplace_back(q.ColumnText(0), q.ColumnText(1));
  } catch (const DbError& e) {
    std::fprintf(stderr, "host: cannot list variables of %ld/%ld: %s\n", familyId, clientId, e.what());
    out.clear();
  }
  return out;
}

}  // namespace kxhost

namespace {

// Client fixture section "efileRecord": the e-file status bytes 74 and 75 of family record 30, set in
// the client's record 30 (made when missing): {"length": 128, "byte74": 0, "byte75": 6} or
// {"word74": 4660} (the 16-bit word at 74-75). A "printQueueData" section writes record 30 whole, so
// it comes first in a client that has both.
bool EfileRecordSection(long familyId, long clientId, const std::string& json, const std::string&,
                        std::string* error) {
  try {
    // Parse errors, missing keys and the range errors thrown below all derive from std::exception,
    // so the handler at the end turns each into *error and a false result.
    const auto j = nlohmann::ordered_json::parse(json);
    if (!j.is_object()) throw std::runtime_error("expected an object");
    auto number = [&](const char* key, long long min, long long max) -> long long {
      const auto& v = j.at(key);
      if (!v.is_number_integer() || v.get<long long>() < min || v.get<long long>() > max)
        throw std::runtime_error(std::string(key) + ": expected an integer from " + std::to_string(min) + " to " +
                                 std::to_string(max));
      return v.get<long long>();
    };
    // Unknown members are refused before the family is opened, so a misspelled key fails the
    // fixture instead of being ignored.
    for (const auto& [key, value] : j.items()) {
      if (key != "length" && key != "byte74" && key != "byte75" && key != "word74")
        throw std::runtime_error(key + ": unknown member");
    }
    int status = 0;
    FamHandle family = KXFlat_GetFamHandle(familyId, 0, 0, &status);
    if (!family) throw std::runtime_error("the client's family cannot be opened");
    // The buffer is as large as the biggest "length" accepted below. It is then cut to the size
    // actually read, or to nothing when no record was read.
    std::vector<unsigned char> record(65535);
    std::size_t length = 0;
    if (!KXFlat_GetRec(family, clientId, 30, 0, record.data(), record.size(), &length, &status)) length = 0;
    record.resize(length);
    // The length only ever grows the record; a longer existing one keeps its size. The minimum of
    // 100 also guarantees that bytes 74 and 75 exist before they are set.
    const std::size_t wanted = j.contains("length") ? static_cast<std::size_t>(number("length", 100, 65535)) : 128;
    const bool fresh = record.empty();
    if (record.size() < wanted) record.resize(wanted, 0);
    if (fresh) {
      // Record 30 also opens the client's print-queue data run: a new one gets that run's header (its
      // length, no further record), so readers of the run see an empty identification record.
      for (int i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>((record.size() >> (8 * i)) & 0xff);
    }
    if (j.contains("byte74")) record[74] = static_cast<unsigned char>(number("byte74", 0, 255));
    if (j.contains("byte75")) record[75] = static_cast<unsigned char>(number("byte75", 0, 255));
    // Applied after the single bytes, so the word wins if both are given. The low byte goes first:
    // 4660 is 0x1234, which puts 0x34 in byte 74 and 0x12 in byte 75.
    if (j.contains("word74")) {
      const long long w = number("word74", 0, 65535);
      record[74] = static_cast<unsigned char>(w & 0xff);
      record[75] = static_cast<unsigned char>(w >> 8);
    }
    const bool written = KXFlat_SetRec(family, clientId, 30, 0, record.data(), record.size(), &status);
    KXFlat_ReleaseFamHandle(family);
    if (!written) throw std::runtime_error("record 30 cannot be written (error " + std::to_string(status) + ")");
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// Initialising this constant registers the section during static initialisation, before main runs.
// Its value is not read, hence the attribute.
[[maybe_unused]] const bool kEfileRecordSectionRegistered =
    kxhost::RegisterClientFixtureSection("efileRecord", EfileRecordSection);

}  // namespace
