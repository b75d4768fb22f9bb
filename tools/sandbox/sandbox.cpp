#include "sandbox/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/files.h"
#include "sandbox/certificate.h"

namespace kxsandbox {
namespace {

// Tested between reads, so a head that ends within the last chunk read may exceed this by up to
// kReadChunk.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kEndlessChunk = 64 * 1024;
constexpr std::size_t kMaxDrainBytes = 8 * 1024 * 1024;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first, since std::equal reads as many characters from `b` as `a` has.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Without a colon the whole line counts as the name; ParseHead() rejects such lines in requests.
std::string HeaderName(const std::string& line) { return Trim(line.substr(0, line.find(':'))); }

std::string HeaderValue(const std::string& line) {
  const std::size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A scripted status outside this list still gets a phrase, which keeps the status line
    // complete.
    default: return "Status";
  }
}

// Reports the oldest queued error and drops the rest, so that they cannot colour a later
// SSL_get_error() on this thread.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return buffer;
}

// A peer that hangs up while we write must end that write with EPIPE, not the process with SIGPIPE.
// SIGPIPE is directed at the writing thread, so blocking it in the sandbox's own threads is enough
// and leaves the rest of the process alone.
void BlockSigpipeInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // The plain path passes MSG_NOSIGNAL to send(), but the writes OpenSSL makes by itself depend on
  // this mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  // Takes ownership of both; `ssl` is null for a plain connection.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    // SSL_set_fd() leaves the descriptor to the caller, so freeing the SSL object does not close
    // it and the next line must.
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would free the SSL object and close the descriptor a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes read (> 0), 0 at the end of the stream, -1 on error or timeout.
  long Read(char* buffer, std::size_t size) {
    if (ssl_) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n > 0) return n;
      // Must run before the queue is cleared, because SSL_get_error() looks at the queue to find
      // the reason. Only a close_notify from the peer counts as an orderly end.
      const int reason = SSL_get_error(ssl_, n);
      ERR_clear_error();
      return reason == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      // A receive timeout set by Serve() arrives here as an error too, and so becomes -1.
      return n < 0 ? -1 : static_cast<long>(n);
    }
  }

  // Repeats after partial writes until everything is handed over. Empty data succeeds without a
  // call. False means the peer is gone or the send timeout ran out, and part of the data may have
  // been sent.
  bool WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
      if (ssl_) {
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (n <= 0) {
          ERR_clear_error();
          return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
      } else {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
      }
    }
    return true;
  }
  bool WriteAll(const std::string& text) { return WriteAll(text.data(), text.size()); }

  // An orderly end: TLS close_notify, then the socket is closed by the destructor.
  void Finish() {
    // Called once, this sends our close_notify without waiting for the peer's. The half-close that
    // follows tells the peer that nothing more comes, while its own data can still be received.
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

  // After a refusal the client may still be sending what we will not read; closing with unread
  // input would reset the connection and could destroy the refusal before the client reads it.
  // So the rest is read and thrown away, for a bounded time and amount.
  void DrainAfterFinish() {
    // Replaces the idle timeout, so one silent second ends the draining.
    timeval brief{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    char chunk[kReadChunk];
    std::size_t total = 0;
    while (total < kMaxDrainBytes) {
      // Reads the socket directly even under TLS: the bytes are discarded, so there is no need to
      // decrypt them.
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  }

  // An abortive end: a reset, no close_notify, nothing sent.
  void Abort() {
    // Lingering switched on with zero seconds makes close() discard unsent data and send a reset.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    if (ssl_) {
      SSL_free(ssl_);
      // Cleared, like the descriptor below, so that the destructor does not release it again.
      ssl_ = nullptr;
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Buffered reading of one request; everything taken from the stream after the head can be kept
// as the raw body.
class RequestReader {
 public:
  // Keeps a reference, so the connection must outlive the reader. A read may bring in more than
  // was asked for; the surplus stays in the buffer for the next call.
  explicit RequestReader(Connection& connection) : connection_(connection) {}

  // Reads up to and including the empty line that ends the head. False when the stream ends or
  // fails first; `tooLarge` when the head exceeds the limit.
  bool ReadHead(std::string& head, bool& tooLarge) {
    tooLarge = false;
    std::size_t searchFrom = 0;
    for (;;) {
      const std::size_t end = buffer_.find("\r\n\r\n", searchFrom);
      if (end != std::string::npos) {
        // The head keeps its closing empty line, and body bytes that came in the same read stay
        // buffered.
        head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return true;
      }
      if (buffer_.size() > kMaxHeadBytes) {
        tooLarge = true;
        return false;
      }
      // The four-byte end mark may be split between two reads, so the search steps back three
      // bytes. With 100 bytes buffered it resumes at 97 and finds a mark whose last byte is the
      // next to arrive.
      searchFrom = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
      if (!Fill()) return false;
    }
  }

  // Appends exactly `count` bytes to `out` (and to `raw` when given).
  bool ReadExact(uint64_t count, std::string& out, std::string* raw) {
    while (count > 0) {
      if (buffer_.empty() && !Fill()) return false;
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, buffer_.size()));
      out.append(buffer_, 0, n);
      if (raw) raw->append(buffer_, 0, n);
      buffer_.erase(0, n);
      count -= n;
    }
    return true;
  }

  // One CRLF-ended line (without its line end), at most `limit` bytes; appended to `raw` with it.
  bool ReadLine(std::string& line, std::size_t limit, std::string& raw) {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        if (end > limit) return false;
        line = buffer_.substr(0, end);
        raw.append(buffer_, 0, end + 2);
        buffer_.erase(0, end + 2);
        return true;
      }
      if (buffer_.size() > limit) return false;
      if (!Fill()) return false;
    }
  }

 private:
  // Makes one blocking read. End of stream, error and timeout all give false, so callers cannot
  // tell them apart.
  bool Fill() {
    char chunk[kReadChunk];
    const long n = connection_.Read(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  Connection& connection_;
  std::string buffer_;
};

// Why a request is refused: Serve() sends the status and uses the text as the plain-text body.
struct ParseFailure {
  int status = 400;
  std::string text;
};

// Splits the head into request line and header lines and checks what the body framing needs.
bool ParseHead(RecordedRequest& request, ParseFailure& failure) {
  const std::string& head = request.head;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < head.size()) {
    const std::size_t end = head.find("\r\n", pos);
    // An end at `pos` is the empty line that closes the head. If it comes first there are no lines
    // at all, which is refused below.
    if (end == std::string::npos || end == pos) break;
    lines.push_back(head.substr(pos, end - pos));
    pos = end + 2;
  }
  if (lines.empty()) {
    failure = {400, "empty request"};
    return false;
  }
  request.requestLine = lines[0];
  const std::size_t first = request.requestLine.find(' ');
  const std::size_t last = request.requestLine.rfind(' ');
  // Equal positions mean a single space, so one of the three parts is absent. Since the outermost
  // spaces are used, further ones stay inside the target.
  if (first == std::string::npos || first == last) {
    failure = {400, "malformed request line"};
    return false;
  }
  request.method = request.requestLine.substr(0, first);
  request.target = request.requestLine.substr(first + 1, last - first - 1);
  const std::string version = request.requestLine.substr(last + 1);
  // The empty test guards target[0]. Only targets that begin with a slash pass, so a full URL or
  // "*" is refused; HTTP/1.0 is accepted like 1.1.
  if (request.method.empty() || request.target.empty() || request.target[0] != '/' ||
      version.compare(0, 7, "HTTP/1.") != 0) {
    failure = {400, "malformed request line"};
    return false;
  }
  // Without a question mark find() gives npos, and the path is the whole target.
  request.path = request.target.substr(0, request.target.find('?'));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].find(':') == std::string::npos || HeaderName(lines[i]).empty()) {
      failure = {400, "malformed header line"};
      return false;
    }
    // Stored as received; names and values are split and trimmed at each lookup.
    request.headerLines.push_back(lines[i]);
  }
  return true;
}

