// The corporate return (T2) and its attachments, to the authority's T2 web service as multipart SOAP
// messages. The file return sends the envelope and the client's expanded transmission record; the
// attachments send a request generated from the print queue that names the filed return by its
// confirmation number, with each file streamed from disk as a further part.
//
// Everything runs on the caller's thread; nothing is kept between calls. The password goes into the
// request's security header only: never into a log line, and the copy of the request that the
// attachment capture keeps masks it.
#pragma once

#include <string>
#include <vector>

#include "federal/answer_lines.h"
#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

// The fixed multipart boundary and part headers of both messages.
inline constexpr const char* kT2SoapPartHeader =
    "------=_Part_1_29346106.1340295591232\r\nContent-Type: text/xml; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: 8bit\r\nContent-ID: <soapPart>\r\n\r\n";
inline constexpr const char* kT2ReturnPartHeader =
    "------=_Part_1_29346106.1340295591232\r\nContent-Type: text/plain;charset=iso-8859-1\r\n\r\n";
inline constexpr const char* kT2ClosingBoundary = "\r\n------=_Part_1_29346106.1340295591232--\r\n\r\n";

// The part header of one attachment of content type `contentType`.
std::string T2AttachmentPartHeader(const std::string& contentType);

// The SOAP part up to the opened body: part header, envelope, security header (user name and
// password, escaped as element text), "<soap-env:Body>".
std::string T2SoapPartStart(const std::string& number, const std::string& password);

// The year of a corporate return header (characters 6 to 9); 0 when they are not a number.
int T2HeaderYear(const std::string& header);

// What the reader of a T2 answer found.
struct T2Answer {
  bool found = false;           // exactly one answer element
  std::string confirmation;     // the confirmation number; empty when none
  std::string errorList;        // every error code, each followed by a blank
  std::string errorCode;        // the last error's code and message
  std::string errorMessage;
  AnswerLines log;              // what to show, in order
  // Attachments only: the messages of the interface language (each recorded in keyword 28765) and
  // the errors (code, message) in order.
  std::vector<std::string> returnMessages;
  std::vector<std::pair<std::string, std::string>> errors;
};

// Reads an answer of the file return ("tgif:FileReturnResponse") or of the attachments
// ("tgif:AttachFilesResponse"). `language` is the interface language ('E' or 'F').
// The authority's texts come converted to Windows-1252 (a character the code page lacks is kept as
// '?', told to `window` when given).
T2Answer ReadT2ReturnAnswer(const platform::XmlDocument& document, char language,
                            CBatchProgressDlg* window = nullptr);
T2Answer ReadT2AttachmentsAnswer(const platform::XmlDocument& document, char language,
                                 CBatchProgressDlg* window = nullptr);

// Files the client's corporate return. `confirmation` (may be null) receives the confirmation number
// when the authority gave one. True when the call ran to its end, whatever the authority answered;
// false when the user refused the authorisation or stopped the batch (then *cancelFlag is set).
bool TransmitT2Return(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                      const std::string& number, const std::string& password, std::string* confirmation);

// Sends the files of `attachments` (the list ends at the first empty path) for the return filed under
// `confirmation`. False, before any connection, when a file's type is not one the authority accepts;
// false when the user stopped the batch; true otherwise.
bool TransmitT2Attachments(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                           const std::string& number, const std::string& password, const std::string& confirmation,
                           const std::vector<std::string>& attachments);

}  // namespace kx
