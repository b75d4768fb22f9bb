// Further client-file services of the family files (famfile.h): client variables, the print queue's
// locks per jurisdiction, and the host's date text.
//
// The family handle names the client file; the client is found in it by number. The embedded host
// resolves the handle's family through the client number, so both calls fail (KXF_NO_RECORD) when the
// number names clients of several families, rather than touch the wrong client.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "host/famfile.h"

// Sets the client variable `name` of client `clientId` to `value` (replacing an earlier value). False
// with *error (a KXF_ value) for a bad handle, an unknown client, or a null or empty name.
bool KXFlat_SetVarValue(FamHandle family, long clientId, const char* name, const char* value, int* error = nullptr);
// Reads a client variable; false when it was never set.
bool KXFlat_GetVarValue(FamHandle family, long clientId, const char* name, std::string* value);

// Locks (lock != 0) or unlocks the client's print queue for jurisdiction 1 (federal) or 2 (Quebec).
// False with *error for a bad handle, an unknown client or another jurisdiction.
bool KXFlat_LockPrintQForJur(FamHandle family, long clientId, int lock, int jurisdiction, int* error = nullptr);
// Whether the client's print queue is locked for the jurisdiction (false when never locked).
bool KXFlat_IsPrintQLockedForJur(FamHandle family, long clientId, int jurisdiction);

// The local date and time of `when` as 14 digits in the order of the name: year, day, month, hour,
// minute, second ("20241503142501" for 15 March 2024 14:25:01). Writes into `buffer` of `size` bytes,
// always terminated when size > 0 (cut short when too small); an unconvertible time gives "".
void KXFlat_BinaryDateToYYYYDDMMHHMMSS(std::time_t when, char* buffer, std::size_t size);

namespace kxhost {

// The same data by family and client number, for the host's views and tests.
struct PrintQueueLock {
  int jurisdiction = 0;
  bool locked = false;
  std::time_t changed = 0;  // when the lock was last set or cleared (host clock)
};
// The jurisdictions whose lock was ever set or cleared for the client, by jurisdiction.
std::vector<PrintQueueLock> ListPrintQueueLocks(long familyId, long clientId);
// The client's variables as (name, value), by name.
std::vector<std::pair<std::string, std::string>> ListClientVariables(long familyId, long clientId);

}  // namespace kxhost
