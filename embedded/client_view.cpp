/*
 * Gives callers flat copies of the open database's clients and entries, and reads or replaces a
 * client's status word in its summary record. The status functions first resolve the client
 * through the index to its tax year and summary number, then fetch the record from the summary
 * file of that year and destroy it when done.
 */
#include "client_view.h"

#include <cstdio>

#include "client_model.h"
#include "database.h"
#include "host/client_index.h"
#include "host/summary.h"
#include "host_session.h"

namespace kxhost {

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
    // Rows read before the failure are dropped, so a caller gets the whole list or none; only the
    // log line tells a failure from a client without entries.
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

// The status word's one home is byte 34 of the client's summary record; these views go through the
// summary files like every other reader and writer of it.
uint32_t GetClientStatusWord(long familyId, long clientId) {
  KxDbRec index;
  int status = 0;
  // The lookup assigns a summary number to a client that has none, so even this read can write to
  // the database.
  if (!g_pCKxDb->GetKxDbRecOf(familyId, clientId, &index, &status)) return 0;
  CSumFile* file = g_pCSumFileMgr->GetSumFile(index.taxYear, 0);
  CSumRec* record = file ? file->orphanSumRec(index.sumNo, &status) : nullptr;
  // A result of 0 can mean a missing client, a missing record or a stored word of 0.
  if (!record) return 0;
  const uint32_t word = record->StatusWord();
  record->Destroy();
  return word;
}

bool SetClientStatusWord(long familyId, long clientId, uint32_t word) {
  KxDbRec index;
  int status = 0;
  if (!g_pCKxDb->GetKxDbRecOf(familyId, clientId, &index, &status)) return false;
  CSumFile* file = g_pCSumFileMgr->GetSumFile(index.taxYear, 0);
  CSumRec* record = file ? file->orphanSumRec(index.sumNo, &status) : nullptr;
  if (!record) return false;
  record->SetStatusWord(word);
  // The new word is set on the record in hand and passed to the file here. The result is kept so
  // that the record is destroyed whether or not the write succeeded.
  const bool written = file->Write(record, &status);
  record->Destroy();
  return written;
}

}  // namespace kxhost
