#include "client_view.h"

#include <cstdio>

#include "client_model.h"
#include "database.h"
#include "host_session.h"

namespace kxhost {
namespace {

// The status word lives beside the client row rather than in it, so the clients table keeps the
// identity the updaters maintain and the word has one writer.
void EnsureStatusTable(sqlite3* db) {
  Exec(db,
       "CREATE TABLE IF NOT EXISTS client_status ("
       " family_id INTEGER NOT NULL, client_id INTEGER NOT NULL, status_word INTEGER NOT NULL,"
       " PRIMARY KEY (family_id, client_id)) WITHOUT ROWID");
}

}  // namespace

std::vector<ClientEntry> ListClientEntries(long familyId, long clientId) {
  std::vector<ClientEntry> out;
  sqlite3* db = CurrentDatabase();
  if (!db) return out;
  try {
    for (const model::Entry& e : model::LoadEntries(db, familyId, clientId)) {
      ClientEntry c;
      c.keyword = e.keyword;
      c.groupKeyword = e.groupKeyword;
      c.groupRow = e.groupRow;
      c.isGroupOccurrence = e.kind == model::kOccurrence;
      c.value = e.ReadText();
      out.push_back(std::move(c));
    }
  } catch (const DbError& error) {
    std::fprintf(stderr, "host: cannot read client %ld/%ld: %s\n", familyId, clientId, error.what());
    out.clear();
  }
  return out;
}

std::vector<ClientSummary> ListClients() {
  std::vector<ClientSummary> out;
  sqlite3* db = CurrentDatabase();
  if (!db) return out;
  try {
    Statement q(db,
                "SELECT family_id, client_id, program_kind, tax_year, first_name, last_name FROM clients "
                "ORDER BY family_id, client_id");
    while (q.Step()) {
      ClientSummary c;
      c.familyId = static_cast<long>(q.ColumnInt(0));
      c.clientId = static_cast<long>(q.ColumnInt(1));
      c.programKind = static_cast<int>(q.ColumnInt(2));
      c.taxYear = static_cast<int>(q.ColumnInt(3));
      c.firstName = q.ColumnText(4);
      c.lastName = q.ColumnText(5);
      out.push_back(std::move(c));
    }
  } catch (const DbError& error) {
    std::fprintf(stderr, "host: cannot list clients: %s\n", error.what());
    out.clear();
  }
  return out;
}

uint32_t GetClientStatusWord(long familyId, long clientId) {
  sqlite3* db = CurrentDatabase();
  if (!db) return 0;
  try {
    EnsureStatusTable(db);
    Statement q(db, "SELECT status_word FROM client_status WHERE family_id = ?1 AND client_id = ?2");
    q.Bind(1, familyId).Bind(2, clientId);
    return q.Step() ? static_cast<uint32_t>(q.ColumnInt(0)) : 0u;
  } catch (const DbError& error) {
    std::fprintf(stderr, "host: cannot read the status word of %ld/%ld: %s\n", familyId, clientId, error.what());
    return 0;
  }
}

bool SetClientStatusWord(long familyId, long clientId, uint32_t word) {
  sqlite3* db = CurrentDatabase();
  if (!db || !ClientExists(familyId, clientId)) return false;
  try {
    EnsureStatusTable(db);
    Statement q(db,
                "INSERT INTO client_status (family_id, client_id, status_word) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (family_id, client_id) DO UPDATE SET status_word = excluded.status_word");
    q.Bind(1, familyId).Bind(2, clientId).BindInt64(3, static_cast<int64_t>(word));
    q.Run();
    return true;
  } catch (const DbError& error) {
    std::fprintf(stderr, "host: cannot write the status word of %ld/%ld: %s\n", familyId, clientId, error.what());
    return false;
  }
}

}  // namespace kxhost
