// The HTTP client's answer handling without a socket: the header lines and body bytes of any answer
// given to kx::platform::TakeAnswerHeader and TakeAnswerBody as libcurl's callbacks give them (one
// header line per call, the body in pieces), buffered under a size limit or into a sink, then the
// buffered body read back through NextAnswerLine. libcurl's own parsing (chunked bodies, the status
// line's syntax) comes before the callbacks; this target covers what the module does with its output.
//
// Input: byte 0 the limit (0-255 bytes), byte 1 the body's piece size (1-64), byte 2 the sink (0-1: none;
// else a sink that refuses once it holds more than byte 2 x 4 bytes, or throws when byte 2 is 255);
// the rest is the answer: header lines up to the first empty line, then the body.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http_answer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t limit = data[0];
  const std::size_t piece = data[1] % 64 + 1;
  const int sinkMode = data[2];
  const std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::string answer;
  std::vector<std::string> headers;
  int status = 0;
  std::string sunk;
  const std::function<bool(const char*, std::size_t)> sink = [&](const char* bytes, std::size_t length) {
    if (sinkMode == 255) throw std::runtime_error("sink failure");
    sunk.append(bytes, length);
    return sunk.size() <= static_cast<std::size_t>(sinkMode) * 4;
  };
  kx::platform::HttpAnswerSide side;
  side.answer = &answer;
  side.headers = &headers;
  side.status = &status;
  side.maxAnswer = limit;
  if (sinkMode > 1) side.sink = &sink;

  // The header block, line by line with its line ends, up to and with the empty line.
  std::size_t at = 0;
  std::size_t lines = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    end = end == std::string::npos ? input.size() : end + 1;
    const std::string line = input.substr(at, end - at);
    Check(kx::platform::TakeAnswerHeader(side, line.data(), line.size()) == line.size());
    at = end;
    if (line.compare(0, 5, "HTTP/") == 0) {
      lines = 0;  // a new block: the headers of an interim answer are gone
    } else if (line.find_first_not_of("\r\n") != std::string::npos) {
      ++lines;
    }
    Check(status >= 0 && status <= 999);
    if (line == "\r\n" || line == "\n") break;
  }
  Check(headers.size() == lines);
  for (const std::string& header : headers) {
    Check(!header.empty() && header.back() != '\n' && header.back() != '\r');
  }

  // The body in pieces, until a call takes nothing (libcurl then ends the transfer).
  const std::string body = input.substr(at);
  std::size_t delivered = 0;
  bool ended = false;
  for (std::size_t from = 0; from < body.size() && !ended; from += piece) {
    const std::size_t n = std::min(piece, body.size() - from);
    const std::size_t taken = kx::platform::TakeAnswerBody(side, body.data() + from, n);
    Check(taken == 0 || taken == n);
    ended = taken == 0;
    if (!ended) delivered += n;
  }
  if (side.sink != nullptr) {
    Check(answer.empty());
    Check(side.refused == (sinkMode != 255 && ended));
    Check(static_cast<bool>(side.answerError) == (sinkMode == 255 && !body.empty()));
    if (sinkMode != 255) Check(body.compare(0, sunk.size(), sunk) == 0);
    return 0;
  }
  // Buffered: never past the limit, a prefix of the body, and cut only when the body was longer.
  Check(answer.size() <= limit);
  Check(body.compare(0, answer.size(), answer) == 0);
  Check(side.oversized == (body.size() > limit));
  Check(side.oversized ? answer.size() == limit : answer == body);
  Check(delivered <= answer.size());

  // Read back line by line: each line and its end are the next stretch of the answer.
  std::size_t position = 0;
  std::size_t previous = 0;
  std::string line;
  while (kx::platform::NextAnswerLine(answer, &position, line)) {
    Check(position > previous && position <= answer.size());
    const std::string stretch = answer.substr(previous, position - previous);
    if (stretch.back() == '\n') {
      Check(stretch == line + "\n" || stretch == line + "\r\n");
    } else {
      Check(position == answer.size() && stretch == line);
    }
    previous = position;
  }
  Check(previous == answer.size());
  return 0;
}
