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
#include <vector>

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

// ---- T2 auto-fill (AFR) ----
// Defaults, on "/ebci/awsc/tdd/ws/<release>/T2TaxDataDeliveryService" (and CertTestT2Service) for the
// release segments "2015" to "2035":
//   stage (StageTDDT2)             ReturnCode 0, a fresh token "AFRSBX0000001", ...;
//   access token                   ReturnCode 1, the data-access token "DAT-" + the token sent;
//   data choices                   ReturnCode 20, returns ending 2018-12-31 and 2019-12-31, a notice
//                                  of assessment of 2019 with ArchiveID "NOA2019";
//   corporation data               a GetCorporationDataResponse naming what it was asked for.
// Answer children carry the prefix "bn:".

std::string AfrPath(const std::string& release, bool certificationTest);
std::string AfrStageAnswerText(const std::string& returnCode, const std::string& token);
std::string AfrAccessTokenAnswerText(const std::string& returnCode, const std::string& dataToken);
// A return entry: year end (YYYY-MM-DD), time, status code, status date.
struct AfrReturn {
  std::string yearEnd, time, status, statusDate;
};
// A notice entry: year end and archive id; an empty archive id gives no ArchiveID element.
struct AfrNotice {
  std::string yearEnd, archiveId;
  bool archiveFirst = false;  // the ArchiveID before the year end
};
std::string AfrDataChoicesAnswerText(const std::string& returnCode, const std::vector<AfrReturn>& returns,
                                     const std::vector<AfrNotice>& notices);
std::string AfrCorporationDataAnswerText(const std::string& content);
void InstallAfrAnswers(Sandbox& sandbox);

// ---- Quebec fiscal data (TDF) ----
// The service's address is the mapping file's TDF_URL_Test_Prep / TDF_URL_Prod_Prep; the sandbox answers
// at kTdfPath (point those values at https://<sandbox>/<kTdfPath>): a response holding the NAS sent and
// a few amounts, in UTF-8 ("Québec").
inline constexpr const char* kTdfPath = "/sx40/ObtenirDonneesFiscalesCitoyenPrep.svc";
std::string TdfAnswerText(const std::string& sin);
void InstallTdfAnswers(Sandbox& sandbox);

}  // namespace autofill
}  // namespace kxsandbox
