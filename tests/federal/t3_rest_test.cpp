// The trust-return transmitter against the in-process sandbox: the request it sends (path, headers,
// body), what an acceptance and a rejection leave in the result file and the audit trail, the
// numbering of the result file, and the failures that must leave nothing recorded.
#include "federal/t3_rest.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "client_view.h"
#include "federal_fixture.h"
#include <httplib.h>
#include "host/batch_ctrl.h"
#include "sandbox/certificate.h"
#include "sandbox/t3_answers.h"

namespace federaltest {
namespace {

using kxsandbox::Answer;
namespace t3 = kxsandbox::t3;

// Compared byte for byte with what the sandbox receives, so the transmitter must not reformat it.
constexpr const char* kBody = R"({"T3Return":{"trustAccountNumber":"T12345678"}})";

// Sends one trust return per Transmit call and inspects the sandbox's requests, the result files
// and the audit events. A test that scripts nothing gets an acceptance; ScriptAnswer or
// sandbox_.Script replaces it with something else.
class T3RestTest : public SandboxFixture {
 protected:
  void SetUp() override {
    SandboxFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that method, so without this check the
    // code below would go on with a sandbox that may not have started.
    if (HasFatalFailure()) return;
    t3::InstallT3Answers(sandbox_);
    // Maps 2024 and 2021 but not 2023, which the test for a missing filing year depends on. The
    // 2021 entry deliberately disagrees with the year the request must use.
    ASSERT_TRUE(Load(R"({"mapping": {"kx3wef24": {"Year": "2024"}, "kx3wef21": {"Year": "2021"}}})"));
  }

  // Clears the answer first, so checks on answer_ see only this call. The preparer number is 18
  // characters long on purpose, to show it cut to 15 in the result file.
  bool Transmit(int kind = kx::kT3ReturnKind, bool testMode = false, bool certification = false) {
    answer_.clear();
    return kx::TransmitT3Rest(&window_, &cancel_, kind, kFamily, kClient, testMode, certification, "PREP-1234567890123",
                              kBody, "The Tremblay Family Trust", "T12345678", "SECOND-ID", &answer_);
  }

  // Fits only requests for filing year 2024, as the path is fixed. The HTTP status is separate
  // from the status inside the JSON: a rejection can arrive with 200. The trust batch test relies
  // on a scripted answer being used up by one request.
  void ScriptAnswer(const t3::T3Answer& answer, int status = 200) {
    sandbox_.Script(t3::Path(2024), t3::JsonAnswer(t3::T3AnswerText(answer), status));
  }

  // Filters the audit trail by event number; in these tests an acceptance leaves 31 and a
  // rejection 32.
  std::vector<AuditEvent> EventsOf(int event) const {
    std::vector<AuditEvent> found;
    for (const AuditEvent& e : Events())
      if (e.event == event) found.push_back(e);
    return found;
  }

