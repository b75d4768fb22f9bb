// The WS-Security 1.0 username token that authenticates the requests of the federal tax-data
// delivery services and of the EDoc service: the password (or service key) travels only as a digest
// (the username-token profile's PasswordDigest form), over a nonce and the creation time. The
// WS-Security namespaces here serve every service that writes a Security header.
#pragma once

#include <ctime>
#include <string>

namespace kx {

inline constexpr const char* kWsseSecextNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kWsseUtilityNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* kWssePasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
inline constexpr const char* kWsseBase64EncodingType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

// The token's creation time of `t`, in UTC: "2019-03-07T04:05:06.0000000Z" (the year unpadded, a
// fraction of exactly seven zeros). Empty when the time cannot be converted.
std::string WsSecurityCreated(std::time_t t);

// The constant nonce the services are sent (setting WsSecurityNonce): eight ASCII digits.
std::string WsSecurityNonce();

// The Base64 of SHA-1(nonce + created + password): the PasswordDigest value.
std::string WsSecurityDigest(const std::string& nonce, const std::string& created, const std::string& password);

// The complete wsse:Security element for `user` and `password` at the clock's current time, with
// nothing before or after it. It relies on the enclosing envelope to declare the prefix soap-env
// (SOAP 1.1) for its mustUnderstand attribute. The user name is plain text and goes in XML-escaped;
// an empty user or password still gives a complete element. Never fails, logs nothing.
std::string BuildWSSecurityHeader(const std::string& user, const std::string& password);
// The same element with the creation time `created` (a WsSecurityCreated text) given.
std::string BuildWSSecurityHeader(const std::string& user, const std::string& password, const std::string& created);

}  // namespace kx
