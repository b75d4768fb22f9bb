// The SOAP exchange against the in-process sandbox over real TLS: what goes out on the wire, what
// lands in the capture file, how the answer element is found, and how every kind of failure ends.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "exchange_fixture.h"
#include "platform/errors.h"
#include "sandbox/certificate.h"
#include "transport/soap_exchange.h"

namespace {

using kx::ExchangeInput;
using kx::ExchangeResult;
using kx::ExchangeStatus;
using kx::FailureKind;
using kx::Service;
using kxsandbox::Answer;

// Answers built from this head carry an XML declaration. The lookup by position needs it: the same
// kind of envelope without one ends in a NullNode failure further down. The envelope is left open,
// so each user appends the content and the closing tag.
const char* kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n";

// Binary mode keeps CR and LF as they are, so comparisons are byte for byte. A file that cannot be
// opened also reads as an empty string, so an empty result alone does not prove that the file
// exists.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mask drops the file type bits and leaves the permissions, so a regular file of mode 0100600
// gives 0600. A failed stat gives 0, which cannot pass for the expected 0600.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Log lines reduced to their message number ("[847]") where they are numbered messages.
std::vector<std::string> Tags(const CBatchProgressDlg& window) {
  std::vector<std::string> tags;
  for (const std::string& line : window.LogLines()) {
    const std::size_t close = line.find(']');
    // "[314] connection refused" becomes "[314]". A line that does not begin with a bracket, such
    // as a piece of a raw answer or a local file error, is kept whole, so tests can compare or
    // rejoin its full text.
    tags.push_back(!line.empty() && line[0] == '[' && close != std::string::npos ? line.substr(0, close + 1) : line);
  }
  return tags;
}

// Googletest builds a new fixture object for each test, so the sandbox, the data folder, the
// window's log and the cancel flag start fresh. Within one test they are shared by all its
// exchanges, which is why some tests clear requests, reset the flag or use a window of their own.
class SoapExchangeTest : public transporttest::SandboxTest {
 protected:
  // The input holds pointers to the fixture's window and cancel flag, so a test sees there what
  // the exchange posts and sets, and the input must not outlive the test. Tests change the
  // returned copy where they need another window, test mode or body pieces.
  ExchangeInput Input(Service service, std::string body = "<soap-env:Envelope/>") {
    ExchangeInput input;
    input.profile = &kx::Profile(service);
    input.window = &window_;
    input.cancelFlag = &cancel_;
    input.body = std::move(body);
    return input;
  }
  // TempPath() ends in a slash, so the name follows directly. SetUp gives the same path to the
  // module as its TempFolder setting, so this is where the exchange writes.
  std::string Capture(Service service) const { return TempPath() + kx::Profile(service).captureName; }

  // Set to true by the exchange when there is no connection or the user cancels, and left alone on
  // success and on transport failures. The exchanges here do not set it back, so a test that
  // checks it twice resets it in between.
  bool cancel_ = false;
};

// ---------------------------------------------------------------------------------------------------
// What goes out

TEST_F(SoapExchangeTest, WholeRequestGoesOutExactlyAsTheTemplateGivesIt) {
  // The two-byte UTF-8 character makes the byte count differ from the character count, and
  // Content-Length must be the byte count. The control character is not allowed in XML 1.0, so the
  // body can only arrive unchanged if it is sent as plain bytes.
  const std::string body = "<?xml version=\"1.0\"?>\r\n<soap-env:Envelope>caf\xc3\xa9 \x01</soap-env:Envelope>";
  sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService?wsdl",
                  Answer::Text(std::string(kEnvelopeHead) + "<soapenv:Body><r:EfileReturnResponse xmlns:r=\"urn:r\"/>"
                                                            "</soapenv:Body></soapenv:Envelope>\r\n"));
  ExchangeResult result = kx::SoapExchange(Input(Service::ReturnFiling, body));
  ASSERT_EQ(result.status, ExchangeStatus::Completed) << window_.LogText();

  const auto requests = sandbox_.Requests();
  // An assertion that stops the test, since requests[0] below would otherwise read past the end of
  // an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].secure);
  // The client adds User-Agent and nothing else: no Accept, no Expect, no second Host or length.
  EXPECT_EQ(requests[0].head,
            "POST /ebci/pfeo/ws/services/FileReturnService?wsdl HTTP/1.1\r\n"
            "User-Agent: Zarvo\r\n"
            "Content-Type: text/xml; charset=\"UTF-8\"\r\n"
            "SOAPAction: axisdoesntlikethistobeblank\r\n"
            "Host: " + sandbox_.HostPort() + "\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n");
  EXPECT_EQ(requests[0].body, body);
  // Whole lines rather than tags are compared here, because message 304 must also carry the
  // address as its argument.
  EXPECT_EQ(window_.LogLines(), (std::vector<std::string>{"[304] https://" + sandbox_.HostPort(), "[305]"}));
  EXPECT_EQ(result.answerElement.NodeName(), "r:EfileReturnResponse");
  EXPECT_FALSE(cancel_);
}

TEST_F(SoapExchangeTest, EveryProfileSendsItsPathAndHeaderTemplateUnchanged) {
  // The index is cast to Service below, so this loop relies on AllProfiles() standing in the same
  // order as the enumeration.
  for (std::size_t i = 0; i < kx::AllProfiles().size(); ++i) {
    const kx::ServiceProfile& profile = kx::AllProfiles()[i];
    SCOPED_TRACE(profile.name);
    // Requests pile up in the sandbox. Without this, requests[0] would still be the first
    // profile's request on every later pass, and the size check would fail.
    sandbox_.ClearRequests();
    ExchangeInput input = Input(static_cast<Service>(i), "<body n=\"" + std::to_string(i) + "\"/>");
    input.testMode = profile.testPath != nullptr;  // the test path where a profile has one
    // The result is not looked at: no answer is scripted for these paths, and only what went out
    // is compared.
    kx::SoapExchange(input);
    const auto requests = sandbox_.Requests();
    ASSERT_EQ(requests.size(), 1u) << window_.LogText();
    const std::string path = profile.testPath ? profile.testPath : profile.path;
    // The expected head is built with the module's own formatter, so this checks the path, the
    // User-Agent line and the choice of template for each profile. The literal header text is
    // checked in the test above.
    EXPECT_EQ(requests[0].head, "POST " + path + " HTTP/1.1\r\nUser-Agent: Zarvo\r\n" +
                                    kx::FormatHeaderTemplate(profile.headerTemplate, sandbox_.HostPort(),
                                                             input.body.size()));
    EXPECT_EQ(requests[0].body, input.body);
  }
}

