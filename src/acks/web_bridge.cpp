/*
 * Runs one exchange with the web bridge from a raw request block, and builds such blocks from a
 * DownloadRequest. WebBridgeExchange checks the magic and the size, then the connection, then the
 * request code, reads the fields at their fixed offsets, puts them into the query of a POST and
 * reduces the answer to one integer. An upload sends the whole block as a form, a download passes
 * its answer through a DownloadStream into a file, and the other requests send the query alone.
 * Builder and exchange share the offsets of web_bridge.h, so a layout change affects both.
 */
#include "acks/web_bridge.h"
#include "acks/web_bridge_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/host_ui.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "transport/connectivity.h"

namespace kx::bridge {
namespace {

// Built byte by byte, so neither the machine's byte order nor the alignment of `p` matters; the
// casts come first because shifting a byte of 128 or more by 24 would overflow an int.
uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(unsigned char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The text of a zero-terminated field of `width` bytes; the field is cut where the block ends.
std::string FieldText(const unsigned char* block, std::size_t size, std::size_t offset, std::size_t width) {
  // A short block may end before a field: one of 276 bytes has no new password field at 76176, and
  // its text is then empty.
  if (offset >= size) return {};
  const std::size_t limit = std::min(width, size - offset);
  const char* start = reinterpret_cast<const char*>(block + offset);
  return std::string(start, strnlen(start, limit));
}

// Keeps at most width - 1 characters and adds the zero, so a six-byte serial field holds five. The
// width must be at least 1 and the block large enough, as nothing here checks either.
void PutField(std::vector<unsigned char>& block, std::size_t offset, std::size_t width, const std::string& text) {
  const std::size_t n = std::min(text.size(), width - 1);
  std::memcpy(block.data() + offset, text.data(), n);
  block[offset + n] = 0;
}

// Query values go out percent-encoded outside the unreserved characters: a value is then one value,
// whatever it holds, and the bridge's decoding gives back the host's text.
std::string QueryValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that bytes above 127 give table indexes from 0 to 15 below: '&' is 0x26 and
  // becomes "%26".
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A copy of `text` with every occurrence of a non-empty secret replaced by "********".
std::string Masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty text is found at every position, so the loop below would insert asterisks without
    // end; the new password is empty for all requests but '6'.
    if (secret.empty()) continue;
    // Searching goes on behind the eight asterisks, so a secret that itself contains asterisks is
    // not found in its own replacement.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
      text.replace(at, secret.size(), "********");
  }
  return text;
}

// A relative CaFile is taken relative to the data folder, as for every other connection.
platform::HttpOptions BridgeHttpOptions() {
  platform::HttpOptions options;
  options.agent = "Zarvo";
  std::string caFile = SettingText("CaFile");
  if (!caFile.empty() && caFile[0] != '/') caFile = platform::JoinPath(Context().dataFolder, caFile);
  options.caFile = caFile;
  options.timeoutSeconds = static_cast<long>(std::max<long long>(0, SettingInt("HttpTimeoutSeconds")));
  // A bridge that drips its answer must not hold the host for ever: the exchanges' deadline holds here too.
  options.deadlineSeconds = static_cast<long>(std::max<long long>(0, SettingInt("ExchangeDeadlineSeconds")));
  const long long maxAnswer = SettingInt("MaxAnswerBytes");
  if (maxAnswer > 0) options.maxAnswerBytes = static_cast<std::size_t>(maxAnswer);
  return options;
}

// Only the port of the setting counts; its host is dropped, since the request block names the host
// to call.
int BridgePort() {
  std::string host;
  int port = 443;
  if (!platform::SplitHostPort(SettingText("WebBridgeHost"), 443, host, port)) port = 443;
  return port;
}

// An error page is no file and no code: says what the bridge answered.
int ErrorStatus(int status) {
  CurrentHostUi().MessageBox("The web bridge answered with HTTP status " + std::to_string(status) + ".", "",
                             MB_OK | MB_ICONSTOP);
  return kTransportFailure;
}

long CodeAt(const std::string& answer, std::size_t marker) {
  const std::size_t from = marker + std::strlen(kMarker);
  return MarkerCode(answer.data() + from, answer.size() - from);
}

}  // namespace

