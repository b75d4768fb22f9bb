// The corporate return, its attachments and the broadcast messages against the in-process sandbox:
// the multipart requests, what each answer leaves in the log, the audit trail, the client and E_IN,
// and the cases that stop before anything is sent.
#include "federal/t2_return.h"

#include <string>
#include <vector>

#include "client_view.h"
#include "federal/broadcast.h"
#include "federal_fixture.h"
#include "host/host_ui.h"
#include "sandbox/t2_answers.h"

namespace federaltest {
namespace {

using kxsandbox::Answer;
using kxsandbox::t2::T2AnswerParts;

// The default client of the fixture. Its id is also spliced into the stored record's expansion
// mark, so the body expected by the return test depends on it.
constexpr long kCorp = 702;
constexpr const char* kNumber = "T1234567";
// Holds & and < so that a request with an unescaped password cannot match kSoapPart, which expects
// pw&amp;&lt;9.
constexpr const char* kPassword = "pw&<9";
// Day first. The expected sender code of the result file, "31-12-2024 1234", begins with this same
// text.
constexpr const char* kYearEnd = "31-12-2024";
// The delimiter line as it stands in the body: two dashes followed by the boundary parameter of
// the Content-Type header. The header therefore shows four leading dashes where this has six, and
// the closing delimiter adds two more at the end.
constexpr const char* kBoundary = "------=_Part_1_29346106.1340295591232";

// Runs the transmit calls against the sandbox with one corporate client loaded and a recording
// host interface in place. Tests script an answer when the installed ones do not fit, call
// FileReturn or Attach, then compare the recorded request, the log, the audit events and the
// client's entries.
class T2Test : public SandboxFixture {
 protected:
  // The base set-up comes first because the answers are installed into its sandbox. The client is
  // loaded last, once the program kind and the host interface are set.
  void SetUp() override {
    SandboxFixture::SetUp();
    kxsandbox::t2::InstallT2Answers(sandbox_);
    kx::Context().programKind = 2;
    SetHostUi(&ui_);
    ClientWithHeader(kYearEnd);
  }
  // ui_ is a member of the fixture, so the host must drop its pointer before the object is
  // destroyed.
  void TearDown() override {
    SetHostUi(nullptr);
    SandboxFixture::TearDown();
  }

  // Loads one client whose header fields come back in the results: field 2 as Name1 of the result
  // file, field 4 as the text of the confirmation box and as message 19. The print queue XML
  // carries the number Z1234NNN, which the attachment request is expected to replace with the one
  // passed by Attach. Both arguments are spliced into the JSON unescaped, so yearEnd must not
  // contain quotes or backslashes.
  void ClientWithHeader(const std::string& yearEnd, long client = kCorp) {
    ASSERT_TRUE(Load(R"({"clients": [{"familyId": 7, "clientId": )" + std::to_string(client) +
                     R"(, "programKind": 2, "taxYear": 2024,
        "firstName": "Acme", "lastName": "Ltd",
        "records": [{"record": 20, "text": "HDR!T2 RETURN <~E7.)" + std::to_string(client) + R"(.106> END"}],
        "printQueueFields": [{"form": "T2HDR", "field": 1, "value": ")" + yearEnd + R"("},
                             {"form": "T2HDR", "field": 2, "value": "123456789RC0001"},
                             {"form": "T2HDR", "field": 3, "value": "ACME"},
                             {"form": "T2HDR", "field": 4, "value": "Acme Ltd, year ending 2024-12-31"}],
        "printQueue": [{"file": "kx2wef24", "item": "EINS",
                        "xml": "<tgif:attachFiles><ConfirmationNumber>Z1234NNN</ConfirmationNumber></tgif:attachFiles>"}]}]})"));
  }

