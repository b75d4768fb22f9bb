/*
 * Fetches the path of a client's CO17 attachment from the print queue field "CO17PJ".
 */
#include "host/co17_attachment.h"

#include "host/print_queue.h"

bool GetCo17AttachmentFileNameFirst(long familyId, long clientId, char* path, std::size_t size, int* count,
                                    int* error) {
  // Cleared first, so each failing return leaves the count at 0.
  if (count) *count = 0;
  if (!path || size == 0) {
    if (error) *error = KXG_BAD_ARGUMENT;
    return false;
  }
  path[0] = '\0';
  if (!GetFieldFromPrintQFirst(familyId, clientId, 0, "CO17PJ", 1, path, size, error) || path[0] == '\0') return false;
  if (count) *count = 1;
  return true;
}
