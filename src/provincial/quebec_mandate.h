// The MR-69 mandate: a representative files the taxpayer's signed authorisation with the Quebec
// representatives' mandate service, optionally with one supporting document, in one SOAP 1.2 request.
#pragma once

#include <string>

#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

// The largest mandate or supporting document sent.
inline constexpr long long kMandateFileLimit = 30LL * 1024 * 1024;

// The name a file is sent under: its name without folder, blanks removed. Empty when a character
// outside letters, digits, '-', '_' and '.' remains.
std::string MandateFileName(const std::string& path);

// What a fault answer ("soap:Fault") names: the first "Message" element's code and its description
// in the user's language.
struct MandateFault {
  std::string code;
  std::string description;
};
MandateFault ReadMandateFault(const platform::XmlDocument& document, char language);

// Files the mandate. False when a file is refused or cannot be read, when the service refuses the
// credentials (status 401) or when the user stopped (*cancelFlag set); true once the exchange ran to
// its end, whatever the answer said, and after a failure the standard failure handling reported.
// *answer receives the raw answer.
bool TransmitQuebecMandate(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                           const std::string& prepNumber, const std::string& password, const std::string& caseNumber,
                           const std::string& mandatePath, const std::string& supportingPath, std::string* answer);

}  // namespace kx
