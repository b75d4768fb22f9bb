/*
 * Finds the part of a SOAP answer that a transmitter reads, in two independent ways: a walk over
 * the nodes of a parsed document, and a scan of raw text for an envelope among other parts. The
 * walk reports every unmet expectation with one and the same exception, the scan with an empty
 * string.
 */
#include "transport/soap_answer.h"

#include <cctype>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace kx {
namespace {

// HandleStandardFailure turns this code into FailureKind::NullNode and message 847; another code
// would change what the user is told.
[[noreturn]] void Missing() { throw platform::ComError(platform::E_POINTER_HR, "Invalid pointer"); }

// The name after its prefix: "soapenv:Body" and "Body" both give "Body".
std::string LocalName(const platform::XmlNode& node) {
  const std::string name = node.NodeName();
  const std::size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

platform::XmlNode FirstElementChild(const platform::XmlNode& node) {
  for (platform::XmlNode child = node.FirstChild(); child; child = child.NextSibling())
    if (child.IsElement()) return child;
  return {};
}

}  // namespace

platform::XmlNode SoapAnswerElement(const platform::XmlDocument& document, AnswerDeclaration declaration) {
  const platform::XmlNode first = document.FirstChild();
  if (first.IsNull()) Missing();
  const bool declared = !first.IsElement() && first.NodeName() == "xml";
  // Refuses both mismatches. A comment as first node counts as no declaration, so it fails under
  // Leads and passes under Absent.
  if (declared != (declaration == AnswerDeclaration::Leads)) Missing();

  const platform::XmlNode envelope = document.DocumentElement();
  if (envelope.IsNull()) Missing();
  platform::XmlNode body;
  platform::XmlNode notHeader;  // an envelope without a Body: what the position rule took for it
  for (platform::XmlNode child = envelope.FirstChild(); child; child = child.NextSibling()) {
    if (!child.IsElement()) continue;
    const std::string name = LocalName(child);
    if (name == "Body") {
      body = child;
      break;
    }
    // Only the first candidate is kept, and the loop goes on because a real Body may still follow
    // it.
    if (notHeader.IsNull() && name != "Header") notHeader = child;
  }
  if (body.IsNull()) body = notHeader;
  if (body.IsNull()) Missing();
  const platform::XmlNode answer = FirstElementChild(body);
  if (answer.IsNull()) Missing();
  return answer;
}

std::string CutSoapEnvelope(const std::string& answer) {
  auto nameCharacter = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
  };
  for (std::size_t open = answer.find('<'); open != std::string::npos; open = answer.find('<', open + 1)) {
    std::size_t after = open + 1;
    while (after < answer.size() && nameCharacter(answer[after])) ++after;
    // Empty for end tags, comments and declarations, since '/', '!' and '?' are no name
    // characters; the next test then skips them.
    const std::string qualified = answer.substr(open + 1, after - open - 1);
    const std::size_t colon = qualified.find(':');
    if (qualified.substr(colon == std::string::npos ? 0 : colon + 1) != "Envelope") continue;
    if (colon != std::string::npos && (colon == 0 || qualified.find(':', colon + 1) != std::string::npos)) continue;
    // The name ends where XML lets a start tag's name end: at '>', '/' or XML white space.
    if (after >= answer.size() || std::string_view(">/ \t\r\n").find(answer[after]) == std::string_view::npos)
      continue;
    const std::string end = "</" + qualified + ">";
    // The end tag must repeat the prefix exactly; without one the search ends and no later start
    // tag is tried.
    const std::size_t close = answer.find(end, after);
    if (close == std::string::npos) return {};
    // With open 10, close 200 and the 13 characters of "</s:Envelope>", 203 characters are cut.
    return answer.substr(open, close + end.size() - open);
  }
  return {};
}

}  // namespace kx
