// HTTP client in the shape the transport needs (after WinINet's session / connection / request):
// a POST of one path with header lines sent byte for byte, a body sent whole or streamed from pieces,
// then the status code and the answer read line by line.
//
// TLS certificates and host names are always verified, against the system store plus an optional CA
// file. Plain HTTP is used only when the caller asks for it (the local test page). Failures raise
// InternetError (transport) or FileError (a body piece that cannot be read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::platform {

struct HttpOptions {
  std::string agent = "Zarvo";        // sent as the User-Agent header
  std::string caFile;                 // extra trusted certificates (PEM), besides the system store
  // A transfer that moves no byte for this long ends the request (InternetError). 0: no limit.
  long timeoutSeconds = 120;
  long connectTimeoutSeconds = 30;
  // The whole request (connecting, sending, receiving) ends after this long however steadily bytes
  // move, so a server that drips its answer cannot hold the caller (InternetError). 0: no limit.
  long deadlineSeconds = 0;
  std::size_t maxAnswerBytes = 64u * 1024u * 1024u;  // a longer answer ends the request as a failure
  // Asked while the transfer runs, at least about once a second: true ends it at once with
  // TransferCancelled (platform/errors.h). Called on the sending thread; empty: never cancelled.
  std::function<bool()> cancelled;
};


// One piece of a streamed body: literal text, or the content of a file read in chunks (so a large
// attachment never sits in memory).
struct BodyPiece {
  enum class Kind { Text, File } kind = Kind::Text;
  std::string data;  // the text, or the file's path
  // Called on the sending thread just before the piece's first byte goes out (the file is opened
  // after it); false ends the transfer with TransferCancelled. Empty: nothing is called.
  std::function<bool()> onStart;
  static BodyPiece Text(std::string text) { return {Kind::Text, std::move(text), {}}; }
  static BodyPiece FromFile(std::string path) { return {Kind::File, std::move(path), {}}; }
};

// Splits "host[:port]"; the port defaults to `defaultPort`. Returns false for an empty host or a port
// that is not a number from 1 to 65535.
bool SplitHostPort(const std::string& hostPort, int defaultPort, std::string& host, int& port);

class HttpRequest;

// Told of each request's steps, one line each, as they happen: "POST https://host:port/path, 1234
// bytes" before it goes out, "answer 200, 567 bytes, 0.04 s" (or "failed: ...") when it ends. The
// address goes without its query, and no header or body is ever part of a line, so no password or
// token reaches it. Called on the sending thread. Null (the default): nothing is told.
using HttpTraceHook = void (*)(const std::string& line);
void SetHttpTraceHook(HttpTraceHook hook);

// A connection to one server. Cheap: the transfer happens when a request is sent.
class HttpConnection {
 public:
  HttpConnection(const HttpOptions& options, std::string host, int port, bool secure, std::string user,
                 std::string password);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // A request of `verb` ("POST", "GET") for `path` (which starts with '/', query included).
  std::unique_ptr<HttpRequest> OpenRequest(const std::string& verb, const std::string& path);

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  bool Secure() const { return secure_; }

 private:
  friend class HttpRequest;
  HttpOptions options_;
  std::string host_;
  int port_;
  bool secure_;
  std::string user_;
  std::string password_;
};

class HttpSession {
 public:
  explicit HttpSession(HttpOptions options = {});
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // `hostPort` is "host[:port]"; the port defaults to 443 for secure connections and 80 otherwise.
  // Throws InternetError for a malformed host.
  std::unique_ptr<HttpConnection> Connect(const std::string& hostPort, bool secure = true,
                                          const std::string& user = "", const std::string& password = "");

  const HttpOptions& Options() const { return options_; }

 private:
  HttpOptions options_;
};

// One request. It keeps its own copy of the connection's settings, so it may outlive the
// connection that opened it.
class HttpRequest {
 public:
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Adds header lines: one or more "Name: value" lines separated by "\r\n" (a trailing "\r\n" is
  // allowed). They are sent exactly as given. A request that names Host or Content-Length sends its
  // own and no other; the client adds no Accept, Expect, Content-Type or other header of its own
  // besides User-Agent (and Authorization when the connection has a user name).
  // Throws InternetError for a line without ':' or with a bare CR or LF inside.
  void AddHeaders(const std::string& lines);

  // Where the answer body goes instead of the request's own buffer, for answers too large to hold:
  // every later Send gives the body to `sink` in order, piece by piece as it arrives, on the calling
  // thread; ReadLine and ReadAll then give nothing, and maxAnswerBytes does not apply (the sink
  // bounds what it keeps). StatusCode() and AnswerHeaders() already hold the final answer's status
  // and headers when the sink is first called. A sink that returns false ends the transfer: Send
  // raises InternetError "answer refused by the receiver". An exception the sink throws ends it too
  // and comes out of Send as thrown. An empty function goes back to buffering.
  void SetAnswerSink(std::function<bool(const char* data, std::size_t length)> sink);

  // Sends the request with `body` and receives the whole answer (up to maxAnswerBytes).
  // A Content-Length header that differs from the body's length raises InternetError before anything
  // is sent; so does a body on GET or HEAD. An unreadable caFile raises FileError. Any answer status
  // is a success here; read it with StatusCode(). When the transfer fails after part of the answer
  // arrived (a drop, a stall, the deadline, an answer over the limit: at most maxAnswerBytes of it),
  // that part stays readable through ReadLine and ReadAll, so the caller can keep what came.
  void Send(const std::string& body = "");
  // Sends the request with the pieces in order, streamed; when no Content-Length header was added,
  // the length is computed from the pieces first. File sizes are taken before sending; a missing file
  // raises FileError before anything is sent, a file that shrinks meanwhile raises FileError.
  void SendStreamed(const std::vector<BodyPiece>& pieces);

  // The answer's status code, three digits; 0 before sending or when the answer had none.
  int StatusCode() const { return status_; }
  // The answer's header lines (status line excluded), as received.
  const std::vector<std::string>& AnswerHeaders() const { return answerHeaders_; }
  // The next line of the answer body with its line end ("\n" or "\r\n") dropped; false at the end.
  bool ReadLine(std::string& line);
  // The rest of the answer body.
  std::string ReadAll();

 private:
  friend class HttpConnection;
  HttpRequest(HttpConnection& connection, std::string verb, std::string path);
  void Perform(const std::string* body, const std::vector<BodyPiece>* pieces);

  // The connection's settings, copied: a request stays usable after its connection is gone.
  HttpOptions options_;
  std::string host_;
  int port_;
  bool secure_;
  std::string user_;
  std::string password_;
  std::string verb_;
  std::string path_;
  std::vector<std::string> headers_;
  int status_ = 0;
  std::vector<std::string> answerHeaders_;
  std::string answer_;
  std::size_t readPos_ = 0;
  std::function<bool(const char*, std::size_t)> sink_;
};

}  // namespace kx::platform
