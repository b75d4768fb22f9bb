// The namespaces of the Quebec representatives' SOAP 1.2 services and the position of their answer.
#pragma once

#include "platform/xml.h"

namespace kx {

inline constexpr const char* kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kAddressingNamespace = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* kWsuNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* kSecextNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kPasswordTextType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText";
inline constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kXopNamespace = "http://www.w3.org/2004/08/xop/include";

// The answer element: the envelope's header's next sibling's first child (envelope, header, body,
// answer). Throws platform::ComError (E_POINTER) when a step is missing (an answer that begins with
// an XML declaration, or with no header).
inline platform::XmlNode SoapBodyAnswer(const platform::XmlDocument& document) {
  platform::XmlNode element = document.FirstChild().FirstChild().NextSibling().FirstChild();
  element.NodeName();
  return element;
}

}  // namespace kx
