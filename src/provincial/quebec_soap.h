// What the Quebec services' exchanges share: their profile's shape, the namespaces of the
// representatives' SOAP 1.2 services and the position of their answer.
#pragma once

#include "platform/xml.h"
#include "transport/service_profile.h"
#include "transport/soap_answer.h"
#include "transport/soap_namespaces.h"
#include "transport/ws_security.h"

namespace kx {

inline constexpr const char* kAddressingNamespace = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* kPasswordTextType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText";
inline constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kXopNamespace = "http://www.w3.org/2004/08/xop/include";

// The profile of a Quebec service: its address comes from the mapping file (the exchange is given
// host, path and header lines), nothing dials or posts the connecting lines, failures are reported in
// the standard way, and the answer is left for the transmitter to find.
constexpr ServiceProfile QuebecProfile(const char* name, const char* captureName, SendMode sendMode,
                                       PausePoint pause, CaptureStyle captureStyle, bool captureSentCopy,
                                       bool localTest, AnswerRule answerRule) {
  return ServiceProfile{.name = name,
                        .path = "/",
                        .testPath = nullptr,
                        .headerTemplate = "Host: %s\r\nContent-Length: %d\r\n\r\n",
                        .captureName = captureName,
                        .sendMode = sendMode,
                        .pause = pause,
                        .captureStyle = captureStyle,
                        .captureSentCopy = captureSentCopy,
                        .localTest = localTest,
                        .parseCheck = false,
                        .dials = false,
                        .postsConnecting = false,
                        .postsInProgress = false,
                        .answerRule = answerRule,
                        .answerElement = nullptr,
                        .failureStyle = FailureStyle::Standard,
                        .productionHostKey = "RevenuQuebecProductionHost",
                        .testHostKey = "RevenuQuebecTestHost"};
}

// The answer element: the Body's first element of an answer without XML declaration. Throws
// platform::ComError (E_POINTER) when there is none, or when the answer begins with a declaration.
inline platform::XmlNode SoapBodyAnswer(const platform::XmlDocument& document) {
  return SoapAnswerElement(document, AnswerDeclaration::Absent);
}

}  // namespace kx
