// Where a SOAP answer carries what a transmitter interprets: the first element in its Body. Every
// service that used to find it by position (return filing, T1013, the tax-data services, the Quebec
// TP-1, CO-17, mandate and supporting-documents services) finds it here, so that an answer whose
// Header holds elements (WS-Addressing, a timestamp), stands after the Body or is missing, or whose
// nodes are separated by comments or processing instructions, is read like the plain shape.
#pragma once

#include <string>

#include "platform/xml.h"

namespace kx {

// Whether the services' answers begin with an XML declaration. Each service's rule keeps what it
// always accepted: the services read after a declaration refuse an answer without one, those read
// from the envelope itself refuse an answer that has one.
enum class AnswerDeclaration {
  Leads,   // the document's first node is the declaration
  Absent,  // the document has no declaration
};

// The answer element of `document`: the first element child of the envelope's Body. The envelope is
// the document's root element, whatever its name; the Body is its first element child named "Body"
// after any prefix ("soap:Body", "s:Body", "Body"), wherever a Header stands; an envelope without
// one reads its first element child that is no Header in its place. Comments, processing
// instructions and text between the nodes are passed over. Throws platform::ComError (E_POINTER),
// as a step to a missing node does, when the declaration rule is not met or there is no such
// element (an empty body, no root element).
platform::XmlNode SoapAnswerElement(const platform::XmlDocument& document, AnswerDeclaration declaration);

// The SOAP envelope carried in a multipart answer: from its start tag ("<s:Envelope", "<Envelope",
// whatever the prefix) to the end of the first matching end tag after it; empty when there is none.
std::string CutSoapEnvelope(const std::string& answer);

}  // namespace kx
