// The HTTP client against real peers on loopback: an HTTPS server with a throwaway certificate, and a
// raw socket server that records the request bytes exactly as they came off the wire.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/http.h"
#include "sandbox/certificate.h"
#include "support/temp_folder.h"

namespace kx::platform {
namespace {

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return data;
}

void WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// ---------------------------------------------------------------------------------------------------
// HTTPS peer

struct SeenRequest {
  httplib::Headers headers;
  std::string body;
  std::string path;
};

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A peer that hangs up must not kill the test program through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    folder_ = new kxtest::TempFolder();
    kxsandbox::Certificate cert = kxsandbox::MakeSelfSignedCertificate();
    std::string error;
    ASSERT_TRUE(kxsandbox::WritePem(folder_->File("cert.pem"), cert.certPem, &error)) << error;
    ASSERT_TRUE(kxsandbox::WritePem(folder_->File("key.pem"), cert.keyPem, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    server_ = std::make_unique<httplib::SSLServer>(folder_->File("cert.pem").c_str(),
                                                   folder_->File("key.pem").c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      std::lock_guard<std::mutex> lock(mutex_);
      res.set_content(answer_, "text/plain");
    });
    server_->Post("/status", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 503;
      res.set_content("busy", "text/plain");
    });
    server_->Post("/stall", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      std::unique_lock<std::mutex> lock(mutex_);
      released_cv_.wait(lock, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      listenEnded_ = true;
    });
    // The socket already listens, so connections queue; stop() only works once the loop runs.
    while (!server_->is_running() && !listenEnded_) std::this_thread::yield();
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_ = SeenRequest{req.headers, req.body, req.path};
    ++requests_;
  }

  // What the server recorded, read under its lock (the handler runs on the server's threads).
  SeenRequest Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }
  int Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  HttpOptions TrustingOptions() const {
    HttpOptions options;
    options.caFile = folder_->File("cert.pem");
    options.timeoutSeconds = 10;
    return options;
  }

  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

  static kxtest::TempFolder* folder_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  SeenRequest seen_;
  int requests_ = 0;
  std::string answer_ = "ok\r\n";
};

kxtest::TempFolder* HttpsTest::folder_ = nullptr;

TEST_F(HttpsTest, RefusesServerNotTrustedByTheSystemStore) {
  HttpSession session;  // no CaFile
  auto connection = session.Connect(HostPort());
  auto request = connection->OpenRequest("POST", "/echo");
  try {
    request->Send("x");
    FAIL() << "a self-signed server was accepted";
  } catch (const InternetError& e) {
    EXPECT_EQ(e.Code(), CURLE_PEER_FAILED_VERIFICATION) << e.what();
  }
  EXPECT_EQ(Requests(), 0);
}

TEST_F(HttpsTest, CallerHeadersGoOutAsGivenAndCurlAddsNoneOfItsOwn) {
  HttpSession session(TrustingOptions());
  auto connection = session.Connect(HostPort());
  ASSERT_TRUE(connection->Secure());
  auto request = connection->OpenRequest("POST", "/echo");
  const std::string body = "<soap-env:Envelope/>";
  request->AddHeaders("Content-Type: text/xml; charset=\"UTF-8\"\r\nSOAPAction: axisdoesntlikethistobeblank\r\n"
                      "Host: authority.example\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n");
  request->Send(body);

  EXPECT_EQ(request->StatusCode(), 200);
  const SeenRequest seen = Seen();
  EXPECT_EQ(seen.body, body);
  const httplib::Headers& h = seen.headers;
  EXPECT_EQ(h.count("Host"), 1u);
  EXPECT_EQ(h.find("Host")->second, "authority.example");
  EXPECT_EQ(h.count("Content-Length"), 1u);
  EXPECT_EQ(h.find("Content-Length")->second, std::to_string(body.size()));
  EXPECT_EQ(h.count("Content-Type"), 1u);
  EXPECT_EQ(h.find("Content-Type")->second, "text/xml; charset=\"UTF-8\"");
  EXPECT_EQ(h.find("SOAPAction")->second, "axisdoesntlikethistobeblank");
  EXPECT_EQ(h.find("User-Agent")->second, "Zarvo");
  EXPECT_EQ(h.count("Accept"), 0u);
  EXPECT_EQ(h.count("Expect"), 0u);
  EXPECT_EQ(h.count("Authorization"), 0u);
}

