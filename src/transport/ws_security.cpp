#include "transport/ws_security.h"

#include <cstdio>

#include "frame/module_settings.h"
#include "platform/clock.h"
#include "platform/xml.h"
#include "transport/encoding.h"

namespace kx {

std::string WsSecurityCreated(std::time_t t) {
  std::tm utc{};
  // gmtime_r gives null when the year does not fit in an int.
  if (!gmtime_r(&t, &utc)) return {};
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 119 and 2 give "2019-03".
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d.0000000Z", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string WsSecurityNonce() { return SettingText("WsSecurityNonce"); }

std::string WsSecurityDigest(const std::string& nonce, const std::string& created, const std::string& password) {
  const Sha1Digest digest = Sha1(nonce + created + password);
  // Encodes the 20 raw digest bytes, not their hex text, giving 28 characters.
  return Base64Encode(digest.data(), digest.size());
}

std::string BuildWSSecurityHeader(const std::string& user, const std::string& password) {
  return BuildWSSecurityHeader(user, password, WsSecurityCreated(platform::Now()));
}

std::string BuildWSSecurityHeader(const std::string& user, const std::string& password, const std::string& created) {
  const std::string nonce = WsSecurityNonce();
  std::string element;
  element.reserve(1024);
  element += "<wsse:Security soap-env:mustUnderstand=\"1\" xmlns:wsse=\"";
  element += kWsseSecextNamespace;
  element += "\"><wsse:UsernameToken xmlns:wsu=\"";
  element += kWsseUtilityNamespace;
  // The user name is element text, as the other services' credentials are: a '<' or '&' in it must
  // reach the service as that character, not end the element.
  element += "\"><wsse:Username>" + platform::EscapeXml(user) + "</wsse:Username>";
  element += "<wsse:Password Type=\"";
  element += kWssePasswordDigestType;
  element += "\">" + WsSecurityDigest(nonce, created, password) + "</wsse:Password>";
  element += "<wsse:Nonce EncodingType=\"";
  element += kWsseBase64EncodingType;
  element += "\">" + Base64Encode(nonce) + "</wsse:Nonce>";
  element += "<wsu:Created>" + created + "</wsu:Created>";
  element += "</wsse:UsernameToken></wsse:Security>";
  return element;
}

}  // namespace kx
