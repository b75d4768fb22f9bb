// A corporation's Quebec income tax return (CO-17): three SOAP 1.1 exchanges with the Quebec
// document-reception services - the service directory (addresses and availability of the key and
// reception services), the transmission key for the fiscal period, and the reception of the return
// with its two PDF renderings and an optional supporting document. The outcome goes to E_IN as a
// SOAP result file that the acknowledgement processing records.
#pragma once

#include <string>

#include "acks/return_result.h"
#include "acks/transmission_header.h"
#include "platform/xml.h"
#include "reports/transmitter_outcome.h"

class CBatchProgressDlg;

namespace kx {

// The directory's answer: the key service (its second entry) and the reception service (its first).
struct Co17Directory {
  bool fault = false;
  std::string faultCode, faultDescription;
  bool listed = false;  // an ObtenirUrlsServicesResponse
  std::string receptionUrl, receptionAvailable;
  std::string keyUrl, keyAvailable;
};

// The answer element of a SOAP 1.1 answer that starts with its declaration: the Body's first element
// (SoapAnswerElement). Throws platform::ComError (E_POINTER) when there is none.
platform::XmlNode Co17AnswerElement(const platform::XmlDocument& document);

// A message's code ("ID", else "Id") and its description in `language` ('E': "DescriptionAn",
// else "DescriptionFr"; the upper-case spellings when absent). `idFirst` reads "Id" before "ID".
void Co17MessageText(const platform::XmlNode& message, char language, bool idFirst, std::string* code,
                     std::string* description);

// Readers of the three answers. Each throws platform::ComError for an answer whose shape it needs
// is missing. The key and reception readers fill the outcome records (error entries, counts,
// reference) and post their messages to `window` (may be null).
Co17Directory ReadCo17DirectoryAnswer(const platform::XmlDocument& document, char language);
std::string ReadCo17KeyAnswer(CBatchProgressDlg* window, const platform::XmlDocument& document, char language,
                              ReturnResult* detail);
// The reception reader gives what the answer says about the return: accepted only with its reference
// number and a hash of at least 6 characters.
Verdict ReadCo17ReceptionAnswer(CBatchProgressDlg* window, const platform::XmlDocument& document,
                                const std::string& capturedText, char language, long familyId,
                                TransmissionHeader* summary, ReturnResult* detail);

// The attachment name of a supporting document: "piece_justf" and the path's extension (".jpg"
// when it has none), at most 19 characters.
std::string Co17SupportingName(const std::string& path);

// Files the client's CO-17 return. True when the run ended normally (a result file was written, a
// service was not available, or the test-only files were written); false when the user stopped
// (*cancelFlag set), MRQ_VERSION is missing, the directory refused the credentials, an answer
// could not be read, an exchange failed or a PDF could not be produced.
bool TransmitQuebecCorporate(CBatchProgressDlg* window, bool* cancelFlag, long familyId);

}  // namespace kx