TEST_F(HttpsTest, StreamedTextAndFilePiecesArriveByteIdentical) {
  kxtest::TempFolder files;
  // Larger than 1 MiB, where libcurl would otherwise ask for "Expect: 100-continue", and not a
  // multiple of the read chunk.
  const std::string attachment = Pattern(1536 * 1024 + 17);
  const std::string small = Pattern(10);
  WriteBytes(files.File("big.pdf"), attachment);
  WriteBytes(files.File("small.bin"), small);
  WriteBytes(files.File("empty"), "");

  std::vector<BodyPiece> pieces = {BodyPiece::Text("--boundary\r\n"), BodyPiece::FromFile(files.File("big.pdf")),
                                   BodyPiece::FromFile(files.File("empty")), BodyPiece::Text(""),
                                   BodyPiece::FromFile(files.File("small.bin")), BodyPiece::Text("\r\n--end--")};
  const std::string expected = "--boundary\r\n" + attachment + small + "\r\n--end--";

  HttpSession session(TrustingOptions());
  auto connection = session.Connect(HostPort());
  auto request = connection->OpenRequest("POST", "/echo");
  request->AddHeaders("Content-Type: multipart/related\r\n");
  request->SendStreamed(pieces);

  EXPECT_EQ(request->StatusCode(), 200);
  const SeenRequest seen = Seen();
  ASSERT_EQ(seen.body.size(), expected.size());
  EXPECT_TRUE(seen.body == expected);
  EXPECT_EQ(seen.headers.count("Content-Length"), 1u);
  EXPECT_EQ(seen.headers.find("Content-Length")->second, std::to_string(expected.size()));
  EXPECT_EQ(seen.headers.count("Expect"), 0u);
  EXPECT_EQ(seen.headers.count("Transfer-Encoding"), 0u);
}

// A piece's start hook runs once, just before its first byte and after everything before it went out;
// a hook that answers false ends the transfer there.
TEST_F(HttpsTest, PieceStartHooksRunInOrderAndCanEndTheTransfer) {
  kxtest::TempFolder files;
  WriteBytes(files.File("a.bin"), Pattern(300 * 1024));
  WriteBytes(files.File("b.bin"), "bee");
  std::vector<std::string> calls;
  auto hooked = [&](BodyPiece piece, const std::string& name, bool go = true) {
    piece.onStart = [&calls, name, go] {
      calls.push_back(name);
      return go;
    };
    return piece;
  };
  HttpSession session(TrustingOptions());
  auto request = session.Connect(HostPort())->OpenRequest("POST", "/echo");
  request->SendStreamed({BodyPiece::Text("head"), hooked(BodyPiece::FromFile(files.File("a.bin")), "a"),
                         hooked(BodyPiece::FromFile(files.File("b.bin")), "b"), hooked(BodyPiece::Text("end"), "end")});
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "end"}));
  EXPECT_EQ(Seen().body, "head" + Pattern(300 * 1024) + "beeend");

  calls.clear();
  auto stopped = session.Connect(HostPort())->OpenRequest("POST", "/echo");
  EXPECT_THROW(stopped->SendStreamed({BodyPiece::Text("head"), hooked(BodyPiece::FromFile(files.File("a.bin")), "a"),
                                      hooked(BodyPiece::FromFile(files.File("b.bin")), "b", false),
                                      hooked(BodyPiece::Text("end"), "end")}),
               TransferCancelled);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
}

TEST_F(HttpsTest, StatusCodeAndAnswerHeadersOfAFailureAnswer) {
  HttpSession session(TrustingOptions());
  auto request = session.Connect(HostPort())->OpenRequest("POST", "/status");
  EXPECT_EQ(request->StatusCode(), 0);
  request->Send("x");
  EXPECT_EQ(request->StatusCode(), 503);
  EXPECT_EQ(request->ReadAll(), "busy");
  bool sawType = false;
  for (const std::string& line : request->AnswerHeaders()) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(line.compare(0, 5, "HTTP/"), 0);
    sawType = sawType || line == "Content-Type: text/plain";
  }
  EXPECT_TRUE(sawType);
}

