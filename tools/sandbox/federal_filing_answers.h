// The sandbox's answers for NETFILE, the T1013 authorisation requests, the pre-authorised debit
// requests and the document submission (EDoc), and builders for the answers tests and scenarios script.
//
// Default answers accept what they are sent:
//   NETFILE (FileReturnService of pfno)  a SOAP 1.2 answer with result code 180 and a fresh confirmation;
//   TRISWebService                        a trisr:Response with a fresh confirmation number;
//   PadService                            a padrsp:PadCreateResponse confirmation with a fresh number;
//   EDocService, CertTestEDocService      an EDocResponse with return code 0, a fresh confirmation and
//                                         the time stamp; a request whose XOP parts do not match its
//                                         document files gets return code 1043 and its reason.
// Fresh numbers count up per sandbox from "SBF0000001".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxsandbox {

class Sandbox;

namespace federal {

inline constexpr const char* kNetfilePath = "/ebci/pfno/ws/services/FileReturnService";
inline constexpr const char* kT1013Path = "/ebci/tdws/esub/services/TRISWebService";
inline constexpr const char* kPadPath = "/ebci/rjpt/epads_ws/services/PadService";
inline constexpr const char* kEDocPath = "/ebci/awsc/tdd/ws/201910/EDocService";
inline constexpr const char* kEDocTestPath = "/ebci/awsc/tdd/ws/201910/CertTestEDocService";

// A T1013 batch answer: a confirmation (empty: none) with its form-level codes, and the codes of a
// trisr:ResponseCodes element at batch and form level (empty lists: no such element).
struct T1013Answer {
  std::string confirmation;
  std::vector<std::string> confirmationCodes;  // form-level codes after the confirmation number
  std::vector<std::string> batchCodes;
  std::vector<std::string> formCodes;
};
std::string T1013AnswerText(const T1013Answer& answer);

// A pre-authorised debit answer: one outcome element ("Confirmation", "Rejection", "ProcessingError"
// or "SystemError") with an optional confirmation number and code descriptions (code, English text,
// French text).
struct PadDescription {
  std::string code;
  std::string english;
  std::string french;
};
struct PadAnswer {
  std::string outcome = "Confirmation";
  std::string confirmation;
  std::vector<PadDescription> descriptions;
};
std::string PadAnswerText(const PadAnswer& answer);

// An EDoc answer: the children in the order given (name without prefix, text), under a body of
// `bodyPrefix` ("soapenv:") and an answer element of `answerPrefix` ("ns2:").
std::string EDocAnswerText(const std::vector<std::pair<std::string, std::string>>& children,
                           const std::string& bodyPrefix = "soapenv:", const std::string& answerPrefix = "ns2:");

// A NETFILE answer (SOAP 1.2) with the result code and confirmation number.
std::string NetfileAnswerText(const std::string& resultCode, const std::string& confirmation);

// Installs the default answers of the five paths.
void InstallFederalFilingAnswers(Sandbox& sandbox);

}  // namespace federal
}  // namespace kxsandbox
