#include "host/client_index.h"

#include <cstdio>
#include <string>

#include "client_model.h"
#include "database.h"
#include "host_session.h"
#include "summary_store.h"

namespace kxhost::summary {

long SumNoOf(sqlite3* db, long familyId, long clientId) {
  Statement q(db, "SELECT sum_no FROM summaries WHERE family_id = ?1 AND client_id = ?2");
  q.Bind(1, familyId).Bind(2, clientId);
  return q.Step() ? static_cast<long>(q.ColumnInt(0)) : 0;
}

}  // namespace kxhost::summary

namespace {

void SetStatus(int* status, int value) {
  if (status) *status = value;
}

// Fills `record` from the client row selected by `q` (family_id, client_id, program_kind, tax_year,
// member_no), requiring exactly one row.
bool FillFrom(sqlite3* db, kxhost::Statement& q, KxDbRec* record, int* status) {
  if (!q.Step()) {
    SetStatus(status, KXDB_NOT_FOUND);
    return false;
  }
  KxDbRec found;
  found.familyId = static_cast<long>(q.ColumnInt(0));
  found.clientId = static_cast<long>(q.ColumnInt(1));
  found.programKind = static_cast<int>(q.ColumnInt(2));
  found.taxYear = static_cast<int>(q.ColumnInt(3));
  found.memberNo = static_cast<int>(q.ColumnInt(4));
  if (q.Step()) {
    SetStatus(status, KXDB_AMBIGUOUS);
    return false;
  }
  found.sumNo = kxhost::summary::SumNoOf(db, found.familyId, found.clientId);
  *record = found;
  SetStatus(status, KXDB_OK);
  return true;
}

// The frame of the lookups: `record` is cleared first, so a failed lookup never leaves an earlier
// client in it; `sql` selects the client's row with the values `bind` gives it. `who` names the
// client in the log line of a database failure.
template <typename Bind>
bool LookUp(const char* sql, const std::string& who, KxDbRec* record, int* status, Bind&& bind) {
  if (record) *record = KxDbRec();
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetStatus(status, KXDB_NO_DATA_FOLDER);
    return false;
  }
  if (!record) {
    SetStatus(status, KXDB_NOT_FOUND);
    return false;
  }
  try {
    kxhost::Statement q(db, sql);
    bind(q);
    return FillFrom(db, q, record, status);
  } catch (const kxhost::DbError& error) {
    std::fprintf(stderr, "host: client index lookup of %s failed: %s\n", who.c_str(), error.what());
    SetStatus(status, KXDB_DB);
    return false;
  }
}

}  // namespace

bool CKxDb::GetKxDbRec(long clientId, KxDbRec* record, int* status) {
  return LookUp(
      "SELECT family_id, client_id, program_kind, tax_year, member_no FROM clients "
      "WHERE client_id = ?1 ORDER BY family_id LIMIT 2",
      std::to_string(clientId), record, status, [&](kxhost::Statement& q) { q.Bind(1, clientId); });
}

bool CKxDb::GetKxDbRecOf(long familyId, long clientId, KxDbRec* record, int* status) {
  return LookUp(
      "SELECT family_id, client_id, program_kind, tax_year, member_no FROM clients "
      "WHERE family_id = ?1 AND client_id = ?2",
      std::to_string(familyId) + "/" + std::to_string(clientId), record, status,
      [&](kxhost::Statement& q) { q.Bind(1, familyId).Bind(2, clientId); });
}

namespace {
CKxDb theClientIndex;
}  // namespace

CKxDb* g_pCKxDb = &theClientIndex;
