// The HTTP client over the wire: the input is the whole raw answer a server writes before it closes
// (status line, headers, a body framed by Content-Length, chunked coding or the close, any bytes at
// all), read through libcurl by the module's own client (platform/http.h) for one plain POST.
//
// One loopback listener, opened once, serves every run: a helper thread accepts the request's
// connection, writes the input, shuts the connection for writing and leaves the request unread, so
// every run is one exchange that always ends (the bytes, then end of file). The client's own
// connection path is used as it is (a socket handed to libcurl as already connected would spare
// the listener, but libcurl 7.88 connects such a socket all the same and fails); inputs over 64 KiB
// are skipped.
//
// Beyond not crashing, the target checks what the client reports: the answer kept in memory never
// passes the client's limit, the exchange ends within its deadline, and where a small strict reading
// of the input makes the outcome certain (a complete, well-framed answer; a body short of its
// Content-Length; a chunked body cut before its last chunk; a body over the limit) the client's
// success or failure, its status code and the body it keeps agree with it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/http.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::size_t kMaxAnswer = 1024;
constexpr long kDeadlineSeconds = 5;

// A failed check names itself before the abort, so a finding says which promise it broke.
#define Check(condition)                                                          \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)

enum class Outcome { Unknown, Fails, Succeeds };

// What a strict reading of the raw answer says the client must report.
struct Expected {
  Outcome outcome = Outcome::Unknown;
  int status = 0;            // when the status line was read
  bool bodyKnown = false;    // `body` is what the framing delivers, as far as this reading went
  bool complete = false;     // ... and all of it: a success must keep exactly `body`
  std::string body;
};

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// One "Name: value\r\n" line of printable ASCII at `at`: false when it is not one. `at` moves past it.
bool HeaderLine(const std::string& in, std::size_t& at, std::string* name, std::string* value) {
  const std::size_t end = in.find("\r\n", at);
  if (end == std::string::npos) return false;
  const std::string line = in.substr(at, end - at);
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!IsTokenChar(line[i])) return false;
  std::size_t from = colon + 1;
  while (from < line.size() && line[from] == ' ') ++from;
  for (std::size_t i = from; i < line.size(); ++i)
    if (line[i] < 0x21 || line[i] > 0x7e) return false;  // no inner blanks: nothing to trim or fold
  *name = line.substr(0, colon);
  *value = line.substr(from);
  at = end + 2;
  return true;
}

// Reads a chunked body from `at`. Well-formed so far: Fails when the input ends before the last
// chunk, Succeeds when the last chunk, any trailers and the closing empty line are all there and
// nothing follows. Anything else leaves the outcome unknown.
void ReadChunked(const std::string& in, std::size_t at, Expected& e) {
  e.bodyKnown = true;
  for (;;) {
    const std::size_t end = in.find("\r\n", at);
    std::size_t digits = 0;
    uint64_t size = 0;
    for (std::size_t i = at; i < in.size() && i != end; ++i, ++digits) {
      const char c = in[i];
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0 || digits >= 8) {
        e.outcome = Outcome::Unknown;
        return;
      }
      size = size * 16 + static_cast<uint64_t>(v);
    }
    if (end == std::string::npos) {
      // Cut inside a size line: the last chunk has not come.
      e.outcome = Outcome::Fails;
      return;
    }
    if (digits == 0) return;  // an empty size line: not for this reading to judge
    at = end + 2;
    if (size == 0) break;
    const std::size_t available = in.size() - at;
    e.body += in.substr(at, static_cast<std::size_t>(std::min<uint64_t>(size, available)));
    if (e.body.size() > kMaxAnswer) {
      e.outcome = Outcome::Fails;  // over the limit, however the rest reads
      return;
    }
    if (available < size + 2) {
      // Cut inside a chunk or before its line end (when what came of the line end is right).
      if (available <= size || in[at + size] == '\r') e.outcome = Outcome::Fails;
      return;
    }
    if (in.compare(at + size, 2, "\r\n") != 0) return;
    at += size + 2;
  }
  // The trailers, then the empty line, then nothing.
  std::string name;
  std::string value;
  while (in.compare(at, 2, "\r\n") != 0) {
    if (!HeaderLine(in, at, &name, &value)) return;
  }
  e.complete = true;
  if (at + 2 == in.size()) e.outcome = Outcome::Succeeds;
}

