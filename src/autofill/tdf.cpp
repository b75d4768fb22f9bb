/*
 * Fetches one taxpayer's fiscal data from the Quebec service and hands the answer back as text.
 * RetrieveTdf drives it: preparer credentials from the setup record and identifiers from the
 * year's mapping section fill a TdfRequest, BuildTdfEnvelope turns that into the body, and
 * SoapExchange sends it under a profile built once at start-up. TdfAnswerForHost then settles the
 * encoding of a completed answer. The test-mode flag must be current before any mapping key is
 * chosen, since it selects the identifiers and the service address together. Failures end the call
 * quietly, leaving the caller's answer untouched.
 */
#include "autofill/tdf.h"

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "autofill/autofill_common.h"
#include "documents/code_tables.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/mapping.h"
#include "host/setup_io.h"
#include "platform/xml.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"
#include "transport/ws_security.h"

namespace kx {
namespace {

constexpr const char* kAddressingNamespace = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// Goes out twice, in the envelope's Action header and in the HTTP SOAPAction line, so both follow
// a change here.
constexpr const char* kAction = "ObtenirDonnFiscalesCitPrep";
// Widths count characters without the terminating NUL; QuebecMappingValue adds room for it.
constexpr std::size_t kIdWidth = 30;
constexpr std::size_t kLongWidth = 1024;

ServiceProfile TdfProfile() {
  ServiceProfile profile = AutofillProfile("Quebec fiscal data (TDF)", kTdfResponseFile, true);
  profile.captureStyle = CaptureStyle::Whole;
  profile.postsConnecting = false;
  profile.productionHostKey = "RevenuQuebecProductionHost";
  profile.testHostKey = "RevenuQuebecTestHost";
  return profile;
}

// Built during static initialisation, so AutofillProfile must not depend on dynamically
// initialised objects of other source files, whose order is not fixed. Static storage also keeps
// the pointer given to the exchange valid.
const ServiceProfile kTdfProfile = TdfProfile();

std::string QuebecMappingValue(const char* variable, std::size_t width) {
  const ModuleContext& context = Context();
  char section[32];
  // Two digits with a leading zero: program year 2023 gives "kx1weq23", 2009 gives "kx1weq09".
  std::snprintf(section, sizeof section, "kx1weq%02d", GetProgramYear(context.taxYear, context.programKind) % 100);
  // Zero-filled, so a lookup that writes nothing yields an empty string.
  std::vector<char> buffer(width + 1, '\0');
  int error = 0;
  GetMappingVariable_FileLevel(section, variable, buffer.data(), static_cast<int>(buffer.size()), &error);
  // Guarantees termination even when a value fills the whole buffer, because the return converts
  // it as a C string.
  buffer.back() = '\0';
  return buffer.data();
}

// Splits "scheme://host[:port]/path" into its host (between "//" and the next "/") and path.
bool SplitUrl(const std::string& url, std::string* host, std::string* path) {
  const std::size_t slashes = url.find("//");
  // Both outputs stay as they were here, whereas an empty host is reported only after both have
  // been written.
  if (slashes == std::string::npos) return false;
  const std::size_t start = slashes + 2;
  const std::size_t slash = url.find('/', start);
  *host = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  *path = slash == std::string::npos ? "/" : url.substr(slash);
  return !host->empty();
}

}  // namespace

std::string BuildTdfEnvelope(const TdfRequest& request) {
  // The values are plain text (a password may hold "&" or "<"); the service reads them back as such.
  TdfRequest r = request;
  // Escaping is done on the copy, exactly once; a caller that escaped beforehand would have its
  // ampersands escaped again. The namespace URI is not in this list and goes into attribute values
  // as it stands, so the mapping file must hold it in a form valid there.
  for (std::string* value : {&r.user, &r.password, &r.certificationCode, &r.partnerId, &r.softwareId, &r.testCase,
                             &r.sin, &r.downloadCode}) {
    *value = platform::EscapeXml(*value);
  }
  std::string text;
  text.reserve(2048);
  text += "<soap:Envelope xmlns:obt=\"" + r.namespaceUri + "\" xmlns:soap=\"" + kSoap12Namespace + "\">";
  text += std::string("<soap:Header xmlns:wsa=\"") + kAddressingNamespace + "\">";
  text += std::string("<wsse:Security soap:mustUnderstand=\"true\" xmlns:wsse=\"") + kWsseSecextNamespace +
          "\" xmlns:wsu=\"" + kWsseUtilityNamespace + "\">";
  text += "<wsse:UsernameToken><wsse:Username>" + r.user + "</wsse:Username>";
  text += "<wsse:Password Type=\"PasswordText\">" + r.password + "</wsse:Password>";
  text += "</wsse:UsernameToken></wsse:Security>";
  text += std::string("<wsa:Action soap:mustUnderstand = \"1\">") + kAction + "</wsa:Action>";
  text += "<h:AutorisationProduit xmlns:h=\"" + SettingText("RqServicesNamespaceBase") + "/I199/012.005.018\" xmlns:i=\"" +
          kSchemaInstanceNamespace + "\">";
  text += "<h:CodeCertification>" + r.certificationCode + "</h:CodeCertification>";
  text += "<h:IdPartenaire>" + r.partnerId + "</h:IdPartenaire>";
  text += "<h:IdProduit>" + r.softwareId + "</h:IdProduit>";
  text += "<h:NoVersionProduit></h:NoVersionProduit><h:CodeService>SX40A01E2</h:CodeService>"
          "<h:NoFormulaire></h:NoFormulaire><h:NoVersionFormulaire i:nil=\"true\"></h:NoVersionFormulaire>";
  text += "<h:NoCasEssai i:nil=\"true\">" + (r.testMode ? r.testCase : std::string()) + "</h:NoCasEssai>";
  text += "</h:AutorisationProduit></soap:Header>";
  // The default namespace declared here also covers pEnvRequete, while the two fields inside it
  // carry the b prefix of their own namespace.
  text += "<soap:Body><ObtenirDonneesFiscalesCitoyenPrep xmlns=\"" + r.namespaceUri + "\">";
  text += "<pEnvRequete xmlns:b=\"SX40.ITSV.Contrat\"><b:NAS>" + r.sin + "</b:NAS><b:CodeTelechargement>" +
          r.downloadCode + "</b:CodeTelechargement></pEnvRequete>";
  text += "</ObtenirDonneesFiscalesCitoyenPrep></soap:Body></soap:Envelope>";
  return text;
}

std::string TdfAnswerForHost(const std::string& answer) {
  platform::XmlDocument document;
  document.LoadXml(answer);
  // Zero matches, or two and more, take the conversion path, where for instance the UTF-8 bytes C3
  // A9 become the single byte E9.
  if (document.GetElementsByTagName(kTdfResponseElement).size() == 1) return answer;
  return Utf8ToWindows1252(answer);
}

void RetrieveTdf(const std::string& sin, const std::string& downloadCode, const std::string& testCase,
                 std::optional<std::string>* answer) {
  try {
    // Must precede the reading of testMode below, which picks the mapping keys.
    RefreshTestMode();
    const ModuleContext& context = Context();
    CEfileSetupIO setup(context.dataFolder, context.programKind);
    setup.Reset();
    int error = 0;
    // Without the setup record there are no credentials, so the call ends before anything is sent.
    if (!setup.Read(1, &error)) return;

    const bool test = context.testMode;
    TdfRequest request;
    request.user = setup.GetPrepNum();
    request.password = setup.GetPrepPw();
    request.softwareId = QuebecMappingValue(test ? "IdLogiciel_Test" : "IdLogiciel_Prod", kIdWidth);
    request.partnerId = QuebecMappingValue(test ? "IdPartenaire_Test" : "IdPartenaire_Prod", kIdWidth);
    request.certificationCode =
        QuebecMappingValue(test ? "TDF_CodeCert_Test_Prep" : "TDF_CodeCert_Prod_KELVO", kIdWidth);
    request.namespaceUri = QuebecMappingValue("TDF_Namespace_Prep", kLongWidth);
    request.testMode = test;
    request.testCase = testCase;
    request.sin = sin;
    request.downloadCode = downloadCode;

    ExchangeInput input;
    input.profile = &kTdfProfile;
    // The preparer password itself decides whether this is a local test, so it has to be read from
    // the setup first.
    input.localTest = IsLocalTestCode(request.password);
    input.localTestSecure = true;
    input.secrets = {request.password};
    const std::string url = QuebecMappingValue(test ? "TDF_URL_Test_Prep" : "TDF_URL_Prod_Prep", kLongWidth);
    // A local test goes on without a usable address, since its host is replaced below.
    if (!SplitUrl(url, &input.host, &input.path)) {
      if (!input.localTest) return;  // no service address: nothing is sent
    }
    // The local test page is this computer's: its Host line names it, not the service's address.
    if (input.localTest) input.host = "localhost";
    // Built before the headers because Content-Length needs its final size in bytes, after
    // escaping.
    const std::string body = BuildTdfEnvelope(request);
    // The closing empty line ends the header block, so further headers must go before it.
    input.headers = "Host: " + input.host + "\r\nContent-Type: application/soap+xml; charset=UTF-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nSOAPAction: \"" + kAction + "\"\r\n\r\n";
    input.body = body;
    const ExchangeResult result = SoapExchange(input);
    if (result.status != ExchangeStatus::Completed) return;
    // Converted into a local first: if a character has no Windows-1252 byte, the exception leaves
    // *answer unchanged.
    const std::string forHost = TdfAnswerForHost(result.answer);
    if (answer) *answer = forHost;
  } catch (...) {
    // Any failure leaves the host's text as it was; the missing response element tells it so.
  }
}

}  // namespace kx
