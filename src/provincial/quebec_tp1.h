// The Quebec individual return (TP-1): filed one client at a time with Revenu Québec's service for
// tax preparers. The document travels escaped inside a SOAP 1.1 request; the answer's confirmation or
// error codes are recorded on the client and kept as a result file in E_IN.
#pragma once

#include <string>
#include <vector>

#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

// What a TP-1 answer says, read without touching the client.
struct Tp1Answer {
  bool recognised = false;          // the service's answer element
  bool fault = false;               // "s:Fault"
  // Codes and confirmation in host text (a character Windows-1252 cannot hold makes the reader throw
  // Utf8ConversionError).
  std::vector<std::string> codes;   // error codes, at most 20, each at most 12 characters
  std::string errorList;            // the codes, each followed by a blank
  std::string confirmation;         // the last non-zero confirmation, at most 29 characters
  bool lastNumberZero = true;       // the last confirmation read was zero (or none was read)
  std::vector<std::string> texts;   // texts for the log, in order, not yet converted
};

// Reads the answer element (the body's first child); a fault only sets `fault`.
Tp1Answer ReadTp1Answer(const platform::XmlNode& answerElement);

// The answer element of a TP-1 answer, which comes without XML declaration: the Body's first element
// (SoapAnswerElement). Throws platform::ComError (E_POINTER) when there is none, as for an answer that
// begins with a declaration.
platform::XmlNode Tp1AnswerElement(const platform::XmlDocument& document);

// The request's envelope around a TP-1 document that the text conversions have escaped already.
std::string BuildTp1Envelope(const std::string& nameSpace, const std::string& tedNumber,
                             const std::string& tedPassword, char language, const std::string& document);

// Files the client's TP-1 return. True when the service gave a confirmation. *cancelFlag is set when
// the user stopped; the outgoing file `path` is then kept, as it is when nothing could be sent (no
// service address, no interchange number, no document); otherwise it is deleted once the answer is
// dealt with or the exchange failed.
bool TransmitQuebecTp1(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                       const std::string& path, const std::string& sin, const std::string& clientName,
                       const std::string& tedNumber, const std::string& tedPassword);

}  // namespace kx
