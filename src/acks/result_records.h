// The document kinds carried in the records' kindWord, and the acknowledgement result files that
// hold one transmission header and one return result.
//
// A result file is, byte for byte: a 4-byte tag ("SOAP" or "JSON"), the 732-byte TransmissionHeader
// and the 7380-byte ReturnResult (8116 bytes). Its name in the data folder's E_IN is "KX&&ACK." with a
// three- or five-digit number; a name is taken when it or its form with '#' in place of the second
// '&' exists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "acks/return_result.h"
#include "acks/transmission_header.h"

namespace kx {

// Document kinds. The codes are stored (kindWord, the archive's index record): never renumber.
enum DocumentKind : int {
  kDocUnknown = 0,
  kDocTransmissionReport = 1,
  kDocXmlAck = 2,
  kDocLegacyAck = 3,
  kDocEfileAck = 4,
  kDocNewsBulletin = 5,
  kDocSoapResult = 6,
  kDocJsonResult = 7,
  // 8 and 9 are never produced.
  kDocEdi813 = 10,
  kDocTransmissionSummary = 11,
  kDocEdi151 = 12,
  kDocEdi997For813 = 13,
  kDocEdi997For151 = 14,
  kDocEdi864 = 15,
};

// The error a reader reports for a document it cannot read by kind.
inline constexpr int kErrUnknownDocumentKind = 3001;

// "transmission report", "EDI 151 (acknowledgement)", ...; nullptr for a code that names no kind.
const char* DocumentKindName(int kind);

inline constexpr std::size_t kResultFileTagSize = 4;
inline constexpr std::size_t kResultFileSize =
    kResultFileTagSize + TransmissionHeader::kSize + ReturnResult::kSize;
static_assert(kResultFileSize == 8116);

inline constexpr const char kSoapResultTag[] = "SOAP";
inline constexpr const char kJsonResultTag[] = "JSON";

struct ResultFile {
  std::string tag;  // the 4 tag bytes as stored
  TransmissionHeader header;
  ReturnResult result;
};

// The file's bytes: the first 4 characters of `tag` (zero-padded when shorter), header, result.
std::string EncodeResultFile(const std::string& tag, const TransmissionHeader& header, const ReturnResult& result);
// Reads the three parts back. False with *error when `bytes` is shorter than kResultFileSize; bytes
// after the result are ignored.
bool DecodeResultFile(const std::string& bytes, ResultFile* out, std::string* error);

// Writes a new result file into the folder `eInFolder`: the first free name "KX&&ACK." + `digits`
// digits (3 or 5), counting up from 0 and wrapping within the digits. The bytes are written to a
// private temporary file in the same folder (its name is not one the incoming scan takes: it does not
// start with "KX"), flushed and then linked to the chosen name, which never replaces a file that
// appeared meanwhile; so a reader sees the whole file or none. The file is mode 0600.
// True with *path (when given) set to the new file; false with *error when the folder cannot be
// written, `digits` is not 3 or 5, or every number is taken.
bool WriteResultFile(const std::string& eInFolder, int digits, const std::string& tag,
                     const TransmissionHeader& header, const ReturnResult& result, std::string* path,
                     std::string* error);
// The same, with the new file locked (flock, exclusive) through the descriptor put in *heldLock (-1
// when it fails), for a writer that records the result on its client itself: until the writer closes
// the descriptor, the incoming processing of another process leaves the file for a later run instead
// of applying it a second time.
bool WriteResultFile(const std::string& eInFolder, int digits, const std::string& tag,
                     const TransmissionHeader& header, const ReturnResult& result, std::string* path,
                     std::string* error, int* heldLock);

// Removes from `eInFolder` the temporary files of WriteResultFile ("~kxresult.<pid>.<n>.tmp") that a
// writer killed half-way left behind: those whose process no longer runs on this computer and that
// were last written more than kStaleResultTempAge ago. The age keeps the file of a live writer on
// another computer (a folder on a network share, where the process number means nothing here); a
// writer holds its file for a moment only. A file of a live process, or any other name, is never
// touched. The names removed.
std::vector<std::string> RemoveStaleResultTemps(const std::string& eInFolder);
inline constexpr long kStaleResultTempAge = 600;  // seconds

// The two names of number `number` with `digits` digits: "KX&&ACK.007" and "KX&#ACK.007".
std::string ResultFileName(int number, int digits);
std::string ResultFileTakenName(int number, int digits);

}  // namespace kx
