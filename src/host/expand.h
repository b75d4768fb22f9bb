// The expansion library: replaces the expansion marks that a generated return text carries by the
// client data they stand for.
//
// A mark is "<~E" family "." client "." keyword ">" (decimal numbers), e.g. "<~E10.100.105>": the
// value of the client's first entry of that keyword, escaped for XML text (& < > " '). A keyword the
// client does not have expands to an empty text. Text outside marks is copied unchanged.
#pragma once

#include <cstddef>

#include "host/famfile.h"

// Error results of ExpandTxBuffer (0 is success).
enum : int {
  KXE_OK = 0,
  KXE_BAD_MARK = 1,         // a mark that is not closed or does not hold three numbers
  KXE_NO_CLIENT = 2,        // a mark naming a client the data folder does not have
  KXE_OUTPUT_TOO_SMALL = 3, // the expanded text (and its terminator) does not fit the output
  KXE_DB = 4,               // no data folder open, or the database failed
  KXE_BAD_ARGUMENT = 5,     // null input (with a length), output or length
};

// Expands `inputLength` bytes of `input` into `output`, whose capacity is *outputLength bytes on entry;
// on success *outputLength receives the expanded length (a terminator follows it in `output`) and the
// result is 0. On any error the result is non-zero, *outputLength is 0 and the output is not to be
// used. `family`, `letter`, `taxYear`, `kind` and `flag` are accepted for the suite's callers; the
// marks name their client themselves, so a null family handle is fine.
int ExpandTxBuffer(FamHandle family, char letter, int taxYear, int kind, bool flag, const char* input,
                   std::size_t inputLength, char* output, std::size_t* outputLength);
