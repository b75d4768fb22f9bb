// The supporting-document check and transaction against the in-process sandbox: the limits, the three
// stages as they go out, the answers that stop the transaction and what is recorded on the client.
#include "provincial/quebec_supporting.h"

#include <string>
#include <vector>

#include "client_view.h"
#include "host/setup_io.h"
#include "quebec_fixture.h"

namespace quebectest {
namespace {

using kxsandbox::Answer;
namespace qc = kxsandbox::quebec;

// Binary megabytes in a 64-bit type, so the expected sizes built from it match the byte counts the
// check prints: 20 * kMiB + 1 is 20971521.
constexpr long long kMiB = 1024 * 1024;
constexpr const char* kPrep = "PREP77";
constexpr const char* kPassword = "pj-s3cret";

// Send fixes everything but the files and the test case. Its last two arguments come back in the
// assertions: message lines are read from keyword 16487, and the history occurrence of group 12502
// is looked for at row 53.
class SupportingTest : public QuebecFixture {
 protected:
  bool Send(const std::vector<std::string>& files, const std::string& testCase = "") {
    return kx::SendSupportingDocuments(&window_, &cancel_, kFamily, kClient, kPrep, kPassword, "046454286",
                                       "1970-01-31", testCase, files, 16487, 53);
  }
  std::vector<kxhost::ClientEntry> Entries() const { return kxhost::ListClientEntries(kFamily, kClient); }
  std::vector<std::string> Values(int keyword) const { return KeywordValues(kFamily, kClient, keyword); }
  // Queues the answer to one stage, wrapped as a multipart reply. All stages share one path, so
  // calls must follow the order in which the stages go out: opening, each document, closing.
  void ScriptStage(const std::string& body) {
    sandbox_.Script(qc::kSupportingPath, Answer::Text(qc::MultipartAnswerText(body), 200, "multipart/related"));
  }