// Decodes a chunked body; the framing as received goes to rawBody.
bool ReadChunkedBody(RequestReader& reader, RecordedRequest& request, std::size_t maxBody, ParseFailure& failure) {
  for (;;) {
    std::string line;
    if (!reader.ReadLine(line, 1024, request.rawBody)) {
      failure = {400, "bad chunk size line"};
      return false;
    }
    // A chunk extension after the semicolon is dropped here but stays in rawBody.
    const std::string sizeText = Trim(line.substr(0, line.find(';')));
    // Fifteen hex digits stay below 2^60, so neither stoull nor the sum with the body size can
    // overflow. The digit test also refuses the signs and the 0x prefix that stoull would accept.
    if (sizeText.empty() || sizeText.size() > 15 || sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      failure = {400, "bad chunk size"};
      return false;
    }
    const uint64_t size = std::stoull(sizeText, nullptr, 16);
    if (size == 0) break;
    // Checked before the chunk is read, so an announced size above the limit is never collected. A
    // body of exactly maxBody bytes passes.
    if (request.body.size() + size > maxBody) {
      failure = {413, "body too large"};
      return false;
    }
    if (!reader.ReadExact(size, request.body, &request.rawBody)) {
      failure = {400, "body ended early"};
      return false;
    }
    std::string crlf;
    if (!reader.ReadLine(crlf, 0, request.rawBody)) {
      failure = {400, "chunk not followed by a line end"};
      return false;
    }
  }
  // Trailer lines up to the empty line.
  for (int count = 0;; ++count) {
    std::string line;
    // Allows 100 trailer lines and the empty one. Trailers are kept in rawBody and not added to
    // the request's headers.
    if (count > 100 || !reader.ReadLine(line, 8192, request.rawBody)) {
      failure = {400, "bad chunked trailer"};
      return false;
    }
    if (line.empty()) return true;
  }
}