  bool cancel_ = false;
  std::string answer_;
};

// Follows one accepted return through everything it leaves behind: the request as received, the
// text for display, the fields of the result file and a single audit event.
TEST_F(T3RestTest, AcceptedReturnSendsTheRequestAndKeepsTheResultFile) {
  ASSERT_TRUE(Transmit());

  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/ebci/eftr/api/2024/efile/t3");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  // Reading the value alone would not show that the header had been sent twice, so it is counted
  // as well.
  EXPECT_EQ(request.HeaderCount("Content-Type"), 1);
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(request.HeaderCount("Processing-Mode"), 0);
  EXPECT_EQ(request.body, kBody);

  EXPECT_EQ(answer_, "ACCEPTED\nConfirmation Number - T3SBX00001\nResponse Code 200\nYour trust return was "
                     "received.\nhttps://www.canada.ca/");

  ASSERT_EQ(ResultFiles(), std::vector<std::string>{"KX&&ACK.000"});
  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.tag, "JSON");
  EXPECT_EQ(file.header.ReturnFamily(), 8);
  EXPECT_EQ(file.header.KindWord(), 7u);
  EXPECT_EQ(file.header.SecondaryId(), "PREP-1234567890");  // at most 15 characters
  EXPECT_EQ(file.header.SenderCode(), "SECOND-ID");
  EXPECT_EQ(file.header.DocumentTime(), static_cast<int32_t>(kNow));
  EXPECT_EQ(file.header.TransmissionNumber(), kFamily);
  EXPECT_EQ(file.header.TaxYear(), 2024);
  EXPECT_EQ(file.header.TransmissionKind(), 15);
  // One return per transmission, so the record count is 1 and the accepted count is either 1 or 0.
  EXPECT_EQ(file.header.RecordCount(), 1);
  EXPECT_EQ(file.header.AcceptedCount(), 1);
  EXPECT_EQ(file.result.KindWord(), 4u);
  EXPECT_EQ(file.result.ReturnType(), 8);
  EXPECT_EQ(file.result.Reference(), "T3SBX00001");
  EXPECT_EQ(file.result.Name1(), "T12345678");
  EXPECT_EQ(file.result.ClientNumber(), kClient);
  EXPECT_EQ(file.result.ErrorCountField(), 0);
  // The trust's name goes into a message slot above the 18 used for errors, so a full list of
  // codes cannot overwrite it.
  EXPECT_EQ(file.result.ErrorMessage(19), "The Tremblay Family Trust");
  EXPECT_EQ(file.result.AreaU32(7372), 70u);
  EXPECT_EQ(file.result.AreaByte(7376), 1);
  EXPECT_EQ(file.result.AreaByte(7377), 0);

  const std::vector<AuditEvent> accepted = EventsOf(31);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].text, "Confirmation=T3SBX00001");
  EXPECT_TRUE(EventsOf(32).empty());
}

// The whole request as it leaves this computer, byte for byte: the filing service has only ever
// seen this form (header order and spelling, the agent, the Host line with the name in lower case).
TEST_F(T3RestTest, RequestBytesOnTheWire) {
  struct Case {
    const char* name;
    int kind;
    bool testMode;
    bool certification;
    const char* hostName;  // as the setting gives it
    const char* target;
    const char* extraHeader;  // between Content-Type and User-Agent
  };
  const Case cases[] = {
      {"T3", 15, false, false, "127.0.0.1", "/ebci/eftr/api/2024/efile/t3", ""},
      {"T3M, certification", 26, true, true, "127.0.0.1", "/ebci/eftr/api/2024/efile/t3m",
       "Processing-Mode:CERTIFICATION\r\n"},
      {"a host name in capitals", 15, false, false, "LocalHost", "/ebci/eftr/api/2024/efile/t3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hostPort = std::string(c.hostName) + ":" + std::to_string(sandbox_.Port());
    ASSERT_TRUE(Load(R"({"settings": {"CraProductionHost": ")" + hostPort + R"(", "CraTestHost": ")" + hostPort +
                     R"("}})"));
    kx::ReloadModuleSettings();
    sandbox_.ClearRequests();
    ASSERT_TRUE(Transmit(c.kind, c.testMode, c.certification)) << answer_;
    const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string lowerHost = hostPort;
    std::transform(lowerHost.begin(), lowerHost.end(), lowerHost.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    EXPECT_EQ(requests[0].Raw(), std::string("POST ") + c.target + " HTTP/1.1\r\nHost: " + lowerHost +
                                     "\r\nAccept:application/json\r\nContent-Length:47\r\n"
                                     "Content-Type:application/json; charset=UTF-8\r\n" +
                                     c.extraHeader + "User-Agent:cpprestsdk/2.10.18\r\nConnection: Keep-Alive\r\n\r\n" +
                                     kBody);
  }
}

