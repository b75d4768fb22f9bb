// The print queue of a client as the host's generator and header reader give it out: the XML text of
// the print-queue items that the mapping files name, and the print-queue header of a return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CBatchProgressDlg;

// The routine through which the generator hands out its text: it appends `text` to `target`.
using PQAppendRoutine = void (*)(void* target, const char* text);

// Error words of GenXmlFromPrintQueue and KXW_FLAT_GetPrintQueueHdr.
enum : int {
  KXG_OK = 0,
  KXG_NO_ITEM = 1,          // the client has no such item (or header): nothing was produced
  KXG_DB = 2,               // no data folder open, or the database failed
  KXG_BAD_ARGUMENT = 3,     // a null routine, name or buffer
  KXG_BUFFER_TOO_SMALL = 4  // the header buffer is shorter than print_queue_header::kSize
};

// Generates print-queue item `item` of mapping file `mappingFile` for the client: each stored piece
// of the item's XML text is handed, in order and as PrintQueueGeneratorText writes it, to
// `append(target, piece)`. A client without the item
// produces nothing (true with KXG_NO_ITEM). `reserved` and `taxYear` are accepted (the mapping file
// already names the year); `window` may be null and is never posted to. False only on a failure.
bool GenXmlFromPrintQueue(void* target, PQAppendRoutine append, long familyId, long clientId, int reserved,
                          int taxYear, const char* mappingFile, const char* item, CBatchProgressDlg* window,
                          int* error);

// A stored piece of print-queue text (Windows-1252 XML) as the suite's generator writes it: every
// character outside ASCII as a numeric character reference of its Unicode code point ("&#233;" for
// é, "&#339;" for œ), and the markup characters of the text as numeric references too ("&#38;",
// "&#60;", "&#62;", "&#34;", "&#39;" in place of the named entities), which is what the document
// builders and the TP-1 conversion table search for. The result is ASCII.
std::string PrintQueueGeneratorText(std::string_view stored);

// Copies the first value of field `field` of form `form` of the client's print queue (for example the
// filing date, form "R13" field 3001) into `buffer` of `size` bytes, cut to size - 1 and terminated.
// False with KXG_NO_ITEM (and an empty buffer) when the client's print queue has no such field.
// `taxYear` is accepted as the suite passes it.
bool GetFieldFromPrintQFirst(long familyId, long clientId, int taxYear, const char* form, int field, char* buffer,
                             std::size_t size, int* error);

// The print-queue header of a return: a fixed record of 100 bytes per client and kind.
namespace print_queue_header {
inline constexpr std::size_t kSize = 100;
inline constexpr std::size_t kDescriptionOffset = 0;  // the return's description, NUL-padded
inline constexpr std::size_t kDescriptionSize = 40;
inline constexpr std::size_t kResultKindOffset = 76;  // u16: 0 nil, 1 refund, 2 balance owing
inline constexpr std::size_t kAmountOffset = 90;      // u32: the refund or balance, in cents
static_assert(kDescriptionOffset + kDescriptionSize <= kResultKindOffset);
static_assert(kResultKindOffset + 2 <= kAmountOffset && kAmountOffset + 4 <= kSize);
}  // namespace print_queue_header

// Copies the client's print-queue header of `kind` (30: the return's) into `buffer`, which must hold
// print_queue_header::kSize bytes (else false with KXG_BUFFER_TOO_SMALL and nothing copied). A client
// without that header: false with KXG_NO_ITEM and the buffer's header bytes zeroed.
bool KXW_FLAT_GetPrintQueueHdr(long familyId, long clientId, int kind, void* buffer, std::size_t size, int* error);

// The audit memo the host records with a return built for transmission, computed from the header's
// result kind and amount: "Refund 123.45", "Balance owing 12.00", "Nil return" (or "Result N 1.00"
// for a kind it does not know), followed by a blank and `note` when that is not empty.
std::string AuditCalcedMemo(uint16_t resultKind, uint32_t amountCents, const char* note);