std::vector<unsigned char> MakeDownloadBlock(const DownloadRequest& request) {
  // 76176 + 40 = 76216: a path of 20 characters gives a block of 76216 + 20 + 1 = 76237 bytes.
  const std::size_t pathOffset = kNewPasswordOffset + kNewPasswordWidth;
  const std::string path = request.downloadPath.substr(0, 1023);
  std::vector<unsigned char> block(pathOffset + path.size() + 1, 0);
  std::memcpy(block.data(), kMagic, sizeof kMagic);
  WriteU32(block.data() + kSizeOffset, static_cast<uint32_t>(block.size()));
  WriteU32(block.data() + kPathOffsetOffset, static_cast<uint32_t>(pathOffset));
  PutField(block, kSerialOffset, kSerialWidth, request.serial);
  PutField(block, kUserOffset, kUserWidth, request.userId);
  PutField(block, kPasswordOffset, kPasswordWidth, request.password);
  PutField(block, kHostOffset, kHostWidth, request.hostText);
  block[kRequestOffset] = static_cast<unsigned char>(request.request);
  WriteU32(block.data() + kTaxYearOffset, static_cast<uint32_t>(request.taxYear));
  PutField(block, kBuildOffset, 256, request.productBuild);
  // One more than kNewPasswordMax leaves room for the zero after 32 characters, the number the
  // exchange reads back.
  PutField(block, kNewPasswordOffset, kNewPasswordMax + 1, request.newPassword);
  PutField(block, pathOffset, path.size() + 1, path);
  return block;
}

long MarkerCode(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && !(text[i] == '-' || (text[i] >= '0' && text[i] <= '9'))) ++i;
  // The fifth byte stays zero and ends the text for atol. ": 12345" gives 1234, "-201" fits whole,
  // and "1-2" gives 1.
  char digits[5] = {};
  std::size_t n = 0;
  while (i < length && n < 4 && (text[i] == '-' || (text[i] >= '0' && text[i] <= '9'))) digits[n++] = text[i++];
  return std::atol(digits);
}

std::string PartialDownloadTemplate(const std::string& target) {
  // Hidden beside the target: a download cut short by a crash is never read as an acknowledgement.
  const std::size_t slash = target.rfind('/');
  // "/in/KX1.000" becomes "/in/.KX1.000.XXXXXX". Staying in the target's folder keeps the final
  // rename within one file system.
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, base) + "." + target.substr(base) + ".XXXXXX";
}

