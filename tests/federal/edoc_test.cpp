// The document submission (EDoc) against the in-process sandbox: the character references of document
// names, the multipart request for the unsent documents only, the answer's prefixes found in its text,
// what success and failure leave on the client, the capture copy and the test mode.
#include "federal/edoc.h"

#include <regex>
#include <string>
#include <vector>

#include "client_view.h"
#include "federal_fixture.h"
#include "sandbox/federal_filing_answers.h"
#include "transport/encoding.h"

namespace federaltest {
namespace {

using kxsandbox::Answer;
namespace fed = kxsandbox::federal;

// The names of documents go into XML, so the markup characters and all bytes above 7-bit must
// become numeric references. These tables pin the results that the request test further down
// relies on.
TEST(EDocNames, CharacterReferencesAndDocumentNames) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Two byte values can stand for one letter: 0x80 and 0xC7 both give 199, and 0x82 and 0xE9 both
  // give 233. A byte such as 0x81 or 0x9F keeps its own value as the number. The ampersand of a
  // reference just written is not encoded again, so a&b becomes a&#38;b.
  const Case references[] = {
      {"a&b<c>d", "a&#38;b&#60;c&#62;d"},     {"\x80\xC7", "&#199;&#199;"},           {"\x82\xE9", "&#233;&#233;"},
      {"\x97\xF9", "&#249;&#249;"},           {"\xA0\xA3", "&#225;&#250;"},           {"\xAE\xAF", "&#171;&#187;"},
      {"\xC0\xDB\xFC", "&#192;&#219;&#252;"}, {"\x81\x9F\xFF", "&#129;&#159;&#255;"}, {"plain 7-bit", "plain 7-bit"},
  };
  for (const Case& c : references) EXPECT_EQ(kx::EncodeCharacterReferences(c.in), c.out) << c.in;
  // The second argument is the offset at which encoding starts. With 2, the first ampersand and
  // the byte 0x82 pass through unchanged and just the last ampersand is replaced.
  EXPECT_EQ(kx::EncodeCharacterReferences("&\x82&", 2), "&\x82&#38;");

  // The directory is cut off before the extension is looked for, so the dot in /d.x/ does not
  // count. A name without an extension gets the letters jpg with no dot, which is why scan becomes
  // scanjpg.
  const Case names[] = {
      {"/docs/Relev\x82.pdf", "Relev&#233;.pdf"},
      {"/docs/scan", "scanjpg"},
      {"/docs/a&b.pdf", "a&#38;b.pdf"},
      {"/d.x/archive.tar.gz", "archive.tar.gz"},
  };
  for (const Case& c : names) EXPECT_EQ(kx::EDocDocumentName(c.in), c.out) << c.in;
  EXPECT_STREQ(kx::EDocDocumentType(1), "FINANCIAL_STMT");
  EXPECT_STREQ(kx::EDocDocumentType(4), "TRUST_AGREEMENT");
  // Type numbers outside the known ones, here 0 below and 9 above, fall back to OTHER rather than
  // to a null pointer or an error.
  EXPECT_STREQ(kx::EDocDocumentType(0), "OTHER");
  EXPECT_STREQ(kx::EDocDocumentType(9), "OTHER");
}

// Sets up one submission of three documents that differ in the ways that matter: the first is
// ordinary, the second is already sent, and the third has no extension and an unknown type. A test
// that expects the request to carry documents 1 and 3 depends on this.
class EDocTest : public SandboxFixture {
 protected:
  void SetUp() override {
    // The base class has to run first, because the lines below already use the sandbox and the
    // temporary directory.
    SandboxFixture::SetUp();
    fed::InstallFederalFilingAnswers(sandbox_);
    // The two keys differ so that the digest in a request shows which of them was used.
    ASSERT_TRUE(Load(R"({"mapping": {"kx1wef24": {"EDocKey_Prod": "prod-key", "EDocKey_Test": "test-key"}}})"));
    submission_.form = 20;
    submission_.formConfirmation = "FORM1234";
    submission_.number = "P1234";
    submission_.password = "s3cret-PW";
    submission_.clientId = "C-20030";
    submission_.periodStart = "2023-01-01";
    submission_.periodEnd = "2023-12-31";
    // The third document contains a line break and a line of hyphens resembling a multipart
    // boundary, to show that file contents are streamed as they are and do not end their part
    // early.
    const char* contents[] = {"first document", "second document", "third\r\n--document--"};
    for (int i = 0; i < 3; ++i) {
      kx::EDocDocument d;
      d.path = temp_.Path() + "doc" + std::to_string(i + 1) + (i == 2 ? "" : ".pdf");
      kx::platform::WriteFileAtomic(d.path, contents[i], 0600);
      d.supplement = "00";
      d.hexDigest = kx::Sha256FileHex(d.path);
      d.base64Digest = "B64-" + std::to_string(i + 1);
      d.type = i == 2 ? 9 : i + 1;
      d.size = static_cast<long long>(std::string(contents[i]).size());
      // Just the second document starts as sent, which leaves positions 1 and 3 to go out.
      d.sent = i == 1;
      submission_.documents.push_back(d);
    }
  }
  // The call changes the sent flags inside submission_, so a second Transmit in the same test
  // starts from what the first one left.
  bool Transmit() { return kx::TransmitEDoc(&window_, &cancel_, kFamily, kClient, submission_); }
  // Keeps duplicates and the order of listing, because one submission writes the same keyword once
  // for each document it sent.
  std::vector<std::string> Values(int keyword) const {
    std::vector<std::string> values;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(kFamily, kClient))
      if (e.keyword == keyword) values.push_back(e.value);
    return values;
  }
  // Collects the identifiers in the order in which the envelope refers to them, so ids[0] belongs
  // to the first unsent document and ids[1] to the second one.
  static std::vector<std::string> ContentIds(const std::string& body) {
    std::vector<std::string> ids;
    const std::regex cid("cid:([^\"]+)\"");
    for (std::sregex_iterator it(body.begin(), body.end(), cid), end; it != end; ++it) ids.push_back((*it)[1]);
    return ids;
  }
  kx::EDocSubmission submission_;
  bool cancel_ = false;
};

