// The WS-Security username token and the signed sign-in links.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>
#include <map>

#include "autofill/signin_url.h"
#include "autofill_fixture.h"
#include "host/setup_io.h"
#include "kxwefile.h"
#include "platform/xml.h"
#include "transport/ws_security.h"

namespace autofilltest {
namespace {

using SecurityTest = AutofillTest;

// The expected element is built as one string and compared whole, so attribute order and spacing
// count too. That is possible only because the fixture fixes the clock and the setting fixes the
// nonce. The digest covers nonce, created time and password but not the user: the first and third
// rows share a password and so share a digest.
TEST_F(SecurityTest, ElementCarriesTheDigestOverNonceCreatedAndPassword) {
  // Digests computed outside the module for nonce 73920418 at 2019-03-07T04:05:06.0000000Z.
  SetSettings({{"WsSecurityNonce", "73920418"}});
  const struct {
    const char* user;
    const char* password;
    const char* digest;
    const char* userText;  // the user name as the element carries it
  } cases[] = {
      {"RP1234", "secret", "Tasw0/Dj5krRrKpc9ZndZuzj7h1=", "RP1234"},
      // The user name is escaped (the service reads the name back); an empty password is still digested.
      {"a<b&c", "", "DSVrEYeJaRSfg34qiZQC1Cbi57o=", "a&lt;b&amp;c"},
      {"R>P\"1'", "secret", "Tasw0/Dj5krRrKpc9ZndZuzj7h1=", nullptr},
  };
  // Each row checks two things: the exact text of the element, and that an XML parser reads the
  // original user name back out of it.
  for (const auto& c : cases) {
    // A row with a null userText takes the platform's own EscapeXml result as the expected text.
    // That row therefore pins no particular spelling of the escaped quotes, only that the header
    // uses the same escaping.
    const std::string expected =
        std::string("<wsse:Security soap-env:mustUnderstand=\"1\" xmlns:wsse=\""
                    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
                    "<wsse:UsernameToken xmlns:wsu=\""
                    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
                    "<wsse:Username>") +
        (c.userText ? c.userText : kx::platform::EscapeXml(c.user)) +
        "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
        c.digest +
        "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">NzM5MjA0MTg=</wsse:Nonce>"
        "<wsu:Created>2019-03-07T04:05:06.0000000Z</wsu:Created></wsse:UsernameToken></wsse:Security>";
    const std::string element = kx::BuildWSSecurityHeader(c.user, c.password);
    EXPECT_EQ(element, expected) << c.user;
    // What the service reads: the element parses, and its user name is the one given.
    kx::platform::XmlDocument document;
    // The element uses the soap-env prefix on mustUnderstand without declaring it, so it parses
    // only inside an envelope that does. The wrapper's namespace value is arbitrary.
    ASSERT_TRUE(document.LoadXml("<soap-env:Envelope xmlns:soap-env=\"urn:e\">" + element + "</soap-env:Envelope>"))
        << element;
    const auto names = document.GetElementsByTagName("wsse:Username");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].Text(), c.user);
  }
}

// The two times are the ends of the four-digit range: second 0, and 253402300799, the last second
// of year 9999. The input has whole seconds, so the seven decimals are zeros. The nonce appears in
// base64: 11112222 becomes MTExMTIyMjI=.
TEST_F(SecurityTest, CreatedTimeKeepsItsFormatAndTheNonceComesFromItsSetting) {
  EXPECT_EQ(kx::WsSecurityCreated(0), "1970-01-01T00:00:00.0000000Z");
  EXPECT_EQ(kx::WsSecurityCreated(253402300799), "9999-12-31T23:59:59.0000000Z");
  SetSettings({{"WsSecurityNonce", "11112222"}});
  EXPECT_NE(kx::BuildWSSecurityHeader("u", "p").find(">MTExMTIyMjI=</wsse:Nonce>"), std::string::npos);
}

// ---- Sign-in links ----