  // The result does not say that the return was accepted: refusals, faults and dropped connections
  // also give true, while a declined authorisation gives false. The confirmation is cleared first
  // so that a number left by an earlier call in the same test cannot satisfy a check.
  bool FileReturn(long client = kCorp) {
    confirmation_.clear();
    return kx::TransmitT2Return(&window_, &cancel_, kFamily, client, kNumber, kPassword, &confirmation_);
  }
  // SBT00042 stands for the confirmation number of the return the files belong to. It is expected
  // in the request, whereas the number in the answer is a different one, SBT00001.
  bool Attach(const std::vector<std::string>& files) {
    return kx::TransmitT2Attachments(&window_, &cancel_, kFamily, kCorp, kNumber, kPassword, "SBT00042", files);
  }
  // Creates an attachment in the temporary folder and returns its full path, ready for the list
  // given to Attach.
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = temp_.Path() + name;
    kx::platform::WriteFileAtomic(path, content);
    return path;
  }
  std::vector<kxhost::ClientEntry> Entries() const { return kxhost::ListClientEntries(kFamily, kCorp); }
  // Looks only at plain entries, leaving out group occurrences. If several match, the last one
  // wins; an absent keyword gives an empty string, which the rejection test uses to show that no
  // reference was stored.
  std::string Keyword(int keyword) const {
    std::string value;
    for (const kxhost::ClientEntry& e : Entries())
      if (e.keyword == keyword && !e.isGroupOccurrence) value = e.value;
    return value;
  }

  // Collects the boxes shown and supplies the replies queued in answers. With nothing queued the
  // authorisation counts as given, so only the cancelling test has to set a reply.
  RecordingHostUi ui_;
  bool cancel_ = false;
  std::string confirmation_;
};

// The start of the multipart body that returns and attachments share, up to the opened SOAP body.
// Each test appends its own request element, the closing tags and its parts, so that the whole
// body is compared byte for byte.
const std::string kSoapPart =
    std::string(kBoundary) +
    "\r\nContent-Type: text/xml; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\nContent-ID: <soapPart>\r\n\r\n"
    "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Header>"
    "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
    "<wsse:UsernameToken><wsse:Username>T1234567</wsse:Username><wsse:Password>pw&amp;&lt;9</wsse:Password>"
    "</wsse:UsernameToken></wsse:Security></soap-env:Header><soap-env:Body>";

// The accepted path from end to end: one box, one request, one audit event and one result file,
// each checked by exact count so that a duplicate would fail too.
TEST_F(T2Test, FileReturnSendsTheMultipartReturnAndKeepsTheAcceptance) {
  ASSERT_TRUE(FileReturn());
  EXPECT_EQ(confirmation_, "SBT00001");
  EXPECT_FALSE(cancel_);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Acme Ltd, year ending 2024-12-31");

  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.requestLine, "POST /ebci/tgif/t2ws/services/T2FileReturnService HTTP/1.1");
  // The start parameter names the Content-ID of the first part, which kSoapPart declares as
  // <soapPart>; the two have to stay the same.
  EXPECT_EQ(r.Header("Content-Type"), "multipart/related;boundary=\"----=_Part_1_29346106.1340295591232\";"
                                      "type=\"text/xml\";start=\"<soapPart>\"");
  EXPECT_EQ(r.Header("SOAPAction"), "axisdoesntlikethistobeblank");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  // The stored record is expanded from its fifth byte on: "HDR!" is not sent, the mark is.
  EXPECT_EQ(r.body, kSoapPart + "<tgif:fileReturn xmlns:tgif=\"http://www.cra-arc.gc.ca/xmlns/tgif\" />"
                                "</soap-env:Body></soap-env:Envelope>\r\n" +
                        kBoundary + "\r\nContent-Type: text/plain;charset=iso-8859-1\r\n\r\nT2 RETURN Ltd END\r\n" +
                        kBoundary + "--\r\n\r\n");

  EXPECT_TRUE(LogHas("[59417]"));
  EXPECT_TRUE(LogHas("[59418] SBT00001"));
  EXPECT_TRUE(LogContains("Your corporation income tax return has been received."));
  const std::vector<AuditEvent> events = Events(kFamily, kCorp);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 31);
  EXPECT_EQ(events[0].text, "Confirmation=SBT00001");

  ASSERT_EQ(ResultFiles(), std::vector<std::string>{"KX&&ACK.000"});
  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.tag, "SOAP");
  EXPECT_EQ(file.header.ReturnFamily(), 3);
  EXPECT_EQ(file.header.SenderCode(), "31-12-2024 1234");
  // The two-digit year times ten million plus the family: 24 and family 7 give 240000007, the same
  // ID the attachment test finds in the stored reference.
  EXPECT_EQ(file.header.TransmissionNumber(), 24 * 10000000 + kFamily);
  EXPECT_EQ(file.header.AcceptedCount(), 1);
  EXPECT_EQ(file.result.Reference(), "SBT00001");
  EXPECT_EQ(file.result.Name1(), "123456789RC0001");
  EXPECT_EQ(file.result.ClientNumber(), kCorp);
  EXPECT_EQ(file.result.ErrorCountField(), 0);
  EXPECT_EQ(file.result.ErrorMessage(19), "Acme Ltd, year ending 2024-12-31");
  EXPECT_EQ(file.result.AreaU32(7372), 70u);
}