TEST_F(SoapExchangeTest, StreamedBodyGoesOutPieceByPieceAndTheCaptureKeepsTheTextsWithoutPasswords) {
  std::string attachment;
  // 31 is odd, so the low byte runs through all 256 values before it repeats: i = 0 gives NUL, and
  // i = 83 gives 2573, whose low byte is 13, a CR. Code that stopped at a NUL or changed line ends
  // would alter the body.
  for (int i = 0; i < 300000; ++i) attachment += static_cast<char>((i * 31) & 0xff);  // NULs, CRs, LFs
  const std::string file = folder_.File("scan.pdf");
  std::ofstream(file, std::ios::binary) << attachment;
  // The password stands in two places: in a Password element, which is masked by its name, and in
  // a pw element, which can only be masked because the value is listed in input.secrets.
  const std::string soapPart =
      "------=_Part_1\r\n\r\n<wsse:UsernameToken><wsse:Username>RP1234</wsse:Username>"
      "<wsse:Password>s3cr3t!</wsse:Password></wsse:UsernameToken><pw>s3cr3t!</pw>";
  const std::string partHeader = "\r\n------=_Part_1\r\nContent-Type: application/pdf\r\n\r\n";
  const std::string closing = "\r\n------=_Part_1--\r\n";
  sandbox_.Script("/ebci/tgif/t2ws/services/T2FileReturnService",
                  Answer::Text("<tgif:AttachFilesResponse xmlns:tgif=\"urn:t\">\r\n<tgif:ReturnConfirmation/>\r\n"
                               "</tgif:AttachFilesResponse>\r\n"));

  // The body stays empty because the request is made of the pieces below, sent in the order of the
  // list.
  ExchangeInput input = Input(Service::T2Attachments, "");
  input.pieces = {kx::platform::BodyPiece::Text(soapPart), kx::platform::BodyPiece::Text(partHeader),
                  kx::platform::BodyPiece::FromFile(file), kx::platform::BodyPiece::Text(closing)};
  input.secrets = {"s3cr3t!"};
  ExchangeResult result = kx::SoapExchange(input);
  ASSERT_EQ(result.status, ExchangeStatus::Completed) << window_.LogText();

  const auto requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Content-Length comes before the body, so the size of the file has to be known before the first
  // piece goes out. The total covers all four pieces, including the line ends around the part
  // headers.
  const std::size_t total = soapPart.size() + partHeader.size() + attachment.size() + closing.size();
  EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(total));
  EXPECT_EQ(requests[0].HeaderCount("Content-Length"), 1);
  EXPECT_EQ(requests[0].body, soapPart + partHeader + attachment + closing);  // the real password went out

  const std::string answer =
      "<tgif:AttachFilesResponse xmlns:tgif=\"urn:t\"><tgif:ReturnConfirmation/></tgif:AttachFilesResponse>";
  // The capture holds the text pieces with their line ends, masked, then two LFs, then the answer
  // without its line ends. The file piece leaves no trace, so the part header is followed at once
  // by the closing boundary.
  EXPECT_EQ(ReadWhole(Capture(Service::T2Attachments)),
            "------=_Part_1\r\n\r\n<wsse:UsernameToken><wsse:Username>RP1234</wsse:Username>"
            "<wsse:Password>********</wsse:Password></wsse:UsernameToken><pw>********</pw>" +
                partHeader + closing + "\n\n" + answer);
  EXPECT_EQ(ModeOf(Capture(Service::T2Attachments)), 0600u);
  EXPECT_EQ(result.answerMatches, 1u);
  EXPECT_EQ(result.answerElement.NodeName(), "tgif:AttachFilesResponse");
  EXPECT_TRUE(window_.LogLines().empty()) << window_.LogText();  // this service posts nothing itself
}