// Builds the status line and headers. `withLength` is false for an endless body, where only the
// end of the connection could mark the end.
std::string AnswerHead(const Answer& answer, bool withLength) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonPhrase(answer.status) + "\r\n";
  bool hasType = false;
  for (const std::string& line : answer.headers) {
    const std::string name = HeaderName(line);
    if (EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Connection") ||
        EqualsNoCase(name, "Transfer-Encoding")) {
      continue;  // the sandbox frames the answer itself
    }
    hasType = hasType || EqualsNoCase(name, "Content-Type");
    head += line + "\r\n";
  }
  if (!hasType) head += "Content-Type: text/xml; charset=utf-8\r\n";
  // States the length of the whole body even if the caller sends less, which is what makes a
  // truncated answer detectable.
  if (withLength) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  // Each connection serves one request, so the client is told not to reuse it.
  head += "Connection: close\r\n\r\n";
  return head;
}

// Returns a listening descriptor that the caller must close, or -1. Port 0 lets the system choose
// a free port, which BoundPort() then reports.
int ListenOn(int port, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // Lets a restarted sandbox take the same port while old connections still linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    // The message is built before close(), which could overwrite errno.
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// The caller frees the returned context. Null means failure, with the reason in `error` when that
// is given.
SSL_CTX* MakeServerContext(const Certificate& certificate, std::string* error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) {
    if (error) *error = OpenSslError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A memory BIO reads the PEM text in place without copying it, so `certificate` must stay alive
  // until the BIOs are freed below.
  BIO* certBio = BIO_new_mem_buf(certificate.certPem.data(), static_cast<int>(certificate.certPem.size()));
  BIO* keyBio = BIO_new_mem_buf(certificate.keyPem.data(), static_cast<int>(certificate.keyPem.size()));
  X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
  // Fetches the message before the cleanup calls can disturb OpenSSL's error queue.
  if (!ok && error) *error = OpenSslError();
  // The context holds its own references to the certificate and key, so the local ones are
  // released on success as well. These free functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!ok) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

Answer Answer::Text(std::string body, int status, std::string contentType) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  // With an empty type no header is added, and AnswerHead() falls back to text/xml.
  if (!contentType.empty()) answer.headers.push_back("Content-Type: " + contentType);
  return answer;
}

Answer Answer::FaultOf(Fault fault) {
  Answer answer;
  answer.fault = fault;
  return answer;
}

// Returns the first match, ignoring case. An absent header and an empty one both give an empty
// string; HeaderCount() tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    if (EqualsNoCase(HeaderName(line), name)) return HeaderValue(line);
  }
  return {};
}

int RecordedRequest::HeaderCount(const std::string& name) const {
  int count = 0;
  for (const std::string& line : headerLines) count += EqualsNoCase(HeaderName(line), name) ? 1 : 0;
  return count;
}

// ---------------------------------------------------------------------------------------------------

