// The host's audit trail: events about a client, and system events.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

bool KXAudit_RecordEvent(int event, long familyId, long clientId, int reserved1, int reserved2, const char* text);
bool KXAudit_RecordSysEvent(int event, long familyId, long clientId, int reserved, const char* text);

// Reading the trail (the host program and tests).
struct AuditEvent {
  long long id = 0;
  std::time_t time = 0;
  bool system = false;
  int event = 0;
  long familyId = 0;
  long clientId = 0;
  std::string text;
};
// Events of the current data folder, oldest first; familyId/clientId < 0 select all.
std::vector<AuditEvent> KXAudit_ListEvents(long familyId = -1, long clientId = -1);
// The same events handed to `each` one at a time (the trail is never held whole). False when no
// data folder is open or the trail cannot be read (the events handed so far stand).
bool KXAudit_ForEachEvent(long familyId, long clientId, const std::function<void(const AuditEvent&)>& each);
