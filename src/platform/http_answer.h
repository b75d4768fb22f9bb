// The answer side of an HTTP transfer: what libcurl's header and write callbacks do with the bytes
// that arrive (the status line, header lines, the body up to its limit or into the caller's sink)
// and how the buffered body is read line by line. Apart from the connection, so that any bytes can be
// given to it (fuzz/fuzz_http_answer.cpp).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace kx::platform {

struct HttpAnswerSide {
  std::string* answer = nullptr;
  std::vector<std::string>* headers = nullptr;
  int* status = nullptr;
  std::size_t maxAnswer = 0;
  bool oversized = false;
  // The empty line that ends the header block of the answer now being read has come. libcurl
  // reports an answer cut off among its header lines (after the status line) as a whole one with an
  // empty body; this tells the two apart.
  bool headersEnded = false;
  const std::function<bool(const char*, std::size_t)>* sink = nullptr;  // set: the body goes there
  bool refused = false;            // the sink returned false
  std::exception_ptr answerError;  // what the sink threw
};

// One header line as libcurl hands it over (with its line end). A status line ("HTTP/...") starts a
// new header block and sets the status (0 when its code is not three digits); an empty line ends the
// block (headersEnded); any other line is kept without its line end. Returns `length` (all taken).
std::size_t TakeAnswerHeader(HttpAnswerSide& side, const char* data, std::size_t length);

// Body bytes as they arrive: to the sink when there is one (0 when it refuses or throws, which ends
// the transfer), else appended to the answer while it stays within maxAnswer; what would pass it is
// cut there, oversized set, and 0 returned. Otherwise returns `length`.
std::size_t TakeAnswerBody(HttpAnswerSide& side, const char* data, std::size_t length);

// The line of `answer` that starts at *position, without its line end ("\n" or "\r\n"); *position
// then is where the next one starts. False once the answer is read.
bool NextAnswerLine(const std::string& answer, std::size_t* position, std::string& line);

}  // namespace kx::platform
