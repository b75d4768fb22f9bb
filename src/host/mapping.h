// The per-year mapping files of the corporate e-file library: named sections ("kx1wef24" federal,
// "kx2weq24" Quebec, ...) holding text variables (service namespaces, identifiers, header templates,
// the mapping lists that name the print-queue items of a document).
#pragma once

// Error words of GetMappingVariable_FileLevel.
enum : int {
  KXM_OK = 0,
  KXM_NO_FILE = 1,       // no mapping file (section) of that name
  KXM_NO_VARIABLE = 2,   // the file has no such variable
  KXM_TRUNCATED = 3,     // the value was longer than the buffer and was cut
  KXM_DB = 4,            // no data folder open, or the database failed
  KXM_BAD_ARGUMENT = 5,  // a null name or buffer, or a size below 1
};

// Copies variable `variable` of mapping file `file` into `buffer` of `size` bytes: at most size - 1
// bytes and a terminator, never more, so a long value is cut (true with *error KXM_TRUNCATED).
// True with KXM_OK when the whole value was copied. False when the file or the variable does not
// exist (or on a failure); `buffer` then holds an empty text (when size > 0). `error` may be null.
bool GetMappingVariable_FileLevel(const char* file, const char* variable, char* buffer, int size, int* error);