// An answer laid out over lines, as a service that pretty-prints sends it, is read and kept in the
// capture file exactly as it arrived: its line ends are part of the JSON text, not a line protocol.
TEST_F(T3RestTest, AnswerIsReadAndCapturedAsItArrived) {
  const std::string text =
      "{\r\n  \"status\" : \"ACCEPTED\",\r\n  \"confirmationNumber\" :\n  \"T3LINES01\"\n}\r\n";
  sandbox_.Script(t3::Path(2024), t3::JsonAnswer(text));
  ASSERT_TRUE(Transmit()) << answer_;
  EXPECT_EQ(answer_, "ACCEPTED\nConfirmation Number - T3LINES01");
  EXPECT_EQ(ReadResultFile().result.Reference(), "T3LINES01");
  EXPECT_EQ(kx::platform::ReadFile(temp_.Path() + "t3responsefile"), text);
}

TEST_F(T3RestTest, PathByKindAndProgramYear) {
  struct Case {
    const char* name;
    int kind;
    int year;
    const char* target;
  };
  const Case cases[] = {
      {"T3", 15, 2024, "/ebci/eftr/api/2024/efile/t3"},
      {"T3M", 26, 2024, "/ebci/eftr/api/2024/efile/t3m"},
      {"2021 files under 2022 whatever the mapping says", 15, 2021, "/ebci/eftr/api/2022/efile/t3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier passes have left their requests in the sandbox; without clearing, the count of one
    // would fail on the second case.
    sandbox_.ClearRequests();
    // The program year is taken from the module context, as Transmit has no year parameter.
    kx::Context().taxYear = c.year;
    EXPECT_TRUE(Transmit(c.kind));
    const auto requests = sandbox_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
  }
  // Another kind gets no last segment.
  EXPECT_EQ(kx::T3RequestPath(27, 2024), "/ebci/eftr/api/2024");
}

// The mapping key ends in the last two digits of the year, so 2023 looks for kx3wef23. When it is
// absent, the answer text names the key and neither a request nor a result file appears.
TEST_F(T3RestTest, AYearWithoutFilingYearSendsNothing) {
  kx::Context().taxYear = 2023;  // no "kx3wef23"
  EXPECT_FALSE(Transmit());
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_NE(answer_.find("kx3wef23"), std::string::npos) << answer_;
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(T3RestTest, ProcessingModeOnlyForCertificationInTestMode) {
  struct Case {
    bool testMode;
    bool certification;
    bool header;
  };
  // Goes through all four combinations, because either flag alone must leave the header out.
  for (const Case& c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, false},
                        Case{true, true, true}}) {
    SCOPED_TRACE(testing::Message() << "test mode " << c.testMode << ", certification " << c.certification);
    sandbox_.ClearRequests();
    EXPECT_TRUE(Transmit(15, c.testMode, c.certification));
    const auto requests = sandbox_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].HeaderCount("Processing-Mode"), c.header ? 1 : 0);
    if (c.header) {
      EXPECT_EQ(requests[0].Header("Processing-Mode"), "CERTIFICATION");
    }
  }
}

TEST_F(T3RestTest, RejectionWithThreeCodes) {
  t3::T3Answer rejection = t3::Rejection({"A", "B", "C"});
  // Replaces the message of the second error with two text lines and a link. In the display the
  // text lines come first and the links after them, each on its own line.
  rejection.errors[1].message = {{"Line one", "Line two"}, {"https://example.test/b"}};
  ScriptAnswer(rejection);
  // The status alone decides the result: a 200 rejection is a successful exchange.
  EXPECT_TRUE(Transmit());
  EXPECT_EQ(answer_,
            "REJECTED\nError(s)\nError code - A\nError A was found.\nError code - B\nLine one\nLine two\n"
            "https://example.test/b\nError code - C\nError C was found.");

  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.header.AcceptedCount(), 0);
  EXPECT_EQ(file.result.Reference(), "");
  EXPECT_EQ(file.result.ErrorCountField(), 3);
  EXPECT_EQ(file.result.ErrorCode(0), "A");
  EXPECT_EQ(file.result.ErrorCode(1), "B");
  EXPECT_EQ(file.result.ErrorCode(2), "C");
  // The slot after the last code must be empty, so nothing stray follows the three codes.
  EXPECT_EQ(file.result.ErrorCode(3), "");
  const std::vector<AuditEvent> rejected = EventsOf(32);
  ASSERT_EQ(rejected.size(), 1u);
  // Each code is followed by a comma, including the last one.
  EXPECT_EQ(rejected[0].text, "A,B,C,");
  EXPECT_TRUE(EventsOf(31).empty());
}

