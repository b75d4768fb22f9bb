// The print-queue page reader: reads a client's keyword values in the order the client's data holds
// them. GetKeywordDataFirst finds the first entry of a keyword; GetKeywordDataNext finds the next
// entry of that keyword after the entry read last (whichever keyword that was), so reading a group
// keyword and then Next of a keyword inside the group gives the value of that occurrence.
//
// A group occurrence reads as its row text, a blank and its row number ("22-12-2026 8").
#pragma once

#include <cstddef>

using PQPageRdrHandle = void*;

// Error words.
enum : int { KXW_PQ_OK = 0, KXW_PQ_NOT_FOUND = 1, KXW_PQ_NO_CLIENT = 2, KXW_PQ_BAD_HANDLE = 3 };

// A new reader of the current data folder; release it with KXWFlat_ReleasePQPageRdrHandle. Calls with
// a handle that was released (or never given out) fail with KXW_PQ_BAD_HANDLE.
PQPageRdrHandle KXWFlat_GetPQPageRdrHandle();
// Takes a snapshot of the client's entries; later updates are seen after the next StartClient.
// False with KXW_PQ_NO_CLIENT when the client does not exist (the reader then has no client).
bool KXWFlat_PQPageRdr_StartClient(PQPageRdrHandle reader, long familyId, long clientId, int taxYear, int* error);
// Copies the value into `buffer` (256 bytes in the module's calls), cut to size - 1 and terminated.
// False with *error KXW_PQ_NOT_FOUND when there is no (further) entry of that keyword.
bool KXWFlat_PQPageRdr_GetKeywordDataFirst(PQPageRdrHandle reader, int keyword, char* buffer, int size, int* error);
bool KXWFlat_PQPageRdr_GetKeywordDataNext(PQPageRdrHandle reader, int keyword, char* buffer, int size, int* error);
void KXWFlat_ReleasePQPageRdrHandle(PQPageRdrHandle reader);