  bool cancel_ = false;
};

// Every rejected case pins the message number together with the path or size it must carry, so a
// change in the order of the checks shows up as a different error.
TEST_F(SupportingTest, CheckAppliesTheLimitsFileByFileThenToTheTotal) {
  const std::string exact = SparseFile("exact.pdf", 20 * kMiB);
  const std::string over = SparseFile("over.pdf", 20 * kMiB + 1);
  // A file of zero bytes is an error (1535), whereas an empty file name is not a file at all and
  // merely ends the list.
  const std::string empty = SparseFile("empty.pdf", 0);
  const std::string big = SparseFile("big.pdf", 60 * kMiB);
  // Below the limit for one file, so only the sum can reject it: eight times 19 MiB is 152 MiB,
  // reported as 159383552 bytes. Listing the same path eight times counts it eight times.
  const std::string part = SparseFile("part.pdf", 19 * kMiB);
  struct Case {
    std::vector<std::string> files;
    bool ok;
    std::string error;
  };
  // The boundary is inclusive: exactly 20 MiB passes and one byte more fails. Three files of 60
  // MiB also make a large total, yet the answer is 1534 for the first of them, because the single
  // files are judged before the sum.
  const std::vector<Case> cases = {
      {{""}, true, ""},
      {{exact, ""}, true, ""},
      {{over}, false, "[1534] " + over + " " + std::to_string(20 * kMiB + 1)},
      {{exact, empty}, false, "[1535] " + empty},
      {{temp_.Path() + "missing.pdf"}, false, "[1536] " + temp_.Path() + "missing.pdf"},
      {{big, big, big}, false, "[1534] " + big + " " + std::to_string(60 * kMiB)},
      {std::vector<std::string>(8, part), false, "[1537] " + std::to_string(8 * 19 * kMiB)},
      {{exact, "", over}, true, ""},  // the list ends at its first empty entry
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Declared inside the loop so that each case starts with an empty text; the accepted cases
    // then also prove that the check leaves it empty.
    std::string error;
    EXPECT_EQ(kx::CheckSupportingDocuments(cases[i].files, &error), cases[i].ok);
    EXPECT_EQ(error, cases[i].error);
  }
}

TEST_F(SupportingTest, TransactionSendsThreeStagesAndRecordsTheAcknowledgement) {
  // The placeholder base must be loaded and the module settings read again before sending, since
  // the start parameter and the Content-ID expected below are built from it.
  ASSERT_TRUE(Load(R"({"settings": {"RqPlaceholderUriBase": "http://ph.example"}})"));
  kx::ReloadModuleSettings();
  const std::string document = temp_.Path() + "receipt 1.pdf";
  // The explicit length of 12 keeps the zero byte: 4 for %PDF, 1 for the zero, 2 for the line end
  // and 5 for the word. Without it the string would stop after 4 bytes and the binary transfer
  // would go untested.
  kx::platform::WriteFileAtomic(document, std::string("%PDF\0\r\nbytes", 12));
  EXPECT_TRUE(Send({document, ""}));
  EXPECT_FALSE(cancel_);

  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  // One opening, one request per document and one closing; the empty second entry adds none.
  ASSERT_EQ(requests.size(), 3u);
  const char* operations[] = {"InitierTransaction", "TransmettrePiecesJustificatives", "TerminerTransaction"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const kxsandbox::RecordedRequest& r = requests[i];
    EXPECT_TRUE(r.secure);
    EXPECT_EQ(r.path, qc::kSupportingPath);
    // The number after id= starts at 3 and grows by one per request, giving 3, 4 and 5; the
    // closing boundary checked further down therefore ends in 4.
    const std::string boundary = "uuid:1787bf3a-4cdb-4f02-8e22-7a4d55ee821e+id=" + std::to_string(3 + i);
    EXPECT_EQ(r.Header("Content-Type"), "multipart/related; type=\"application/xop+xml\";start=\"<http://ph.example/0>\";"
                                        "boundary=\"" + boundary + "\";start-info=\"application/soap+xml\"");
    EXPECT_EQ(r.Header("MIME-Version"), "1.0");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
    // Only the first request carries a Connection header; the two that follow must leave it out.
    EXPECT_EQ(r.Header("Connection").empty(), i != 0);
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // body begin with the boundary, with nothing before it.
    EXPECT_EQ(r.body.rfind("--" + boundary + "\r\nContent-ID: <http://ph.example/0>\r\n", 0), 0u);
    EXPECT_NE(r.body.find("/v001/TransmettrePJDeclModifieePrep/IPiecesJustificatives/" + std::string(operations[i]) +
                          "</a:Action>"),
              std::string::npos);
    EXPECT_NE(r.body.find("<o:Username>PREP77</o:Username>"), std::string::npos);
    EXPECT_NE(r.body.find("<CodeCertification xmlns=\"http://services.revenuquebec.ca/ClientTpj\">LZ-H836-TKSW572"),
              std::string::npos);
    EXPECT_NE(r.body.find("<IdPartenaire xmlns=\"http://services.revenuquebec.ca/ClientTpj\">PART-P</IdPartenaire>"),
              std::string::npos);
    // Without a test case the element is left out altogether rather than sent empty.
    EXPECT_EQ(r.body.find("NoCasEssai"), std::string::npos);
    EXPECT_FALSE(r.Header("Authorization").empty());
  }
  EXPECT_NE(requests[0].body.find("<Annee>2024</Annee><NAS>046454286</NAS><DateNaissance>1970-01-31</DateNaissance>"),
            std::string::npos);
  // The identifier handed out by the opening answer must travel with the document and again with
  // the closing, which ties the three requests together.
  EXPECT_NE(requests[1].body.find("\">TX-700000001</h:IDTransaction>"), std::string::npos);
  EXPECT_NE(requests[1].body.find("\">receipt 1.pdf</h:NomFichier>"), std::string::npos);
  // The document goes out byte for byte, its zero byte and line end untouched, between the blank
  // line after the part headers and the final boundary.
  EXPECT_NE(requests[1].body.find("Content-Type: application/octet-stream\r\n\r\n" + std::string("%PDF\0\r\nbytes", 12) +
                                  "\r\n\r\n--uuid:1787bf3a-4cdb-4f02-8e22-7a4d55ee821e+id=4--\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(requests[2].body.find("<IDTransaction>TX-700000001</IDTransaction>"), std::string::npos);

  EXPECT_TRUE(LogHas("[1538]"));
  EXPECT_TRUE(LogHas("[1539]"));
  EXPECT_TRUE(LogHas("[1546] receipt 1.pdf"));
  EXPECT_TRUE(LogHas("[1548]"));
  EXPECT_TRUE(LogHas("[1544] 700000002"));
  EXPECT_FALSE(LogContains("[1543]"));
  EXPECT_EQ(Values(12346), std::vector<std::string>{"[1544] 700000002"});
  bool history = false;
  // Any matching occurrence is enough, so other entries on the client do not disturb the check.
  for (const kxhost::ClientEntry& e : Entries()) history |= e.isGroupOccurrence && e.groupKeyword == 12502 && e.groupRow == 53;
  EXPECT_TRUE(history);
  // Every stage is in the capture file; the password nowhere in it or the log.
  const std::string capture = kx::platform::ReadFile(temp_.Path() + "pjresponsefile");
  EXPECT_NE(capture.find("InitierTransaction"), std::string::npos);
  EXPECT_NE(capture.find("EnvRepTerminerTransaction"), std::string::npos);
  EXPECT_EQ(capture.find(kPassword), std::string::npos);
  EXPECT_FALSE(LogContains(kPassword));
}

TEST_F(SupportingTest, TestFlagChoosesTheTestKeysAndCodeAndATestCaseIsSent) {
  // Switched on before Send and off again at the end, because it is a configuration value and not
  // an argument of the transaction.
  SetZarvoInternalConfig("EfileTestMode", true);
  const std::string document = SparseFile("a.pdf", 10);
  EXPECT_TRUE(Send({document}, "CAS-12"));
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The target includes the query while the path does not, so the test marker has to be looked for
  // here.
  EXPECT_EQ(requests[0].target, std::string(qc::kSupportingPath) + "?test");
  EXPECT_NE(requests[0].body.find(">LZ-H836-TKSW964</CodeCertification>"), std::string::npos);
  EXPECT_NE(requests[0].body.find(">PART-T</IdPartenaire>"), std::string::npos);
  EXPECT_NE(requests[0].body.find(">LOG-T</IdProduit>"), std::string::npos);
  EXPECT_NE(requests[0].body.find(">CAS-12</NoCasEssai>"), std::string::npos);
  SetZarvoInternalConfig("EfileTestMode", false);
}

// With two documents a complete run takes four requests, so each count shows where the run ended:
// 1 after the opening, 2 after a fault on the first document, 3 when both documents went out but
// no closing followed.
TEST_F(SupportingTest, AnswersThatStopTheTransaction) {
  const std::string document = SparseFile("a.pdf", 10);
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::size_t requests;
    const char* logged;
  };
  const std::string opening = qc::OpeningAnswer("TX-1");
  // The fault text arrives in UTF-8, with the accent as C3 A9, and is logged in the single-byte
  // form E9.
  const std::vector<Case> cases = {
      {"no transaction id", {qc::OpeningAnswer("")}, 1, "[1545]"},
      // The other document is still sent; only the closing is left out.
      {"document refused", {opening, qc::DocumentAnswer("Echec")}, 3, "[1546] a.pdf"},
      {"document fault", {opening, "<soapenv:Fault>refus\xC3\xA9</soapenv:Fault>"}, 2, "refus\xE9"},
      {"opening fault", {"<soapenv:Fault>no</soapenv:Fault>"}, 1, "<soapenv:Fault>no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the requests are cleared between cases. The log is not, which is why each case looks
    // for a text of its own.
    sandbox_.ClearRequests();
    for (const std::string& a : c.answers) ScriptStage(a);
    EXPECT_FALSE(Send({document, document}));
    EXPECT_EQ(sandbox_.Requests().size(), c.requests);
    EXPECT_TRUE(LogContains(c.logged));
    // No acknowledgement may be left on the client by any case that stops early.
    EXPECT_TRUE(Values(12346).empty());
  }
}

TEST_F(SupportingTest, ClosingStatusAndMessagesAreReported) {
  const std::string document = SparseFile("a.pdf", 10);
  // The message comes in both languages, and only the English text may reach the log and the
  // client.
  const std::string messages = qc::MessageListText(
      {{"M-7", "Avertissement", {{"Fr", "Piece recue en retard"}, {"En", "Document received late"}}}});
  ScriptStage(qc::OpeningAnswer("TX-9"));
  ScriptStage(qc::DocumentAnswer("Succes"));
  ScriptStage(qc::ClosingAnswer("Partiel", "ACK-5", messages));
  EXPECT_TRUE(Send({document}));
  EXPECT_TRUE(LogHas("[1543]"));
  EXPECT_TRUE(LogHas("[1540] M-7"));
  EXPECT_TRUE(LogHas("[1541] Avertissement"));
  EXPECT_TRUE(LogHas("Document received late"));
  EXPECT_FALSE(LogContains("Piece recue"));
  const std::vector<std::string> recorded = Values(16487);
  ASSERT_EQ(recorded.size(), 1u);
  // The recorded line is the date, a space, then the identifier, the severity and the text joined
  // by " - ".
  EXPECT_EQ(recorded[0], "05-03-2024 M-7 - Avertissement - Document received late");
  EXPECT_EQ(Values(12346), std::vector<std::string>{"[1544] ACK-5"});
}

TEST_F(SupportingTest, UnreadableDocumentStopsBeforeTheClosing) {
  EXPECT_FALSE(Send({temp_.Path() + "gone.pdf"}));
  // The opening goes out before the document is read, so a missing file is noticed after one
  // request. Send does not run the separate limit check, hence 1542 here and not 1536.
  EXPECT_EQ(sandbox_.Requests().size(), 1u);
  EXPECT_TRUE(LogContains("[1542] " + temp_.Path() + "gone.pdf"));
}

}  // namespace
}  // namespace quebectest
