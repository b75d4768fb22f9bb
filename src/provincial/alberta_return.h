// The Alberta corporate return transmitter: one corporation's stored e-file record, expanded into the
// return text, goes as character data of a SOAP 1.2 fileReturn request to the Alberta filing service;
// the answer's "return" elements become the client's outcome (log lines, audit event, the result
// recording) and an acknowledgement result file with a three-digit number in E_IN.
//
// Everything runs on the caller's thread; nothing is kept between calls but the capture file
// "aresponsefile" (the answer's first line) in the temporary folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "acks/return_result.h"
#include "acks/transmission_header.h"

class CBatchProgressDlg;

namespace kx {

namespace platform {
class XmlDocument;
}

// The result code of an accepted return: the type element after it carries the confirmation.
inline constexpr int kAlbertaAcceptedCode = 30001;
// At most this many "return" elements of an answer are read.
inline constexpr int kAlbertaMaxEntries = 19;

// What one answer says.
struct AlbertaAnswer {
  struct Entry {
    std::string code;     // the last code element's text (empty when none)
    std::string message;  // the last type element's text
  };
  std::vector<Entry> entries;   // one per "return" element read (at most 19)
  std::string confirmation;     // non-empty when a type element followed code 30001
  std::string codeList;         // every code followed by a blank, emptied by a confirmation
  std::vector<std::string> posted;  // the type texts, in order, for the log
  bool Accepted() const { return !confirmation.empty(); }
};

// Reads the "return" elements of a loaded answer: a child whose name holds "code" after its first
// character is a code, else one whose name holds "type" after its first character is a message (or,
// after code 30001, the confirmation). Never throws for a well-formed document.
AlbertaAnswer ReadAlbertaAnswer(const platform::XmlDocument& document);

// The request text (UTF-8) around the expanded return (the host's Windows-1252 text, converted).
std::string BuildAlbertaRequest(const std::string& returnText);

// The transmission number of the outcome: (tax year - 2000) * 10000000 + client number, in 32-bit
// arithmetic as the stored records carry it.
int32_t AlbertaTransmissionNumber(int taxYear, long clientNumber);

// The two outcome records of an answer. `headerText` is the print-queue header record read as text,
// `name` the corporation name, `printText` the print-queue text.
void FillAlbertaOutcome(const AlbertaAnswer& answer, long clientNumber, int taxYear, const std::string& headerText,
                        const std::string& name, const std::string& printText, std::time_t now,
                        TransmissionHeader* header, ReturnResult* result);

// The transmitter. False when the user declined the authorisation dialog (the cancel flag untouched)
// or cancelled (the cancel flag set); true otherwise, accepted or not. `familyId` is also the client.
bool TransmitAlbertaReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId);

}  // namespace kx