struct Sandbox::Impl {
  // The thread keeps a reference to its Worker, so the object must not move; a std::list keeps it
  // in place.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  mutable std::mutex mutex;
  // Waited on by Stall(), PauseUnlessStopping() and WaitForStalled() for different conditions, so
  // signals use notify_all and each waiter tests its own.
  mutable std::condition_variable stallChanged;
  SandboxOptions options;
  bool running = false;
  // Atomic because the accept loop and the endless body read it without the mutex.
  std::atomic<bool> stopping{false};
  int port = 0;
  int plainPort = 0;
  int listenFd = -1;
  int plainFd = -1;
  // Stop() writes a byte here to end a poll() that has no timeout.
  int wakePipe[2] = {-1, -1};
  SSL_CTX* tls = nullptr;
  std::string caFile;
  std::string ownedCaFolder;  // removed by Stop()
  std::thread acceptThread;
  std::list<Worker> workers;  // guarded by mutex
  std::set<int> openFds;      // guarded by mutex; shut down by Stop() to wake blocked threads

  std::map<std::string, std::deque<Answer>> queued;
  std::map<std::string, AnswerFunction> defaults;
  std::function<std::string(const std::string&)> bodyFilter;
  std::vector<RecordedRequest> requests;
  int sequence = 0;
  std::string recordFolder;
  uint64_t stallGeneration = 0;
  int stalled = 0;

  void AcceptLoop();
  void Serve(int fd, bool secure);
  void Record(RecordedRequest& request);
  Answer Choose(const RecordedRequest& request);
  void Stall();
  // Waits `ms` milliseconds; false when the sandbox is stopping meanwhile.
  bool PauseUnlessStopping(int ms);
  void ReapWorkers();
};

void Sandbox::Impl::ReapWorkers() {
  // Called with the mutex held.
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done.load()) {
      // `done` is set after Serve() has returned, so the thread no longer needs the mutex held
      // here and the join cannot deadlock.
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

void Sandbox::Impl::AcceptLoop() {
  BlockSigpipeInThisThread();
  for (;;) {
    pollfd fds[3] = {{wakePipe[0], POLLIN, 0}, {listenFd, POLLIN, 0}, {plainFd, POLLIN, 0}};
    // plainFd comes last in the array, so without a plain port it is simply not counted.
    const nfds_t count = plainFd >= 0 ? 3 : 2;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte is never read, and its arrival alone ends the loop.
    if (fds[0].revents != 0 || stopping.load()) return;
    for (nfds_t i = 1; i < count; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const bool secure = fds[i].fd == listenFd;
      // Held until the thread is started, so the worker's own removal of `fd` cannot come before
      // the insertion below.
      std::lock_guard<std::mutex> lock(mutex);
      ReapWorkers();
      openFds.insert(fd);
      workers.emplace_back();
      Worker& worker = workers.back();
      worker.thread = std::thread([this, fd, secure, &worker] {
        BlockSigpipeInThisThread();
        Serve(fd, secure);
        worker.done.store(true);
      });
    }
  }
}

// Stores the request and, if a folder is set, writes it to a file named by its number, such as
// 0007.request.
void Sandbox::Impl::Record(RecordedRequest& request) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Numbered and stored under one lock, so the list is in order of sequence. The file is written
    // after the lock is released, so a slow disk does not hold up other workers.
    request.sequence = ++sequence;
    requests.push_back(request);
    folder = recordFolder;
  }
  if (folder.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "%04d.request", request.sequence);
  // An exception leaving a worker thread would end the process, so a failed recording is reported
  // and the request is still answered.
  try {
    const int fd = kx::platform::CreatePrivateFile(kx::platform::JoinPath(folder, name));
    const std::string raw = request.Raw();
    std::size_t written = 0;
    while (written < raw.size()) {
      const ssize_t n = ::write(fd, raw.data() + written, raw.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sandbox: cannot record request %d: %s\n", request.sequence, e.what());
  }
}

// Looks for a queued answer first, then a default, each time by full target before path. For
// /a?x=1, an answer queued for /a therefore beats a default set for /a?x=1.
Answer Sandbox::Impl::Choose(const RecordedRequest& request) {
  AnswerFunction function;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string* key : {&request.target, &request.path}) {
      auto it = queued.find(*key);
      if (it != queued.end() && !it->second.empty()) {
        Answer answer = std::move(it->second.front());
        // A queued answer serves one request; once the queue is empty, the defaults apply again.
        it->second.pop_front();
        return answer;
      }
    }
    for (const std::string* key : {&request.target, &request.path}) {
      auto it = defaults.find(*key);
      if (it != defaults.end()) {
        function = it->second;
        break;
      }
    }
  }
  // Called on a copy after the mutex is released, so the function may use the sandbox's own
  // methods, and a slow one does not block other workers. It may run on several threads at once.
  if (function) return function(request);
  return Answer::Text("no answer is scripted for " + request.path + "\n", 404, "text/plain");
}

