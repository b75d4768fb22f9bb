#include "acks/web_bridge.h"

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

uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(unsigned char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The text of a zero-terminated field of `width` bytes; the field is cut where the block ends.
std::string FieldText(const unsigned char* block, std::size_t size, std::size_t offset, std::size_t width) {
  if (offset >= size) return {};
  const std::size_t limit = std::min(width, size - offset);
  const char* start = reinterpret_cast<const char*>(block + offset);
  return std::string(start, strnlen(start, limit));
}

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
    if (secret.empty()) continue;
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

int BridgePort() {
  std::string host;
  int port = 443;
  if (!platform::SplitHostPort(SettingText("WebBridgeHost"), 443, host, port)) port = 443;
  return port;
}

// The download file. Pieces go to a private temporary file beside it, which takes the file's name
// only once the download is complete: a transfer that breaks off halfway leaves neither a partial
// acknowledgement to be taken for a whole one nor a damaged earlier file. Nothing is created before
// the first piece, so an answer that carries only a code leaves an existing file as it was.
class DownloadFile {
 public:
  explicit DownloadFile(std::string path) : path_(std::move(path)) {}
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) platform::RemoveFile(temporary_);
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  void Write(const char* data, std::size_t length) {
    if (fd_ < 0 && temporary_.empty()) Create();
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  // Gives the written pieces the file's name; without pieces, nothing happens.
  void Commit() {
    if (temporary_.empty()) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
    temporary_.clear();
  }

 private:
  void Create() {
    std::string name = PartialDownloadTemplate(path_);
    // mkstemp: a fresh name opened exclusively with mode 0600, so no planted link is followed.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(errno);
    temporary_ = name;
  }

  [[noreturn]] void Fail(int err) {
    throw platform::FileError(path_, err, "cannot write " + path_ + ": " + std::strerror(err));
  }

  std::string path_;
  std::string temporary_;  // the pieces so far; removed unless committed
  int fd_ = -1;
};

// The code after a marker, read as the answer arrives: skips to the first digit or minus sign and
// takes at most 4 consecutive digits and minus signs (as MarkerCode does on a whole text).
class MarkerCodeReader {
 public:
  // Takes more text after the marker; true once the code can no longer change.
  bool Take(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length && !done_; ++i) {
      const bool codeChar = data[i] == '-' || (data[i] >= '0' && data[i] <= '9');
      if (codeChar) {
        digits_[count_++] = data[i];
        done_ = count_ == 4;
      } else {
        done_ = count_ > 0;
      }
    }
    return done_;
  }
  bool Done() const { return done_; }
  long Code() const { return MarkerCode(digits_, count_); }

 private:
  char digits_[4] = {};
  std::size_t count_ = 0;
  bool done_ = false;
};

// A download answer as it arrives. A 2xx answer is written in pieces of kPieceSize: every piece
// before the one where a marker starts is written; that piece ends the download with the marker's
// code. A marker cut by a piece boundary counts for the piece where it starts, so it never lands in
// the file. Any other answer is only searched for a marker (an error page is no file). At most one
// piece plus the marker's length is held, whatever the size of the answer.
class DownloadStream {
 public:
  DownloadStream(const std::string& path, std::size_t maxErrorBytes, std::size_t maxFileBytes)
      : file_(path), maxErrorBytes_(maxErrorBytes), maxFileBytes_(maxFileBytes) {}

  // Takes the next bytes of a body answered with `status`; false once the result is settled (the
  // marker's code is complete), so the rest of the answer need not be read. Raises FileError when
  // writing fails, InternetError for an error page longer than maxErrorBytes without marker and for a
  // download longer than maxFileBytes (a bridge that never stops sending must not fill the disk).
  bool Take(const char* data, std::size_t length, int status) {
    if (!started_) {
      started_ = true;
      writing_ = status >= 200 && status <= 299;
    }
    while (length > 0 && !marker_) {
      const std::size_t n = std::min(length, kWindow - window_.size());
      window_.append(data, n);
      data += n;
      length -= n;
      seen_ += n;
      const std::size_t limit = writing_ ? maxFileBytes_ : maxErrorBytes_;
      if (seen_ > limit) throw platform::InternetError(0, "answer larger than " + std::to_string(limit) + " bytes");
      if (window_.size() < kWindow) break;
      // A full window holds the piece and the bytes a marker starting in it may reach into.
      if (FindMarker()) break;
      if (writing_) file_.Write(window_.data(), kPieceSize);
      window_.erase(0, kPieceSize);
    }
    if (marker_) code_.Take(data, length);
    return !code_.Done();
  }

