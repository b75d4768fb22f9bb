/*
 * Stores events sent to the host as raw bytes in the host_events table, together with the time of
 * receipt, the type and, where it can be read, the client. SendEventHelper writes the rows and
 * ListHostEvents returns them in order of arrival. DecodeErrorListEvent can later split the stored
 * bytes of an error-list event into its fields.
 */
#include "host/host_events.h"

#include <cstdio>
#include <cstring>

#include "database.h"
#include "host_session.h"
#include "platform/clock.h"

namespace {

// Reads the lowest byte first whatever the machine's byte order or the alignment: 34 12 00 00 in
// hex gives 4660. It checks no bounds, so callers must test the size first.
uint32_t GetU32(const std::string& b, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + offset);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A text that fills its whole field has no terminator, so the width limits the search for one.
std::string GetText(const std::string& b, std::size_t offset, std::size_t width) {
  const char* p = b.data() + offset;
  return std::string(p, strnlen(p, width));
}

// AUTOINCREMENT never reuses an id, so ordering by id gives the order of recording even after rows
// are deleted.
void EnsureTable(sqlite3* db) {
  kxhost::Exec(db,
               "CREATE TABLE IF NOT EXISTS host_events ("
               " id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, type INTEGER NOT NULL,"
               " client_id INTEGER NOT NULL, data BLOB NOT NULL);"
               "CREATE INDEX IF NOT EXISTS host_events_by_client ON host_events (client_id)");
}

}  // namespace

// Returns 0 when the event is stored, 1 without an open database, 2 for a null or too short event
// and 3 when the database fails. *reply is set to 0 in all cases.
int SendEventHelper(const void* event, std::size_t length, uint32_t* reply, int) {
  if (reply) *reply = 0;
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return 1;
  if (!event || length < hostevent::kTypeOffset + 4) return 2;
  const std::string bytes(static_cast<const char*>(event), length);
  const uint32_t type = GetU32(bytes, hostevent::kTypeOffset);
  // Only the error-list layout has a client number at this offset. Other types, and error-list
  // events too short to reach it, are stored under client 0.
  const long clientId = type == hostevent::kErrorListType && length >= hostevent::kClientOffset + 4
                            ? static_cast<long>(GetU32(bytes, hostevent::kClientOffset))
                            : 0;
  try {
    EnsureTable(db);
    kxhost::Statement(db, "INSERT INTO host_events (time, type, client_id, data) VALUES (?1, ?2, ?3, ?4)")
        .BindInt64(1, static_cast<int64_t>(kx::platform::Now()))
        .BindInt64(2, static_cast<int64_t>(type))
        .Bind(3, clientId)
        .BindBlob(4, bytes.data(), bytes.size())
        .Run();
  } catch (const kxhost::DbError& e) {
    std::fprintf(stderr, "host: cannot record an event: %s\n", e.what());
    return 3;
  }
  return 0;
}

namespace kxhost {

std::vector<HostEvent> ListHostEvents(long clientId) {
  std::vector<HostEvent> out;
  sqlite3* db = CurrentDatabase();
  if (!db) return out;
  try {
    EnsureTable(db);
    // A negative clientId lists the events of all clients, while 0 lists those stored without a
    // client number.
    Statement q(db,
                "SELECT id, time, type, client_id, data FROM host_events WHERE ?1 < 0 OR client_id = ?1 "
                "ORDER BY id");
    q.Bind(1, clientId);
    while (q.Step()) {
      HostEvent e;
      e.id = q.ColumnInt(0);
      e.time = static_cast<std::time_t>(q.ColumnInt(1));
      e.type = static_cast<uint32_t>(q.ColumnInt(2));
      e.clientId = static_cast<long>(q.ColumnInt(3));
      e.bytes = q.ColumnBlob(4);
      out.push_back(std::move(e));
    }
  } catch (const DbError& e) {
    std::fprintf(stderr, "host: cannot list events: %s\n", e.what());
    out.clear();
  }
  return out;
}

// `out` must not be null and is left untouched on false. The size is tested before the type is
// read, since the readers check no bounds; longer events are accepted and their extra bytes
// ignored.
bool DecodeErrorListEvent(const std::string& bytes, ErrorListEvent* out) {
  if (bytes.size() < hostevent::kErrorListSize || GetU32(bytes, hostevent::kTypeOffset) != hostevent::kErrorListType)
    return false;
  out->printPath = GetText(bytes, hostevent::kPrintPathOffset, hostevent::kTextWidth);
  out->clientId = static_cast<long>(GetU32(bytes, hostevent::kClientOffset));
  out->displayText = GetText(bytes, hostevent::kDisplayTextOffset, hostevent::kTextWidth);
  out->code = GetU32(bytes, hostevent::kCodeOffset);
  out->timeText = GetText(bytes, hostevent::kTimeTextOffset, hostevent::kTextWidth);
  out->reference = GetText(bytes, hostevent::kReferenceOffset, hostevent::kTextWidth);
  out->errors = GetText(bytes, hostevent::kErrorsOffset, hostevent::kErrorsWidth);
  return true;
}

}  // namespace kxhost