// The missing file comes second, after a text piece that could have been sent. A request count of
// 0 shows that the pieces are checked before the connection is used, so the server never gets half
// a request.
TEST_F(SoapExchangeTest, MissingAttachmentFailsBeforeAnythingIsSent) {
  ExchangeInput input = Input(Service::T2Attachments, "");
  input.pieces = {kx::platform::BodyPiece::Text("part"), kx::platform::BodyPiece::FromFile(folder_.File("gone.pdf"))};
  ExchangeResult result = kx::SoapExchange(input);
  EXPECT_EQ(result.status, ExchangeStatus::Failed);
  EXPECT_EQ(result.failure, FailureKind::Transport);
  // This line has no message number, so Tags returns it whole, with the path and the system's
  // error text.
  EXPECT_EQ(Tags(window_), (std::vector<std::string>{"Local file error: cannot read " + folder_.File("gone.pdf") +
                                                      ": No such file or directory"}));
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// What is kept

TEST_F(SoapExchangeTest, CaptureFileHoldsTheAnswerWithoutLineEndsInBothStyles) {
  // CR LF and single LF are mixed on purpose of the check: both kinds must go, inside the body as
  // well as between the envelope's tags.
  const std::string answer = std::string(kEnvelopeHead) +
                             "<soapenv:Body>\r\n<r:EfileReturnResponse xmlns:r=\"urn:r\">\n<r:efileID>7</r:efileID>\r\n"
                             "</r:EfileReturnResponse></soapenv:Body>\r\n</soapenv:Envelope>";
  std::string joined = answer;
  // Removes one CR or LF per pass until none is found. Line ends are dropped and not replaced by
  // spaces, so the text on both sides of a break meets directly.
  for (std::size_t at; (at = joined.find_first_of("\r\n")) != std::string::npos;) joined.erase(at, 1);

  // One service for each of the two ways of storing the answer, line by line and as a whole. Both
  // must give the same file.
  struct Case {
    Service service;
    const char* path;
  } cases[] = {{Service::ReturnFiling, "/ebci/pfeo/ws/services/FileReturnService?wsdl"},    // lines
               {Service::T2FileReturn, "/ebci/tgif/t2ws/services/T2FileReturnService"}};  // whole
  for (const Case& c : cases) {
    SCOPED_TRACE(kx::Profile(c.service).name);
    // A longer earlier answer must not survive: the file is truncated, and its loose mode tightened.
    std::ofstream(Capture(c.service)) << std::string(5000, 'o');
    ::chmod(Capture(c.service).c_str(), 0644);
    sandbox_.Script(c.path, Answer::Text(answer));
    ExchangeResult result = kx::SoapExchange(Input(c.service));
    ASSERT_EQ(result.status, ExchangeStatus::Completed) << window_.LogText();
    // The answer in memory and the capture file must agree, so code that reads either one sees the
    // same text.
    EXPECT_EQ(result.answer, joined);
    EXPECT_EQ(ReadWhole(Capture(c.service)), joined);
    // The file already existed with mode 0644, and opening an existing file does not change its
    // mode. Setting 0600 only at creation would therefore not be enough.
    EXPECT_EQ(ModeOf(Capture(c.service)), 0600u);
    EXPECT_EQ(result.capturePath, Capture(c.service));
  }
}

TEST_F(SoapExchangeTest, EmptyAnswerLeavesAnEmptyCaptureAndTheStatusDecidesTheParseCheck) {
  // An empty body with status 200 completes the exchange: nothing was parsed, yet AnswerNotXml()
  // stays false. A caller must therefore look at answerMatches or the answer element before it
  // uses the answer.
  sandbox_.Script("/ebci/tgif/t2ws/services/T2FileReturnService", Answer::Text("", 200));
  ExchangeResult empty = kx::SoapExchange(Input(Service::T2FileReturn));
  ASSERT_EQ(empty.status, ExchangeStatus::Completed);
  EXPECT_EQ(ReadWhole(Capture(Service::T2FileReturn)), "");
  EXPECT_EQ(empty.statusCode, 200);
  EXPECT_FALSE(empty.parsed);
  EXPECT_FALSE(empty.AnswerNotXml());  // a non-zero status goes on with the empty document
  EXPECT_EQ(empty.answerMatches, 0u);

  // Text that does not parse is reported through AnswerNotXml(), while the exchange itself still
  // counts as completed. For this service an HTTP error status alone is no failure; return filing
  // treats such an answer differently, as ErrorStatusIsNamed shows.
  sandbox_.Script("/ebci/tgif/t2ws/services/T2FileReturnService", Answer::Text("Service unavailable", 503));
  ExchangeResult text = kx::SoapExchange(Input(Service::T2FileReturn));
  ASSERT_EQ(text.status, ExchangeStatus::Completed);
  EXPECT_EQ(text.statusCode, 503);
  EXPECT_TRUE(text.AnswerNotXml());
  EXPECT_EQ(kx::NotXmlText(kx::Profile(Service::T2FileReturn)), "response was not xml...see crat2responsefile");
}

// ---------------------------------------------------------------------------------------------------
// Finding the answer element

TEST_F(SoapExchangeTest, AnswerElementByPositionSkipsAHeader) {
  // The expected names differ in prefix and in local name even for the same service, so the
  // element must be found by where it stands. NodeName() gives the name with its prefix.
  struct Case {
    Service service;
    const char* path;
    std::string envelope;
    const char* expected;
  } cases[] = {
      {Service::ReturnFiling, "/ebci/pfeo/ws/services/FileReturnService?wsdl",
       "<soapenv:Header><wsse:Security xmlns:wsse=\"urn:s\"><x/></wsse:Security></soapenv:Header>"
       "<soapenv:Body><ns1:T2EfileReturnResponse xmlns:ns1=\"urn:r\"><ns1:efileID/></ns1:T2EfileReturnResponse>"
       "</soapenv:Body>",
       "ns1:T2EfileReturnResponse"},
      {Service::ReturnFiling, "/ebci/pfeo/ws/services/FileReturnService?wsdl",
       "<soapenv:Body><pfeo:EolResponse xmlns:pfeo=\"urn:p\"/></soapenv:Body>", "pfeo:EolResponse"},
      // T1013 takes the first child of the envelope's first child; an empty header is passed over.
      {Service::T1013, "/ebci/tdws/esub/services/TRISWebService?wsdl",
       "<soapenv:Header/><soapenv:Body><trisr:Response xmlns:trisr=\"urn:t\"/></soapenv:Body>", "trisr:Response"},
      {Service::T1013, "/ebci/tdws/esub/services/TRISWebService?wsdl",
       "<soapenv:Body><trisr:Response xmlns:trisr=\"urn:t\"/></soapenv:Body>", "trisr:Response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envelope);
    // Each pass scripts one answer and uses it up with one exchange, so cases that share a path do
    // not get each other's answers.
    sandbox_.Script(c.path, Answer::Text(kEnvelopeHead + c.envelope + "</soapenv:Envelope>"));
    ExchangeResult result = kx::SoapExchange(Input(c.service));
    ASSERT_EQ(result.status, ExchangeStatus::Completed) << window_.LogText();
    EXPECT_EQ(result.answerElement.NodeName(), c.expected);
  }
}

TEST_F(SoapExchangeTest, AnswerElementByNameNeedsExactlyOneMatch) {
  const char* path = "/ebci/rjpt/epads_ws/services/PadService?wsdl";
  // Answers scripted for the same path are served one per request, in the order they were
  // scripted. The expected counts below, 1, 2 and 0, follow that order.
  sandbox_.Script(path, Answer::Text("<a xmlns:padrsp=\"urn:p\"><padrsp:PadCreateResponse/></a>"));
  sandbox_.Script(path, Answer::Text("<a xmlns:padrsp=\"urn:p\"><padrsp:PadCreateResponse/>"
                                     "<padrsp:PadCreateResponse/></a>"));
  sandbox_.Script(path, Answer::Text("<a xmlns:p=\"urn:p\"><p:PadCreateResponse/></a>"));  // the prefix counts
  const std::size_t expected[] = {1, 2, 0};
  for (std::size_t count : expected) {
    ExchangeResult result = kx::SoapExchange(Input(Service::PreAuthorisedDebit));
    // No match and two matches still count as a completed exchange. The caller has to check the
    // element or the match count itself.
    ASSERT_EQ(result.status, ExchangeStatus::Completed) << window_.LogText();
    EXPECT_EQ(result.answerMatches, count);
    // With two matches the element is null as well: the exchange does not pick the first one.
    EXPECT_EQ(result.answerElement.IsNull(), count != 1);
  }
}

TEST_F(SoapExchangeTest, UnnavigableAnswersEndInTheNullNodeFailure) {
  // The elements are well formed and stand where they should; only the XML declaration is absent,
  // and that alone makes the lookup by position fail.
  const std::string noDeclaration =
      "<soapenv:Envelope xmlns:soapenv=\"urn:e\"><soapenv:Body><r:EfileReturnResponse xmlns:r=\"urn:r\"/>"
      "</soapenv:Body></soapenv:Envelope>";
  // Three ways to end at a null node: no declaration, no text at all, and a page whose html
  // element is never closed.
  const std::string answers[] = {noDeclaration, "", "<html><body>Gateway timeout</body>"};
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    // Return filing: the raw answer first, then 847 (its text also into the confirmation), no 849.
    CBatchProgressDlg returnWindow;
    sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService?wsdl", Answer::Text(answer));
    std::string confirmation;
    ExchangeInput input = Input(Service::ReturnFiling);
    input.window = &returnWindow;
    input.failure.confirmation = &confirmation;
    ExchangeResult result = kx::SoapExchange(input);
    EXPECT_EQ(result.status, ExchangeStatus::Failed);
    EXPECT_EQ(result.failure, FailureKind::NullNode);
    // The raw answer stays in the result even though the exchange failed.
    EXPECT_EQ(result.answer, answer);
    std::vector<std::string> tags = Tags(returnWindow);
    // The smallest log is 304, 305, 847 and 843, which is what an empty answer needs. The check
    // also keeps the iterators begin() + 2 and end() - 2 below within the list.
    ASSERT_GE(tags.size(), 4u);
    std::string posted;  // the raw answer, posted in pieces of at most 78 characters
    // Skips the first two and the last two lines and joins what lies between. The answer without a
    // declaration has 128 characters, so it needs at least two pieces, while the 34 characters of
    // the HTML page fit in one.
    for (std::size_t i = 2; i + 2 < tags.size(); ++i) {
      EXPECT_LE(tags[i].size(), 78u);
      posted += tags[i];
    }
    EXPECT_EQ(posted, answer);
    EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 2), (std::vector<std::string>{"[304]", "[305]"}));
    EXPECT_EQ(std::vector<std::string>(tags.end() - 2, tags.end()), (std::vector<std::string>{"[847]", "[843]"}));
    // Only the text of 847 goes into the confirmation; the raw answer and 843 appear in the log
    // alone.
    EXPECT_EQ(confirmation, "[847]");

    // The other services: 847, 849, 843.
    CBatchProgressDlg t1013Window;
    sandbox_.Script("/ebci/tdws/esub/services/TRISWebService?wsdl", Answer::Text(answer));
    ExchangeInput other = Input(Service::T1013);
    other.window = &t1013Window;
    ExchangeResult t1013 = kx::SoapExchange(other);
    EXPECT_EQ(t1013.failure, FailureKind::NullNode);
    // This service posts neither 304 nor 305 itself, and the raw answer is not shown, so the
    // failure messages are the whole log.
    EXPECT_EQ(Tags(t1013Window), (std::vector<std::string>{"[847]", "[849]", "[843]"}));
  }
}