// Blocks this worker until ReleaseStalled() or Stop(). If the generation is 4 on entry, a release
// makes it 5 and frees this worker, whereas one that stalls afterwards remembers 5 and waits for
// the next release.
void Sandbox::Impl::Stall() {
  std::unique_lock<std::mutex> lock(mutex);
  const uint64_t generation = stallGeneration;
  ++stalled;
  // Wakes WaitForStalled(), which watches the count.
  stallChanged.notify_all();
  stallChanged.wait(lock, [&] { return stopping.load() || stallGeneration != generation; });
  --stalled;
}

bool Sandbox::Impl::PauseUnlessStopping(int ms) {
  std::unique_lock<std::mutex> lock(mutex);
  // wait_for() gives the final value of the condition, so a full pause yields false and the
  // function true. Signals for stalls do not cut the pause short.
  return !stallChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
}

void Sandbox::Impl::Serve(int fd, bool secure) {
  timeval idle{options.idleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  SSL* ssl = nullptr;
  if (secure) {
    ssl = SSL_new(tls);
    if (ssl) SSL_set_fd(ssl, fd);
  }
  {
    Connection connection(fd, ssl);
    auto forget = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      openFds.erase(fd);
    };
    if (secure && (ssl == nullptr || SSL_accept(ssl) != 1)) {
      // A client that refuses our certificate ends here; that is its right.
      ERR_clear_error();
      forget();
      return;
    }

    RequestReader reader(connection);
    RecordedRequest request;
    request.secure = secure;
    ParseFailure failure;
    bool tooLarge = false;
    bool parsed = false;
    if (reader.ReadHead(request.head, tooLarge)) {
      parsed = ParseHead(request, failure);
      if (parsed) {
        const std::string transfer = request.Header("Transfer-Encoding");
        const int lengths = request.HeaderCount("Content-Length");
        std::string lengthText = request.Header("Content-Length");
        request.chunked = !transfer.empty() && EqualsNoCase(Trim(transfer), "chunked");
        if (!transfer.empty() && !request.chunked) {
          failure = {400, "unsupported transfer encoding"};
          parsed = false;
        } else if (request.chunked && lengths > 0) {
          failure = {400, "both Content-Length and chunked"};
          parsed = false;
        } else if (lengths > 1) {
          failure = {400, "Content-Length given twice"};
          parsed = false;
        } else if (lengths == 1 && (lengthText.empty() || lengthText.size() > 15 ||
                                    lengthText.find_first_not_of("0123456789") != std::string::npos)) {
          failure = {400, "bad Content-Length"};
          parsed = false;
        }
        if (parsed && EqualsNoCase(request.Header("Expect"), "100-continue")) {
          connection.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (parsed && request.chunked) {
          parsed = ReadChunkedBody(reader, request, options.maxBodyBytes, failure);
        } else if (parsed && lengths == 1) {
          const uint64_t length = std::stoull(lengthText);
          if (length > options.maxBodyBytes) {
            failure = {413, "body too large"};
            parsed = false;
          } else if (!reader.ReadExact(length, request.body, nullptr)) {
            forget();
            return;  // the client went away in the middle of its body
          }
        }
      }
    } else if (tooLarge) {
      failure = {431, "request head too large"};
    } else {
      forget();
      return;  // closed or silent before a whole head arrived
    }

    if (!parsed) {
      Answer refusal = Answer::Text(failure.text + "\n", failure.status, "text/plain");
      connection.WriteAll(AnswerHead(refusal, true) + refusal.body);
      connection.Finish();
      connection.DrainAfterFinish();
      forget();
      return;
    }

    Record(request);
    Answer answer = Choose(request);
    std::function<std::string(const std::string&)> filter;
    {
      std::lock_guard<std::mutex> lock(mutex);
      filter = bodyFilter;
    }
    if (filter && answer.fault == Answer::Fault::None) answer.body = filter(answer.body);
    // The descriptor leaves the open set before it is closed, so Stop() never shuts down a number
    // that a later connection has been given.
    auto abort = [&] {
      forget();
      connection.Abort();
    };
    switch (answer.fault) {
      case Answer::Fault::DropConnection:
        abort();
        break;
      case Answer::Fault::Stall:
        Stall();
        abort();
        break;
      case Answer::Fault::EndlessBody: {
        if (connection.WriteAll(AnswerHead(answer, false))) {
          std::string block = "<endless>";
          block.resize(kEndlessChunk, 'x');
          while (!stopping.load() && connection.WriteAll(block)) {
          }
        }
        abort();
        break;
      }
      case Answer::Fault::Drip: {
        // A server that keeps the line busy without ever finishing in reasonable time: no silence
        // long enough for a stall check, only an overall deadline ends it.
        bool sent = connection.WriteAll(AnswerHead(answer, true));
        for (std::size_t i = 0; sent && i < answer.body.size(); ++i) {
          sent = PauseUnlessStopping(std::max(1, answer.dripMs)) && connection.WriteAll(answer.body.data() + i, 1);
        }
        if (sent) connection.Finish();
        abort();
        break;
      }
      case Answer::Fault::Truncated:
        connection.WriteAll(AnswerHead(answer, true) + answer.body.substr(0, answer.body.size() / 2));
        abort();
        break;
      case Answer::Fault::None:
        if (connection.WriteAll(AnswerHead(answer, true) + answer.body)) connection.Finish();
        forget();
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------------

Sandbox::Sandbox() : impl_(std::make_unique<Impl>()) {}

// Does nothing more when Stop() has been called already, as that returns at once if the sandbox is
// not running.
Sandbox::~Sandbox() { Stop(); }

bool Sandbox::Start(int port, std::string* error) {
  SandboxOptions options;
  options.port = port;
  return Start(options, error);
}

// Acquires everything before the accept thread starts, and returns false with all of it released
// if a step fails. After Stop() it may be called again.
bool Sandbox::Start(const SandboxOptions& options, std::string* error) {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.running) {
      if (error) *error = "the sandbox is running already";
      return false;
    }
  }
  // Undoes whatever has been acquired so far; -1, null and empty mark what has not.
  auto fail = [&](const std::string& why) {
    if (error && error->empty()) *error = why;
    if (s.listenFd >= 0) ::close(s.listenFd);
    if (s.plainFd >= 0) ::close(s.plainFd);
    s.listenFd = s.plainFd = -1;
    for (int& fd : s.wakePipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (s.tls) SSL_CTX_free(s.tls);
    s.tls = nullptr;
    if (!s.ownedCaFolder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(s.ownedCaFolder, ignored);
      s.ownedCaFolder.clear();
    }
    return false;
  };
  // Needed before the first fail(), which writes its reason only into an empty string.
  if (error) error->clear();
  s.options = options;
  // Stop() leaves the flag set, and a new accept loop would end at once.
  s.stopping.store(false);

  Certificate certificate;
  try {
    // Made anew at each start, so clients must load the CA file again after a restart.
    certificate = MakeSelfSignedCertificate(options.certificateName, options.loopbackNames);
  } catch (const std::exception& e) {
    return fail(std::string("cannot make the certificate: ") + e.what());
  }
  std::string folder = options.caFolder;
  if (folder.empty()) {
    std::string pattern = kx::platform::TempFolder() + "kxsandbox-XXXXXX";
    // mkdtemp() replaces the X characters in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) return fail("cannot create a folder for the CA file: " + std::string(std::strerror(errno)));
    folder = pattern;
    // Set only for the temporary folder, so a folder given by the caller is never deleted.
    s.ownedCaFolder = folder;
  } else if (!kx::platform::MakeDirectories(folder)) {
    return fail("cannot create " + folder);
  }
  s.caFile = kx::platform::JoinPath(folder, "sandbox-ca.pem");
  std::string why;
  if (!WritePem(s.caFile, certificate.certPem, &why)) return fail(why);

  s.tls = MakeServerContext(certificate, &why);
  if (!s.tls) return fail("cannot set up TLS: " + why);

  s.listenFd = ListenOn(options.port, &why);
  if (s.listenFd < 0) return fail(why);
  // A negative port means no plain listener, and 0 picks a free port.
  if (options.plainPort >= 0) {
    s.plainFd = ListenOn(options.plainPort, &why);
    if (s.plainFd < 0) return fail(why);
  }
  if (::pipe2(s.wakePipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  // Asks the sockets, since a requested port 0 has become a real number by now.
  s.port = BoundPort(s.listenFd);
  s.plainPort = s.plainFd >= 0 ? BoundPort(s.plainFd) : 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.running = true;
  }
  // Comes last because the loop uses the sockets, the pipe and the TLS context. The sockets are
  // listening already, so clients may connect as soon as Start() returns.
  s.acceptThread = std::thread([&s] { s.AcceptLoop(); });
  return true;
}

// Ends all threads, then releases what they used. It must not be called from an answer function,
// which runs on one of the workers joined here.
void Sandbox::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running) return;
    // Set with the mutex held, so a waiter cannot test the flag, miss the signal and then sleep
    // on.
    s.stopping.store(true);
    s.stallChanged.notify_all();
  }
  const char wake = 1;
  if (::write(s.wakePipe[1], &wake, 1) < 0) {
    // The accept loop also watches the stopping flag; a full pipe means it is awake anyway.
  }
  // Joined first, so that no worker or descriptor is added after the lists are handled below.
  if (s.acceptThread.joinable()) s.acceptThread.join();
  std::list<Impl::Worker> workers;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Wakes workers blocked on their sockets. The descriptors are shut down and not closed,
    // because each worker still owns its own.
    for (int fd : s.openFds) ::shutdown(fd, SHUT_RDWR);
    // Splicing moves the list nodes themselves, so the threads' references stay valid. The joins
    // happen without the lock, as the workers need it to finish.
    workers.splice(workers.end(), s.workers);
  }
  for (Impl::Worker& worker : workers) worker.thread.join();
  ::close(s.listenFd);
  if (s.plainFd >= 0) ::close(s.plainFd);
  ::close(s.wakePipe[0]);
  ::close(s.wakePipe[1]);
  s.listenFd = s.plainFd = s.wakePipe[0] = s.wakePipe[1] = -1;
  // Freed after the joins, because workers create their SSL objects from it.
  SSL_CTX_free(s.tls);
  s.tls = nullptr;
  if (!s.ownedCaFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(s.ownedCaFolder, ignored);
    s.ownedCaFolder.clear();
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  // Cleared last, so Running() stays true until everything is released.
  s.running = false;
  s.port = s.plainPort = 0;
}

bool Sandbox::Running() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->running;
}

