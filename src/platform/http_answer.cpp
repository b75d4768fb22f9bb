#include "platform/http_answer.h"

#include <algorithm>
#include <utility>

namespace kx::platform {

std::size_t TakeAnswerBody(HttpAnswerSide& side, const char* data, std::size_t length) {
  if (side.sink != nullptr) {
    if (length == 0) return 0;
    try {
      if ((*side.sink)(data, length)) return length;
      side.refused = true;
    } catch (...) {
      side.answerError = std::current_exception();  // exceptions must not cross libcurl's C frames
    }
    return 0;  // CURLE_WRITE_ERROR ends the transfer
  }
  const std::size_t room = side.maxAnswer - std::min(side.maxAnswer, side.answer->size());
  if (length > room) {
    // What fits is kept, so the caller can capture the head of what came.
    side.answer->append(data, room);
    side.oversized = true;
    return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
  }
  side.answer->append(data, length);
  return length;
}

std::size_t TakeAnswerHeader(HttpAnswerSide& side, const char* data, std::size_t length) {
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    side.headers->clear();  // a new status line (after an interim answer) starts a new header block
    side.headersEnded = false;
    // The status is known before the body: a sink decides from it what the body is.
    const std::size_t blank = line.find(' ');
    int code = 0;
    for (std::size_t i = blank + 1; blank != std::string::npos && i < blank + 4 && i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') {
        code = 0;
        break;
      }
      code = code * 10 + (line[i] - '0');
    }
    *side.status = code;
  } else if (line.empty()) {
    side.headersEnded = true;
  } else {
    side.headers->push_back(std::move(line));
  }
  return length;
}

bool NextAnswerLine(const std::string& answer, std::size_t* position, std::string& line) {
  std::size_t& at = *position;
  if (at >= answer.size()) return false;
  const std::size_t end = answer.find('\n', at);
  if (end == std::string::npos) {
    line = answer.substr(at);
    at = answer.size();
  } else {
    line = answer.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return true;
}

}  // namespace kx::platform
