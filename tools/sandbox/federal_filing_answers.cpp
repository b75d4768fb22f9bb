/*
 * Builds the answers of the federal filing services as strings and registers default functions for
 * five paths on a sandbox. The builders are stateless: values go through Element for escaping, and
 * the result is set in an envelope of the SOAP version the service uses.
 * InstallFederalFilingAnswers shares one counter among its functions, so confirmation numbers run
 * in one sequence across the paths. The EDoc function is the only one that inspects the request
 * and can refuse it; the others accept any body.
 */
#include "sandbox/federal_filing_answers.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "platform/xml.h"
#include "sandbox/sandbox.h"

namespace kxsandbox::federal {
namespace {

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
// EDocDefault finds binary parts by this exact text, so the sender's multipart boundary must be
// identical to it, or no parts are counted.
constexpr const char* kBoundary = "----=_Part_1_29346106.1340295591232";

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + kx::platform::EscapeXml(text) + "</" + name + ">";
}

std::string Envelope11(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"") + kSoap11 +
         "\"><soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>\r\n";
}

// Shared by the answer functions of one install. The atomic counter gives concurrent calls
// different numbers.
class Numbers {
 public:
  std::string Next() {
    char text[16];
    // fetch_add returns the value before the addition, so numbering starts at SBF0000001. The
    // modulo limits the number to seven digits, which keeps the text within the buffer.
    std::snprintf(text, sizeof text, "SBF%07u", (next_.fetch_add(1) % 10000000u));
    return text;
  }

 private:
  std::atomic<unsigned> next_{1};
};

// An empty list would still produce the FormLevelResponse wrapper, so callers test for codes
// first.
std::string FormCodes(const std::vector<std::string>& codes) {
  std::string text = "<trisr:FormLevelResponse>";
  for (const std::string& code : codes) {
    text += "<trisr:FormResponseCode>" + Element("trisr:ResponseCode", code) + "</trisr:FormResponseCode>";
  }
  return text + "</trisr:FormLevelResponse>";
}

// Counts matches that do not overlap. The search resumes after each match by the length of what,
// which must not be empty or the loop would never advance.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The EDoc service checks that every document described has its binary part.
Answer EDocDefault(const RecordedRequest& request, Numbers& numbers) {
  // The trailing space matters: it ties the match to a DocumentFile tag with attributes and keeps
  // out longer names that begin the same way.
  const std::size_t files = Count(request.body, "<ns0:DocumentFile ");
  // A part is counted only when its delimiter follows a line break and Content-Id is its first
  // header. The closing delimiter has "--" after the boundary, so it does not match.
  const std::size_t parts = Count(request.body, std::string("\r\n--") + kBoundary + "\r\nContent-Id: <");
  // The zero test is needed because no files and no parts would otherwise compare equal and be
  // accepted. Two files with one part are refused with 1043, and no confirmation number is used
  // up.
  if (files == 0 || files != parts) {
    return Answer::Text(EDocAnswerText({{"ReturnCode", "1043"},
                                        {"ErrorReason",
                                         "The documents do not match their "
                                         "descriptions"}}));
  }
  return Answer::Text(EDocAnswerText({{"ReturnCode", "0"},
                                      {"ConfirmationNumber", numbers.Next()},
                                      {"Timestamp", kx::platform::FormatLocal(kx::platform::Now(), "%Y-%m-%d")}}));
}

}  // namespace

std::string T1013AnswerText(const T1013Answer& answer) {
  std::string body = "<trisr:Response xmlns:trisr=\"http://cra-arc.gc.ca/trisr\"><trisr:BatchResponse>";
  // The confirmationCodes depend on the confirmation: without a number they are not written, even
  // when the list is filled.
  if (!answer.confirmation.empty()) {
    body += "<trisr:BatchResponseDetail>" + Element("trisr:ConfirmationNumber", answer.confirmation);
    if (!answer.confirmationCodes.empty()) {
      body += "<trisr:ResponseCodes>" + FormCodes(answer.confirmationCodes) + "</trisr:ResponseCodes>";
    }
    body += "</trisr:BatchResponseDetail>";
  }
  // These codes stand beside the confirmation detail, not inside it. With batchCodes {"5"} and no
  // formCodes, ResponseCodes holds a BatchLevelResponse alone; with both lists filled, batch level
  // comes first.
  if (!answer.batchCodes.empty() || !answer.formCodes.empty()) {
    body += "<trisr:ResponseCodes>";
    if (!answer.batchCodes.empty()) {
      body += "<trisr:BatchLevelResponse>";
      for (const std::string& code : answer.batchCodes) {
        body += "<trisr:BatchResponseCode>" + Element("trisr:ResponseCode", code) + "</trisr:BatchResponseCode>";
      }
      body += "</trisr:BatchLevelResponse>";
    }
    if (!answer.formCodes.empty()) body += FormCodes(answer.formCodes);
    body += "</trisr:ResponseCodes>";
  }
  body += "</trisr:BatchResponse></trisr:Response>";
  return Envelope11(body);
}

