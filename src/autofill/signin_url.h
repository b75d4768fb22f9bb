// The signed links that open the federal authority's sign-in web application, where a user
// authorises the release of a taxpayer's (T1) or a corporation's (T2) data. They are only computed:
// nothing is sent. The link carries the software's service-provider identifier, the request's
// token, the language and a time stamp, and as its `key` an HMAC-SHA-256 of those values under the
// host's 32-byte signing key, so the web application can tell the link was made by certified
// software.
#pragma once

#include <optional>
#include <string>

namespace kx {

enum class SignInKind { Individual, Corporation };

// Percent-encoding of the links: ASCII letters, digits and "-_.~" are kept; every other byte below
// 128 becomes %XX (upper-case hex); a byte of 128 or more is read as a Latin-1 character and written
// as its two UTF-8 bytes, each percent-encoded (e with acute accent: %C3%A9).
std::string PercentEncode(const std::string& text);

// The link's start address (host and path, no scheme) for the mode.
std::string SignInStartAddress(bool testMode);

struct SignInLink {
  std::string link;
  std::string signedMessage;  // what the key was computed over (for tests and diagnostics)
};

// Builds the link of `kind` at the clock's current time, with the context's language, tax year and
// (T2) the release text of the mapping file. `key` points at 32 bytes. Empty when the identifier or
// the token is empty, the key is null or its first byte is zero, or the signed message would reach
// 1024 bytes (the service does not take longer ones). Reads EfileTestMode afresh.
std::optional<SignInLink> BuildSignInLink(SignInKind kind, const std::string& serviceProviderId,
                                          const unsigned char* key, const std::string& token);

}  // namespace kx