TEST_F(T3RestTest, TwentyCodesFillEighteenSlots) {
  std::vector<std::string> codes;
  // Longer than twelve characters so that the cut shows, and numbered so that each slot can be
  // told apart.
  for (int i = 0; i < 20; ++i) codes.push_back("CODE-" + std::to_string(i) + "-LONGER-THAN-TWELVE");
  ScriptAnswer(t3::Rejection(codes));
  EXPECT_TRUE(Transmit());
  const kx::ResultFile file = ReadResultFile();
  // The count stops at the 18 slots, 0 to 17, although the answer carried 20 codes.
  EXPECT_EQ(file.result.ErrorCountField(), 18);
  EXPECT_EQ(file.result.ErrorCode(0), "CODE-0-LONGE");  // at most 12 characters
  EXPECT_EQ(file.result.ErrorCode(17), "CODE-17-LONG");
  EXPECT_EQ(file.result.ErrorCode(18), "");
  // The name stays in its message slot.
  EXPECT_EQ(file.result.ErrorMessage(19), "The Tremblay Family Trust");
  const std::vector<AuditEvent> rejected = EventsOf(32);
  ASSERT_EQ(rejected.size(), 1u);
  // The audit text has no such limits: the twentieth code is there, and at full length.
  EXPECT_NE(rejected[0].text.find("CODE-19-LONGER-THAN-TWELVE,"), std::string::npos);
}

TEST_F(T3RestTest, ResponseCodeOfARejectionCountsAsAnError) {
  t3::T3Answer answer;
  answer.status = "REJECTED";
  answer.hasResponse = true;
  // The list of errors is left empty, so the only code is the one in the response block. It must
  // still be counted and stored in slot 0.
  answer.response = {"E-77", {{"Not filed."}, {}}};
  ScriptAnswer(answer, 422);
  // HTTP 422 makes the call return false, yet the JSON is readable, so the rejection is still
  // written to a result file. The return value therefore does not tell whether something was
  // recorded.
  EXPECT_FALSE(Transmit());
  EXPECT_EQ(answer_, "REJECTED\nResponse Code E-77\nNot filed.");
  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.result.ErrorCountField(), 1);
  EXPECT_EQ(file.result.ErrorCode(0), "E-77");
}

TEST_F(T3RestTest, ResultFileTakesTheNextFreeNumber) {
  // Both spellings of the name occupy number 000, so either one pushes the new file on to
  // KX&&ACK.001.
  for (const char* taken : {"KX&&ACK.000", "KX&#ACK.000"}) {
    SCOPED_TRACE(taken);
    // Removes the files of the previous pass, or the final count of two would be wrong.
    for (const std::string& name : ResultFiles()) kx::platform::RemoveFile(EIn() + name);
    kx::platform::WriteFileAtomic(EIn() + taken, "old");
    EXPECT_TRUE(Transmit());
    const std::vector<std::string> names = ResultFiles();
    EXPECT_NE(std::find(names.begin(), names.end(), "KX&&ACK.001"), names.end());
    EXPECT_EQ(names.size(), 2u);
  }
}

