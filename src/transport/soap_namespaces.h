// The SOAP envelope namespaces, one per version, that every service's requests and answers use.
#pragma once

namespace kx {

inline constexpr const char* kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";

}  // namespace kx
