// The sandbox itself: which answer a request gets, that requests are recorded exactly as they came
// off the wire, that malformed requests are refused, that faults end the way they promise and that
// a stalled connection never keeps Stop() waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "sandbox/sandbox.h"
#include "support/temp_folder.h"

namespace {

using kxsandbox::Answer;
using kxsandbox::Sandbox;

// Sends `bytes` to the plain listener and returns everything the sandbox sent back until it closed.
std::string RawExchange(int port, const std::string& bytes) {
  // Works on a bare socket so that a test controls each byte sent, including requests a proper
  // HTTP client would not produce. It reads until recv returns 0 or an error, so it depends on the
  // sandbox closing the connection after its answer.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Returned as text, so a failed connection shows up in the caller's comparison.
    return "connect failed";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// GoogleTest builds a new fixture object for each test, so scripted answers and recorded requests
// do not carry over. The tests take the ports from the running sandbox and assume no fixed number.
class SandboxServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // By default SIGPIPE ends the process, and these tests have connections closed on them on
    // purpose.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(sandbox_.Start(0, &error)) << error;
  }

  // A POST over real TLS, trusting only the sandbox's CA file (as the module does with CaFile).
  std::pair<int, std::string> Post(const std::string& target, const std::string& body = "<x/>") {
    kx::platform::HttpOptions options;
    options.caFile = sandbox_.CaFilePath();
    options.timeoutSeconds = 30;
    kx::platform::HttpSession session(options);
    auto request = session.Connect(sandbox_.HostPort())->OpenRequest("POST", target);
    request->Send(body);
    // Elements of a braced list are evaluated from left to right, so the status is taken before
    // the body is read. A failed transfer throws InternetError out of Send and so out of Post.
    return {request->StatusCode(), request->ReadAll()};
  }

  Sandbox sandbox_;
};

TEST_F(SandboxServer, AnswersFromTheQueueThenTheDefaultThenNotFound) {
  // Answers scripted for the full target are used up before those for the bare path, whatever the
  // order of scripting: "exact 2" was added last but comes before "bare 1". The default serves
  // once both queues are empty, and its function sees the recorded request.
  sandbox_.Script("/svc?wsdl", Answer::Text("exact 1"));
  sandbox_.Script("/svc", Answer::Text("bare 1", 202));
  sandbox_.Script("/svc?wsdl", Answer::Text("exact 2"));
  sandbox_.SetDefault("/svc", kxsandbox::AnswerFunction([](const kxsandbox::RecordedRequest& r) {
                        return Answer::Text("default for " + r.target + " with " + r.body);
                      }));
  const std::vector<std::pair<int, std::string>> expected = {
      {200, "exact 1"}, {200, "exact 2"}, {202, "bare 1"}, {200, "default for /svc?wsdl with <x/>"}};
  for (const auto& e : expected) EXPECT_EQ(Post("/svc?wsdl"), e);
  EXPECT_EQ(Post("/other").first, 404);

  const auto requests = sandbox_.Requests();
  // The request answered with 404 is recorded too, and the sequence numbers start at 1.
  ASSERT_EQ(requests.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(requests[i].sequence, i + 1);
  EXPECT_EQ(requests[0].path, "/svc");
  EXPECT_EQ(requests[0].target, "/svc?wsdl");
  EXPECT_TRUE(requests[0].secure);
}

TEST_F(SandboxServer, RecordsRequestsExactlyAsReceivedAndDecodesChunkedBodies) {
  kxtest::TempFolder record;
  ASSERT_TRUE(sandbox_.RecordTo(record.File("requests")));
  sandbox_.SetDefault("/up", Answer::Text("ok"));
  const std::string head =
      "POST /up?x=1 HTTP/1.1\r\nhost: here\r\nX-B:  two  spaces \r\nTransfer-Encoding: chunked\r\n"
      "Expect: 100-continue\r\n\r\n";
  // Two chunks of 5 and 6 bytes, an extension after the first size, and a trailer after the zero
  // chunk. The decoded body is the 11 bytes "hello world", while Raw() must give back the framing,
  // extension and trailer as sent.
  const std::string chunked = "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: t\r\n\r\n";
  const std::string answer = RawExchange(sandbox_.PlainPort(), head + chunked);
  // The interim answer is 25 characters long with its blank line, and it comes before the final
  // answer on the same connection.
  EXPECT_EQ(answer.substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Content-Length: 2\r\n"), std::string::npos);

  const auto requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_FALSE(r.secure);
  EXPECT_EQ(r.head, head);
  EXPECT_EQ(r.headerLines[0], "host: here");  // spelling and order as sent
  EXPECT_EQ(r.Header("HOST"), "here");
  // The lookup ignores case and strips the blanks around the value, but keeps the two inside it.
  EXPECT_EQ(r.Header("x-b"), "two  spaces");
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.body, "hello world");
  EXPECT_EQ(r.Raw(), head + chunked);

  // The file is named after the request's sequence number, padded to four digits.
  const std::string file = record.File("requests/0001.request");
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), head + chunked);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // requests carry passwords
}

