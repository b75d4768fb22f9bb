// Throwaway TLS identity for the loopback sandbox and the tests' local servers: a self-signed
// certificate that also serves as its own CA file, so a client that verifies peers (as ours always
// does) accepts the server once this certificate is named as an extra trusted certificate.
#pragma once

#include <string>

namespace kxsandbox {

struct Certificate {
  std::string certPem;  // X.509 certificate, PEM
  std::string keyPem;   // its private key (PKCS#8, PEM, unencrypted)
};

// A fresh EC P-256 key and a self-signed X.509 v3 certificate for `commonName`, valid from one hour
// ago for 30 days, with subjectAltName IP:127.0.0.1 and DNS:localhost (plus `commonName` itself when
// it is another host name or IP address) and basicConstraints CA:TRUE. Without `loopbackNames` the
// certificate names `commonName` alone: a trusted certificate for another host, to show that a client
// checks the name as well as the chain.
// Throws std::runtime_error when OpenSSL fails.
Certificate MakeSelfSignedCertificate(const std::string& commonName = "127.0.0.1", bool loopbackNames = true);

// Writes PEM text to `path`, created or truncated with mode 0600 (it may hold a private key).
// False, with the reason in `*error` when `error` is not null, when the file cannot be written.
bool WritePem(const std::string& path, const std::string& text, std::string* error);

}  // namespace kxsandbox