// ---------------------------------------------------------------------------------------------------
// Before sending

TEST_F(SoapExchangeTest, NoConnectionSetsTheCancelFlagAndStopsBeforeTheCaptureFile) {
  // Takes effect for exchanges begun after this call, since SetSettings makes the module read its
  // settings again.
  SetSettings({{"AutodialFails", "1"}});
  ExchangeResult result = kx::SoapExchange(Input(Service::ReturnFiling));
  EXPECT_EQ(result.status, ExchangeStatus::NoConnection);
  EXPECT_TRUE(cancel_);
  // Dialling comes before the capture file is opened, so a failed dial does not create or empty
  // one.
  EXPECT_FALSE(kx::platform::FileExists(Capture(Service::ReturnFiling)));
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_EQ(Tags(window_), (std::vector<std::string>{"[304]"}));  // posted before dialling; nothing after

  // Services that do not dial are not stopped by it.
  sandbox_.Script("/ebci/rjpt/epads_ws/services/PadService?wsdl", Answer::Text("<a/>"));
  // The failed dial above left the flag at true; without the reset, the last check could not tell
  // whether this exchange set it.
  cancel_ = false;
  EXPECT_EQ(kx::SoapExchange(Input(Service::PreAuthorisedDebit)).status, ExchangeStatus::Completed);
  EXPECT_FALSE(cancel_);
}

