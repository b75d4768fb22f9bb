/*
 * Brings the database behind an open connection up to the table layout this host uses.
 * EnsureSchema compares the number that UserVersion reads from the database with kSchemaVersion,
 * and does nothing when they are equal. A higher number is refused with an exception. For a lower
 * one, the table script and the new version number are written in one transaction, so the number
 * vouches for the tables.
 */
#include "schema.h"

#include <sqlite3.h>

#include <string>

#include "database.h"

namespace kxhost {
namespace {

// Version 1. Other parts of the host that keep tables in this database create them themselves
// (CREATE TABLE IF NOT EXISTS) and document them in docs/database.md.
const char* const kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS families (
  family_id    INTEGER PRIMARY KEY,
  program_kind INTEGER NOT NULL,
  tax_year     INTEGER NOT NULL,
  created      INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS clients (
  family_id    INTEGER NOT NULL REFERENCES families (family_id) ON DELETE CASCADE,
  client_id    INTEGER NOT NULL,
  program_kind INTEGER NOT NULL,
  tax_year     INTEGER NOT NULL,
  member_no    INTEGER NOT NULL DEFAULT 0,
  first_name   TEXT NOT NULL DEFAULT '',
  last_name    TEXT NOT NULL DEFAULT '',
  sin          TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (family_id, client_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS clients_by_number ON clients (client_id);
CREATE TABLE IF NOT EXISTS entries (
  family_id     INTEGER NOT NULL,
  client_id     INTEGER NOT NULL,
  seq           INTEGER NOT NULL,
  kind          INTEGER NOT NULL CHECK (kind IN (0, 1, 2)),
  keyword       INTEGER NOT NULL,
  group_keyword INTEGER NOT NULL DEFAULT 0,
  group_row     INTEGER NOT NULL DEFAULT 0,
  occurrence    INTEGER NOT NULL DEFAULT 0,
  value         TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (family_id, client_id, seq),
  FOREIGN KEY (family_id, client_id) REFERENCES clients (family_id, client_id) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS entries_by_keyword ON entries (family_id, client_id, keyword, kind);
CREATE TABLE IF NOT EXISTS records (
  family_id INTEGER NOT NULL REFERENCES families (family_id) ON DELETE CASCADE,
  client_id INTEGER NOT NULL,
  record_no INTEGER NOT NULL,
  data      BLOB NOT NULL,
  PRIMARY KEY (family_id, client_id, record_no)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS efile_setup (
  program_kind       INTEGER NOT NULL,
  record_no          INTEGER NOT NULL,
  prep_number        TEXT NOT NULL DEFAULT '',
  prep_password      TEXT NOT NULL DEFAULT '',
  transmitter_number TEXT NOT NULL DEFAULT '',
  carrier_nui        TEXT NOT NULL DEFAULT '',
  carrier_node       TEXT NOT NULL DEFAULT '',
  carrier_type       INTEGER NOT NULL DEFAULT 0,
  correct_setup      INTEGER NOT NULL DEFAULT 0,
  auto_transmit      INTEGER NOT NULL DEFAULT 0,
  isa                INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (program_kind, record_no)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS mr69_setup (
  program_kind  INTEGER NOT NULL,
  record_no     INTEGER NOT NULL,
  prep_number   TEXT NOT NULL DEFAULT '',
  prep_password TEXT NOT NULL DEFAULT '',
  auto_transmit INTEGER NOT NULL DEFAULT 0,
  retrieve_t1   INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (program_kind, record_no)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS config (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS audit (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  time      INTEGER NOT NULL,
  system    INTEGER NOT NULL,
  event     INTEGER NOT NULL,
  family_id INTEGER NOT NULL,
  client_id INTEGER NOT NULL,
  text      TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS audit_by_client ON audit (family_id, client_id);
)sql";

// SQLite keeps user_version in the database header and reports 0 until something sets it, so a new
// database counts as version 0 and gets the whole script.
int UserVersion(sqlite3* db) {
  Statement q(db, "PRAGMA user_version");
  return q.Step() ? static_cast<int>(q.ColumnInt(0)) : 0;
}

}  // namespace

void EnsureSchema(sqlite3* db) {
  int version = UserVersion(db);
  // Checked before anything is written, so a database with a higher version is left as it was.
  if (version > kSchemaVersion) {
    throw DbError(SQLITE_CANTOPEN, "the database was written by a newer host (schema version " +
                                       std::to_string(version) + ")");
  }
  // An existing version 1 database leaves here without running the script. A table or column added
  // to kSchemaV1 alone would therefore reach new databases only; existing ones need a higher
  // version and an upgrade step.
  if (version == kSchemaVersion) return;
  Transaction tx(db);
  // Tables already present are kept with the columns and rows they have, because each statement
  // says IF NOT EXISTS.
  Exec(db, kSchemaV1);
  // user_version cannot take a bound parameter; the value is our own constant.
  static_assert(kSchemaVersion == 1, "add the upgrade steps of the new version here");
  // Set inside the same transaction as the tables; SQLite treats this header field as part of it.
  // The literal must agree with kSchemaVersion, or the next call would not recognise the database
  // as current.
  Exec(db, "PRAGMA user_version = 1;");
  tx.Commit();
}

}  // namespace kxhost
