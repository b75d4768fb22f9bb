// The Quebec fiscal-data retrieval for the TP-1 (TDF): with the taxpayer's social insurance number
// and the download code the taxpayer gave the preparer, Revenu Québec's service answers with the
// data it holds, which the host imports. A SOAP 1.2 request authenticated with the preparer's
// credentials of the provincial e-file setup (a WS-Security username token whose password the
// service takes in clear text, so it travels only over TLS) and the product-authorisation header of
// the certified software, both read from the year's Quebec mapping file.
//
// There is no progress window: nothing is logged. The raw answer is kept in "qtdfresponsefile" of
// the temporary folder; the password reaches no file.
#pragma once

#include <optional>
#include <string>

namespace kx {

inline constexpr const char* kTdfResponseFile = "qtdfresponsefile";
inline constexpr const char* kTdfResponseElement = "ObtenirDonneesFiscalesCitoyenPrepResponse";

// What the request is built from.
struct TdfRequest {
  std::string user;             // the preparer number
  std::string password;         // the preparer password
  std::string namespaceUri;     // TDF_Namespace_Prep
  std::string certificationCode;
  std::string partnerId;
  std::string softwareId;
  std::string testCase;         // sent only in certification-test mode
  bool testMode = false;
  std::string sin;
  std::string downloadCode;
};

// The SOAP 1.2 envelope, its values written as XML text. Pure but for the namespace setting
// RqServicesNamespaceBase.
std::string BuildTdfEnvelope(const TdfRequest& request);

// The answer as the host receives it: unchanged (UTF-8) when it holds exactly one response element,
// else converted to Windows-1252 for display. Throws what the conversion throws for a character
// Windows-1252 cannot hold.
std::string TdfAnswerForHost(const std::string& answer);

// Retrieves the data. *answer (may be null) receives the answer as TdfAnswerForHost gives it; it is
// left unset when a failure interrupted the call (then the host finds no response element). The
// preparer's credentials come from the provincial e-file setup record, the rest from the mapping
// file of the context's tax year.
void RetrieveTdf(const std::string& sin, const std::string& downloadCode, const std::string& testCase,
                 std::optional<std::string>* answer);

}  // namespace kx