// The steps as a transmitter calls them: its own lines fall between them, and an exchange that ended
// at a step sends nothing when the later steps are called all the same.
TEST_F(SoapExchangeTest, StepsRunInOrderAndAnEndedExchangeSendsNothing) {
  sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService?wsdl",
                  Answer::Text("<?xml version=\"1.0\"?><e><b><r/></b></e>"));
  // The body is empty here and is handed over only in Send, so a transmitter can open the exchange
  // first and build its request afterwards.
  kx::Exchange exchange(Input(Service::ReturnFiling, ""));
  ASSERT_TRUE(exchange.Open());
  // Open already creates the capture file, before there is anything to write to it.
  EXPECT_TRUE(kx::platform::FileExists(Capture(Service::ReturnFiling)));
  // This line marks the place between the steps: the log below must show it after 304, which Open
  // posts, and before 305.
  window_.PostToLog("built");
  ASSERT_TRUE(exchange.CheckCancel());
  // Neither Open nor CheckCancel sends anything; only Send reaches the server.
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_EQ(exchange.Send("<late/>").status, ExchangeStatus::Completed);
  EXPECT_EQ(sandbox_.Requests()[0].body, "<late/>");
  EXPECT_EQ(Tags(window_), (std::vector<std::string>{"[304]", "built", "[305]"}));
  // Sent once: a second Send gives the same result without a request.
  EXPECT_EQ(exchange.Send("<again/>").status, ExchangeStatus::Completed);
  // The second body is ignored. A guard of this kind matters for a return, which must not be filed
  // twice by a repeated call.
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_FALSE(exchange.StoppedAfter());

  SetSettings({{"AutodialFails", "1"}});
  kx::Exchange offline(Input(Service::ReturnFiling));
  EXPECT_FALSE(offline.Open());
  EXPECT_FALSE(offline.CheckCancel());
  // After a failed Open the later steps may still be called. CheckCancel returns false and Send
  // gives back the status the exchange ended with, so the caller can run through the steps and
  // look at the result once.
  EXPECT_EQ(offline.Send().status, ExchangeStatus::NoConnection);
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
}

TEST_F(SoapExchangeTest, CancelBeforeSendingSendsNothing) {
  // The window reports a cancel at its first pump. Both 304 and 305 are in the log below, so the
  // pump before sending comes after them.
  window_.CancelAfterPumps(1);
  ExchangeResult result = kx::SoapExchange(Input(Service::ReturnFiling));
  EXPECT_EQ(result.status, ExchangeStatus::Cancelled);
  EXPECT_TRUE(cancel_);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  // The file was opened before the cancel was noticed, so a cancelled exchange leaves a capture
  // file behind, unlike one without a connection.
  EXPECT_TRUE(kx::platform::FileExists(Capture(Service::ReturnFiling)));
  EXPECT_EQ(Tags(window_), (std::vector<std::string>{"[304]", "[305]"}));

  // Broadcast messages before a return only read the window's flag; no pump.
  cancel_ = false;
  CBatchProgressDlg quiet;
  // The flag is set before the exchange starts. With pumpBeforeSend off, it must still be read,
  // and the pump count of 0 shows that it was read directly.
  quiet.SetCancelled(true);
  ExchangeInput input = Input(Service::Broadcast);
  input.window = &quiet;
  input.postInProgress = false;
  input.pumpBeforeSend = false;
  EXPECT_EQ(kx::SoapExchange(input).status, ExchangeStatus::Cancelled);
  EXPECT_EQ(quiet.Pumps(), 0);
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(quiet.LogLines().empty());
}

TEST_F(SoapExchangeTest, LocalTestModeReachesThePlainListenerOnlyWhereTheProfileAllowsIt) {
  // The comparison takes case into account, and an empty code does not switch the mode on.
  EXPECT_TRUE(kx::IsLocalTestCode("R513862"));
  EXPECT_FALSE(kx::IsLocalTestCode("r513862"));
  EXPECT_FALSE(kx::IsLocalTestCode(""));

  kxsandbox::InstallDefaultServices(sandbox_);
  ExchangeInput input = Input(Service::ReturnFiling);
  input.localTest = true;
  ExchangeResult local = kx::SoapExchange(input);
  EXPECT_EQ(local.status, ExchangeStatus::Completed) << window_.LogText();
  // The result tells which mode was used, not which was asked for: the second exchange below also
  // sets localTest in its input, but its result says false.
  EXPECT_TRUE(local.localTest);
  EXPECT_EQ(local.answerElement.NodeName(), "LocalTestResponse");

  sandbox_.Script("/ebci/tgif/t2ws/services/T2FileReturnService", Answer::Text("<a/>"));
  ExchangeInput t2 = Input(Service::T2FileReturn);
  t2.localTest = true;  // ignored: this service has no local test mode
  EXPECT_FALSE(kx::SoapExchange(t2).localTest);

  const auto requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].secure);
  // Local test mode replaces the profile's path as well as the listener.
  EXPECT_EQ(requests[0].requestLine, "POST /sendfilexml.asp HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Host"), sandbox_.HostPort());  // the headers still name the authority
  EXPECT_TRUE(requests[1].secure);
  EXPECT_EQ(requests[1].path, "/ebci/tgif/t2ws/services/T2FileReturnService");
}

// ---------------------------------------------------------------------------------------------------
// Transport failures: each ends as message 314 with the client's error text.