TEST_F(SandboxServer, RefusesMalformedRequestsWithoutRecordingThem) {
  // The rows break one rule each: the request line, the target, a header without a colon, two
  // different lengths, a negative length, a length next to chunked coding, and a chunk size that
  // is not hexadecimal. The last sends a 300 KiB header, which is refused as too large with 431
  // instead of 400.
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"POST nopath HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /a HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab", "HTTP/1.1 400 "},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /a HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 "},
      {"POST /a HTTP/1.1\r\nX: " + std::string(300 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    // 13 characters reach just past the status code; the reason phrase is left open.
    EXPECT_EQ(RawExchange(sandbox_.PlainPort(), c.request).substr(0, 13), c.status);
  }
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
}

TEST_F(SandboxServer, FaultsEndTheClientsRequest) {
  const Answer::Fault faults[] = {Answer::Fault::DropConnection, Answer::Fault::EndlessBody};
  for (Answer::Fault fault : faults) {
    sandbox_.Script("/f", Answer::FaultOf(fault));
    kx::platform::HttpOptions options;
    options.caFile = sandbox_.CaFilePath();
    // An endless body ends for the client when it passes this limit of 1 MiB.
    options.maxAnswerBytes = 1 << 20;
    kx::platform::HttpSession session(options);
    auto request = session.Connect(sandbox_.HostPort())->OpenRequest("POST", "/f");
    EXPECT_THROW(request->Send("x"), kx::platform::InternetError);
  }
  // A fault spoils the answer, not the record: both requests were received in full.
  EXPECT_EQ(sandbox_.RequestCount(), 2u);
}

TEST_F(SandboxServer, StalledConnectionsAreReleasedOnRequestAndByStop) {
  // Stop has to be the second round, because the sandbox does not run after it.
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "Stop" : "ReleaseStalled");
    sandbox_.Script("/stall", Answer::FaultOf(Answer::Fault::Stall));
    bool failed = false;
    // Post blocks until the connection is closed, so it needs its own thread. The exception is
    // caught inside because one that leaves a thread's function ends the program.
    std::thread client([&] {
      try {
        Post("/stall");
      } catch (const kx::platform::InternetError&) {
        failed = true;
      }
    });
    // Releasing must wait until the request has really stalled, or there would be nothing to
    // release yet.
    ASSERT_TRUE(sandbox_.WaitForStalled(1, 10000));
    if (byStop) {
      sandbox_.Stop();
    } else {
      sandbox_.ReleaseStalled();
    }
    // The join comes before the flag is read; it makes the thread's write visible here.
    client.join();
    EXPECT_TRUE(failed);  // closed without an answer, long before the client's own timeout
    EXPECT_EQ(sandbox_.StalledCount(), 0);
  }
  EXPECT_FALSE(sandbox_.Running());
  EXPECT_FALSE(kx::platform::FileExists(sandbox_.CaFilePath()));  // the private CA folder went with it
}