TEST_F(EDocTest, UnsentDocumentsOnlyAreDescribedSentAndRecorded) {
  ASSERT_TRUE(Transmit());
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.requestLine, "POST /ebci/awsc/tdd/ws/201910/EDocService HTTP/1.1");
  EXPECT_EQ(r.Header("Content-Type"),
            "multipart/related;boundary=\"----=_Part_1_29346106.1340295591232\";type=\"application/xop+xml\";"
            "start-info=\"text/xml\";start=\"<soapPart>\"");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.chunked);

  const std::vector<std::string> ids = ContentIds(r.body);
  // Two identifiers for three documents: the one already sent is not referred to. The check is
  // fatal because both are indexed below.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string& id : ids) {
    EXPECT_EQ(id.rfind("part", 0), 0u);
    EXPECT_EQ(id.find('-'), std::string::npos);
    EXPECT_NE(id.find("@craarc.gc.ca"), std::string::npos) << id;
  }
  // The closing tag is 20 characters long, so this cuts the body right behind the envelope, and
  // what follows can be compared as a whole with the expected tail.
  const std::string soap = r.body.substr(0, r.body.find("</soap-env:Envelope>") + 20);
  // The header declares a boundary with four leading hyphens, and a delimiter line puts two more
  // in front, hence six here. Position 0 means that the body starts with the delimiter and no
  // preamble.
  EXPECT_EQ(soap.find("------=_Part_1_29346106.1340295591232\r\nContent-ID: <soapPart>\r\n"), 0u);
  EXPECT_NE(soap.find("<ns0:UserCredential><ns0:Username>P1234</ns0:Username><ns0:Password>s3cret-PW"
                      "</ns0:Password></ns0:UserCredential>"),
            std::string::npos);
  EXPECT_NE(soap.find("<ns0:PropertyName>fiscal-period-end-date</ns0:PropertyName><ns0:PropertyValue>2023-12-31"),
            std::string::npos);
  // The form number 20 of the submission is sent under its form name T1134.
  EXPECT_NE(soap.find("<ns0:PropertyName>form-type</ns0:PropertyName><ns0:PropertyValue>T1134"), std::string::npos);
  // Ids keep the documents' positions: 1 and 3; the third has no extension and an unknown type.
  EXPECT_NE(soap.find("<ns0:DocumentDescription id=\"1\"><ns0:Property><ns0:PropertyName>document-type"
                      "</ns0:PropertyName><ns0:PropertyValue>FINANCIAL_STMT</ns0:PropertyValue></ns0:Property>"
                      "<ns0:Property><ns0:PropertyName>document-name</ns0:PropertyName><ns0:PropertyValue>doc1.pdf"),
            std::string::npos);
  EXPECT_EQ(soap.find("id=\"2\""), std::string::npos);
  EXPECT_NE(soap.find("<ns0:PropertyValue>OTHER</ns0:PropertyValue></ns0:Property><ns0:Property><ns0:PropertyName>"
                      "document-name</ns0:PropertyName><ns0:PropertyValue>doc3jpg"),
            std::string::npos);
  // The document keeps its id 3 although it is the second part, so the link between description
  // and content is the cid and not the order of the parts.
  EXPECT_NE(soap.find("<ns0:DocumentFile id=\"3\"><xop:Include href=\"cid:" + ids[1] + "\" /></ns0:DocumentFile>"),
            std::string::npos);
  // Each part is a delimiter, three headers, a blank line and the raw bytes. The line break before
  // the next delimiter belongs to the delimiter, not to the document, and the last delimiter ends
  // in two more hyphens.
  const std::string tail =
      "\r\n------=_Part_1_29346106.1340295591232\r\nContent-Id: <" + ids[0] +
      ">\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nfirst document"
      "\r\n------=_Part_1_29346106.1340295591232\r\nContent-Id: <" +
      ids[1] +
      ">\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nthird\r\n--document--"
      "\r\n------=_Part_1_29346106.1340295591232--\r\n\r\n";
  EXPECT_EQ(r.body.substr(soap.size()), tail);

  // Two history entries (status 63 of the T1134) with the documents' digests, paths, time stamp and the
  // confirmation; the flags of exactly those two documents are set.
  const std::string today = kx::platform::FormatLocalNow("%d-%m-%Y");
  // One history row is written per document sent, not per submission, hence the same text twice.
  EXPECT_EQ(Values(12502), (std::vector<std::string>{today + " 63", today + " 63"}));
  EXPECT_EQ(Values(29454),
            (std::vector<std::string>{submission_.documents[0].hexDigest, submission_.documents[2].hexDigest}));
  EXPECT_EQ(Values(29455), (std::vector<std::string>{submission_.documents[0].path, submission_.documents[2].path}));
  EXPECT_EQ(Values(29457), (std::vector<std::string>{"SBF0000001", "SBF0000001"}));
  // The second flag was set before the call, so the first and third are the ones that show the
  // change.
  EXPECT_TRUE(submission_.documents[0].sent && submission_.documents[1].sent && submission_.documents[2].sent);
  const std::vector<AuditEvent> events = Events();
  // The audit log gets a single event for the whole submission, in contrast to the two history
  // rows.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 59);
  EXPECT_EQ(events[0].text, "Confirmation=SBF0000001");
  EXPECT_TRUE(LogHas("[1556] " + submission_.documents[0].path));
  EXPECT_FALSE(LogHas("[1556] " + submission_.documents[1].path));
  EXPECT_TRUE(LogHas("[1557] SBF0000001"));

  // The capture keeps the texts sent without the documents, the password masked, then the answer.
  const std::string capture = kx::platform::ReadFile(temp_.Path() + "edocresponsefile");
  EXPECT_EQ(capture.find("s3cret-PW"), std::string::npos);
  EXPECT_EQ(capture.find("first document"), std::string::npos);
  // Finds the seam in the capture: the end of the closing delimiter, two line feeds, then the
  // answer's XML declaration.
  EXPECT_NE(capture.find("--\r\n\r\n\n\n<?xml"), std::string::npos);
  EXPECT_FALSE(LogContains("s3cret-PW"));

  // A second call has nothing left to send but still asks: the service refuses an empty submission.
  EXPECT_FALSE(Transmit());
}