TEST_F(T2Test, RejectionsAndAnswersWithoutTheResponse) {
  // A result file already there: the new one takes the next number.
  kx::platform::WriteFileAtomic(EIn() + "KX&&ACK.000", "older");
  // One refusal and its traces. errorList is the audit text, with a blank after each code; code
  // and message are what entry 0 of the result file holds. In the first case both A1 and B2 reach
  // the audit text, but the single entry holds only B2, the last one.
  struct Case {
    std::string answer;
    std::string errorList;
    std::string code, message;
    int filled;
  };
  const Case cases[] = {
      {kxsandbox::t2::FileReturnAnswerText({"", {}, {{"A1", "First problem"}, {"B2", "Second problem"}}}), "A1 B2 ",
       "B2", "Second problem", 1},
      // A response without a confirmation and without errors is still a refusal, counted as one entry.
      {kxsandbox::t2::FileReturnAnswerText({"", {}, {}}), "", "", "", 1},
  };
  // Starts at 1 because KX&&ACK.000 is taken, so the two cases must land in 001 and 002. The name
  // is built for a single digit.
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorList);
    sandbox_.Script(kxsandbox::t2::kT2Path, Answer::Text(c.answer));
    ASSERT_TRUE(FileReturn());
    EXPECT_EQ(confirmation_, "");
    const std::string name = "KX&&ACK.00" + std::to_string(number++);
    ASSERT_TRUE(kx::platform::FileExists(EIn() + name));
    kx::ResultFile file;
    std::string error;
    ASSERT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(EIn() + name), &file, &error)) << error;
    EXPECT_EQ(file.header.AcceptedCount(), 0);
    EXPECT_EQ(file.result.ErrorCountField(), c.filled);
    EXPECT_EQ(file.result.ErrorCode(0), c.code);
    EXPECT_EQ(file.result.ErrorMessage(0), c.message);
    const std::vector<AuditEvent> events = Events(kFamily, kCorp);
    ASSERT_FALSE(events.empty());
    // Events pile up over the cases, so only the last one belongs to this pass.
    EXPECT_EQ(events.back().event, 32);
    EXPECT_EQ(events.back().text, c.errorList);
  }
  EXPECT_TRUE(LogContains("First problem"));
  EXPECT_TRUE(LogContains("Second problem"));

  // A fault is no answer about the return: no result file, no audit event, and the log says so.
  for (const std::string& name : ResultFiles()) kx::platform::RemoveFile(EIn() + name);
  // The refusals above have already left events, so the check is that the count stays the same,
  // not that it is zero.
  const std::size_t events = Events(kFamily, kCorp).size();
  sandbox_.Script(kxsandbox::t2::kT2Path, Answer::Text(kxsandbox::cra::FaultText("Server busy")));
  ASSERT_TRUE(FileReturn());
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_EQ(Events(kFamily, kCorp).size(), events);
  EXPECT_TRUE(LogContains("Nothing was recorded for client")) << window_.LogText();
}

