#include "schema.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "client_model.h"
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

// Version 2: lookups that an import makes for every member (is this person in the data folder
// already?) are indexed, so they cost the same in a folder of fifty clients or fifty thousand. A SIN
// may be stored with dashes or blanks, so its nine digits are kept beside it to be indexed. And every
// client has its summary row from the moment it is written: a read of a client then never writes
// (an older host gave a client its row on the first read, a durable commit inside a read). The
// clients an older host left without one get theirs here, in the upgrade's one transaction.
const char* const kSchemaV2 = R"sql(
ALTER TABLE clients ADD COLUMN sin_digits TEXT NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS summaries (
  sum_no       INTEGER PRIMARY KEY AUTOINCREMENT,
  family_id    INTEGER NOT NULL,
  client_id    INTEGER NOT NULL,
  data         BLOB,
  display_text TEXT,
  UNIQUE (family_id, client_id),
  FOREIGN KEY (family_id, client_id) REFERENCES clients (family_id, client_id) ON DELETE CASCADE
);
INSERT INTO summaries (family_id, client_id)
  SELECT family_id, client_id FROM clients c
  WHERE NOT EXISTS (SELECT 1 FROM summaries s WHERE s.family_id = c.family_id AND s.client_id = c.client_id)
  ORDER BY family_id, client_id;
)sql";
// Made once the digits are filled in, so the filling does not keep an index up to date row by row.
const char* const kSchemaV2Indexes = R"sql(
CREATE INDEX IF NOT EXISTS clients_by_sin ON clients (sin_digits);
CREATE INDEX IF NOT EXISTS clients_by_name ON clients (last_name, first_name);
)sql";

// The digits column of the clients an older host wrote, from the SIN column it kept.
// The table is read whole before it is written: a row changed under an open scan of its own table
// may be met again.
void FillSinDigits(sqlite3* db) {
  struct Row {
    int64_t familyId, clientId;
    std::string digits;
  };
  std::vector<Row> rows;
  {
    Statement q(db, "SELECT family_id, client_id, sin FROM clients WHERE sin <> ''");
    while (q.Step()) {
      std::string digits = model::SinDigits(q.ColumnText(2));
      if (!digits.empty()) rows.push_back({q.ColumnInt(0), q.ColumnInt(1), std::move(digits)});
    }
  }
  for (const Row& r : rows) {
    Statement(db, "UPDATE clients SET sin_digits = ?3 WHERE family_id = ?1 AND client_id = ?2")
        .Bind(1, r.familyId)
        .Bind(2, r.clientId)
        .Bind(3, r.digits)
        .Run();
  }
}

// SQLite keeps user_version in the database header and reports 0 until something sets it, so a new
// database counts as version 0 and gets the whole script.
int UserVersion(sqlite3* db) {
  Statement q(db, "PRAGMA user_version");
  return q.Step() ? static_cast<int>(q.ColumnInt(0)) : 0;
}

}  // namespace

void EnsureSchema(sqlite3* db) {
  int version = UserVersion(db);
  if (version > kSchemaVersion) {
    throw DbError(SQLITE_CANTOPEN, "the database was written by a newer host (schema version " +
                                       std::to_string(version) + ")");
  }
  if (version == kSchemaVersion) return;
  Transaction tx(db);
  if (version < 1) Exec(db, kSchemaV1);
  if (version < 2) {
    Exec(db, kSchemaV2);
    FillSinDigits(db);
    Exec(db, kSchemaV2Indexes);
  }
  // user_version cannot take a bound parameter; the value is our own constant.
  static_assert(kSchemaVersion == 2, "add the upgrade steps of the new version here");
  Exec(db, "PRAGMA user_version = 2;");
  tx.Commit();
}

}  // namespace kxhost