TEST_F(EDocTest, TheAnswerIsReadWithThePrefixesItsTextShows) {
  struct Case {
    const char* name;
    std::string answer;
    bool success;
    const char* errorKeyword;  // after the local time; empty: untouched
  };
  // The prefixes vary from one answer to the next, and the last answer has the word Body as text
  // but not as an element. The order of code and reason matters: the error keyword is written from
  // what was read before the reason, so a reason that comes first leaves the code empty, and a
  // code without a reason writes nothing.
  const Case cases[] = {
      {"soapenv and ns2",
       fed::EDocAnswerText({{"ReturnCode", "0"}, {"ConfirmationNumber", "ABC123"}, {"Timestamp", "2020-05-01"}}), true,
       ""},
      {"code then reason", fed::EDocAnswerText({{"ReturnCode", "1043"}, {"ErrorReason", "Invalid hash"}}, "S:", ""),
       false, " 1043:Invalid hash"},
      {"reason then code", fed::EDocAnswerText({{"ErrorReason", "Invalid hash"}, {"ReturnCode", "1043"}}), false,
       " :Invalid hash"},
      {"code without reason", fed::EDocAnswerText({{"ReturnCode", "77"}}), false, ""},
      {"no body", "<?xml version=\"1.0\"?><x:Fault xmlns:x=\"urn:x\">Body</x:Fault>", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the index of the case, so each case gets a client of its own, the
    // first being kClient + 1. Entries left by one answer cannot be counted for another.
    ASSERT_TRUE(kxhost::CreateClient(kFamily, kClient + 1 + (&c - cases), 1, 2024, "A", "B"));
    const long client = kClient + 1 + (&c - cases);
    // Clears all three flags, the second document's too, so a success writes three history entries
    // here and not two.
    for (kx::EDocDocument& d : submission_.documents) d.sent = false;
    sandbox_.Script(fed::kEDocPath, Answer::Text(c.answer));
    EXPECT_EQ(kx::TransmitEDoc(&window_, &cancel_, kFamily, client, submission_), c.success);
    std::vector<std::string> error;
    std::vector<std::string> history;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(kFamily, client)) {
      if (e.keyword == 29506) error.push_back(e.value);
      if (e.keyword == 29456) history.push_back(e.value);
    }
    if (c.errorKeyword[0] != '\0') {
      ASSERT_EQ(error.size(), 1u);
      // Skips the 16 characters of the local time, the length of a text such as 2024-03-05 14:07,
      // and compares the rest including its leading blank.
      EXPECT_EQ(error[0].substr(16), c.errorKeyword);
    } else {
      EXPECT_TRUE(error.empty());
    }
    EXPECT_EQ(history.size(), c.success ? 3u : 0u);
    if (c.success) {
      EXPECT_EQ(history[0], "2020-05-01");
      EXPECT_EQ(Events(kFamily, client).back().text, "Confirmation=ABC123");
    }
  }
  EXPECT_TRUE(LogHas("Return Code: 1043"));
  EXPECT_TRUE(LogHas("Return Code: 77"));
  EXPECT_TRUE(LogHas("Invalid hash"));
}

