// The web bridge's download stream (kx::bridge::DownloadStream) on any answer, in pieces of any size
// as libcurl hands them over, and the file it leaves, checked against what the answer holds.
//
// Input: byte 0 the status (even: 200, odd: 404), byte 1 the size of the pieces (1 to 256), bytes 2-3
// a count of filler bytes ('a', up to three download pieces) put before the rest, so that a marker
// lands anywhere around a piece boundary; the rest is the answer. The limits are small (an error page
// of 8,000 bytes, a file of 25,000) so that both are reached.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "acks/web_bridge.h"
#include "acks/web_bridge_download.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

namespace bridge = kx::bridge;

constexpr std::size_t kMaxErrorBytes = 8000;
constexpr std::size_t kMaxFileBytes = 25000;

const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfuzz-bridge-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern + "/";
  }();
  return folder;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int status = data[0] % 2 == 0 ? 200 : 404;
  const std::size_t piece = static_cast<std::size_t>(data[1]) + 1;
  const std::size_t filler = (static_cast<std::size_t>(data[2]) | static_cast<std::size_t>(data[3]) << 8) %
                             (3 * bridge::kPieceSize);
  const std::string answer = std::string(filler, 'a') + std::string(reinterpret_cast<const char*>(data) + 4, size - 4);
  const bool success = status == 200;
  const std::string path = Folder() + "download";

  // What the stream must come to: the bytes before the first marker are what counts.
  const std::size_t marker = answer.find(bridge::kMarker);
  const std::size_t limit = success ? kMaxFileBytes : kMaxErrorBytes;
  // Without a marker, longer than the limit fails; a marker that ends within it never fails; one that
  // ends past it may or may not have arrived whole when the limit is passed.
  const bool mustFail = marker == std::string::npos && answer.size() > limit;
  const bool mayFail = mustFail || (marker != std::string::npos && marker + 3 > limit);

  std::optional<int> result;
  bool failed = false;
  {
    bridge::DownloadStream stream(path, kMaxErrorBytes, kMaxFileBytes);
    try {
      bool more = true;
      for (std::size_t at = 0; at < answer.size() && more; at += piece)
        more = stream.Take(answer.data() + at, std::min(piece, answer.size() - at), status);
      result = stream.Finish(status);
    } catch (const kx::platform::InternetError&) {
      failed = true;
    }
  }
  const bool exists = kx::platform::FileExists(path);
  const std::string file = exists ? kx::platform::ReadFile(path) : std::string();
  kx::platform::RemoveFile(path);
  // Nothing but the download itself is ever left in the folder (no partial temporary file).
  Check(kx::platform::FindFiles(Folder(), "*").size() <= (exists ? 1u : 0u));

  if (failed) {
    // Only an answer over its limit fails, and it leaves no file.
    Check(mayFail);
    Check(!exists);
    return 0;
  }
  Check(!mustFail);
  if (marker != std::string::npos) {
    const std::size_t from = marker + 3;
    Check(result.has_value() && *result == bridge::MarkerCode(answer.data() + from, answer.size() - from));
    // The pieces before the one where the marker starts are the file; a marker in the first leaves none.
    const std::size_t kept = success ? marker / bridge::kPieceSize * bridge::kPieceSize : 0;
    Check(exists == (kept > 0));
    Check(file == answer.substr(0, kept));
  } else if (success) {
    Check(result.has_value() && *result == bridge::kFileReceived);
    Check(exists == !answer.empty());
    Check(file == answer);
  } else {
    Check(!result.has_value());
    Check(!exists);
  }
  return 0;
}