TEST_F(T2Test, CasesThatSendNothingOrRecordNothing) {
  // The preparer does not confirm the authorisation.
  ui_.answers = {IDCANCEL};
  // Declining the box is the one case here that returns false; the failures further down return
  // true.
  EXPECT_FALSE(FileReturn());
  EXPECT_TRUE(LogHas("[59421]"));
  EXPECT_EQ(sandbox_.RequestCount(), 0u);

  // A non-XML answer and a dropped connection: the run ends normally, nothing is recorded.
  sandbox_.Script(kxsandbox::t2::kT2Path, Answer::Text("Service Unavailable", 503, "text/plain"));
  EXPECT_TRUE(FileReturn());
  EXPECT_TRUE(LogHas("response was not xml...see crat2responsefile"));
  sandbox_.Script(kxsandbox::t2::kT2Path, Answer::FaultOf(Answer::Fault::DropConnection));
  EXPECT_TRUE(FileReturn());
  EXPECT_TRUE(LogContains("[314]"));
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_TRUE(Events(kFamily, kCorp).empty());

  // A year ending in 2008 is not filed through this service.
  ClientWithHeader("31-12-2008", kCorp + 1);
  // The two failed exchanges above did reach the sandbox, so the count is compared with this value
  // instead of zero.
  const std::size_t before = sandbox_.RequestCount();
  EXPECT_TRUE(FileReturn(kCorp + 1));
  EXPECT_TRUE(LogHas("[34819]"));
  EXPECT_EQ(sandbox_.RequestCount(), before);
}

TEST_F(T2Test, AttachmentsGoAsPartsAndTheAcceptanceIsKeptOnTheClient) {
  // The explicit length of 17 keeps the NUL byte, where a plain literal would end: 8 characters,
  // the NUL, "binary" and the line end. The upper-case extension must still give application/pdf.
  const std::string pdf = File("scan.PDF", std::string("%PDF-1.4\0binary\r\n", 17));
  // The extension is not exactly "doc", yet the part is expected to go out as application/msword.
  const std::string doc = File("notes.adoc", "notes");
  // The empty name ends the list. The file after it has a type that is refused elsewhere, so the
  // call could not succeed if it were still looked at.
  ASSERT_TRUE(Attach({pdf, doc, "", File("ignored.tif", "x")}));

  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.body, kSoapPart +
                        "<tgif:attachFiles><ConfirmationNumber>SBT00042</ConfirmationNumber></tgif:attachFiles>"
                        "</soap-env:Body></soap-env:Envelope>\r\n" +
                        kBoundary + "\r\nContent-Type: application/pdf;charset=iso-8859-1\r\n\r\n" +
                        std::string("%PDF-1.4\0binary\r\n", 17) + "\r\n" + kBoundary +
                        "\r\nContent-Type: application/msword;charset=iso-8859-1\r\n\r\nnotes\r\n" + kBoundary +
                        "--\r\n\r\n");

  // The capture keeps what was sent without the files and with the password masked, then the answer.
  const std::string capture = kx::platform::ReadFile(temp_.Path() + "craattacht2responsefile");
  EXPECT_EQ(capture.find("%PDF"), std::string::npos);
  EXPECT_EQ(capture.find("pw&amp;"), std::string::npos);
  EXPECT_NE(capture.find("<wsse:Password>********</wsse:Password>"), std::string::npos);
  // The closing delimiter of the request, two line feeds, then the start of the answer: this fixes
  // the order of the two halves.
  EXPECT_NE(capture.find("--\r\n\r\n\n\n<?xml"), std::string::npos);

  EXPECT_TRUE(LogHas("[59418] SBT00001"));
  EXPECT_TRUE(LogContains(std::to_string(r.body.size()) + " bytes arrived"));
  const std::string reference = Keyword(12346);
  // rfind from position 0 tests for a prefix, so whatever follows AB12 in the reference is left
  // open.
  EXPECT_EQ(reference.rfind("REF:SBT00001 ID:240000007 05-03-2024 AB12", 0), 0u) << reference;
  bool row43 = false;
  for (const kxhost::ClientEntry& e : Entries()) row43 = row43 || (e.isGroupOccurrence && e.groupRow == 43);
  EXPECT_TRUE(row43);
  ASSERT_EQ(Events(kFamily, kCorp).size(), 1u);
  EXPECT_EQ(Events(kFamily, kCorp)[0].text, "Confirmation=SBT00001");
}