TEST_F(EDocTest, TestModeUsesTheTestServiceAndKeyAndPostsAnUnsuccessfulAnswer) {
  ASSERT_TRUE(Load(R"({"config": {"EfileTestMode": true}})"));
  sandbox_.Script(fed::kEDocTestPath, Answer::Text(fed::EDocAnswerText({{"ReturnCode", "12"}})));
  EXPECT_FALSE(Transmit());
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/ebci/awsc/tdd/ws/201910/CertTestEDocService");
  const std::string& body = requests[0].body;
  std::smatch m;
  // The time is taken from the request because it is part of the hashed text, so the expected
  // digest cannot be worked out without it.
  ASSERT_TRUE(std::regex_search(body, m, std::regex("<wsu:Created>([^<]*)</wsu:Created>")));
  const std::string created = m[1];
  // The fraction is seven fixed zeros, and the exact text matters: the digest is computed over
  // this string, so the element and the hash input must be the same characters.
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.0000000Z)"))) << created;
  // The hash runs over the plain nonce, the time and the test key, joined in this order with no
  // separators. The nonce element checked below carries the same nonce in Base64, so hashing that
  // form instead would give another digest.
  const kx::Sha1Digest digest = kx::Sha1("20190307" + created + "test-key");
  EXPECT_NE(body.find("#PasswordDigest\">" + kx::Base64Encode(digest.data(), digest.size()) + "</wsse:Password>"),
            std::string::npos);
  EXPECT_NE(body.find("#Base64Binary\">" + kx::Base64Encode(std::string("20190307")) + "</wsse:Nonce>"),
            std::string::npos);
  EXPECT_NE(body.find("<wsse:Username>KX45</wsse:Username>"), std::string::npos);
  EXPECT_TRUE(LogHas("Return Code: 12"));
  EXPECT_TRUE(LogContains("ns2:EDocResponse"));  // the whole answer, wrapped
  EXPECT_FALSE(submission_.documents[0].sent);
}

