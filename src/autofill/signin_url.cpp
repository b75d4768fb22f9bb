/*
 * Computes a signed sign-in link from the context, the clock, the mapping file and the caller's
 * identifier, token and key. BuildSignInLink first gathers and encodes the values, then joins them
 * into the message, signs that with HMAC-SHA-256 and finally writes the same values into the query
 * string. Message and link must stay in step: a value changed in one and not in the other leaves a
 * signature that does not match the link. Every failure gives an empty result, with no partial
 * link.
 */
#include "autofill/signin_url.h"

#include <string_view>
#include <vector>

#include "autofill/autofill_common.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "platform/clock.h"
#include "transport/encoding.h"

namespace kx {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kMessageLimit = 1024;
constexpr std::size_t kReleaseWidth = 40;

struct KindConstants {
  const char* authPath;
  const char* state;
};

KindConstants ConstantsOf(SignInKind kind) {
  if (kind == SignInKind::Individual) return {"/gol-ged/awsc/tdd/ws", "1"};
  return {"/gol-ged/awsc/tdd/ws/t2", "001"};
}

void AppendEncoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// The interface language of the link: "en" for an English interface, "fr" for any other.
std::string LinkLanguage() { return Context().language == 'E' ? "en" : "fr"; }

}  // namespace

std::string PercentEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The ranges are spelled out instead of using isalnum, whose answer depends on the locale.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      out += c;
    } else if (byte < 0x80) {
      AppendEncoded(out, byte);
    } else {
      // Byte 0xFC, for example, gives 0xC3 (0xC0 | 3) and 0xBC (0x80 | 0x3C), so "%C3%BC". Text
      // that is already UTF-8 would be encoded a second time.
      AppendEncoded(out, static_cast<unsigned char>(0xC0 | (byte >> 6)));
      AppendEncoded(out, static_cast<unsigned char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::string SignInStartAddress(bool testMode) {
  return testMode ? SettingText("CraTestHost") + "/ebci/awsc/tdd/certtest/auth/start"
                  : SettingText("CraSignInHost") + "/gol-ged/awsc/tdd/auth/start";
}

std::optional<SignInLink> BuildSignInLink(SignInKind kind, const std::string& serviceProviderId,
                                          const unsigned char* key, const std::string& token) {
  // Must come before testMode is read below, because the mode decides the start address, which is
  // also signed.
  RefreshTestMode();
  const ModuleContext& context = Context();
  const std::string start = SignInStartAddress(context.testMode);
  if (serviceProviderId.empty()) return std::nullopt;
  const std::string timestamp = std::to_string(static_cast<long long>(platform::Now()));
  if (token.empty() || !key || key[0] == 0) return std::nullopt;

  const KindConstants constants = ConstantsOf(kind);
  const std::string release =
      kind == SignInKind::Corporation
          ? FederalMappingValue(2, context.secondaryYear, "AFRReleaseDate", kReleaseWidth)
          : std::string();
  const bool withYear = kind == SignInKind::Individual && context.taxYear > 2015;
  const std::string language = LinkLanguage();
  const std::string auth = PercentEncode(constants.authPath);
  const std::string encodedToken = PercentEncode(token);

  SignInLink result;
  std::string& message = result.signedMessage;
  message = serviceProviderId + PercentEncode(start) + timestamp + auth + language + encodedToken;
  // For tax year 2016 an individual's message ends in "20161"; for 2015 and earlier nothing is
  // added, here or in the link.
  if (withYear) message += std::to_string(context.taxYear) + constants.state;
  if (kind == SignInKind::Corporation) message += release + constants.state;
  // The longest message that passes is 1023 bytes.
  if (message.size() >= kMessageLimit) return std::nullopt;

  std::vector<unsigned char> digest;
  // The length is given explicitly because a binary key may contain zero bytes, at which a C
  // string would end.
  if (Hmac(kHmacSha256, message, std::string_view(reinterpret_cast<const char*>(key), kKeySize), digest) != 0) {
    return std::nullopt;
  }
  // Base64 text can contain "+", "/" and "=", which have their own meaning in a query string, so
  // it is percent-encoded too.
  const std::string signature = PercentEncode(Base64Encode(digest.data(), digest.size()));

  std::string& link = result.link;
  link = "https://" + start + "?spID=" + serviceProviderId + "&timestamp=" + timestamp + "&auth=" + auth +
         "&t=" + encodedToken + "&lang=" + language + "&key=" + signature;
  if (withYear) link += "&swtaxyear=" + std::to_string(context.taxYear) + "&state=" + constants.state;
  if (kind == SignInKind::Corporation) link += "&release=" + release + "&state=" + constants.state;
  return result;
}

}  // namespace kx