TEST_F(HttpsTest, ReadLineDropsBothLineEnds) {
  SetAnswer("<a>\r\n<b>\n\nx\ry\r\nlast");
  HttpSession session(TrustingOptions());
  auto connection = session.Connect(HostPort());
  auto request = connection->OpenRequest("POST", "/echo");
  request->Send("");
  std::vector<std::string> lines;
  std::string line;
  while (request->ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"<a>", "<b>", "", "x\ry", "last"}));
  EXPECT_FALSE(request->ReadLine(line));
  EXPECT_EQ(request->ReadAll(), "");
}

TEST_F(HttpsTest, AnswerLongerThanTheLimitFails) {
  HttpOptions options = TrustingOptions();
  options.maxAnswerBytes = 1000;
  HttpSession session(options);
  auto connection = session.Connect(HostPort());

  SetAnswer(std::string(1000, 'a'));  // exactly the limit is fine
  auto fits = connection->OpenRequest("POST", "/echo");
  fits->Send("x");
  EXPECT_EQ(fits->ReadAll().size(), 1000u);

  SetAnswer(std::string(200000, 'a'));
  auto tooLong = connection->OpenRequest("POST", "/echo");
  try {
    tooLong->Send("x");
    FAIL() << "an oversized answer was accepted";
  } catch (const InternetError& e) {
    EXPECT_STREQ(e.what(), "answer larger than 1000 bytes");
  }
  // What arrived up to the limit stays readable, for the caller's capture.
  EXPECT_EQ(tooLong->ReadAll(), std::string(1000, 'a'));
}