TEST_F(T2Test, AttachmentRefusalsAndRejections) {
  // "tif" is not "tiff": refused before any connection.
  EXPECT_FALSE(Attach({File("a.pdf", "a"), File("scan.tif", "b")}));
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(LogContains("Aborting transmission as this file type is not accepted by CRA - "));
  // A file that is gone by the time it is sent: its length cannot be announced, so nothing goes out.
  EXPECT_TRUE(Attach({temp_.Path() + "gone.pdf"}));
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(LogContains("gone.pdf"));
  EXPECT_TRUE(Events(kFamily, kCorp).empty());

  // An empty confirmation with an error listed is a rejection: the reference keyword stays empty
  // and the error text goes to another keyword instead.
  sandbox_.Script(kxsandbox::t2::kT2Path,
                  Answer::Text(kxsandbox::t2::AttachFilesAnswerText({"", {"Check your files"}, {{"E77", "Too large"}}})));
  EXPECT_TRUE(Attach({File("a.pdf", "a")}));
  EXPECT_EQ(Keyword(12346), "");
  // The time is formatted from kNow because local time depends on the zone of the machine running
  // the test.
  EXPECT_EQ(Keyword(28765), "2024-03-05 " + kx::platform::FormatLocal(kNow, "%H:%M") + " Err=E77 Too large");
  // Exactly one event in total, which also shows that the two attempts above left none.
  ASSERT_EQ(Events(kFamily, kCorp).size(), 1u);
  EXPECT_EQ(Events(kFamily, kCorp)[0].event, 32);
  EXPECT_EQ(Events(kFamily, kCorp)[0].text, "E77 ");
}

class BroadcastTest : public T2Test {
 protected:
  // Returns just the lines this call added, since the window keeps its log across calls. An empty
  // answer means that nothing is scripted and the installed one is used, so an empty reply cannot
  // be tested through this helper.
  std::vector<std::string> Run(int beforeReturn, const std::string& answer = {}) {
    if (!answer.empty()) sandbox_.Script(kxsandbox::t2::kT2Path, Answer::Text(answer));
    const std::size_t from = window_.LogLines().size();
    EXPECT_TRUE(kx::TransmitBroadcast(&window_, &cancel_, beforeReturn, kNumber, kPassword));
    const std::vector<std::string>& lines = window_.LogLines();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  }
};

TEST_F(BroadcastTest, StandaloneAndBeforeACorporatePass) {
  const std::string first = "Service will be interrupted on Sunday from 01:00 to 05:00.";
  const std::string second = "The T2 schedules for this year are available.";
  // Run on its own, the call shows both notices between two frame lines, each followed by an empty
  // line. Before a return it shows only the first notice and leaves out the frame lines.
  EXPECT_EQ(Run(0), (std::vector<std::string>{"[305]", "", first, "", second, "", "[312]"}));
  EXPECT_EQ(Run(1), (std::vector<std::string>{"", first, ""}));
  const kxsandbox::RecordedRequest r = sandbox_.Requests().back();
  EXPECT_EQ(r.Header("SOAPAction"), "GetBroadcastMessages");
  EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=ISO-8859-1");
  // The number and password are passed to the call, but this request carries no security header.
  EXPECT_EQ(r.body, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><soap-env:Envelope "
                    "xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body>"
                    "<tgif:getBroadcastMessages xmlns:tgif=\"http://www.cra-arc.gc.ca/xmlns/tgif\" />"
                    "</soap-env:Body></soap-env:Envelope>");

  // French: the entity references become Windows-1252 letters; a notice without French text shows
  // only its empty line. No notices: nothing between the standalone lines.
  kx::Context().language = 'F';
  EXPECT_EQ(Run(0, kxsandbox::t2::BroadcastAnswerText({{"Summer", "&Eacute;t&eacute; &amp; hiver", "02"},
                                                        {"English only", "", "01"}})),
            (std::vector<std::string>{"[305]", "", "\xC9t\xE9 & hiver", "", "", "[312]"}));
  EXPECT_EQ(Run(0, kxsandbox::t2::BroadcastAnswerText({})), (std::vector<std::string>{"[305]", "", "[312]"}));

  // Not the answer element: the raw answer is shown.
  const std::vector<std::string> fault = Run(1, kxsandbox::cra::FaultText("down"));
  ASSERT_FALSE(fault.empty());
  EXPECT_NE(fault[0].find("soapenv:Envelope"), std::string::npos);
}

TEST_F(BroadcastTest, ACancelBeforeTheRequestSendsNothing) {
  // The window's cancel state must be picked up before connecting and passed on through cancel_,
  // so that the caller can stop too.
  window_.SetCancelled(true);
  EXPECT_FALSE(kx::TransmitBroadcast(&window_, &cancel_, 0, kNumber, kPassword));
  EXPECT_TRUE(cancel_);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
}

}  // namespace
}  // namespace federaltest