std::map<std::string, std::string> QueryOf(const std::string& link, std::string* start) {
  std::map<std::string, std::string> fields;
  const std::size_t question = link.find('?');
  *start = link.substr(0, question);
  std::size_t at = question + 1;
  while (at < link.size()) {
    std::size_t amp = link.find('&', at);
    // The last field has no '&' after it, so the end of the link closes it. The step past amp then
    // puts the position beyond the size and ends the loop.
    if (amp == std::string::npos) amp = link.size();
    const std::string pair = link.substr(at, amp - at);
    const std::size_t eq = pair.find('=');
    fields[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = amp + 1;
  }
  return fields;
}

// Undoes the percent-encoding of the key field, whose base64 text may hold '+', '/' and '='. A '+'
// is copied as it stands and not turned into a space, which would spoil a signature.
std::string UrlDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be there: "%2F" has size 3, so at i = 0 the test 2 < 3 holds. A '%'
    // with fewer than two characters after it is copied through.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The signature recomputed from the link's own fields with OpenSSL, independently of the module.
std::string RecomputedKey(const std::string& link, const std::array<unsigned char, 32>& key, bool corporation) {
  std::string start;
  auto f = QueryOf(link, &start);
  // The values are joined without names or separators, so their order is part of the signature.
  // The address is signed percent-encoded and without its scheme. A field absent from the link
  // reads as empty from the map and adds nothing.
  std::string message = f["spID"] + kx::PercentEncode(start.substr(std::strlen("https://"))) + f["timestamp"] +
                        f["auth"] + f["lang"] + f["t"];
  // What follows the token depends on the kind of link: release and state for a corporation, year
  // and state for an individual, and nothing when an individual's link carries no year.
  if (corporation) {
    message += f["release"] + f["state"];
  } else if (f.count("swtaxyear")) {
    message += f["swtaxyear"] + f["state"];
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &size);
  // SHA-256 gives 32 bytes, which become 44 base64 characters and a terminator, 45 in all, so 64
  // is enough.
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return reinterpret_cast<char*>(base64);
}

class SignInTest : public AutofillTest {
 protected:
  // The bytes run from 0xA0 to 0xBF. None is zero, which matters because a key whose first byte is
  // zero is refused, as the refusal test shows.
  std::array<unsigned char, 32> key_ = [] {
    std::array<unsigned char, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(0xA0 + i);
    return k;
  }();
};

// Input bytes are taken as Latin-1: 0xE9 is first written as the UTF-8 pair C3 A9, and each of
// those bytes is then encoded. A space becomes %20, not '+'.
TEST_F(SignInTest, PercentEncodingKeepsUnreservedAndWritesLatin1AsUtf8) {
  EXPECT_EQ(kx::PercentEncode("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(kx::PercentEncode("/a b+="), "%2Fa%20b%2B%3D");
  EXPECT_EQ(kx::PercentEncode("\xE9t\xE9"), "%C3%A9t%C3%A9");
  EXPECT_EQ(kx::PercentEncode("\xFF"), "%C3%BF");
}

TEST_F(SignInTest, IndividualLinkIsSignedOverItsOwnFields) {
  char link[1024];
  ASSERT_TRUE(GenerateTDDWebAppURL("SPID42", key_.data(), "tok en/\xE9", link, sizeof link));
  std::string start;
  auto fields = QueryOf(link, &start);
  EXPECT_EQ(start, "https://" + sandbox_.HostPort() + "/gol-ged/awsc/tdd/auth/start");
  EXPECT_EQ(fields["spID"], "SPID42");
  EXPECT_EQ(fields["timestamp"], std::to_string(kNow));
  EXPECT_EQ(fields["auth"], "%2Fgol-ged%2Fawsc%2Ftdd%2Fws");
  EXPECT_EQ(fields["t"], "tok%20en%2F%C3%A9");
  EXPECT_EQ(fields["lang"], "en");
  EXPECT_EQ(fields["swtaxyear"], "2019");
  EXPECT_EQ(fields["state"], "1");
  // The key is compared after decoding, so the check rests on the signature itself and not on how
  // its base64 characters were encoded.
  EXPECT_EQ(UrlDecode(fields["key"]), RecomputedKey(link, key_, false));
  // Same inputs within the same second: the same link.
  char again[1024];
  ASSERT_TRUE(GenerateTDDWebAppURL("SPID42", key_.data(), "tok en/\xE9", again, sizeof again));
  EXPECT_STREQ(link, again);
}

TEST_F(SignInTest, BeforeTaxYear2016TheLinkHasNoYearNorState) {
  kx::Context().taxYear = 2015;
  kx::Context().language = 'F';
  const auto built = kx::BuildSignInLink(kx::SignInKind::Individual, "SP", key_.data(), "T");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->link.find("swtaxyear"), std::string::npos);
  EXPECT_EQ(built->link.find("state"), std::string::npos);
  EXPECT_NE(built->link.find("&lang=fr&"), std::string::npos);
  // The signed message ends with the language and the token, "fr" then "T", so no year or state
  // follows. From 2016 it ends with the year and the state 1, hence "20161" below.
  EXPECT_TRUE(built->signedMessage.ends_with("frT"));
  kx::Context().taxYear = 2016;
  EXPECT_TRUE(kx::BuildSignInLink(kx::SignInKind::Individual, "SP", key_.data(), "T")->signedMessage.ends_with("20161"));
}

TEST_F(SignInTest, CorporationLinkNamesTheReleaseAndTheCertificationStartInTestMode) {
  ASSERT_TRUE(LoadFixture(R"({"mapping": {"kx2wef19": {"AFRReleaseDate": "2019-12"}}})"));
  SetZarvoInternalConfig("EfileTestMode", true);
  char link[1024];
  ASSERT_TRUE(GenerateT2AFRWebAppURL("SP", key_.data(), "BN1", link, sizeof link));
  std::string start;
  auto fields = QueryOf(link, &start);
  EXPECT_EQ(start, "https://" + sandbox_.HostPort() + "/ebci/awsc/tdd/certtest/auth/start");
  EXPECT_EQ(fields["auth"], "%2Fgol-ged%2Fawsc%2Ftdd%2Fws%2Ft2");
  EXPECT_EQ(fields["release"], "2019-12");
  EXPECT_EQ(fields["state"], "001");
  // The context still says tax year 2019 here, yet a corporation's link names its release instead
  // of a year.
  EXPECT_EQ(fields.count("swtaxyear"), 0u);
  EXPECT_EQ(UrlDecode(fields["key"]), RecomputedKey(link, key_, true));
  SetZarvoInternalConfig("EfileTestMode", false);
}

// Each refused row spoils one input: empty id, empty token, key starting with zero, no key, no
// room, overlong token. The destination is compared over all 64 bytes, so not even a terminator
// may be written.
TEST_F(SignInTest, RefusalsLeaveTheDestinationAndTruncationStaysInsideIt) {
  std::array<unsigned char, 32> zeroFirst = key_;
  zeroFirst[0] = 0;
  const std::string longToken(1100, 'x');
  const struct {
    const char* id;
    const unsigned char* key;
    const char* token;
    int length;
  } refusals[] = {
      {"", key_.data(), "T", 64}, {"SP", key_.data(), "", 64}, {"SP", zeroFirst.data(), "T", 64},
      {"SP", nullptr, "T", 64},   {"SP", key_.data(), "T", 0}, {"SP", key_.data(), longToken.c_str(), 64},
  };
  for (const auto& r : refusals) {
    char destination[64];
    std::memset(destination, '#', sizeof destination);
    EXPECT_FALSE(GenerateTDDWebAppURL(r.id, r.key, r.token, destination, r.length));
    EXPECT_EQ(std::string(destination, sizeof destination), std::string(64, '#'));
  }
  char cut[32];
  std::memset(cut, '#', sizeof cut);
  // A link that is merely longer than the buffer is cut and still counts as success. With length
  // 20 that gives 19 characters and a terminator at index 19, so index 20 keeps its '#'.
  ASSERT_TRUE(GenerateTDDWebAppURL("SP", key_.data(), "T", cut, 20));
  EXPECT_EQ(std::strlen(cut), 19u);
  EXPECT_EQ(std::string(cut, 8), "https://");
  EXPECT_EQ(cut[20], '#');
}

}  // namespace
}  // namespace autofilltest