TEST_F(HttpsTest, AnswerSinkTakesTheBodyInOrderAndCanRefuseIt) {
  HttpOptions options = TrustingOptions();
  options.maxAnswerBytes = 1000;  // a sink is not held to the buffer's limit
  HttpSession session(options);
  auto connection = session.Connect(HostPort());
  const std::string answer = Pattern(3 * 1024 * 1024 + 5);
  SetAnswer(answer);

  std::string received;
  int calls = 0;
  std::vector<int> statusSeen;
  auto request = connection->OpenRequest("POST", "/echo");
  request->SetAnswerSink([&](const char* data, std::size_t length) {
    if (calls++ == 0) statusSeen.push_back(request->StatusCode());
    received.append(data, length);
    return true;
  });
  request->Send("x");
  EXPECT_GT(calls, 1);
  EXPECT_EQ(statusSeen, std::vector<int>{200});
  ASSERT_EQ(received.size(), answer.size());
  EXPECT_TRUE(received == answer);
  EXPECT_EQ(request->ReadAll(), "");

  // The status of an error answer is known before its body.
  calls = 0;
  auto failing = connection->OpenRequest("POST", "/status");
  failing->SetAnswerSink([&](const char*, std::size_t) {
    if (calls++ == 0) statusSeen.push_back(failing->StatusCode());
    return true;
  });
  failing->Send("x");
  EXPECT_EQ(statusSeen, (std::vector<int>{200, 503}));

  // A false return ends the transfer at once; the sink's own exception comes through as thrown.
  received.clear();
  calls = 0;
  auto refused = connection->OpenRequest("POST", "/echo");
  refused->SetAnswerSink([&](const char* data, std::size_t length) {
    received.append(data, length);
    return ++calls < 2;
  });
  try {
    refused->Send("x");
    FAIL() << "a refused answer was taken";
  } catch (const InternetError& e) {
    EXPECT_STREQ(e.what(), "answer refused by the receiver");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(received == answer.substr(0, received.size()));
  EXPECT_LT(received.size(), answer.size());

  auto throwing = connection->OpenRequest("POST", "/echo");
  throwing->SetAnswerSink([](const char*, std::size_t) -> bool { throw FileError("f", 28, "disk full"); });
  EXPECT_THROW(throwing->Send("x"), FileError);
}

TEST_F(HttpsTest, ServerThatStallsEndsTheRequest) {
  HttpOptions options = TrustingOptions();
  // The server holds the request until the test ends, so the timeout alone ends it; it is long enough
  // for the TLS handshake and the request to reach the server on a loaded machine under a sanitizer
  // (at one second the timeout could strike before the server saw the request).
  options.timeoutSeconds = 5;
  HttpSession session(options);
  auto request = session.Connect(HostPort())->OpenRequest("POST", "/stall");
  try {
    request->Send("x");
    FAIL() << "a stalled request returned";
  } catch (const InternetError& e) {
    EXPECT_EQ(e.Code(), CURLE_OPERATION_TIMEDOUT) << e.what();
  }
  EXPECT_EQ(Requests(), 1);  // it did reach the server, which then said nothing
}

// A server that says nothing: the caller's cancel check and the request's deadline each end the wait
// long before the stall time would.
TEST_F(HttpsTest, CancelCheckAndDeadlineEndAStalledRequest) {
  HttpOptions cancelling = TrustingOptions();
  cancelling.timeoutSeconds = 60;
  int asked = 0;
  cancelling.cancelled = [&asked] { return ++asked >= 2; };
  HttpSession session(cancelling);
  auto request = session.Connect(HostPort())->OpenRequest("POST", "/stall");
  EXPECT_THROW(request->Send("x"), TransferCancelled);
  EXPECT_EQ(asked, 2);

  HttpOptions bounded = TrustingOptions();
  bounded.timeoutSeconds = 60;
  bounded.deadlineSeconds = 1;
  HttpSession boundedSession(bounded);
  auto late = boundedSession.Connect(HostPort())->OpenRequest("POST", "/stall");
  try {
    late->Send("x");
    FAIL() << "a stalled request outlived its deadline";
  } catch (const TransferCancelled&) {
    FAIL() << "the deadline is no cancel";
  } catch (const InternetError& e) {
    EXPECT_EQ(e.Code(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_STREQ(e.what(), "the exchange did not end within 1 seconds");
  }
}

TEST_F(HttpsTest, RequestErrorsBeforeAnythingIsSent) {
  kxtest::TempFolder files;
  HttpSession session(TrustingOptions());
  auto connection = session.Connect(HostPort());

  auto missing = connection->OpenRequest("POST", "/echo");
  EXPECT_THROW(missing->SendStreamed({BodyPiece::Text("a"), BodyPiece::FromFile(files.File("none"))}), FileError);

  auto wrongLength = connection->OpenRequest("POST", "/echo");
  wrongLength->AddHeaders("Content-Length: 10\r\n");
  EXPECT_THROW(wrongLength->Send("short"), InternetError);

  auto injected = connection->OpenRequest("POST", "/echo");
  EXPECT_THROW(injected->AddHeaders("X-A: 1\nX-Evil: 2\r\n"), InternetError);
  EXPECT_THROW(injected->AddHeaders("no colon here\r\n"), InternetError);

  HttpOptions badCa = TrustingOptions();
  badCa.caFile = files.File("no-such-ca.pem");
  HttpSession badSession(badCa);
  EXPECT_THROW(badSession.Connect(HostPort())->OpenRequest("POST", "/echo")->Send("x"), FileError);

  EXPECT_EQ(Requests(), 0);
}

// The trust store is built once and kept between requests; a CA file rewritten in place (same name,
// maybe the same size and time) must still decide the next request, both ways.
TEST_F(HttpsTest, TrustFollowsTheCaFileWhenItIsRewritten) {
  kxtest::TempFolder files;
  std::string serverCert;
  {
    std::ifstream in(folder_->File("cert.pem"), std::ios::binary);
    serverCert.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string otherCert = kxsandbox::MakeSelfSignedCertificate().certPem;
  HttpOptions options = TrustingOptions();
  options.caFile = files.File("trust.pem");
  HttpSession session(options);
  auto send = [&] {
    try {
      session.Connect(HostPort())->OpenRequest("POST", "/echo")->Send("x");
      return CURLE_OK;
    } catch (const InternetError& e) {
      return static_cast<CURLcode>(e.Code());
    }
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    WriteBytes(options.caFile, serverCert);
    EXPECT_EQ(send(), CURLE_OK);
    WriteBytes(options.caFile, otherCert);
    EXPECT_EQ(send(), CURLE_PEER_FAILED_VERIFICATION);
  }
  EXPECT_EQ(Requests(), 2);
}

// A later request under the same trust resumes the TLS session of an earlier one (the peer counts
// the sessions it took up again); a trust made of another CA file never offers the sessions that the
// first verified, even when it would trust the peer too.
TEST_F(HttpsTest, SessionsAreResumedOnlyUnderTheTrustThatMadeThem) {
  kxtest::TempFolder files;
  std::string serverCert;
  {
    std::ifstream in(folder_->File("cert.pem"), std::ios::binary);
    serverCert.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  HttpOptions options = TrustingOptions();
  options.caFile = files.File("trust.pem");
  WriteBytes(options.caFile, serverCert);
  HttpSession session(options);
  auto send = [&] { session.Connect(HostPort())->OpenRequest("POST", "/echo")->Send("x"); };
  SSL_CTX* peer = server_->ssl_context();
  const long before = SSL_CTX_sess_hits(peer);
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(send());
  EXPECT_EQ(SSL_CTX_sess_hits(peer) - before, 2);

  WriteBytes(options.caFile, serverCert + kxsandbox::MakeSelfSignedCertificate().certPem);
  EXPECT_NO_THROW(send());
  EXPECT_EQ(SSL_CTX_sess_hits(peer) - before, 2) << "a session verified under the first trust was offered";
  EXPECT_NO_THROW(send());
  EXPECT_EQ(SSL_CTX_sess_hits(peer) - before, 3);
}

// ---------------------------------------------------------------------------------------------------
// Raw plain-HTTP peer: one connection, the request's bytes kept exactly. It answers 200 with
// `answer` as the body, or, unframed, writes `answer` as the whole answer and closes.

class RawServer {
 public:
  explicit RawServer(std::string answer, bool framed = true) : answer_(std::move(answer)), framed_(framed) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes a pending accept when no request came
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  // The request as received; call after the client's Send returned.
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string data;
    char buffer[4096];
    std::size_t needed = std::string::npos;
    while (needed == std::string::npos || data.size() < needed) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      std::size_t end = data.find("\r\n\r\n");
      if (needed == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        std::string lower = data.substr(0, end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) length = std::stoul(data.substr(at + 17));
        needed = end + 4 + length;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_ = data;
    }
    std::string reply = !framed_ ? answer_
                                 : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer_.size()) +
                                       "\r\nConnection: close\r\n\r\n" + answer_;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  std::string answer_;
  bool framed_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
};

// Header lines of a raw request (request line first), sorted after the request line.
std::vector<std::string> HeaderLines(const std::string& request, std::string* body) {
  std::size_t end = request.find("\r\n\r\n");
  std::vector<std::string> lines;
  if (end == std::string::npos) return lines;
  std::size_t pos = 0;
  while (pos < end) {
    std::size_t eol = request.find("\r\n", pos);
    lines.push_back(request.substr(pos, eol - pos));
    pos = eol + 2;
  }
  if (body) *body = request.substr(end + 4);
  std::sort(lines.begin() + 1, lines.end());
  return lines;
}

TEST(PlainHttpTest, WireCarriesExactlyTheRequestedHeaderLines) {
  struct Case {
    const char* name;
    std::string headers;
    std::string user, password;
    std::vector<std::string> expected;  // {request line, sorted header lines...}; "@PORT" is replaced
  };
  const std::string body = "<a>b</a>";
  const std::vector<Case> cases = {
      {"caller names Host and Content-Length",
       "SOAPAction: NetFile\r\nContent-Type: application/soap+xml;charset=UTF-8\r\nHost: authority.example\r\n"
       "Content-Length: 8\r\n\r\n",
       "",
       "",
       {"POST /ebci/service?wsdl HTTP/1.1", "Content-Length: 8", "Content-Type: application/soap+xml;charset=UTF-8",
        "Host: authority.example", "SOAPAction: NetFile", "User-Agent: Zarvo"}},
      {"client supplies only Host and Content-Length",
       "",
       "",
       "",
       {"POST /ebci/service?wsdl HTTP/1.1", "Content-Length: 8", "Host: 127.0.0.1:@PORT", "User-Agent: Zarvo"}},
      {"empty header value and basic credentials",
       "X-Empty:\r\n",
       "transmitter",
       "pass word",
       // base64 of "transmitter:pass word"
       {"POST /ebci/service?wsdl HTTP/1.1", "Authorization: Basic dHJhbnNtaXR0ZXI6cGFzcyB3b3Jk",
        "Content-Length: 8", "Host: 127.0.0.1:@PORT", "User-Agent: Zarvo", "X-Empty:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server("line1\nline2\r\n");
    HttpSession session;
    auto connection = session.Connect("127.0.0.1:" + std::to_string(server.Port()), false, c.user, c.password);
    ASSERT_FALSE(connection->Secure());
    auto request = connection->OpenRequest("POST", "/ebci/service?wsdl");
    request->AddHeaders(c.headers);
    request->Send(body);
    EXPECT_EQ(request->StatusCode(), 200);
    std::string line;
    ASSERT_TRUE(request->ReadLine(line));
    EXPECT_EQ(line, "line1");
    ASSERT_TRUE(request->ReadLine(line));
    EXPECT_EQ(line, "line2");
    EXPECT_FALSE(request->ReadLine(line));

    std::vector<std::string> expected = c.expected;
    for (std::string& e : expected) {
      std::size_t at = e.find("@PORT");
      if (at != std::string::npos) e.replace(at, 5, std::to_string(server.Port()));
    }
    std::sort(expected.begin() + 1, expected.end());
    std::string sentBody;
    EXPECT_EQ(HeaderLines(server.Received(), &sentBody), expected);
    EXPECT_EQ(sentBody, body);
  }
}

TEST(PlainHttpTest, GetSendsNoBodyHeaders) {
  RawServer server("page");
  HttpSession session;
  auto request = session.Connect("127.0.0.1:" + std::to_string(server.Port()), false)->OpenRequest("GET", "/x");
  request->Send();
  EXPECT_EQ(request->ReadAll(), "page");
  std::vector<std::string> expected = {"GET /x HTTP/1.1", "Host: 127.0.0.1:" + std::to_string(server.Port()),
                                       "User-Agent: Zarvo"};
  EXPECT_EQ(HeaderLines(server.Received(), nullptr), expected);
}

// An answer the peer cuts off is a failure wherever the cut falls, the header lines included (where
// libcurl alone would report an empty 200), and so is one whose status is not three digits (which
// libcurl passes on as it reads it); what came of the body stays readable.
TEST(PlainHttpTest, AnswerCutShortOrWithoutAStatusIsAFailure) {
  struct Case {
    const char* answer;
    const char* kept;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", "", 200},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", "", 200},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<a>", "<a>", 200},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n<a>\r\n4\r\n</", "<a></", 200},
      {"HTTP/2 -4\r\nContent-Length: 4\r\n\r\n<a/>", "<a/>", 0},
      {"HTTP/2 1234 OK\r\nContent-Length: 4\r\n\r\n<a/>", "<a/>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    RawServer server(c.answer, false);
    HttpSession session;
    auto request = session.Connect("127.0.0.1:" + std::to_string(server.Port()), false)->OpenRequest("POST", "/");
    EXPECT_THROW(request->Send("x"), InternetError);
    EXPECT_EQ(request->ReadAll(), c.kept);
    EXPECT_EQ(request->StatusCode(), c.status);
  }
  RawServer whole("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<a/>", false);
  HttpSession session;
  auto request = session.Connect("127.0.0.1:" + std::to_string(whole.Port()), false)->OpenRequest("POST", "/");
  request->Send("x");
  EXPECT_EQ(request->ReadAll(), "<a/>");
}

TEST(PlainHttpTest, NothingListeningIsAnInternetError) {
  int port;
  {
    RawServer probe("");  // take a free port, then let it go
    port = probe.Port();
  }
  HttpSession session;
  auto request = session.Connect("127.0.0.1:" + std::to_string(port), false)->OpenRequest("POST", "/");
  try {
    request->Send("x");
    FAIL();
  } catch (const InternetError& e) {
    EXPECT_EQ(e.Code(), CURLE_COULDNT_CONNECT) << e.what();
  }
}

TEST(HostPortTest, SplitsAndRejects) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {"apps.cra-arc.gc.ca", true, "apps.cra-arc.gc.ca", 443},
      {"127.0.0.1:8443", true, "127.0.0.1", 8443},
      {"[::1]:9000", true, "::1", 9000},
      {"[::1]", true, "::1", 443},
      {"host:65535", true, "host", 65535},
      {"", false, "", 0},
      {":443", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12a", false, "", 0},
      {"host:-1", false, "", 0},
      {"evil.example/@good.example", false, "", 0},
      {"https://host", false, "", 0},
      {"host name", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    int port = -7;
    EXPECT_EQ(SplitHostPort(c.text, 443, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(host, "unchanged") << c.text;
    }
  }
  HttpSession session;
  EXPECT_THROW(session.Connect("bad host"), InternetError);
  EXPECT_EQ(session.Connect("example.test", false)->Port(), 80);
}

}  // namespace
}  // namespace kx::platform
