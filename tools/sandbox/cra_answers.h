// The federal return-filing services of the sandbox: the default answers of the file-return, EOL,
// information-return and business-consent paths, and builders for the answers tests and scenarios
// script (rejections, EOL answers, faults).
//
// Default answers accept what they are sent:
//   FileReturnService  newer return answer, result code 180, a fresh transmission number;
//   FileFormService    newer return answer (information returns), result code 480, a fresh number;
//   EolService         EOL answer, result code 180, a fresh confirmation number;
//   ERC59Service       consent answer (RC59, or RC59X when the request names it) with an efile id
//                      and the time stamp.
// Fresh numbers count up per sandbox from "SBX0000001", so a run's numbers are predictable.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxsandbox {

class Sandbox;

namespace cra {

inline constexpr const char* kFileReturnPath = "/ebci/pfeo/ws/services/FileReturnService";
inline constexpr const char* kEolPath = "/ebci/pfeo/ws/services/EolService";
inline constexpr const char* kFileFormPath = "/ebci/efes/frrms/ws/services/FileFormService";
inline constexpr const char* kConsentPath = "/ebci/klco/webservices/services/ERC59Service";

// A SOAP 1.1 envelope with an XML declaration around `body` (the answer element).
std::string Envelope(const std::string& body);

// One error of a rejection: its code and its English message.
using ReturnError = std::pair<std::string, std::string>;

// The newer return answer. Children are written with the prefix "ns2:" as the services do.
struct ReturnAnswer {
  std::string element = "ns2:EfileReturnResponse";  // the answer element's full name
  std::string resultCode = "180";
  std::string transmissionNumber;  // empty: no element
  std::string givenName;           // empty: no element
  std::string familyName;
  std::string cvIndicator;
  // The general message of the Confirmation part, or (with errors) of the Rejection part, where it
  // comes before the error descriptions; empty: none.
  std::string message;
  std::vector<ReturnError> errors;  // ErrorCodeDescription entries: a Rejection part
};
std::string ReturnAnswerText(const ReturnAnswer& answer);

// The older EOL answer ("pfeo:EolResponse"); `clues` are errorClue1, errorClue2, ...
std::string EolAnswerText(const std::string& resultCode, const std::string& confirmation,
                          const std::vector<std::string>& clues = {});

// The consent answer: "EfileRC59XResponseType" when `cancellation`, else "EfileRC59ResponseType".
std::string ConsentAnswerText(bool cancellation, const std::string& efileId, const std::string& timestamp);

// A SOAP fault ("soapenv:Fault") with its fault string and, when not empty, a detail text.
std::string FaultText(const std::string& faultString, const std::string& detail = {});

// A consent-service fault: the detail holds a fault of `type` ("InvalidDataSoapFaultType", ...) whose
// description carries the English and French texts.
std::string ConsentFaultText(const std::string& type, const std::string& english, const std::string& french);

// Installs the default answers of the four paths.
void InstallCraAnswers(Sandbox& sandbox);

}  // namespace cra
}  // namespace kxsandbox