// In all these cases the flags stay false and no history is written, so the same documents can be
// submitted again.
TEST_F(EDocTest, FailuresRecordNothing) {
  struct Case {
    const char* name;
    Answer answer;
    // Null where the case does not pin a log line and checks just that nothing was recorded.
    const char* line;
  };
  const Case cases[] = {
      {"empty answer", Answer::Text(""), "[847]"},
      {"dropped", Answer::FaultOf(Answer::Fault::DropConnection), nullptr},
      {"not xml", Answer::Text("<html>busy"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.Script(fed::kEDocPath, c.answer);
    EXPECT_FALSE(Transmit());
    if (c.line) {
      EXPECT_TRUE(LogHas(c.line));
    }
    EXPECT_TRUE(Values(12502).empty());
    EXPECT_FALSE(submission_.documents[0].sent);
  }
  // A document that is gone by the time it is streamed stops the request before anything is sent.
  const std::size_t before = sandbox_.RequestCount();
  kx::platform::RemoveFile(submission_.documents[0].path);
  EXPECT_FALSE(Transmit());
  EXPECT_EQ(sandbox_.RequestCount(), before);
  EXPECT_TRUE(Values(12502).empty());
}

// Each document is announced as its turn comes, and the user may stop between two documents: the
// request ends there and nothing is recorded.
TEST_F(EDocTest, CancelBetweenDocumentsEndsTheRequest) {
  // The user cancels once the first document is on its way: the next check (before the second
  // document) ends the request. Counting pumps instead would depend on how long the connection takes,
  // since a slow transfer also pumps the window.
  struct Watch {
    std::string line;
  } watch{"[1556] " + submission_.documents[0].path};
  // The hook takes a plain function pointer, so the lambda cannot capture anything and gets the
  // line to look for through the context pointer. The watch object has to live as long as the hook
  // can be called.
  window_.SetPumpHook(
      [](CBatchProgressDlg* window, void* context) {
        const std::string& line = static_cast<Watch*>(context)->line;
        // The whole log is searched at each pump, because other lines may have been posted since
        // the document's line appeared.
        for (const std::string& posted : window->LogLines())
          if (posted.find(line) != std::string::npos) window->SetCancelled(true);
      },
      &watch);
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(LogHas("[1556] " + submission_.documents[0].path));
  // Document 3 is the next unsent one, so the absence of its line shows that the request ended
  // before its turn came.
  EXPECT_FALSE(LogHas("[1556] " + submission_.documents[2].path));
  EXPECT_TRUE(Values(12502).empty());
  EXPECT_FALSE(submission_.documents[0].sent);
  EXPECT_TRUE(Events().empty());
}

// A cancel while the documents go out ends the transfer: nothing is recorded and no flag is set.
TEST_F(EDocTest, CancelDuringTheTransferRecordsNothing) {
  // The answer would be a success with a confirmation of its own, so if the cancel were ignored
  // the history, the flag and the event checked below would all show it.
  Answer drip = Answer::Text(fed::EDocAnswerText({{"ReturnCode", "0"}, {"ConfirmationNumber", "LATE"}}));
  drip.fault = Answer::Fault::Drip;
  // The slow answer stretches the transfer, so that the window is pumped while it is still running
  // and the cancel falls inside it.
  drip.dripMs = 50;
  sandbox_.Script(fed::kEDocPath, drip);
  window_.CancelAfterPumps(2);  // the check before sending, then the first pump during the transfer
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(Values(12502).empty());
  EXPECT_FALSE(submission_.documents[0].sent);
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace federaltest
