// The local authority sandbox: an HTTPS server on 127.0.0.1 that stands in for the authorities' web
// services and the web bridge, plus a plain HTTP listener for the local test page.
//
// It answers each path from a queue of scripted answers, else from the path's default answer (a fixed
// answer or a function of the request), else with 404. Every request is recorded exactly as it came
// off the wire (request line, header lines in their order and spelling, body), in memory and, when
// asked, as files in a folder. Faults can be scripted like answers: drop the connection without an
// answer, stall until released or stopped, or send a body that never ends.
//
// The server is written directly on OpenSSL and POSIX sockets rather than on an HTTP library: the
// point of the sandbox is to show the bytes a client sent, in order, and to misbehave on purpose at
// moments a library does not expose (before any answer byte, or forever).
//
// Thread safety: all members may be called from any thread while the server runs; each connection
// is served on its own thread. One request per connection (answers carry "Connection: close").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kxsandbox {

// What the sandbox sends back for one request.
struct Answer {
  enum class Fault {
    None,
    DropConnection,  // close the connection without sending anything
    Stall,           // send nothing until ReleaseStalled() or Stop(), then close
    EndlessBody,     // a 200 header without a length, then body bytes until the client gives up
    Drip,            // the head, then the body one byte every dripMs (until it is all sent or Stop())
    Truncated,       // the head with the whole body's length, the body's first half, then a drop
  };

  int status = 200;
  // Extra header lines "Name: value", in order. Content-Type defaults to "text/xml; charset=utf-8"
  // unless one is given here; Content-Length and Connection are always added by the sandbox.
  std::vector<std::string> headers;
  std::string body;
  Fault fault = Fault::None;
  int dripMs = 400;  // Drip: the pause between two bytes

  static Answer Text(std::string body, int status = 200, std::string contentType = "text/xml; charset=utf-8");
  static Answer FaultOf(Fault fault);
};

// One request as received.
struct RecordedRequest {
  int sequence = 0;       // 1, 2, ... in the order requests were completely received
  bool secure = false;    // arrived on the HTTPS listener (false: the plain listener)
  std::string head;       // the request line and header lines exactly as received, through the empty line
  std::string requestLine;  // without its line end, e.g. "POST /path?wsdl HTTP/1.1"
  std::string method;
  std::string target;     // as in the request line, query included
  std::string path;       // target without its query
  std::vector<std::string> headerLines;  // "Name: value" as received, in order, without line ends
  std::string body;       // decoded body (chunked framing removed)
  bool chunked = false;
  std::string rawBody;    // the body bytes as received, only when chunked (else equal to body)

  // The request exactly as received: head followed by the body bytes as they came.
  std::string Raw() const { return head + (chunked ? rawBody : body); }
  // The value of the first header named `name` (ASCII case-insensitive), trimmed; empty when absent.
  std::string Header(const std::string& name) const;
  // How many header lines carry that name.
  int HeaderCount(const std::string& name) const;
};

// Computes the answer to a request (default answers that depend on what was sent). Called on the
// connection's thread; must be thread-safe.
using AnswerFunction = std::function<Answer(const RecordedRequest&)>;

struct SandboxOptions {
  int port = 0;       // HTTPS port; 0: an ephemeral port
  int plainPort = 0;  // plain HTTP port for the local test page; 0: ephemeral; -1: no plain listener
  // Folder for the CA file (the server's self-signed certificate, PEM). Empty: a private folder below
  // the temporary folder, removed by Stop().
  std::string caFolder;
  // Bodies longer than this are refused with 413 (the sandbox keeps bodies in memory).
  std::size_t maxBodyBytes = 512u * 1024u * 1024u;
  // A client that sends nothing for this long is disconnected.
  int idleSeconds = 30;
  // The name the server's certificate is made for. With loopbackNames false the certificate names it
  // alone, so a client that trusts the CA file but connected to 127.0.0.1 must refuse the server.
  std::string certificateName = "127.0.0.1";
  bool loopbackNames = true;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();  // stops the server
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Creates a fresh certificate, writes the CA file and starts listening on 127.0.0.1.
  // False, with the reason in *error when given, when a port cannot be bound or the certificate or
  // CA file cannot be made. Starting a running sandbox fails.
  bool Start(const SandboxOptions& options, std::string* error = nullptr);
  bool Start(int port = 0, std::string* error = nullptr);

  int Port() const;       // the HTTPS port; 0 before Start
  int PlainPort() const;  // the plain HTTP port; 0 when there is none
  // "127.0.0.1:<port>" and "127.0.0.1:<plain port>", as the host settings take them.
  std::string HostPort() const;
  std::string PlainHostPort() const;
  // The CA file that makes a verifying client trust this server (valid while the sandbox runs, or
  // longer when SandboxOptions::caFolder was given).
  const std::string& CaFilePath() const;

  // Queues an answer for the next request of `path`. A path with a query ("/svc?wsdl") matches only
  // that target; a path without one matches the path whatever the query. Queued answers of the exact
  // target are used before those of the bare path.
  void Script(const std::string& path, Answer answer);
  // The answer for `path` when nothing is queued (replaces a previous default or function).
  void SetDefault(const std::string& path, Answer answer);
  void SetDefault(const std::string& path, AnswerFunction answer);
  // Forgets queued answers and defaults (recorded requests stay).
  void ClearAnswers();
  // Rewrites the body of every answer without a fault just before it is sent, whatever chose it
  // (tests that send the services' own answers in other shapes). Called on the connection's thread.
  // Null: bodies go out as chosen. ClearAnswers leaves it in place.
  void SetBodyFilter(std::function<std::string(const std::string&)> filter);

  // A copy of every request received so far, in order.
  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  void ClearRequests();

  // From now on also writes each request to `folder` (created when missing) as "NNNN.request"
  // (the raw bytes) with mode 0600, since requests can carry passwords. Empty stops recording.
  // False when the folder cannot be created.
  bool RecordTo(const std::string& folder);

  // Lets every stalled connection go (each is closed without an answer).
  void ReleaseStalled();
  // How many connections are stalled right now.
  int StalledCount() const;
  // Waits until at least `count` connections are stalled; false when that did not happen within
  // `timeoutMs` milliseconds (a test's client thread can then be checked while the server holds it).
  bool WaitForStalled(int count, int timeoutMs) const;

  // Stops listening, releases stalls, closes open connections and waits for their threads.
  // Idempotent.
  void Stop();
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads a scenario folder into `sandbox`: scenario.json (format in docs/sandbox.md) and the body files
// it names. False with *error on a missing or malformed scenario; nothing is installed then.
bool LoadScenario(const std::string& folder, Sandbox& sandbox, std::string* error);

// Installs the default answer of every service the sandbox knows. The services' own features add
// their answers in default_services.cpp.
void InstallDefaultServices(Sandbox& sandbox);

}  // namespace kxsandbox
