/*
 * Builds a SOAP 1.2 request for one individual return and sends it, turning the outcome into one
 * text for the caller. TransmitNetfile copies its arguments into a NetfileRequest,
 * BuildNetfileRequest makes the body from it, and SoapExchange gives back an ExchangeResult whose
 * status picks the text: the answer, a fixed sentence, or the collected failure lines.
 */
#include "federal/netfile.h"

#include <vector>

#include "documents/document_builder.h"
#include "documents/jurisdiction.h"
#include "frame/module_context.h"
#include "host/setup_io.h"
#include "platform/xml.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"

namespace kx {
namespace {

constexpr int kNetfileForm = 9;
// The first-time-filer element moved to the common namespace with the 2019 schemas.
constexpr int kCommonIndicatorYear = 2019;

// Only the text is escaped; the name goes in as given and must already be a valid element name.
std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + platform::EscapeXml(text) + "</" + name + ">";
}

}  // namespace

std::string BuildNetfileRequest(const NetfileRequest& request) {
  std::string header;
  // This header opens the element that the closing tags below end, and it must also bind the tp,
  // t1rq and comm prefixes, since the envelope itself declares only soap-env.
  BuildDocumentHeader(header, kFederalJurisdiction, request.testMode ? 'T' : 'P', kNetfileForm, false, 0);
  const int programYear = GetProgramYear(request.taxYear, kIndividuals);
  const std::string indicator =
      std::string(programYear < kCommonIndicatorYear ? "t1rq" : "comm") + ":FirstTimeFilerIndicator";

  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  text += "<soap-env:Envelope xmlns:soap-env=\"";
  text += kSoap12Namespace;
  text += "\"><soap-env:Body>";
  text += header;
  text += Element("tp:TaxpayerSocialInsuranceNumber", request.sin);
  text += Element("tp:TaxpayerBirthDate", request.birthDate);
  text += Element("tp:TaxYear", std::to_string(request.taxYear));
  text += "<t1rq:PaymentIndicator>0</t1rq:PaymentIndicator><t1rq:AgreementIndicator>1</t1rq:AgreementIndicator>";
  // No is sent as "2", not "0".
  text += Element(indicator, request.firstTimeFiler ? "1" : "2");
  if (!request.testCase.empty()) text += Element("comm:TestCaseIdentifier", request.testCase);
  // The document is already markup, so escaping it here would turn its tags into plain text.
  text += request.document;
  text += "</t1rq:FileReturnRequest></soap-env:Body></soap-env:Envelope>";
  return text;
}

bool TransmitNetfile(const std::string& sin, const std::string& birthDate, const std::string& document,
                     char /*language*/, int taxYear, bool firstTimeFiler, const std::string& /*keyword103*/,
                     const std::string& /*empty*/, const std::string& /*keyword102*/, const std::string& testCase,
                     std::string* answer) {
  NetfileRequest request;
  request.sin = sin;
  request.birthDate = birthDate;
  request.document = document;
  request.taxYear = taxYear;
  request.firstTimeFiler = firstTimeFiler;
  request.testCase = testCase;
  request.testMode = Context().testMode;

  bool cancel = false;
  std::vector<std::string> texts;
  ExchangeInput input;
  // The input holds pointers to cancel and texts, so both locals must outlive the SoapExchange
  // call.
  input.profile = &Profile(Service::Netfile);
  input.cancelFlag = &cancel;
  input.failure.texts = &texts;
  input.body = BuildNetfileRequest(request);
  const ExchangeResult result = SoapExchange(input);

  std::string text;
  switch (result.status) {
    case ExchangeStatus::Completed: text = result.answer; break;
    case ExchangeStatus::NoConnection:
      // Without this the ".RESULT" file would be empty and look like an answer that said nothing.
      text = "No connection to the Internet: the return was not sent.";
      break;
    case ExchangeStatus::Cancelled:
    case ExchangeStatus::Failed:
      // Two failure texts "a" and "b" become "a\r\nb"; with no texts the answer stays empty.
      for (const std::string& line : texts) {
        if (!text.empty()) text += "\r\n";
        text += line;
      }
      break;
  }
  if (answer) *answer = text;
  return result.status == ExchangeStatus::Completed;
}

}  // namespace kx
