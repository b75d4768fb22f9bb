// Client family files: numbered records per client. Record 22 is the client's keyword record,
// generated from the client's data in the layout of keyword_record.h; other records are stored as
// written by KXFlat_SetRec.
#pragma once

#include <cstddef>

using FamHandle = void*;

enum : int {
  KXF_OK = 0,
  KXF_NO_FAMILY = 1,
  KXF_NO_RECORD = 2,
  KXF_BUFFER_TOO_SMALL = 3,  // also: a generated record 22 longer than keyword_record::kMaxRecordSize
  KXF_DB = 4,
  KXF_BAD_HANDLE = 5,
  KXF_READ_ONLY = 6,     // KXFlat_SetRec of record 22, which is generated from the client's keywords
  KXF_BAD_ARGUMENT = 7,  // KXFlat_SetRec with no data but a length
};

// A handle to family `familyId` of the current data folder; null with *error KXF_NO_FAMILY when the
// family does not exist.
FamHandle KXFlat_GetFamHandle(long familyId, int reserved1, int reserved2, int* error);
// Copies record `record` of client `clientId` into `buffer`. *length receives the record's length.
// A record longer than `size` copies nothing and fails with KXF_BUFFER_TOO_SMALL (with *length set,
// so a caller can ask for the length with a null buffer and size 0). A missing client or record
// fails with KXF_NO_RECORD; a released handle or one of a data folder that was closed meanwhile with
// KXF_BAD_HANDLE.
bool KXFlat_GetRec(FamHandle family, long clientId, int record, int reserved, void* buffer, std::size_t size,
                   std::size_t* length, int* error);
bool KXFlat_SetRec(FamHandle family, long clientId, int record, int reserved, const void* data, std::size_t length,
                   int* error);
void KXFlat_ReleaseFamHandle(FamHandle family);
