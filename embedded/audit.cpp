/*
 * Appends audit events to the audit table of the current host database and reads them back in id
 * order. Both recording functions share one insert and differ in the system flag it stores; the
 * list function collects what the callback walk delivers. With no database open, or on a database
 * error, they report false or an empty list.
 */
#include "host/audit.h"

#include "database.h"
#include "host_session.h"
#include "platform/clock.h"

namespace {

// The time is stamped here rather than passed in, and a null text is stored as an empty string.
bool Record(bool system, int event, long familyId, long clientId, const char* text) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return false;
  try {
    kxhost::Statement q(db,
                        "INSERT INTO audit (time, system, event, family_id, client_id, text) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    q.Bind(1, static_cast<int64_t>(kx::platform::Now())).Bind(2, system ? 1 : 0).Bind(3, event);
    q.Bind(4, familyId).Bind(5, clientId).Bind(6, text ? text : "").Run();
    return true;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

}  // namespace

// The two unnamed arguments are accepted but not stored.
bool KXAudit_RecordEvent(int event, long familyId, long clientId, int, int, const char* text) {
  return Record(false, event, familyId, clientId, text);
}

bool KXAudit_RecordSysEvent(int event, long familyId, long clientId, int, const char* text) {
  return Record(true, event, familyId, clientId, text);
}

bool KXAudit_ForEachEvent(long familyId, long clientId, const std::function<void(const AuditEvent&)>& each) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return false;
  try {
    // A negative selector matches every row; the comparison is bound, never spliced into the SQL.
    kxhost::Statement q(db,
                        "SELECT id, time, system, event, family_id, client_id, text FROM audit "
                        "WHERE (?1 < 0 OR family_id = ?1) AND (?2 < 0 OR client_id = ?2) ORDER BY id");
    q.Bind(1, familyId).Bind(2, clientId);
    // One event object is refilled for every row, so a callback must copy whatever it keeps. Rows
    // already delivered stay delivered if a later step fails and the result is false.
    AuditEvent e;
    while (q.Step()) {
      e.id = q.ColumnInt(0);
      e.time = static_cast<std::time_t>(q.ColumnInt(1));
      e.system = q.ColumnInt(2) != 0;
      e.event = static_cast<int>(q.ColumnInt(3));
      e.familyId = static_cast<long>(q.ColumnInt(4));
      e.clientId = static_cast<long>(q.ColumnInt(5));
      e.text = q.ColumnText(6);
      each(e);
    }
    return true;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

std::vector<AuditEvent> KXAudit_ListEvents(long familyId, long clientId) {
  std::vector<AuditEvent> result;
  // A walk that fails midway has already pushed some rows; clearing them gives the caller the full
  // list or an empty one.
  if (!KXAudit_ForEachEvent(familyId, clientId, [&result](const AuditEvent& e) { result.push_back(e); }))
    result.clear();
  return result;
}