TEST(SandboxScenario, LoadsAnswersAndRefusesWhatItCannotUse) {
  kxtest::TempFolder folder;
  std::ofstream(folder.File("accepted.xml")) << "<Accepted/>";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // LoadScenario reads it. The first two entries for "/a" form a queue, and the one marked default
  // answers the third request.
  std::ofstream(folder.File("scenario.json")) << R"({"answers": [
      {"path": "/a", "bodyFile": "accepted.xml", "headers": ["X-Served-By: scenario"]},
      {"path": "/a", "status": 500, "body": "busy"},
      {"path": "/a", "default": true, "body": "again"},
      {"path": "/b", "fault": "drop"},
      {"path": "/c", "fault": "drip", "dripMs": 1, "body": "slowly"},
      {"path": "/d", "fault": "truncated", "body": "0123456789"}]})";
  Sandbox sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Start(0, &error)) << error;
  ASSERT_TRUE(kxsandbox::LoadScenario(folder.Path(), sandbox, &error)) << error;

  kx::platform::HttpOptions options;
  options.caFile = sandbox.CaFilePath();
  kx::platform::HttpSession session(options);
  const std::vector<std::pair<int, std::string>> expected = {{200, "<Accepted/>"}, {500, "busy"}, {200, "again"}};
  for (const auto& e : expected) {
    auto request = session.Connect(sandbox.HostPort())->OpenRequest("POST", "/a");
    request->Send("x");
    EXPECT_EQ(request->StatusCode(), e.first);
    EXPECT_EQ(request->ReadAll(), e.second);
    if (e.second == "<Accepted/>") {
      EXPECT_NE(std::find(request->AnswerHeaders().begin(), request->AnswerHeaders().end(), "X-Served-By: scenario"),
                request->AnswerHeaders().end());
    }
  }
  auto dropped = session.Connect(sandbox.HostPort())->OpenRequest("POST", "/b");
  EXPECT_THROW(dropped->Send("x"), kx::platform::InternetError);
  auto dripped = session.Connect(sandbox.HostPort())->OpenRequest("POST", "/c");
  dripped->Send("x");
  EXPECT_EQ(dripped->ReadAll(), "slowly");
  // Cut off after half its body: the client fails and keeps what came.
  auto truncated = session.Connect(sandbox.HostPort())->OpenRequest("POST", "/d");
  EXPECT_THROW(truncated->Send("x"), kx::platform::InternetError);
  EXPECT_EQ(truncated->ReadAll(), "01234");

  // One fault per text: a body file outside the folder by relative or absolute path, one that does
  // not exist, an unknown fault, a zero drip time, a path without a leading slash, a header
  // without a colon, answers that are no list, and text that is no JSON.
  const char* bad[] = {
      R"({"answers": [{"path": "/a", "bodyFile": "../secret"}]})",
      R"({"answers": [{"path": "/a", "bodyFile": "/etc/passwd"}]})",
      R"({"answers": [{"path": "/a", "bodyFile": "missing.xml"}]})",
      R"({"answers": [{"path": "/a", "fault": "explode"}]})",
      R"({"answers": [{"path": "/a", "fault": "drip", "dripMs": 0}]})",
      R"({"answers": [{"path": "a"}]})",
      R"({"answers": [{"path": "/a", "headers": ["no colon"]}]})",
      R"({"answers": {}})",
      "not json",
  };
  for (const char* text : bad) {
    std::ofstream(folder.File("scenario.json"), std::ios::trunc) << text;
    // Cleared so that a text found below must come from this call.
    error.clear();
    EXPECT_FALSE(kxsandbox::LoadScenario(folder.Path(), sandbox, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