std::string PadAnswerText(const PadAnswer& answer) {
  std::string body = "<padrsp:PadCreateResponse xmlns:padrsp=\"http://www.cra-arc.gc.ca/xmlns/epads/response\">";
  // The outcome becomes an element name and is not escaped, so it must be a plain name without a
  // prefix.
  const std::string outcome = "padrsp:" + answer.outcome;
  body += "<" + outcome + ">";
  if (!answer.confirmation.empty()) body += Element("padrsp:ConfirmationNumber", answer.confirmation);
  for (const PadDescription& d : answer.descriptions) {
    body += "<padrsp:ResponseCodeDescription>" + Element("padrsp:ResponseCode", d.code);
    // Each language is left out on its own when empty, so a description may carry a code alone.
    if (!d.english.empty())
      body += "<padrsp:EnglishMessage>" + Element("padrsp:MessageText", d.english) + "</padrsp:EnglishMessage>";
    if (!d.french.empty())
      body += "<padrsp:FrenchMessage>" + Element("padrsp:MessageText", d.french) + "</padrsp:FrenchMessage>";
    body += "</padrsp:ResponseCodeDescription>";
  }
  body += "</" + outcome + "></padrsp:PadCreateResponse>";
  return Envelope11(body);
}

std::string EDocAnswerText(const std::vector<std::pair<std::string, std::string>>& children,
                           const std::string& bodyPrefix, const std::string& answerPrefix) {
  // Turns a prefix into its namespace declaration: "soapenv:" gives xmlns:soapenv, and an empty
  // prefix gives a plain xmlns, the default namespace. The last character is dropped as the colon,
  // so a prefix that is not empty must end with one. If both prefixes are empty, the declaration
  // on EDocResponse overrides the envelope's for itself and its children.
  auto declaration = [](const std::string& prefix) {
    return prefix.empty() ? std::string(" xmlns") : " xmlns:" + prefix.substr(0, prefix.size() - 1);
  };
  const std::string bodyNs = declaration(bodyPrefix);
  const std::string answerNs = declaration(answerPrefix);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + bodyPrefix + "Envelope" + bodyNs + "=\"" +
                     kSoap11 + "\"><" + bodyPrefix + "Body><" + answerPrefix + "EDocResponse" + answerNs +
                     "=\"http://www.cra-arc.gc.ca/xmlns/tdd/edoc/1-0-0\">";
  for (const auto& [name, value] : children) text += Element(answerPrefix + name, value);
  text += "</" + answerPrefix + "EDocResponse></" + bodyPrefix + "Body></" + bodyPrefix + "Envelope>\r\n";
  return text;
}

// Both elements are written even when their values are empty.
std::string NetfileAnswerText(const std::string& resultCode, const std::string& confirmation) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"") + kSoap12 +
         "\"><env:Body><t1rs:FileReturnResponse xmlns:t1rs=\"http://www.cra-arc.gc.ca/xmlns/netfile\">" +
         Element("t1rs:ResultCode", resultCode) + Element("t1rs:ConfirmationNumber", confirmation) +
         "</t1rs:FileReturnResponse></env:Body></env:Envelope>\r\n";
}

void InstallFederalFilingAnswers(Sandbox& sandbox) {
  auto numbers = std::make_shared<Numbers>();
  sandbox.SetDefault(kNetfilePath, AnswerFunction([numbers](const RecordedRequest&) {
                       // The SOAP 1.2 envelope goes with the application/soap+xml media type, so
                       // the type is given explicitly here.
                       return Answer::Text(NetfileAnswerText("180", numbers->Next()), 200,
                                           "application/soap+xml; charset=utf-8");
                     }));
  sandbox.SetDefault(kT1013Path, AnswerFunction([numbers](const RecordedRequest&) {
                       T1013Answer answer;
                       answer.confirmation = numbers->Next();
                       return Answer::Text(T1013AnswerText(answer));
                     }));
  sandbox.SetDefault(kPadPath, AnswerFunction([numbers](const RecordedRequest&) {
                       PadAnswer answer;
                       answer.confirmation = numbers->Next();
                       return Answer::Text(PadAnswerText(answer));
                     }));
  // One function serves the normal and the test path, so both apply the same check and draw on the
  // same numbers.
  const AnswerFunction edoc = [numbers](const RecordedRequest& request) { return EDocDefault(request, *numbers); };
  sandbox.SetDefault(kEDocPath, edoc);
  sandbox.SetDefault(kEDocTestPath, edoc);
}

}  // namespace kxsandbox::federal
