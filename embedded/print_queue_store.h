// Internal to the embedded host: the tables behind the print queue.
//
//   print_queue_items (family_id, client_id, file, item, seq, text): each item's XML, in pieces
//   print_queue_fields (family_id, client_id, form, field, seq, value)
//   print_queue_headers (family_id, client_id, kind, data)
#pragma once

struct sqlite3;

namespace kxhost::print_queue {

// Creates the tables when missing. Throws DbError.
void EnsureTables(sqlite3* db);

}  // namespace kxhost::print_queue