TEST_F(SoapExchangeTest, TransportFailuresEndAsMessage314WithinTheDeadlineAndCaptureWhatArrived) {
  // A well-formed certificate that did not sign the sandbox's own. The CA file can be read, so the
  // connection fails at verification and not at loading the file.
  const std::string other = folder_.File("other-ca.pem");
  std::string error;
  ASSERT_TRUE(kxsandbox::WritePem(other, kxsandbox::MakeSelfSignedCertificate().certPem, &error)) << error;
  constexpr int kDeadline = 2;
  // Three separate limits: 1 second for a silent server, 100000 bytes for the answer and 2 seconds
  // for the whole exchange. The stalled server meets the first, the oversized and endless answers
  // the second, and the dripping one, which is never silent that long, the third.
  SetSettings({{"HttpTimeoutSeconds", "1"},
               {"MaxAnswerBytes", "100000"},
               {"ExchangeDeadlineSeconds", std::to_string(kDeadline)}});

  Answer drip = Answer::Text("<a>" + std::string(200, 'd') + "</a>");
  drip.fault = Answer::Fault::Drip;
  drip.dripMs = 50;  // 10 s for the whole body: busy all along, never silent for a second
  // The text has 42 bytes and the capture is expected to hold the first 21, up to "second".
  // Without the CR LF, 19 characters remain. A line that was cut in the middle is thus kept, not
  // dropped for want of its line end.
  Answer truncated = Answer::Text("<r>first line\r\nsecond line\r\nthird line</r>");
  truncated.fault = Answer::Fault::Truncated;
  struct Case {
    const char* name;
    Answer answer;
    std::string caFile;
    // False only for the certificate case: the TLS handshake fails before any HTTP request is
    // sent, so the sandbox records none.
    bool reachesServer;
    // What the capture holds: what arrived of the answer, its line ends dropped.
    std::function<bool(const std::string&)> capture;
  } cases[] = {
      {"certificate that does not verify", Answer::Text("<a/>"), other, false,
       [](const std::string& c) { return c.empty(); }},
      {"dropped connection", Answer::FaultOf(Answer::Fault::DropConnection), sandbox_.CaFilePath(), true,
       [](const std::string& c) { return c.empty(); }},
      {"stalled server", Answer::FaultOf(Answer::Fault::Stall), sandbox_.CaFilePath(), true,
       [](const std::string& c) { return c.empty(); }},
      {"oversized answer", Answer::Text(std::string(100001, 'x')), sandbox_.CaFilePath(), true,
       [](const std::string& c) { return c == std::string(100000, 'x'); }},
      {"endless answer", Answer::FaultOf(Answer::Fault::EndlessBody), sandbox_.CaFilePath(), true,
       [](const std::string& c) { return c.size() == 100000 && c.rfind("<endless>", 0) == 0; }},
      {"server that drips its answer", drip, sandbox_.CaFilePath(), true,
       [](const std::string& c) { return c.size() > 3 && c.size() < 203 && c.rfind("<a>dd", 0) == 0; }},
      {"answer cut off", truncated, sandbox_.CaFilePath(), true,
       [](const std::string& c) { return c == "<r>first linesecond"; }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSettings({{"CaFile", c.caFile}});
    sandbox_.ClearRequests();
    // The answer scripted for the certificate case is never fetched. Left in place, it would be
    // served to the next case instead of that case's own fault.
    sandbox_.ClearAnswers();
    sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService", c.answer);
    CBatchProgressDlg window;
    ExchangeInput input = Input(Service::ReturnFiling);
    input.window = &window;
    const auto started = std::chrono::steady_clock::now();
    ExchangeResult result = kx::SoapExchange(input);
    // Every exchange ends within its deadline, whatever the server does (with room for a loaded
    // machine: this bounds the wait, it does not time the client).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kDeadline + 3));
    EXPECT_EQ(result.status, ExchangeStatus::Failed);
    EXPECT_EQ(result.failure, FailureKind::Transport);
    // The lines are 304, 305 and one 314. The check stops the test on any other count, since index
    // 2 is read below.
    ASSERT_EQ(window.LogLines().size(), 3u) << window.LogText();
    // "[314] " is six characters long, so a line longer than that carries some error text after
    // the number.
    EXPECT_EQ(window.LogLines()[2].substr(0, 6), "[314] ");
    EXPECT_GT(window.LogLines()[2].size(), 6u);  // with the client's error text
    EXPECT_EQ(sandbox_.RequestCount(), c.reachesServer ? 1u : 0u);
    EXPECT_FALSE(cancel_);
    const std::string captured = ReadWhole(Capture(Service::ReturnFiling));
    EXPECT_TRUE(c.capture(captured)) << captured.substr(0, 200) << " (" << captured.size() << " bytes)";
    sandbox_.ReleaseStalled();
  }
}

TEST_F(SoapExchangeTest, DeadlineEndsADrippingAnswerAndNamesItself) {
  // One byte arrives every 100 ms, so the 1 second limit on silence is never reached. The whole
  // answer would take 10 seconds, so it is the deadline that must end the exchange.
  SetSettings({{"HttpTimeoutSeconds", "1"}, {"ExchangeDeadlineSeconds", "1"}});
  Answer drip = Answer::Text(std::string(100, 'd'));
  drip.fault = Answer::Fault::Drip;
  drip.dripMs = 100;
  sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService", drip);
  ExchangeResult result = kx::SoapExchange(Input(Service::ReturnFiling));
  EXPECT_EQ(result.status, ExchangeStatus::Failed);
  EXPECT_NE(window_.LogText().find("[314] the exchange did not end within 1 seconds"), std::string::npos)
      << window_.LogText();

  // A large request earns time: 512 KiB add 4 seconds, enough for the 2 seconds this answer drips.
  const std::string answer = std::string(kEnvelopeHead) +
                             "<soapenv:Body><r:EfileReturnResponse xmlns:r=\"urn:r\"/></soapenv:Body></soapenv:Envelope>";
  drip = Answer::Text(answer);
  drip.fault = Answer::Fault::Drip;
  // The answer has 206 bytes, and 2000 / 206 is cut to 9 ms per byte, about 1.9 seconds in all.
  // That is over the plain deadline of 1 second and well under the 5 seconds a request of 512 KiB
  // is given. An answer longer than 2000 bytes would make the pause 0 and the check meaningless.
  drip.dripMs = static_cast<int>(2000 / answer.size());
  sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService", drip);
  ExchangeResult large = kx::SoapExchange(Input(Service::ReturnFiling, std::string(512 * 1024, 'b')));
  EXPECT_EQ(large.status, ExchangeStatus::Completed) << window_.LogText();
  EXPECT_EQ(large.answerElement.NodeName(), "r:EfileReturnResponse");
}

// A cancel ends the transfer in progress: the window pumps while the answer drips, and the user's
// stop is a cancel, not a failure to report.
TEST_F(SoapExchangeTest, CancelEndsTheTransferInProgress) {
  // Both limits lie far beyond the 10 seconds checked below, and the answer needs 50 seconds. Only
  // the cancel can end the exchange in time.
  SetSettings({{"HttpTimeoutSeconds", "30"}, {"ExchangeDeadlineSeconds", "60"}});
  Answer drip = Answer::Text(std::string(1000, 'd'));
  drip.fault = Answer::Fault::Drip;
  drip.dripMs = 50;  // 50 s for the whole body
  sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService", drip);
  // The user stops at the first pump once the whole request is with the server, while the answer
  // drips. Counting pumps instead would depend on how long connecting and sending take, since a
  // slow transfer pumps the window too.
  window_.SetPumpHook(
      [](CBatchProgressDlg* window, void* context) {
        // The function captures nothing; the sandbox reaches it through the context pointer given
        // along with it.
        if (static_cast<kxsandbox::Sandbox*>(context)->RequestCount() > 0) window->SetCancelled(true);
      },
      &sandbox_);
  const auto started = std::chrono::steady_clock::now();
  ExchangeResult result = kx::SoapExchange(Input(Service::ReturnFiling));
  window_.SetPumpHook(nullptr, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(result.status, ExchangeStatus::Cancelled);
  EXPECT_TRUE(cancel_);
  // Exactly one request: the cancelled transfer is not tried again.
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
  for (const std::string& line : window_.LogLines()) EXPECT_EQ(line.find("[314]"), std::string::npos) << line;
}

// An error status with a page that is no SOAP answer: the log names the status before saying the
// answer could not be read.
TEST_F(SoapExchangeTest, ErrorStatusIsNamed) {
  struct Case {
    int status;
    std::string body;
    std::string contentType;
  };
  for (const Case& c : {Case{500, "<html><body>Internal Server Error</body></html>", "text/html"},
                        Case{503, "busy", "text/plain"}}) {
    SCOPED_TRACE(c.status);
    sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService", Answer::Text(c.body, c.status, c.contentType));
    CBatchProgressDlg window;
    ExchangeInput input = Input(Service::ReturnFiling);
    input.window = &window;
    // The transfer itself succeeded, so the failure is NullNode and not Transport. The capture of
    // an error page is handled like any other answer that has no answer element.
    ExchangeResult result = kx::SoapExchange(input);
    EXPECT_EQ(result.status, ExchangeStatus::Failed);
    EXPECT_EQ(result.failure, FailureKind::NullNode);
    const std::vector<std::string> tags = Tags(window);
    // Searches for the complete line, so the status number must be in the text. Posting the status
    // after 847, or not at all, fails the check below.
    const auto status = std::find(tags.begin(), tags.end(),
                                  "The server answered with HTTP status " + std::to_string(c.status) + ".");
    const auto invalid = std::find(tags.begin(), tags.end(), "[847]");
    EXPECT_TRUE(status != tags.end() && invalid != tags.end() && status < invalid) << window.LogText();
  }
}

// ---------------------------------------------------------------------------------------------------
// The standard failure handling, as the transmitters call it around their interpretation.

struct FailureCase {
  const char* name;
  // Throws the exception of the case. The test calls it inside a try block, so the handler meets
  // it as the exception in flight.
  std::function<void()> raise;
  kx::FailureStyle style;
  bool localTest;
  FailureKind kind;
  // The complete log in order, reduced by Tags; a line more or less fails the case.
  std::vector<std::string> tags;
};

TEST_F(SoapExchangeTest, StandardFailureHandlingTable) {
  using kx::FailureStyle;
  namespace p = kx::platform;
  // Every COM case carries the same message text. It shows up in the tags only for the T2 style,
  // which posts the parser's own words before 853.
  const auto com = [](uint32_t hr) { return [hr] { throw p::ComError(hr, "what the parser said"); }; };
  const std::vector<FailureCase> cases = {
      {"internet", [] { throw p::InternetError(7, "connection refused"); }, FailureStyle::Standard, false,
       FailureKind::Transport, {"[314]"}},
      // A local file is named as such, not as a communication error.
      {"file", [] { throw p::FileError("/t/x", 28, "cannot write /t/x: No space left on device"); },
       FailureStyle::ReturnFiling, false, FailureKind::Transport,
       {"Local file error: cannot write /t/x: No space left on device"}},
      {"object required", com(p::E_XML_OBJECT_REQUIRED_HR), FailureStyle::Standard, false,
       FailureKind::ObjectRequired, {"[853]", "[843]"}},
      {"object required, T2", com(p::E_XML_OBJECT_REQUIRED_HR), FailureStyle::T2, false,
       FailureKind::ObjectRequired, {"what the parser said", "[853]", "[843]"}},
      {"no parser", com(p::REGDB_E_CLASSNOTREG_HR), FailureStyle::Standard, false, FailureKind::NullNode,
       {"[847]", "[849]", "[843]"}},
      {"null node, return filing", com(p::E_POINTER_HR), FailureStyle::ReturnFiling, false, FailureKind::NullNode,
       {"RAW ANSWER", "[847]", "[843]"}},
      {"invalid argument, local", com(p::E_INVALIDARG_HR), FailureStyle::ReturnFiling, true,
       FailureKind::LocalTestSuccess, {"RAW ANSWER", "Test message successful"}},
      {"invalid argument, not local", com(p::E_INVALIDARG_HR), FailureStyle::ReturnFiling, false,
       FailureKind::OtherCom, {"RAW ANSWER", "[882]", "[836]", "[843]"}},
      {"invalid argument, local, no such case", com(p::E_INVALIDARG_HR), FailureStyle::Standard, true,
       FailureKind::OtherCom, {"[882]", "[836]", "[843]"}},
      {"other", [] { throw std::runtime_error("AAAAAH!"); }, FailureStyle::ReturnFiling, false, FailureKind::Other,
       {"RAW ANSWER", "[58738]", "[843]"}},
      {"other, standard", [] { throw 42; }, FailureStyle::Standard, false, FailureKind::Other, {"[58738]", "[843]"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBatchProgressDlg window;
    std::string confirmation;
    kx::FailureOptions options;
    options.style = c.style;
    options.confirmation = &confirmation;
    // Starts as None, which no case expects, so a case that failed to throw would be noticed.
    FailureKind kind = FailureKind::None;
    try {
      c.raise();
    } catch (...) {
      // The exception is not passed as an argument, so the handler has to work from the one being
      // handled. It must therefore be called from within a catch block.
      kind = kx::HandleStandardFailure(&window, options, "RAW ANSWER", c.localTest);
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(Tags(window), c.tags);
    // The confirmation is filled only when a null node meets the return filing style. The case
    // without a parser is also a NullNode, but in the standard style, and leaves it empty.
    EXPECT_EQ(confirmation, c.kind == FailureKind::NullNode && c.style == FailureStyle::ReturnFiling ? "[847]" : "");
  }

  // A huge unreadable answer: the log shows its head and says how much it left out.
  CBatchProgressDlg window;
  kx::FailureOptions options;
  options.style = FailureStyle::ReturnFiling;
  // 3145728 bytes, of which the log shows the first 4096 and reports the other 3141632 as left
  // out. The whole log stays under 8192 characters.
  const std::string huge(3 * 1024 * 1024, 'x');
  try {
    throw p::ComError(p::E_POINTER_HR, "null");
  } catch (...) {
    kx::HandleStandardFailure(&window, options, huge, false);
  }
  EXPECT_LT(window.LogText().size(), 8192u);
  EXPECT_NE(window.LogText().find("(" + std::to_string(huge.size() - 4096) + " more bytes of the answer are not shown"),
            std::string::npos);
}

TEST_F(SoapExchangeTest, FailureTextsCarryTheirArgumentsAndNetfileCollectsThem) {
  namespace p = kx::platform;
  CBatchProgressDlg window;
  try {
    // Longer than the log takes: of the 2000 characters, the first 1024 are kept after the message
    // number.
    throw p::InternetError(60, std::string(2000, 'e'));
  } catch (...) {
    kx::HandleStandardFailure(&window, {}, {}, false);
  }
  try {
    throw p::ComError(0x80004005u, "unspecified");
  } catch (...) {
    kx::HandleStandardFailure(&window, {}, {}, false);
  }
  // The first failure posts one line, 314, and the second posts three: 882, 836 and 843. Message
  // 836 is therefore at index 2, with the code as eight hexadecimal digits and then the text.
  ASSERT_EQ(window.LogLines().size(), 4u);
  EXPECT_EQ(window.LogLines()[0], "[314] " + std::string(1024, 'e'));
  EXPECT_EQ(window.LogLines()[2], "[836] 80004005 unspecified");

  // NETFILE: no window; the error text itself, and no 849.
  std::vector<std::string> texts;
  kx::FailureOptions netfile;
  netfile.style = kx::FailureStyle::Netfile;
  netfile.texts = &texts;
  try {
    throw p::InternetError(7, "could not connect");
  } catch (...) {
    // A null window is accepted in this style because the texts go to the vector in the options.
    // The second call does pass a window, and nothing may be posted to it.
    kx::HandleStandardFailure(nullptr, netfile, {}, false);
  }
  try {
    throw p::ComError(p::E_POINTER_HR, "");
  } catch (...) {
    kx::HandleStandardFailure(&window, netfile, {}, false);
  }
  // The connection error stands without its number 314, while the null node still gives the texts
  // of 847 and 843. Both calls add to the same vector, so it is not cleared in between.
  EXPECT_EQ(texts, (std::vector<std::string>{"could not connect", "[847]", "[843]"}));
  EXPECT_EQ(window.LogLines().size(), 4u);  // nothing posted in the collecting mode
}

// Any prefix or none is accepted and attributes stay, but the name must be exactly Password, so
// PasswordHint keeps its text. The "<" inside the CDATA section does not end the value. The mask
// has eight characters whatever the length of the value, and empty elements get none.
TEST(MaskPasswords, ReplacesPasswordElementsAndSecrets) {
  EXPECT_EQ(kx::MaskPasswords("<wsse:Password Type=\"digest\">abc=</wsse:Password><Password>x</Password>"
                              "<ns0:Password><![CDATA[a<b]]></ns0:Password><ns0:PasswordHint>h</ns0:PasswordHint>"
                              "<Password/><Password></Password>"),
            "<wsse:Password Type=\"digest\">********</wsse:Password><Password>********</Password>"
            "<ns0:Password>********</ns0:Password><ns0:PasswordHint>h</ns0:PasswordHint>"
            "<Password/><Password></Password>");
  // A listed secret is replaced wherever it stands, and two in a row give two masks, sixteen
  // asterisks. The empty string in the list must be passed over, since it would match at every
  // position.
  EXPECT_EQ(kx::MaskPasswords("<strNip>pw9</strNip> pw9pw9", {"pw9", ""}), "<strNip>********</strNip> ********"
                                                                           "********");
}

// A password holding an end-tag look-alike is masked whole, up to its own element's end tag.
TEST(MaskPasswords, MasksUpToTheElementsOwnEndTag) {
  // Two look-alikes stand inside the value: an end tag of another name, and one that merely begins
  // with the element's name. The real end tag has a space before its bracket, which must be
  // accepted and is kept.
  EXPECT_EQ(kx::MaskPasswords("<wsse:Password>ab</x>cd</wsse:PasswordX>ef</wsse:Password ><u>1</u>"),
            "<wsse:Password>********</wsse:Password ><u>1</u>");
  // Without its own end tag the mask still stops at the first one, as for any malformed text.
  EXPECT_EQ(kx::MaskPasswords("<Password>ab</x>cd"), "<Password>********</x>cd");
}

TEST(CapturePath, StaysInTheTemporaryFolder) {
  // One leading backslash is allowed and makes no difference to the path.
  EXPECT_NO_THROW(kx::CapturePath("\\responsefile"));
  EXPECT_EQ(kx::CapturePath("\\responsefile"), kx::CapturePath("responsefile"));
  // After a leading backslash is dropped, a name must be left that is not empty, is not ".." and
  // holds no separator of either kind. Anything else throws, so a capture cannot be written
  // outside the folder.
  for (const char* bad : {"", "\\", "..", "../x", "a/b", "a\\b"}) {
    EXPECT_THROW(kx::CapturePath(bad), kx::platform::FileError) << bad;
  }
}

}  // namespace
