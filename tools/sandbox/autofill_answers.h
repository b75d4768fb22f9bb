// The federal tax-data delivery services of the sandbox (T1 auto-fill): default answers of the
// stage and fetch operations for every tax year's production and certification-test paths, and
// builders for the answers tests and scenarios script (pending, errors, faults).
//
// Defaults:
//   stage (StageTDDEFile)  ReturnCode 0 and a fresh token "TDDSBX0000001", ...;
//   fetch (GetTDDEFile)    a delivery: the token, an EFileTaxDataDelivery with a manifest line for
//                          the SIN "046454286" and a small T4 slip.
// "Pending twice, then ready" is two scripted PendingFetchAnswer() before the default.
#pragma once

#include <string>

namespace kxsandbox {

class Sandbox;

namespace autofill {

// The service path of a tax year: "/ebci/awsc/tdd/ws/<year>/TaxDataDeliveryService", or
// ".../CertTestDeliveryService" for the certification test.
std::string TddPath(int taxYear, bool certificationTest);

// A stage answer with its return code and, when not empty, a token.
std::string StageAnswerText(const std::string& returnCode, const std::string& token);
// A fetch answer with a return code only (0: being prepared, 10, 20, 201-204, 501-503, ...).
std::string FetchCodeAnswerText(const std::string& returnCode, const std::string& token = "TDDSBXNEXT");
inline std::string PendingFetchAnswer() { return FetchCodeAnswerText("0"); }
// A delivery for one taxpayer.
std::string DeliveryAnswerText(const std::string& sin, const std::string& result);

// Installs the defaults for the tax years 2015 to 2035, both modes.
void InstallTddAnswers(Sandbox& sandbox);

}  // namespace autofill
}  // namespace kxsandbox