TEST_F(T3RestTest, AcceptedWithoutConfirmationRecordsNothing) {
  t3::T3Answer answer;  // "ACCEPTED", no confirmationNumber: the member access fails
  ScriptAnswer(answer);
  EXPECT_TRUE(Transmit());
  EXPECT_FALSE(answer_.empty());
  EXPECT_EQ(answer_.find("ACCEPTED"), std::string::npos) << answer_;
  // A status without its confirmation number is no acceptance, and no refusal either.
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_TRUE(EventsOf(31).empty());
  EXPECT_TRUE(EventsOf(32).empty());
  EXPECT_TRUE(LogContains("Nothing was recorded for client")) << window_.LogText();
}

TEST_F(T3RestTest, NoAnswerRecordsNothing) {
  struct Case {
    const char* name;
    Answer answer;
  };
  const Case cases[] = {
      {"dropped connection", Answer::FaultOf(Answer::Fault::DropConnection)},
      {"an HTML error page", Answer::Text("<html>busy</html>", 503, "text/html")},
      {"JSON content type, body not JSON", t3::JsonAnswer("{\"status\": ", 200)},
      {"an answer over MaxAnswerBytes", t3::JsonAnswer(t3::T3AnswerText(t3::Rejection({std::string(300, 'X')})))},
  };
  // The limit holds for the whole loop; the 300-character code in the last case exceeds it by
  // itself.
  ASSERT_TRUE(Load(R"({"settings": {"MaxAnswerBytes": 200}})"));
  kx::ReloadModuleSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.Script(t3::Path(2024), c.answer);
    const bool ok = Transmit();
    // The user must be given some text in every case, even though nothing is recorded.
    EXPECT_FALSE(answer_.empty());
    EXPECT_TRUE(ResultFiles().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(cancel_);
    // Only a 200 is a success, whatever it carries.
    EXPECT_EQ(ok, c.answer.status == 200 && c.answer.fault == Answer::Fault::None);
  }
}

