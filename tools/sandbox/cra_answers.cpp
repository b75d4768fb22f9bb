/*
 * Builds the SOAP 1.1 answers as plain strings and registers the four default answer functions on
 * a sandbox. The public builders keep no state: each assembles its answer element and passes it to
 * Envelope, which adds the outer layers. InstallCraAnswers gives its four functions one shared
 * counter. When a request arrives, the function for that path takes the next number, fills a
 * builder and returns the text through Answer::Text. Only the consent function looks at the
 * request; the others give the same kind of answer whatever the body holds.
 */
#include "sandbox/cra_answers.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "platform/xml.h"
#include "sandbox/sandbox.h"

namespace kxsandbox::cra {
namespace {

constexpr const char* kReturnNamespace = "http://www.cra-arc.gc.ca/xmlns/efile/return";
constexpr const char* kConsentNamespace = "http://www.cra-arc.gc.ca/xmlns/klco/rc59";


// Only the text is escaped. The name goes in as it stands, so it must be a valid element name, and
// its prefix must be declared by an enclosing element.
std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + kx::platform::EscapeXml(text) + "</" + name + ">";
}

// The language becomes part of the element name: "English" gives ns2:EnglishMessage.
std::string Message(const char* language, const std::string& text) {
  return "<ns2:" + std::string(language) + "Message>" + Element("ns2:MessageText", text) + "</ns2:" + language +
         "Message>";
}

// The numbers one sandbox hands out, shared by its answer functions.
class Numbers {
 public:
  std::string Next() {
    char text[16];
    // The modulo keeps the number to seven digits, so the ten characters and the terminator fit in
    // text[16]. The first call gives SBX0000001; the 10,000,000th gives SBX0000000, and numbers
    // repeat from there. The atomic fetch_add keeps concurrent calls from taking the same value.
    std::snprintf(text, sizeof text, "SBX%07u", (next_.fetch_add(1) % 10000000u));
    return text;
  }

 private:
  std::atomic<unsigned> next_{1};
};

std::string Now() { return kx::platform::FormatLocal(kx::platform::Now(), "%Y-%m-%dT%H:%M:%S"); }

}  // namespace

// The body is inserted unescaped because it is markup; its values must be escaped beforehand.
// Fault bodies also depend on the soapenv prefix declared here.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" +
         body + "</soapenv:Body></soapenv:Envelope>\r\n";
}

// The element name is used for both the opening and closing tags and must carry the ns2 prefix,
// the only one declared on it. ResultCode and TimeStamp are written even when other fields are
// empty.
std::string ReturnAnswerText(const ReturnAnswer& answer) {
  std::string body = "<" + answer.element + " xmlns:ns2=\"" + kReturnNamespace + "\">";
  body += Element("ns2:ResultCode", answer.resultCode);
  if (!answer.transmissionNumber.empty()) body += Element("ns2:TransmissionNumber", answer.transmissionNumber);
  if (!answer.givenName.empty()) body += Element("ns2:GivenName", answer.givenName);
  if (!answer.familyName.empty()) body += Element("ns2:FamilyName", answer.familyName);
  body += Element("ns2:TimeStamp", Now());
  if (!answer.cvIndicator.empty()) body += Element("ns2:CvIndicator", answer.cvIndicator);
  if (!answer.message.empty() || !answer.errors.empty()) {
    // The errors alone decide the part: a message without errors gives a Confirmation, and one
    // error is enough for a Rejection. With neither, FileReturnResponse is left out entirely.
    const std::string part = answer.errors.empty() ? "ns2:Confirmation" : "ns2:Rejection";
    body += "<ns2:FileReturnResponse><" + part + ">";
    // The one message text fills both the English and the French element, and so does each error
    // text below.
    if (!answer.message.empty()) body += Message("English", answer.message) + Message("French", answer.message);
    for (const ReturnError& error : answer.errors) {
      body += "<ns2:ErrorCodeDescription>" + Element("ns2:ErrorCode", error.first) + Message("English", error.second) +
              Message("French", error.second) + "</ns2:ErrorCodeDescription>";
    }
    body += "</" + part + "></ns2:FileReturnResponse>";
  }
  body += "</" + answer.element + ">";
  return Envelope(body);
}