int WebBridgeExchange(const void* blockPointer) {
  if (blockPointer == nullptr) return kBadMagic;
  const auto* block = static_cast<const unsigned char*>(blockPointer);
  if (std::memcmp(block + kMagicOffset, kMagic, sizeof kMagic) != 0) return kBadMagic;
  const std::size_t size = ReadU32(block + kSizeOffset);
  // From here on, the request code, the tax year and the start of the build text at 252 lie within
  // the stated size, so they are read without further checks.
  if (size < kMinimumSize) return kBlockTooShort;
  if (!InternetAutodial()) return kNoConnection;

  const std::string hostText = FieldText(block, size, kHostOffset, kHostWidth);
  const std::size_t blank = hostText.find(' ');
  const std::string host = hostText.substr(0, blank);
  long hostNumber = blank == std::string::npos ? 0 : std::strtol(hostText.c_str() + blank + 1, nullptr, 10);
  // "bridge.example.com 150" gives 150; a missing number, 0 or 301 gives 200.
  if (hostNumber < 1 || hostNumber > 300) hostNumber = kDefaultHostNumber;

  const char request = static_cast<char>(block[kRequestOffset]);
  if (request < '1' || request > '8') return kBadRequestCode;
  const bool download = request == '2' || request == '3';

  std::string downloadPath;
  if (download) {
    const std::size_t pathOffset = ReadU32(block + kPathOffsetOffset);
    if (pathOffset >= size) return kBlockTooShort;
    const char* start = reinterpret_cast<const char*>(block + pathOffset);
    const std::size_t length = strnlen(start, size - pathOffset);
    if (length == 0 || length == size - pathOffset) return kBlockTooShort;  // empty, or not terminated
    downloadPath.assign(start, length);
  }

  const std::string password = FieldText(block, size, kPasswordOffset, kPasswordWidth);
  std::string newPassword;
  const char* script = kCommandScript;
  if (request == '1') {
    script = kUploadScript;
  } else if (download) {
    script = kDownloadScript;
  } else if (request == '6') {
    newPassword = FieldText(block, size, kNewPasswordOffset, kNewPasswordMax);
  }
  // The build text runs to its terminator, within the block and before the new password's field.
  const std::string build =
      FieldText(block, size, kBuildOffset, std::min(size, kNewPasswordOffset) - kBuildOffset);

  const std::string target = std::string(script) + "?uid=" + QueryValue(FieldText(block, size, kUserOffset, kUserWidth)) +
                             "&pwd=" + QueryValue(password) +
                             "&taxYear=" + std::to_string(static_cast<int32_t>(ReadU32(block + kTaxYearOffset))) +
                             "&ser=" + QueryValue(FieldText(block, size, kSerialOffset, kSerialWidth)) +
                             "&host=" + std::to_string(hostNumber) + "&req=" + std::string(1, request) +
                             "&newpwd=" + QueryValue(newPassword) + "&kelvo=" + QueryValue(build);

  try {
    const platform::HttpOptions options = BridgeHttpOptions();
    platform::HttpSession session(options);
    std::unique_ptr<platform::HttpConnection> connection =
        session.Connect(host + ":" + std::to_string(BridgePort()), true);
    std::unique_ptr<platform::HttpRequest> http = connection->OpenRequest("POST", target);
    http->AddHeaders("Content-Type: application/x-www-form-urlencoded");
    if (download) {
      // A download may be of any size: it goes to the file as it arrives rather than into memory.
      DownloadStream stream(downloadPath, options.maxAnswerBytes,
                            static_cast<std::size_t>(std::max<long long>(1, SettingInt("MaxDownloadBytes"))));
      bool settled = false;
      // Called with pieces of the answer while Send runs; returning false stops the transfer, and
      // `settled` lets the handler below tell that from a real failure.
      http->SetAnswerSink([&](const char* data, std::size_t length) {
        settled = !stream.Take(data, length, http->StatusCode());
        return !settled;
      });
      try {
        http->Send();
      } catch (const platform::InternetError&) {
        if (!settled) throw;  // else the transfer ended because the rest could not change the result
      }
      const int status = http->StatusCode();
      // Empty only for a non-2xx answer without a marker, which leaves just the status to report.
      if (const std::optional<int> result = stream.Finish(status)) return *result;
      return ErrorStatus(status);
    }
    if (request == '1') {
      char head[512];
      std::snprintf(head, sizeof head, kUploadHead, static_cast<long>(size));
      // The pieces go out in this order as one form; the block is copied by length, not as a C
      // string, since it contains zero bytes.
      http->SendStreamed({platform::BodyPiece::Text(head),
                          platform::BodyPiece::Text(std::string(reinterpret_cast<const char*>(block), size)),
                          platform::BodyPiece::Text(kUploadTail)});
    } else {
      http->Send();
    }
    const std::string answer = http->ReadAll();
    const int status = http->StatusCode();
    const std::size_t marker = answer.find(kMarker);
    // The marker is looked for before the status, so an error page that carries a code still gives
    // that code. Without one, even a 2xx answer is a failure here, unlike for a download.
    if (marker != std::string::npos) return static_cast<int>(CodeAt(answer, marker));
    if (status < 200 || status > 299) return ErrorStatus(status);
    return kTransportFailure;
  } catch (const platform::PlatformError& e) {
    CurrentHostUi().MessageBox(Masked(e.ErrorText(), {password, newPassword}), "", MB_OK | MB_ICONSTOP);
    return kTransportFailure;
  }
}

}  // namespace kx::bridge