TEST_F(T3RestTest, UntrustedServerIsRefused) {
  for (const char* caFile : {"", "/nonexistent/ca.pem"}) {
    SCOPED_TRACE(caFile);
    ASSERT_TRUE(Load(std::string(R"({"settings": {"CaFile": ")") + caFile + R"("}})"));
    kx::ReloadModuleSettings();
    EXPECT_FALSE(Transmit());
    EXPECT_FALSE(answer_.empty());
    // The exchange has to end before the sandbox records a request, so the return's data is not
    // sent to a server whose certificate cannot be checked.
    EXPECT_EQ(sandbox_.RequestCount(), 0u);
    EXPECT_TRUE(ResultFiles().empty());
  }
}

TEST_F(T3RestTest, CancelEndsAStalledExchange) {
  sandbox_.Script(t3::Path(2024), Answer::FaultOf(Answer::Fault::Stall));
  // The stalled server never finishes its answer, so only the cancel arriving through the window
  // can end the wait.
  window_.CancelAfterPumps(1);
  EXPECT_FALSE(Transmit());
  // The transmitter passes the cancel on through this flag; a deadline, tested below, leaves it
  // false.
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(T3RestTest, DeadlineEndsADrippingAnswer) {
  ASSERT_TRUE(Load(R"({"settings": {"ExchangeDeadlineSeconds": 1}})"));
  kx::ReloadModuleSettings();
  Answer drip = t3::JsonAnswer(t3::T3AnswerText(t3::Rejection({"A"})));
  // Data keeps arriving in small pieces, so a limit on silence would not end the exchange; the
  // one-second limit on the whole of it must.
  drip.fault = Answer::Fault::Drip;
  drip.dripMs = 200;
  sandbox_.Script(t3::Path(2024), drip);
  EXPECT_FALSE(Transmit());
  EXPECT_NE(answer_.find("within 1 seconds"), std::string::npos) << answer_;
  EXPECT_FALSE(cancel_);
  EXPECT_TRUE(ResultFiles().empty());
}

// The chain alone does not make a server trusted: a certificate the CA file trusts but that names
// another host is refused, and the same server with its own name is accepted.
TEST_F(T3RestTest, ServerMustCarryTheNameConnectedTo) {
  // A client that refuses the certificate closes the connection, and the server's next write to
  // that socket would otherwise kill the test process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* name;
    bool loopbackNames;
    bool accepted;
  };
  for (const Case& c : {Case{"certificate for another host", false, false}, Case{"certificate for 127.0.0.1", true, true}}) {
    SCOPED_TRACE(c.name);
    // Only the names in the certificate differ between the two cases. It is self-signed and also
    // loaded as the CA file below, so the chain is accepted both times and the name alone decides.
    const kxsandbox::Certificate cert = kxsandbox::MakeSelfSignedCertificate("other.test", c.loopbackNames);
    const std::string certFile = temp_.Path() + "peer-cert.pem";
    const std::string keyFile = temp_.Path() + "peer-key.pem";
    std::string error;
    ASSERT_TRUE(kxsandbox::WritePem(certFile, cert.certPem, &error)) << error;
    ASSERT_TRUE(kxsandbox::WritePem(keyFile, cert.keyPem, &error)) << error;
    httplib::SSLServer server(certFile.c_str(), keyFile.c_str());
    ASSERT_TRUE(server.is_valid());
    // Incremented on the server's thread and read on this one, hence atomic.
    std::atomic<int> served{0};
    server.Post(t3::Path(2024), [&served](const httplib::Request&, httplib::Response& res) {
      ++served;
      t3::T3Answer accepted;
      accepted.confirmationNumber = "PEER0001";
      res.set_content(t3::T3AnswerText(accepted), "application/json");
    });
    // Binding first makes the port known for the settings below; listen_after_bind then blocks,
    // which is why it runs in its own thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&server] { server.listen_after_bind(); });
    ASSERT_TRUE(Load(R"({"settings": {"CraProductionHost": "127.0.0.1:)" + std::to_string(port) +
                     R"(", "CaFile": ")" + certFile + R"("}})"));
    kx::ReloadModuleSettings();

    EXPECT_EQ(Transmit(), c.accepted) << answer_;
    // Stop makes listen_after_bind return, and only then can join finish. The handler refers to
    // served, so the thread must end before that variable goes away.
    server.stop();
    serving.join();
    EXPECT_EQ(served.load(), c.accepted ? 1 : 0);
    EXPECT_EQ(ResultFiles().size(), c.accepted ? 1u : 0u);
    // Leaves the folder empty for the next pass, which counts the files again.
    for (const std::string& name : ResultFiles()) kx::platform::RemoveFile(EIn() + name);
  }
}