std::string EolAnswerText(const std::string& resultCode, const std::string& confirmation,
                          const std::vector<std::string>& clues) {
  // Only the root is prefixed. With no default namespace declared, resultCode and the other
  // children belong to no namespace.
  std::string body = "<pfeo:EolResponse xmlns:pfeo=\"http://cra-arc.gc.ca/pfeo\">";
  body += Element("resultCode", resultCode);
  if (!confirmation.empty()) body += Element("confirmationNumberDcn", confirmation);
  // Clue numbers start at 1, so {"a", "b"} becomes errorClue1 with a and errorClue2 with b.
  for (std::size_t i = 0; i < clues.size(); ++i) body += Element("errorClue" + std::to_string(i + 1), clues[i]);
  body += "</pfeo:EolResponse>";
  return Envelope(body);
}

std::string ConsentAnswerText(bool cancellation, const std::string& efileId, const std::string& timestamp) {
  const std::string element = cancellation ? "ns1:EfileRC59XResponseType" : "ns1:EfileRC59ResponseType";
  return Envelope("<" + element + " xmlns:ns1=\"" + kConsentNamespace + "\">" + Element("ns1:efileID", efileId) +
                  Element("ns1:timestampDateTime", timestamp) + "</" + element + ">");
}

std::string FaultText(const std::string& faultString, const std::string& detail) {
  std::string body = "<soapenv:Fault>" + Element("faultcode", "soapenv:Server") + Element("faultstring", faultString);
  // Element escapes the detail, so markup passed here arrives as text. ConsentFaultText writes its
  // detail tags by hand for that reason.
  if (!detail.empty()) body += Element("detail", detail);
  body += "</soapenv:Fault>";
  return Envelope(body);
}

std::string ConsentFaultText(const std::string& type, const std::string& english, const std::string& french) {
  // The type completes an element name and is not escaped, so it must hold only characters allowed
  // in an XML name.
  const std::string element = "ca.gc.cra.klco.webservices.genFaults." + type;
  return Envelope("<soapenv:Fault>" + Element("faultcode", "soapenv:Client") +
                  Element("faultstring", "ca.gc.cra.klco.webservices.genFaults") + "<detail><" + element +
                  "><ns1:description xmlns:ns1=\"" + kConsentNamespace + "\">" +
                  Element("ns1:errorMessageEnglishText", english) + Element("ns1:errorMessageFrenchText", french) +
                  "</ns1:description></" + element + "></detail></soapenv:Fault>");
}

void InstallCraAnswers(Sandbox& sandbox) {
  // The lambdas hold the counter by shared_ptr, so it outlives this call. One sequence serves all
  // four paths: a return answered with SBX0000001 may be followed by an EOL answer with
  // SBX0000002.
  auto numbers = std::make_shared<Numbers>();
  sandbox.SetDefault(kFileReturnPath, AnswerFunction([numbers](const RecordedRequest&) {
    ReturnAnswer answer;
    answer.resultCode = "180";
    answer.transmissionNumber = numbers->Next();
    answer.message = "Your return has been accepted.";
    return Answer::Text(ReturnAnswerText(answer));
  }));
  sandbox.SetDefault(kFileFormPath, AnswerFunction([numbers](const RecordedRequest&) {
    ReturnAnswer answer;
    answer.element = "ns2:FrrmsEfileReturnResponse";
    answer.resultCode = "480";
    answer.transmissionNumber = numbers->Next();
    answer.message = "Your information return has been accepted.";
    return Answer::Text(ReturnAnswerText(answer));
  }));
  sandbox.SetDefault(kEolPath, AnswerFunction([numbers](const RecordedRequest&) {
    return Answer::Text(EolAnswerText("180", numbers->Next()));
  }));
  // Both spellings are searched because "R59X" does not occur within "RC59X". A body with only
  // "RC59" matches neither and gets the consent answer.
  sandbox.SetDefault(kConsentPath, AnswerFunction([numbers](const RecordedRequest& request) {
    // The cancellation form's document names itself; anything else is taken as a consent.
    const bool cancellation = request.body.find("RC59X") != std::string::npos ||
                              request.body.find("R59X") != std::string::npos;
    return Answer::Text(ConsentAnswerText(cancellation, numbers->Next(), Now()));
  }));
}

}  // namespace kxsandbox::cra
