/*
 * Runs the transmission of an Alberta corporate return from client data to recorded outcome, with
 * a local sandbox in place of the government server. The fixture starts the module and the
 * sandbox, then loads settings that point to the sandbox's ports. A test scripts an answer or a
 * user choice, transmits, and looks at the request sent, the log, the result files and the audit
 * events. The later tests need no fixture: they check answer reading, request building and
 * transmission numbers directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acks/result_records.h"
#include "client_view.h"
#include "federal/federal_fixture.h"
#include "host/batch_ctrl.h"
#include "kxwefile.h"
#include "fixture.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/audit.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host_session.h"
#include "platform/files.h"
#include "platform/xml.h"
#include "provincial/alberta_return.h"
#include "sandbox/alberta_answers.h"
#include "sandbox/sandbox.h"
#include "support/started_module.h"
#include "support/temp_folder.h"

namespace {

using kxsandbox::alberta::AnswerText;

// The federal fixture's data folder, module and sandbox, set up for a corporation filing in Alberta.
class AlbertaTest : public federaltest::SandboxFixture {
 protected:
  // Must equal the familyId and clientId in the fixture text below; it also forms the end of the
  // expected transmission number 240000012.
  static constexpr long kClient = 12;

  // The order matters: the sandbox's ports are known only once it has started, so the settings
  // that name them are loaded after that, and the module rereads its settings last.
  void SetUp() override {
    kxhost::SetupValues values;
    values.userCode = "AB12";
    values.language = 'E';
    values.programKind = 2;
    values.taxYear = 2024;
    // A fatal assertion inside Start leaves only Start itself; this wrapper makes SetUp stop as
    // well instead of going on with a module that is half started.
    ASSERT_NO_FATAL_FAILURE(module_.Start(data_.Path(), kNow, values, &host_, &ui_));
    // With this table a log message shows up as its number in brackets, so tests can look for
    // "[59421]" or "[314]" instead of wording.
    InstallNumberedStringTable();
    std::string error;
    ASSERT_TRUE(sandbox_.Start(kxsandbox::SandboxOptions{}, &error)) << error;
    kxsandbox::alberta::InstallAlbertaAnswers(sandbox_);
    // Production and test host both lead to the sandbox, so whichever one the code selects, the
    // request stays on this machine. The zero pause keeps the tests quick.
    ASSERT_TRUE(Load(R"({"settings": {"AlbertaProductionHost": ")" + sandbox_.HostPort() +
                     R"(", "AlbertaTestHost": ")" + sandbox_.HostPort() + R"(", "LocalTestHost": ")" +
                     sandbox_.PlainHostPort() + R"(", "CaFile": ")" + sandbox_.CaFilePath() +
                     R"(", "TempFolder": ")" + temp_.Path() + R"(", "ExchangePauseMs": 0, "HttpTimeoutSeconds": 20},
      "clients": [{"familyId": 12, "clientId": 12, "programKind": 2, "taxYear": 2024, "firstName": "Prairie",
        "lastName": "Grain Ltd",
        "printQueueFields": [{"form": "T2HDR", "field": 1, "value": "31/12/2023"},
                             {"form": "T2HDR", "field": 2, "value": "123456789RC0001"},
                             {"form": "T2HDR", "field": 3, "value": "Prairie Grain Ltd"},
                             {"form": "T2HDR", "field": 4, "value": "AT1 2023 Prairie Grain Ltd"}],
        "records": [{"record": 16, "text": "123456<AT1><Name><~E12.12.105></Name></AT1>"}]}]})"));
    kx::ReloadModuleSettings();
  }

  bool Transmit() { return kx::TransmitAlbertaReturn(&window_, &cancel_, kClient); }
  // A decoding failure is noted with EXPECT, since ASSERT cannot be used in a function that
  // returns a value; the caller then goes on with whatever was decoded.
  kx::ResultFile ReadResult(const std::string& name) const {
    kx::ResultFile file;
    std::string error;
    EXPECT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(EIn() + name), &file, &error)) << error;
    return file;
  }
  // Replaces the sandbox's standard Alberta answer with the given body, still sent with status
  // 200, so the tests that use it are about content and not about HTTP errors.
  void Script(const std::string& body) {
    sandbox_.Script(kxsandbox::alberta::kPath, kxsandbox::Answer::Text(body, 200, "application/soap+xml"));
  }

  RecordingHostUi ui_;
  bool cancel_ = false;
};

TEST_F(AlbertaTest, AcceptedReturnIsRecordedAndKeptAsResultFile) {
  ASSERT_TRUE(Transmit()) << window_.LogText();
  EXPECT_FALSE(cancel_);
  // Exactly one box is shown, and its text is field 4 of the client's T2HDR form.
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "AT1 2023 Prairie Grain Ltd");

  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.target, "/CITNetFile-PublicWebServices-context-root/CITReturnFilingSoap12HttpPort?WSDL");
  EXPECT_EQ(request.Header("Content-Type"), "application/soap+xml;charset=UTF-8");
  EXPECT_EQ(request.Header("Host"), sandbox_.HostPort());
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
  // SOAP 1.2 has no SOAPAction header, so it must be absent altogether, not just empty.
  EXPECT_EQ(request.HeaderCount("SOAPAction"), 0);
  // The stored record's first 6 bytes are skipped and its marks expanded.
  EXPECT_NE(request.body.find("<arg0><![CDATA[<AT1><Name>Prairie</Name></AT1>]]></arg0>"), std::string::npos)
      << request.body;
  // Searching backwards from position 0 can match only at the very start, so this checks what the
  // body begins with.
  EXPECT_EQ(request.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap:Envelope", 0), 0u);

  const std::vector<std::string> files = ResultFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "KX&&ACK.000");
  const kx::ResultFile result = ReadResult(files[0]);
  EXPECT_EQ(result.tag, "SOAP");
  EXPECT_EQ(result.header.ReturnFamily(), 6);
  EXPECT_EQ(result.header.KindWord(), 6u);
  // The last two digits of the tax year times 10,000,000, plus the client number: 24 * 10,000,000
  // + 12.
  EXPECT_EQ(result.header.TransmissionNumber(), 240000012);
  EXPECT_EQ(result.header.TransmissionKind(), 8);
  EXPECT_EQ(result.header.AcceptedCount(), 1);
  // Field 1 of T2HDR, a blank, and the first four characters of field 2.
  EXPECT_EQ(result.header.SenderCode(), "31/12/2023 1234");
  EXPECT_EQ(result.header.DocumentTime(), static_cast<int32_t>(kNow));
  EXPECT_EQ(result.result.Reference(), "900000001");
  EXPECT_EQ(result.result.ErrorCountField(), 0);
  EXPECT_EQ(result.result.Name1(), "Prairie Grain Ltd");
  // Slot 19 lies just past the slots 0 to 18 that an answer's messages can fill, so the return's
  // title and the messages do not collide.
  EXPECT_EQ(result.result.ErrorMessage(19), "AT1 2023 Prairie Grain Ltd");

  const std::vector<AuditEvent> events = KXAudit_ListEvents(kClient, kClient);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 31);
  EXPECT_EQ(events[0].text, "Confirmation=900000001");
  EXPECT_TRUE(LogContains("900000001"));
}

TEST_F(AlbertaTest, RejectionIsJudgedOnTheFirstLineOnly) {
  // Code 30001 with confirmation 999 would mean acceptance. It comes in a second answer after the
  // first line, and reading it would turn this rejection into an accepted return.
  Script(AnswerText({{"40001", "Line 12 is missing."}, {"40002", "Schedule 1 is missing."}}) +
         AnswerText({{"30001", "999"}}));
  ASSERT_TRUE(Transmit());
  const kx::ResultFile result = ReadResult("KX&&ACK.000");
  EXPECT_EQ(result.header.AcceptedCount(), 0);
  EXPECT_EQ(result.result.Reference(), "");
  EXPECT_EQ(result.result.ErrorCountField(), 2);
  // Entries count from 0, so index 1 is the second rejection reason.
  EXPECT_EQ(result.result.ErrorCode(1), "40002");
  EXPECT_EQ(result.result.ErrorMessage(1), "Schedule 1 is missing.");
  const std::vector<AuditEvent> events = KXAudit_ListEvents(kClient, kClient);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 32);
  // Each code is followed by a blank, including the last one.
  EXPECT_EQ(events[0].text, "40001 40002 ");
  // The capture file holds the part of the answer that was judged, so the second answer must not
  // appear there either.
  const std::string capture = kx::platform::ReadFile(temp_.Path() + "aresponsefile");
  EXPECT_EQ(capture.find("999"), std::string::npos);
  EXPECT_NE(capture.find("40002"), std::string::npos);
}

TEST_F(AlbertaTest, DecliningTheAuthorisationSendsNothing) {
  ui_.answers = {IDCANCEL};
  EXPECT_FALSE(Transmit());
  // Declining the box ends this transmission with false but does not raise the cancel flag, unlike
  // a cancel during the exchange.
  EXPECT_FALSE(cancel_);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(LogContains("[59421]"));
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(AlbertaTest, AnswerThatIsNotXmlRecordsNothing) {
  Script("<html>Service unavailable\r\n");
  // True does not mean the return was accepted: an unreadable answer is logged, nothing is
  // recorded, and the call still succeeds.
  EXPECT_TRUE(Transmit());
  EXPECT_TRUE(LogContains("response was not xml...see aresponsefile"));
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_TRUE(KXAudit_ListEvents(kClient, kClient).empty());
}

TEST_F(AlbertaTest, AnswerWithoutResultsIsNotAnAcceptance) {
  // Unlike the case above this is well-formed XML, but a fault without any return entry. It must
  // be counted neither as an acceptance nor as a rejection with zero errors.
  Script("<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault>"
         "<env:Reason><env:Text>busy</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>\r\n");
  EXPECT_TRUE(Transmit());
  EXPECT_TRUE(LogContains("holds no result")) << window_.LogText();
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_TRUE(KXAudit_ListEvents(kClient, kClient).empty());
}

TEST_F(AlbertaTest, LocalModeSendsToTheLocalTestPage) {
  // Loaded on top of the fixture from SetUp, whose client and host settings remain in force.
  ASSERT_TRUE(Load(R"({"config": {"AlbertaT2Local": true}})"));
  EXPECT_TRUE(Transmit());
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].secure);
  EXPECT_EQ(requests[0].path, "/sendfilexml.asp");
  // The headers still name the Alberta host.
  EXPECT_EQ(requests[0].Header("Host"), sandbox_.HostPort());
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(AlbertaTest, DroppedConnectionRecordsNothing) {
  // The connection breaks before an answer arrives. That is logged under its own number and, like
  // an unusable answer, neither cancels nor records anything.
  sandbox_.Script(kxsandbox::alberta::kPath, kxsandbox::Answer::FaultOf(kxsandbox::Answer::Fault::DropConnection));
  EXPECT_TRUE(Transmit());
  EXPECT_FALSE(cancel_);
  EXPECT_TRUE(LogContains("[314]")) << window_.LogText();
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_TRUE(KXAudit_ListEvents(kClient, kClient).empty());
}

TEST_F(AlbertaTest, ResultFileTakesTheFirstFreeThreeDigitNumber) {
  kx::platform::WriteFileAtomic(EIn() + "KX&&ACK.000", "x");
  // The fourth character differs from the usual name, yet the file still takes up number 001. A
  // number is free only if neither form of the name uses it, so the next result goes to 002.
  kx::platform::WriteFileAtomic(EIn() + "KX&#ACK.001", "x");
  ASSERT_TRUE(Transmit());
  EXPECT_TRUE(kx::platform::FileExists(EIn() + "KX&&ACK.002"));
}

TEST_F(AlbertaTest, CancelDuringTheExchangeEndsThePass) {
  window_.CancelAfterPumps(0);
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(ResultFiles().empty());
}

// The demo's corporate batch through the exported entry point: the Alberta pass, the transmitter, the
// recording, and the batch's end processing the result file without recording the return twice.
TEST_F(AlbertaTest, CorporateBatchFilesTheAlbertaReturnOnce) {
  // Finds the project folder by cutting this source file's path at its last "/tests/", so the
  // build has to pass the compiler a path that contains that part.
  const std::string here = __FILE__;
  const std::string fixture = here.substr(0, here.rfind("/tests/")) + "/docs/examples/alberta_batch.json";
  std::string error;
  ASSERT_TRUE(kxhost::LoadFixtureFile(fixture, &error)) << error;
  kxhost::AttachBatchWindow(1, &window_);
  bool cancel = false;
  EXPECT_TRUE(EfileTransmitBatch(1, &cancel)) << window_.LogText();
  // Detached again because window_ belongs to the test and is destroyed with it, while the batch's
  // registration would otherwise still point to it.
  kxhost::AttachBatchWindow(1, nullptr);
  EXPECT_FALSE(cancel);
  // Fatal on purpose: the next check indexes the first request.
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_NE(sandbox_.Requests()[0].body.find("<CorporationName>Prairie Grain Ltd</CorporationName>"),
            std::string::npos);
  EXPECT_TRUE(ResultFiles().empty()) << "the batch's end processes E_IN";
  // The transmission records the return once, and the later processing of the result file has to
  // recognise it, so the count must be exactly one, not at least one.
  int history = 0;
  for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(5, 5))
    if (e.isGroupOccurrence && e.groupKeyword == 12502) ++history;
  EXPECT_EQ(history, 1);
  const std::vector<AuditEvent> events = KXAudit_ListEvents(5, 5);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].text, "Confirmation=900000001");
}

// Continues after a failed load, in which case the reader gets an empty document and the caller's
// own checks fail too.
kx::AlbertaAnswer Read(const std::string& text) {
  kx::platform::XmlDocument document;
  EXPECT_TRUE(document.LoadXml(text)) << text;
  return kx::ReadAlbertaAnswer(document);
}

TEST(AlbertaAnswer, RecognisesPrefixedChildrenOnly) {
  struct Case {
    const char* name;
    std::string answer;
    std::string confirmation;
    std::size_t entries;
    std::string codes;
  };
  // A child is recognised when "code" or "type" stands in its name after the first character:
  // "ns:code" and "resultcode" count, a bare "code" does not. An unrecognised child still leaves
  // its return counted as an entry. Code 30001 makes the type text the confirmation and stays out
  // of the code list, while other codes are listed, as in "5 6 ".
  const Case cases[] = {
      {"prefixed", "<r><return><ns:code>30001</ns:code><ns:type>123</ns:type></return></r>", "123", 1, ""},
      {"bare names", "<r><return><code>30001</code><type>123</type></return></r>", "", 1, ""},
      {"word inside", "<r><return><resultcode>30001</resultcode><resulttype>77</resulttype></return></r>", "77", 1, ""},
      // The names are compared as they are: "returnCode" holds no "code".
      {"other case", "<r><return><returnCode>30001</returnCode><returnType>77</returnType></return></r>", "", 1, ""},
      {"rejection", "<r><return><a:code>5</a:code><a:type>bad</a:type></return><return><a:code>6</a:code></return></r>",
       "", 2, "5 6 "},
  };
  for (const Case& c : cases) {
    const kx::AlbertaAnswer answer = Read(c.answer);
    EXPECT_EQ(answer.confirmation, c.confirmation) << c.name;
    EXPECT_EQ(answer.entries.size(), c.entries) << c.name;
    EXPECT_EQ(answer.codeList, c.codes) << c.name;
  }
}

TEST(AlbertaAnswer, ReadsAtMostNineteenReturns) {
  std::string text = "<r>";
  // The codes run from 0 to 24; the first nineteen are kept, so the last one read is 18 and the
  // remaining six are ignored.
  for (int i = 0; i < 25; ++i) text += "<return><x:code>" + std::to_string(i) + "</x:code></return>";
  text += "</r>";
  const kx::AlbertaAnswer answer = Read(text);
  EXPECT_EQ(answer.entries.size(), 19u);
  EXPECT_EQ(answer.entries.back().code, "18");
}

TEST(AlbertaRequest, ReturnTextHoldingTheCdataEndStaysWhole) {
  // "]]>" would close a CDATA section early and leave broken XML, so the request has to divide the
  // text there. Reading arg0 back joins the pieces into the original.
  const std::string text = "<a>x]]>y</a>";
  kx::platform::XmlDocument document;
  ASSERT_TRUE(document.LoadXml(kx::BuildAlbertaRequest(text)));
  const std::vector<kx::platform::XmlNode> args = document.GetElementsByTagName("arg0");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].Text(), text);
}

TEST(AlbertaRequest, TransmissionNumberInThirtyTwoBits) {
  EXPECT_EQ(kx::AlbertaTransmissionNumber(2024, 123), 240000123);
  // 214 * 10,000,000 is 2,140,000,000, still below the 32-bit limit of 2,147,483,647. One year
  // later gives 2,150,000,000, which is stored as -2,144,967,296.
  EXPECT_EQ(kx::AlbertaTransmissionNumber(2214, 0), static_cast<int32_t>(2140000000));
  // Beyond the 32-bit range the number wraps as the stored record holds it.
  EXPECT_EQ(kx::AlbertaTransmissionNumber(2215, 0), static_cast<int32_t>(2150000000u));
}

}  // namespace