// The demo's trust batch through the exported entry point, the routing, this transmitter and the
// batch's end, which applies the result file to the client.
TEST_F(T3RestTest, TrustBatchIsRecordedOnItsClient) {
  const std::string here = __FILE__;
  // Takes what precedes the last "/tests/" as the root, so /src/tests/federal/x.cpp leads to
  // /src/docs/examples/t3_batch.json. The compiler must therefore have been given a path
  // containing that folder.
  const std::string fixture = here.substr(0, here.rfind("/tests/")) + "/docs/examples/t3_batch.json";
  struct Case {
    const char* name;
    bool reject;
  };
  std::string error;
  ASSERT_TRUE(kxhost::LoadFixtureFile(fixture, &error)) << error;
  // A rejected return can be sent again; once accepted it is frozen.
  for (const Case& c : {Case{"rejected with three codes", true}, Case{"accepted", false}}) {
    SCOPED_TRACE(c.name);
    window_.ClearStatusLines();
    // Only the first pass scripts an answer; the second relies on the sandbox's default
    // acceptance.
    if (c.reject) ScriptAnswer(t3::Rejection({"A1", "B2", "C3"}));
    kxhost::AttachBatchWindow(1, &window_);
    bool cancel = false;
    EfileTransmitBatch(1, &cancel);
    kxhost::AttachBatchWindow(1, nullptr);
    EXPECT_FALSE(cancel);

    // The end of the batch applies the result file to the client and leaves none in the folder,
    // unlike a direct Transmit call.
    EXPECT_TRUE(ResultFiles().empty()) << window_.LogText();
    std::vector<std::string> history;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(4, 41))
      if (e.groupKeyword == 12502) history.push_back(e.value);
    // Counts bits from the top: 0x80000000 shifted right by 8 is 0x00800000.
    const uint32_t acceptedBit = 0x80000000u >> 8;
    if (c.reject) {
      EXPECT_EQ(kxhost::GetClientStatusWord(4, 41) & acceptedBit, 0u);
      EXPECT_TRUE(LogContains("Error code - B2")) << window_.LogText();
    } else {
      EXPECT_EQ(kxhost::GetClientStatusWord(4, 41) & acceptedBit, acceptedBit);
      ASSERT_FALSE(history.empty()) << window_.LogText();
      // The number is still the sandbox's first, so the rejected pass did not use one up.
      EXPECT_EQ(history.back().rfind("REF:T3SBX00001", 0), 0u) << history.back();
    }
  }
  const kx::ModuleContext& ctx = kx::Context();
  kx::CEfileArchive archive;
  ASSERT_TRUE(archive.Open(kx::CEfileArchive::DataPath(ctx.dataFolder, ctx.programKind, ctx.taxYear).c_str(),
                           kx::CEfileArchive::IndexPath(ctx.dataFolder, ctx.programKind, ctx.taxYear).c_str()));
  unsigned char record[34] = {};
  int status = 0;
  // Checks that the answer was also archived; the status is printed if the lookup fails.
  EXPECT_TRUE(archive.FindDocument(4, kx::kDocJsonResult, record, &status)) << status;
}

TEST(T3Interpretation, LanguageAndDisplayConversion) {
  const std::string answer =
      R"({"status":"REJECTED","errorCodeMessage":[{"code":"X1",)"
      R"("englishMessage":{"text":["Say \"hi\"\n       there"],"links":[]},)"
      R"("frenchMessage":{"text":["Refus\u00e9"],"links":["https://f.test/"]}}]})";
  kx::T3Interpretation english;
  kx::InterpretT3Answer(answer, 'E', &english);
  // The display keeps the backslash of each escaped quote but drops the quote itself, and the
  // escaped line break disappears together with the blanks after it.
  EXPECT_EQ(kx::T3DisplayText(english.display), "REJECTED\nError(s)\nError code - X1\nSay \\hi\\there");
  kx::T3Interpretation french;
  kx::InterpretT3Answer(answer, 'F', &french);
  EXPECT_EQ(kx::T3DisplayText(french.display), "REJECTED\nError(s)\nError code - X1\nRefus\xE9\nhttps://f.test/");
  EXPECT_EQ(french.errorCodes, "X1,");
  EXPECT_EQ(french.errorCount, 1);

  // A character Windows-1252 cannot hold ends the conversion.
  EXPECT_ANY_THROW(kx::T3DisplayText("\xE2\x82\xAC ok \xE4\xB8\xAD"));
  // Malformed JSON and a member of the wrong type are exceptions, with what was read kept.
  kx::T3Interpretation partial;
  EXPECT_ANY_THROW(kx::InterpretT3Answer("{\"status\": 5}", 'E', &partial));
  EXPECT_ANY_THROW(kx::InterpretT3Answer("[", 'E', &partial));
  // The code is stored before the absent messages raise the exception, so it is kept.
  EXPECT_ANY_THROW(kx::InterpretT3Answer(R"({"status":"REJECTED","errorCodeMessage":[{"code":"Q"}]})", 'E', &partial));
  // The same object went through all three failures, and the first two added no code of their own.
  EXPECT_EQ(partial.errorCodes, "Q,");
}

}  // namespace
}  // namespace federaltest
