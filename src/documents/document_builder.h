// The return documents built from a client's print queue: the header, body and closing of the XML an
// authority accepts, the documents made by the host's mapping wrapper, and the client's identification
// record.
//
// Every builder reads the context's programKind and taxYear for the names of the mapping files
// ("kx%dwe%c%02d": program kind, 'f' federal or 'q' Quebec, program year modulo 100). Jurisdiction 2 is
// Quebec; every other jurisdiction is built as the federal one, except where a function says so.
// Texts are the suite's 8-bit Windows-1252 text.
#pragma once

#include <cstddef>
#include <string>

#include "documents/jurisdiction.h"

class CBatchProgressDlg;

namespace kx {

// The text that stands in a batch file's preparer buffer for a return without preparer number.
inline constexpr const char* kNoPreparer = "NOAGT";
// At most this many characters of a preparer number are kept in the preparer buffer.
inline constexpr std::size_t kPreparerKeyLength = 5;

// The mapping file of the context for a jurisdiction: "kx1wef24", "kx1weq24", ...
std::string MappingFileName(int jurisdiction);

// Sets `out` to the document's header: the XML declaration and a blank when `withDeclaration`, then
// the header of the jurisdiction and form (a mapping variable with "{DQ}" made a double quote, or for
// Quebec returns the TP-1D start tag, with the transmission block holding `transmissionNumber` for
// forms 4 and 18). `testLetter` is accepted and not used. Returns the error word of the mapping
// variable the header came from (0 when it was read whole).
int BuildDocumentHeader(std::string& out, int jurisdiction, char testLetter, int form, bool withDeclaration,
                        long transmissionNumber);

// Sets `out` to the closing element of the jurisdiction and form; any jurisdiction other than 1 and 2
// leaves `out` unchanged. Returns 0.
int BuildDocumentClosing(std::string& out, int jurisdiction, int form);

// Builds the body of a client's return from the mapping list of (jurisdiction, form) into `out` and
// increments `count` (the caller's running count, used for the Quebec declaration's sequence number).
// `prepBuf` is the preparer of the batch file being written (empty when none): when the return's
// preparer differs, `out` and `prepBuf` are emptied and -1 is returned; when it is empty it receives
// the return's preparer (at most kPreparerKeyLength characters, kNoPreparer when the return has
// none). With a window, the client's line is posted (message 58756) and audit event 7 is recorded.
// These steps run in this order for every return whose mapping list could be read; only then is
// "nothing generated" decided (the expansion no longer than the list's text, the declaration element
// not counted). Returns 0, or -1 with `out` empty when the list cannot be read (nothing else is
// done), the preparer changed, or nothing was generated.
int BuildReturnBody(CBatchProgressDlg* window, long familyId, long clientId, int jurisdiction, int form,
                    std::string& out, int& count, std::string& prepBuf);

// Sets `out` to the whole document: header (with the declaration), body (built silently, escaped
// expansion marks restored and, for the forms that carry them, expanded) and closing; forms 22 and 23
// are the body alone. `testMode` chooses the test letter; `taxYear` goes to the expansion. Returns
// true when the body is not empty (an empty body leaves a document that is nothing to send).
bool BuildReturnDocument(long familyId, long clientId, int taxYear, bool testMode, int jurisdiction, int form,
                         long transmissionNumber, std::string& out);

// Sets `out` to the document the host's mapping wrapper makes of the client's print-queue data for the
// section of (form, tax year) — XML for form 13 of trusts from 2022, JSON for forms 15, 26 and 27 from
// 2021 — with `transmissionNumber` as the parameter document's "ISA". False with `out` empty when the
// form and year have no section, the data cannot be read or the wrapper fails.
bool BuildMappedDocument(long familyId, long clientId, int taxYear, bool testMode, int jurisdiction, int form,
                         long transmissionNumber, std::string& out);

// Reads the client's identification record (family record 30): `sin` receives the 11 characters of
// the social insurance number as written ("046-454-286"), `name` the given name, a blank and the
// family name. False (both empty) when the family or the record cannot be read.
bool ReadClientIdentification(long familyId, long clientId, std::string* sin, std::string* name);

// The client's print-queue data: its records 30, 31, ... appended, as long as each says the next
// follows (at most 10). False when the family, the member or record 30 cannot be read.
bool ReadPrintQueueData(long familyId, long clientId, int taxYear, int programKind, std::string* data);

// The paragraph reader handed to the mapping wrapper (host/map_wrapper.h, PQParagraphReader): the
// paragraph of the client's record 8 (kind 1) or 7 (other kinds), its lines from `line` on joined by
// single blanks until the paragraph's stated length is reached.
bool ReadPrintQueueParagraph(long familyId, long clientId, char section, int kind, int paragraph, int line,
                             char* buffer, int* length);

// Replaces each numeric character reference ("&#233;") by the Windows-1252 byte of that character;
// references to 0 or to characters the code page has no byte for stay as they are.
std::string DecodeNumericReferences(const std::string& text);

// Restores the expansion marks that generation escaped: "&#60;~E" text "&#62;" becomes "<~E" text ">",
// where the text runs to the next "&".
void RestoreExpansionMarks(std::string& text);

}  // namespace kx