Expected Expect(const std::string& in) {
  Expected e;
  // "HTTP/1.x NNN reason\r\n", a final status that may carry a body.
  if (in.size() < 14 || in.compare(0, 7, "HTTP/1.") != 0 || (in[7] != '0' && in[7] != '1') || in[8] != ' ')
    return e;
  for (std::size_t i = 9; i < 12; ++i)
    if (in[i] < '0' || in[i] > '9') return e;
  const int status = (in[9] - '0') * 100 + (in[10] - '0') * 10 + (in[11] - '0');
  if (status < 200 || status > 599 || status == 204 || status == 304) return e;
  std::size_t at = 12;
  if (in[at] == ' ') {
    for (++at; at < in.size() && in[at] >= 0x20 && in[at] <= 0x7e; ++at) {
    }
  }
  if (in.compare(at, 2, "\r\n") != 0) return e;
  at += 2;
  e.status = status;

  int lengths = 0;
  int codings = 0;
  bool chunked = false;
  uint64_t length = 0;
  std::string name;
  std::string value;
  while (in.compare(at, 2, "\r\n") != 0) {
    if (in.find('\n', at) == std::string::npos) {
      // The header block is cut inside a line (libcurl ends lines at LF alone too): no answer came whole.
      e.outcome = Outcome::Fails;
      return e;
    }
    if (!HeaderLine(in, at, &name, &value)) return e;
    if (EqualsNoCase(name, "content-length")) {
      ++lengths;
      if (value.empty() || value.size() > 15 || value.find_first_not_of("0123456789") != std::string::npos) return e;
      length = std::stoull(value);
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      ++codings;
      chunked = EqualsNoCase(value, "chunked");
    } else if (EqualsNoCase(name, "content-encoding") || EqualsNoCase(name, "content-range") ||
               EqualsNoCase(name, "upgrade")) {
      return e;  // leaves how libcurl frames or takes the body to it
    }
  }
  at += 2;
  const std::string rest = in.substr(at);
  if (lengths + codings > 1 || (codings == 1 && (!chunked || in[7] != '1'))) return e;
  if (codings == 1) {
    ReadChunked(in, at, e);
    return e;
  }
  e.bodyKnown = true;
  if (lengths == 0) {
    // Framed by the close.
    e.body = rest;
    e.complete = true;
    e.outcome = rest.size() > kMaxAnswer ? Outcome::Fails : Outcome::Succeeds;
    return e;
  }
  e.body = rest.substr(0, static_cast<std::size_t>(std::min<uint64_t>(length, rest.size())));
  e.complete = rest.size() >= length;
  if (rest.size() < length || length > kMaxAnswer) {
    e.outcome = Outcome::Fails;
  } else if (rest.size() == length) {
    e.outcome = Outcome::Succeeds;
  }
  return e;
}

// The peer. The run in progress publishes its input; the helper thread serves each connection it
// accepts with it and hands the connection back to be closed once the client is done with it.
struct Peer {
  int listener = -1;
  int port = 0;
  std::mutex mutex;
  std::condition_variable served;
  const uint8_t* input = nullptr;
  std::size_t size = 0;
  std::vector<int> connections;  // served, waiting to be closed by the run
};

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void Serve(Peer& peer) {
  for (;;) {
    const int fd = ::accept4(peer.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Closed with a reset: no connection lingers in TIME_WAIT after millions of runs.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    const uint8_t* input;
    std::size_t size;
    {
      std::lock_guard<std::mutex> lock(peer.mutex);
      input = peer.input;
      size = peer.size;
    }
    for (std::size_t written = 0; input != nullptr && written < size;) {
      const ssize_t n = ::send(fd, input + written, size - written, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the client stopped reading (an answer over its limit) and closed
      written += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    {
      std::lock_guard<std::mutex> lock(peer.mutex);
      peer.connections.push_back(fd);
    }
    peer.served.notify_all();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  Peer& peer = ThePeer();
  peer.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (peer.listener < 0 || ::bind(peer.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(peer.listener, 16) != 0 ||
      ::getsockname(peer.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  peer.port = ntohs(address.sin_port);
  std::thread(Serve, std::ref(peer)).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  Peer& peer = ThePeer();
  {
    std::lock_guard<std::mutex> lock(peer.mutex);
    peer.input = data;
    peer.size = size;
  }

  kx::platform::HttpOptions options;
  options.timeoutSeconds = kDeadlineSeconds;
  options.connectTimeoutSeconds = kDeadlineSeconds;
  options.deadlineSeconds = kDeadlineSeconds;
  options.maxAnswerBytes = kMaxAnswer;

  bool ok = false;
  std::string body;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    kx::platform::HttpSession session(options);
    std::unique_ptr<kx::platform::HttpConnection> connection =
        session.Connect("127.0.0.1:" + std::to_string(peer.port), false);
    std::unique_ptr<kx::platform::HttpRequest> request = connection->OpenRequest("POST", "/wire");
    request->AddHeaders("Host: wire.test\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"x\"");
    try {
      request->Send("<Envelope/>");
      ok = true;
    } catch (const kx::platform::InternetError&) {
    }
    status = request->StatusCode();
    body = request->ReadAll();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  {
    // The client connected (it had an answer, whole or not), so the helper has served it or is
    // about to; its end is closed here, before the next run's input replaces this one.
    std::unique_lock<std::mutex> lock(peer.mutex);
    Check(peer.served.wait_for(lock, std::chrono::seconds(kDeadlineSeconds), [&] { return !peer.connections.empty(); }));
    for (const int fd : peer.connections) ::close(fd);
    peer.connections.clear();
    peer.input = nullptr;
  }

  Check(took < std::chrono::seconds(kDeadlineSeconds + 2));
  Check(body.size() <= kMaxAnswer);
  Check(status == 0 || (status >= 100 && status <= 999));
  Check(!ok || status != 0);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Expected expected = Expect(input);
  if (expected.outcome == Outcome::Fails) Check(!ok);
  if (expected.outcome == Outcome::Succeeds) Check(ok);
  if (ok && expected.status != 0) Check(status == expected.status);
  if (expected.bodyKnown) {
    // What the client keeps and what the framing delivers agree as far as both go; a success keeps
    // the whole body and no byte more.
    const std::size_t common = std::min(body.size(), expected.body.size());
    Check(body.compare(0, common, expected.body, 0, common) == 0);
    if (ok && expected.complete) Check(body == expected.body);
  }
  return 0;
}
