// The TP-1 transmitter against the in-process sandbox: the request, the three answer shapes and what
// each leaves (result file, audit trail, log), the failure and cancel paths and the outgoing file.
#include "provincial/quebec_tp1.h"

#include <string>
#include <vector>

#include "quebec_fixture.h"
#include "transport/soap_exchange.h"

namespace quebectest {
namespace {

using kxsandbox::Answer;
namespace qc = kxsandbox::quebec;

constexpr const char* kTed = "TED123";
// The password holds `<` and `&`, the characters that XML text must escape, so the request test
// can tell p&lt;w&amp;d from a raw copy. The same value is searched for in the log, where it must
// not appear.
constexpr const char* kNip = "p<w&d";

class Tp1Test : public QuebecFixture {
 protected:
  void SetUp() override {
    QuebecFixture::SetUp();
    // A fatal assertion inside the base SetUp only returns from that function, so the failure has
    // to be asked for here before its folders are used.
    if (HasFatalFailure()) return;
    outgoing_ = data_.Path() + "E_OUT/702.MRQ";
    kx::platform::WriteFileAtomic(outgoing_, "the return as written");
  }

  // Passes the fixture's own window and cancel flag, so a test can look at the log lines and at
  // cancel_ after the call. The password is the one input that tests vary.
  bool Transmit(const std::string& password = kNip) {
    return kx::TransmitQuebecTp1(&window_, &cancel_, kFamily, kQuebecClient, outgoing_, "046454286",
                                 "Marie Claire Roy", kTed, password);
  }
  bool OutgoingKept() const { return kx::platform::FileExists(outgoing_); }
  // In these tests event 31 goes with an accepted return and event 32 with a rejected one.
  int EventsOf(int event) const {
    int n = 0;
    for (const AuditEvent& e : Events(kFamily, kQuebecClient)) n += e.event == event ? 1 : 0;
    return n;
  }

  std::string outgoing_;
  bool cancel_ = false;
};

TEST_F(Tp1Test, AcceptedReturnSendsTheEscapedDocumentAndKeepsTheConfirmation) {
  EXPECT_TRUE(Transmit());
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.requestLine, std::string("POST ") + qc::kTp1Path + " HTTP/1.1");
  EXPECT_EQ(r.Header("SOAPAction"), "\"http://ted.example/Transmettre\"");
  EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=UTF-8");
  // The length must count bytes, not characters: the body holds multi-byte UTF-8 sequences.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  const std::string opening =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><TransmettreDeclarationPrepTedi "
      "xmlns=\"http://ted.example/ns\"><strNoTed>TED123</strNoTed><strNip>p&lt;w&amp;d</strNip>"
      "<strLangueMsg>A</strLangueMsg><strFormatMsg>texte</strFormatMsg><strFichierXml>&lt;";
  // Only the start is compared, up to the first escaped `<` of the inner document. The whole body
  // is printed on a mismatch.
  EXPECT_EQ(r.body.substr(0, opening.size()), opening) << r.body;
  // The document is element text, escaped once by the text conversions (never twice); the accent as
  // the conversion table writes it, and the ampersand (the generator's "&#38;") escaped so that the
  // inner document still holds it escaped once the envelope is read.
  EXPECT_NE(r.body.find("&lt;Declaration noSeqDecl=\"0001\"&gt;&lt;NoPrep&gt;Q77&lt;/NoPrep&gt;&lt;TP2&gt;"
                        "Ren\xC3\x83\xC2\xA9 &amp;amp; fils"),
            std::string::npos);
  // The inner document's last tag must be followed directly by the end of its element, so nothing
  // trails the return inside the envelope.
  EXPECT_NE(r.body.find("&lt;/ted:TP-1D&gt;</strFichierXml></TransmettreDeclarationPrepTedi></soap:Body>"
                        "</soap:Envelope>"),
            std::string::npos);

  EXPECT_TRUE(LogHas("Confirmation 700000001"));
  EXPECT_EQ(EventsOf(31), 1);
  EXPECT_EQ(EventsOf(32), 0);
  const std::vector<std::string> names = ResultFiles();
  ASSERT_EQ(names, std::vector<std::string>{"KX&&ACK.00000"});
  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.header.AcceptedCount(), 1);
  EXPECT_EQ(file.header.ReturnFamily(), 2);
  EXPECT_EQ(file.result.Reference(), "700000001");
  // The full name is divided over two fields without losing a character: the blank stays at the
  // front of the second part.
  EXPECT_EQ(file.result.Name1(), "Marie Claire");
  EXPECT_EQ(file.result.Name2(), " Roy");
  EXPECT_EQ(file.result.ErrorCountField(), 0);
  // An answered transmission removes the outgoing file, and the rejection test below expects the
  // same.
  EXPECT_FALSE(OutgoingKept());
  EXPECT_FALSE(LogContains(kNip));
  EXPECT_EQ(kx::platform::ReadFile(temp_.Path() + "qresponsefile"), qc::Tp1AnswerText("Declaration recue.", "700000001"));
}