// The real port even when 0 was requested; 0 before a start and after Stop().
int Sandbox::Port() const { return impl_->port; }
int Sandbox::PlainPort() const { return impl_->plainPort; }
std::string Sandbox::HostPort() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string Sandbox::PlainHostPort() const { return "127.0.0.1:" + std::to_string(impl_->plainPort); }
// The path remains after Stop(), although a temporary folder has been deleted by then.
const std::string& Sandbox::CaFilePath() const { return impl_->caFile; }

// `path` may include a query, and then matches only that exact target. Repeated calls queue up and
// are served in order, once each.
void Sandbox::Script(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queued[path].push_back(std::move(answer));
}

void Sandbox::SetDefault(const std::string& path, Answer answer) {
  // Wraps the fixed answer in a function that returns a copy each time, so Choose() handles one
  // kind of default.
  SetDefault(path, AnswerFunction([answer](const RecordedRequest&) { return answer; }));
}

void Sandbox::SetDefault(const std::string& path, AnswerFunction answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->defaults[path] = std::move(answer);
}

void Sandbox::SetBodyFilter(std::function<std::string(const std::string&)> filter) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->bodyFilter = std::move(filter);
}

// Removes the defaults as well, so requests get a 404 until new answers are set.
void Sandbox::ClearAnswers() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queued.clear();
  impl_->defaults.clear();
}

// Returns a copy, which later requests do not change.
std::vector<RecordedRequest> Sandbox::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::size_t Sandbox::RequestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests.size();
}

void Sandbox::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
}

// An empty folder switches recording off. If the folder cannot be made, the earlier setting stays.
bool Sandbox::RecordTo(const std::string& folder) {
  if (!folder.empty() && !kx::platform::MakeDirectories(folder)) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->recordFolder = folder;
  return true;
}

void Sandbox::ReleaseStalled() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Frees the workers stalled at this moment; later stalls wait for another call.
  ++impl_->stallGeneration;
  impl_->stallChanged.notify_all();
}

int Sandbox::StalledCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->stalled;
}

// Waits until at least `count` workers are stalled at the same time, not in total. False means the
// time ran out first.
bool Sandbox::WaitForStalled(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->stallChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return impl_->stalled >= count; });
}

}  // namespace kxsandbox