  // After the whole answer: the marker's code; else for a 2xx answer the rest written and
  // kFileReceived; else nothing (an error page without marker).
  std::optional<int> Finish(int status) {
    if (!started_) writing_ = status >= 200 && status <= 299;
    if (!marker_ && !FindMarker() && writing_) {
      // Less than a piece and the marker's length: the last piece, or two where no marker can start.
      if (!window_.empty()) file_.Write(window_.data(), window_.size());
    }
    if (writing_) file_.Commit();  // the pieces before a marker are the file
    if (marker_) return static_cast<int>(code_.Code());
    if (writing_) return kFileReceived;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kMarkerLength = 3;
  static_assert(std::char_traits<char>::length(kMarker) == kMarkerLength);
  static constexpr std::size_t kWindow = kPieceSize + kMarkerLength - 1;

  // Looks for a marker in the window; on finding one, the text after it goes to the code reader.
  bool FindMarker() {
    const std::size_t at = window_.find(kMarker);
    if (at == std::string::npos) return false;
    marker_ = true;
    code_.Take(window_.data() + at + kMarkerLength, window_.size() - at - kMarkerLength);
    window_.clear();
    return true;
  }

  DownloadFile file_;
  std::size_t maxErrorBytes_;
  std::size_t maxFileBytes_;
  std::string window_;  // the current piece and what follows it, at most kWindow bytes
  MarkerCodeReader code_;
  std::size_t seen_ = 0;  // bytes of the answer so far
  bool started_ = false;
  bool writing_ = false;
  bool marker_ = false;
};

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
  PutField(block, kNewPasswordOffset, kNewPasswordMax + 1, request.newPassword);
  PutField(block, pathOffset, path.size() + 1, path);
  return block;
}

long MarkerCode(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && !(text[i] == '-' || (text[i] >= '0' && text[i] <= '9'))) ++i;
  char digits[5] = {};
  std::size_t n = 0;
  while (i < length && n < 4 && (text[i] == '-' || (text[i] >= '0' && text[i] <= '9'))) digits[n++] = text[i++];
  return std::atol(digits);
}

std::string PartialDownloadTemplate(const std::string& target) {
  // Hidden beside the target: a download cut short by a crash is never read as an acknowledgement.
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, base) + "." + target.substr(base) + ".XXXXXX";
}

int WebBridgeExchange(const void* blockPointer) {
  if (blockPointer == nullptr) return kBadMagic;
  const auto* block = static_cast<const unsigned char*>(blockPointer);
  if (std::memcmp(block + kMagicOffset, kMagic, sizeof kMagic) != 0) return kBadMagic;
  const std::size_t size = ReadU32(block + kSizeOffset);
  if (size < kMinimumSize) return kBlockTooShort;
  if (!InternetAutodial()) return kNoConnection;

  const std::string hostText = FieldText(block, size, kHostOffset, kHostWidth);
  const std::size_t blank = hostText.find(' ');
  const std::string host = hostText.substr(0, blank);
  long hostNumber = blank == std::string::npos ? 0 : std::strtol(hostText.c_str() + blank + 1, nullptr, 10);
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
      if (const std::optional<int> result = stream.Finish(status)) return *result;
      return ErrorStatus(status);
    }
    if (request == '1') {
      char head[512];
      std::snprintf(head, sizeof head, kUploadHead, static_cast<long>(size));
      http->SendStreamed({platform::BodyPiece::Text(head),
                          platform::BodyPiece::Text(std::string(reinterpret_cast<const char*>(block), size)),
                          platform::BodyPiece::Text(kUploadTail)});
    } else {
      http->Send();
    }
    const std::string answer = http->ReadAll();
    const int status = http->StatusCode();
    const std::size_t marker = answer.find(kMarker);
    if (marker != std::string::npos) return static_cast<int>(CodeAt(answer, marker));
    if (status < 200 || status > 299) return ErrorStatus(status);
    return kTransportFailure;
  } catch (const platform::PlatformError& e) {
    CurrentHostUi().MessageBox(Masked(e.ErrorText(), {password, newPassword}), "", MB_OK | MB_ICONSTOP);
    return kTransportFailure;
  }
}

}  // namespace kx::bridge
