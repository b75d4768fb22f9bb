// Applying an authority's answer about one return to the client: the e-file status bits in the
// client's summary record, the transmission history in the client's keywords, the e-file status code
// in family record 30, the print-queue lock of the jurisdiction, the archiving notification to the
// host's main window, and the error list handed to the host as an event.
//
// The acknowledgement processing calls RecordReturnResult for every return of every document; the
// transmitters that learn the outcome in their own exchange call it with the records they built.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "acks/return_result.h"
#include "acks/transmission_header.h"

class kwUpdater;

namespace kx {

// The audit events a transmitter writes when the authority's own answer accepts or rejects a return
// (the text: the confirmation, or the list of error codes).
constexpr int kReturnAcceptedEvent = 31;
constexpr int kReturnRejectedEvent = 32;

// What stopped a recording (RecordReturnResult's *err). The result is false only for
// kRecordNoClient and the two write failures; the others leave the client unchanged with a true result.
enum RecordError : int {
  kRecordOk = 0,
  kRecordBadArgument = 1,    // a null record
  kRecordNoClient = 2,       // the client index has no (or no single) client of that number
  kRecordUpdateRefused = 3,  // the keyword updater could not open the client
  kRecordWriteFailed = 4,    // the summary record or the keyword update could not be written
};

// Records `result`, carried by the document described by `header`, on the client it names. `year` is
// the document's or the transmitter's tax year; 0 means the module's taxYear (and writes no history
// for final acknowledgements). A return whose acceptance bit is set already is not recorded again. A
// result file (SOAP or JSON) without a reference and without errors carries no confirmation and
// records nothing; one without a reference never counts an error code as accepted.
// True when the client was updated or nothing had to be done; false when the client is unknown or a
// write failed. *err (when given) receives a RecordError.
bool RecordReturnResult(const ReturnResult* result, const TransmissionHeader* header, int year, int* err);

// Writes the history lines and error keywords of `result` through `updater`, which the caller has
// started on the client and commits afterwards. Always true.
bool WriteHistory(kwUpdater* updater, const ReturnResult* result, const TransmissionHeader* header);

// The local date of `when` as "DD-MM-YYYY", or "  -  -    " when it cannot be converted.
std::string FormatDate(std::time_t when);

// The errors document of the host event: "<Errors>", one "<Error><Code>..</Code><Message>..</Message>
// </Error>" per error entry held, "</Errors>", texts as they are. At most `limit` characters: entries
// that would not leave room for the closing tag are left out, so the document stays whole.
std::string ErrorsDocument(const ReturnResult& result, std::size_t limit = 2047);

// Keywords, groups and values the recording writes (the host's numbers).
namespace history {
inline constexpr int kStatusBitKeyword = 10026;        // "YBIT %d"
inline constexpr int kFinalHistoryGroup = 12502;       // rows by return type; row 51 for a NOA flag
inline constexpr int kReferenceKeyword = 12346;
inline constexpr int kIsoHistoryGroup = 15039;
inline constexpr int kNoErrorDetailsMessage = 1083;
inline constexpr int kArchiveMessage = 0x8000 + 156;   // WM_APP + 156
inline constexpr std::size_t kHostEventWordPosition = 692;  // of the host's context record
}  // namespace history

}  // namespace kx