TEST_F(Tp1Test, RejectionCollectsTheCodesOfTheTextAndTheErrorElements) {
  // Codes from the text come first, in order, then those of the error elements. The last one,
  // "(TP9", has no closing parenthesis and still yields 9.
  sandbox_.Script(qc::kTp1Path, Answer::Text(qc::Tp1AnswerText("Refus (TP123) et (TP45) puis (TP9", "0", {"E77"})));
  EXPECT_FALSE(Transmit());
  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.header.AcceptedCount(), 0);
  // The count is a fatal check because the loop below reads four entries.
  ASSERT_EQ(file.result.ErrorCountField(), 4);
  const std::vector<std::string> codes = {"123", "45", "9", "E77"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(file.result.ErrorCode(i), codes[i]);
    EXPECT_EQ(file.result.ErrorMessage(i), codes[i]);
  }
  const std::vector<AuditEvent> events = Events(kFamily, kQuebecClient);
  ASSERT_EQ(EventsOf(32), 1);
  for (const AuditEvent& e : events)
    if (e.event == 32) {
      // The audit text puts a blank after each code, the last one included.
      EXPECT_EQ(e.text, "123 45 9 E77 ");
    }
  EXPECT_TRUE(LogHas("Refus (TP123) et (TP45) puis (TP9"));
  EXPECT_FALSE(OutgoingKept());
}

TEST_F(Tp1Test, FaultIsLoggedWrappedAndCountsAsOneError) {
  // A run of 150 characters without a blank is longer than a 78-character log line, so wrapping
  // has to cut inside a word.
  const std::string reason(150, 'x');
  sandbox_.Script(qc::kTp1Path, Answer::Text(qc::Tp1FaultText("Acc\xC3\xA8s refus\xC3\xA9 " + reason)));
  EXPECT_FALSE(Transmit());
  for (const std::string& line : window_.LogLines()) EXPECT_LE(line.size(), 78u) << line;
  // The answer carries the accents as two UTF-8 bytes (C3 A8), while the log holds them as one
  // byte (E8).
  EXPECT_TRUE(LogContains("Acc\xE8s refus\xE9"));
  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.header.AcceptedCount(), 0);
  EXPECT_EQ(file.result.ErrorCountField(), 1);
  EXPECT_EQ(EventsOf(31), 0);
}

// Number 00000 is taken under one name and 00001 under the other, so 00002 is the first one free
// under both.
TEST_F(Tp1Test, ResultFileTakesTheFirstNumberFreeUnderBothNames) {
  kx::platform::WriteFileAtomic(EIn() + "KX&&ACK.00000", "x");
  kx::platform::WriteFileAtomic(EIn() + "KX&#ACK.00001", "x");
  EXPECT_TRUE(Transmit());
  EXPECT_TRUE(kx::platform::FileExists(EIn() + "KX&&ACK.00002"));
}

TEST_F(Tp1Test, AnswerThatCannotBeNavigatedRecordsNothingAndStillDeletesTheFile) {
  // The text is that of an accepted return, but the extra XML declaration in front keeps it from
  // being navigated. The call therefore fails and leaves neither a confirmation nor a result file.
  sandbox_.Script(qc::kTp1Path,
                  Answer::Text("<?xml version=\"1.0\"?>" + qc::Tp1AnswerText("Declaration recue.", "5")));
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(LogContains("[847]"));
  EXPECT_TRUE(LogContains("[849]"));
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_FALSE(OutgoingKept());
}

TEST_F(Tp1Test, CancelKeepsTheOutgoingFile) {
  window_.CancelAfterPumps(0);
  EXPECT_FALSE(Transmit());
  // The transmitter reports the user's cancel through the caller's flag as well as by returning
  // false.
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(OutgoingKept());
}

TEST_F(Tp1Test, LocalTestCodeGoesToTheLocalPage) {
  // This code in the password's place diverts the call to one plain request. The call returns
  // false and leaves no result file even though the log reports success.
  EXPECT_FALSE(Transmit("R513862"));
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].secure);
  EXPECT_EQ(requests[0].path, "/sendfilexml.asp");
  EXPECT_TRUE(LogContains("Test message successful"));
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(Tp1Test, MissingServiceAddressSendsNothingAndKeepsTheFile) {
  ASSERT_TRUE(Load(R"({"mapping": {"kx1weq24": {"TP1_Prod": "not a url"}}})"));
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(sandbox_.Requests().empty());
  // The log names the mapping key at fault, and the address is judged before any request goes out.
  EXPECT_TRUE(LogContains("TP1_Prod"));
  EXPECT_TRUE(OutgoingKept());
}

}  // namespace
}  // namespace quebectest
