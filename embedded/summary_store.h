// Internal to the embedded host: the table behind the client index and the summary records.
//
//   summaries (sum_no INTEGER PRIMARY KEY AUTOINCREMENT, family_id, client_id -> clients,
//              data BLOB, display_text TEXT)
//
// A client gets its summary number when it is created (model::InsertClient; the schema's upgrade gave
// the clients of older folders theirs) and keeps it (numbers are never reused). `data` holds
// the summary record's own bytes (the status word, reserved bytes); the identity and name fields are
// the client row's and are filled in when the record is read. `display_text` is NULL while the display
// text follows the names.
#pragma once

struct sqlite3;

namespace kxhost::summary {

// The summary number of an existing client; 0 when it has no summary row. Only reads. Throws DbError.
long SumNoOf(sqlite3* db, long familyId, long clientId);

}  // namespace kxhost::summary
