// The return-filing transmitter against the in-process sandbox: the requests it sends for each kind
// and year, the four answer shapes and what each leaves on the client, the result file, and the
// failure, cancel and secrecy rules.
#include "federal/cra_return.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "federal_fixture.h"
#include "client_view.h"
#include "host/apply_unit.h"
#include "host_session.h"
#include "transport/soap_exchange.h"

namespace federaltest {
namespace {

using kxsandbox::Answer;
using kxsandbox::cra::ReturnAnswer;

// These two values also stand as literal text in `kSecurity`, and the request test compares whole
// bodies, so a change here needs the same change there.
constexpr const char* kNumber = "P1234";
constexpr const char* kPassword = "s3cret-PW";
constexpr const char* kDocument = "<ef:Return>DOC</ef:Return>";

// Holds what one call to the transmitter needs and leaves behind. The tests script an answer on
// `sandbox_`, call `Transmit`, then read the outcome from the log, the result files in E_IN, the
// audit events and the client's entries. A test that makes several calls has to clear between them
// whatever it counts or reads.
class CraReturnTest : public SandboxFixture {
 protected:
  // The tax year goes in through the shared context because the transmitter takes no year
  // argument. `confirmation_` is emptied first, so a value found afterwards comes from this call.
  // `cancel_` is not reset here: a test that has seen it become true sets it back before the next
  // call.
  bool Transmit(int kind, int year, const std::string& document = kDocument, const std::string& name = "Jean Tremblay",
                const std::string& password = kPassword) {
    kx::Context().taxYear = year;
    confirmation_.clear();
    return kx::TransmitCraReturn(&window_, &cancel_, kFamily, kClient, kind, document, name, kNumber, password,
                                 &confirmation_);
  }

  std::vector<kxhost::ClientEntry> Entries() const { return kxhost::ListClientEntries(kFamily, kClient); }
  // Reads a keyword that stands outside the repeated groups. If several entries match, the last
  // one listed wins, and an absent keyword gives an empty string.
  std::string Keyword(int keyword) const {
    std::string value;
    for (const kxhost::ClientEntry& e : Entries())
      if (e.keyword == keyword && !e.isGroupOccurrence) value = e.value;
    return value;
  }

  // Passed by address to the transmitter, which sets it when the run has to stop: on the user's
  // cancel, and also when there is no connection.
  bool cancel_ = false;
  // Not a sign of acceptance by itself: an accepted consent fills it while the call returns false,
  // and one unreadable answer leaves the text "[847]" in it.
  std::string confirmation_;
};

// The expected request text, compared byte for byte with what the sandbox received. `header` must
// bring its own soap-env:Header tags, so an empty string gives an envelope with no header element
// at all, as for the 2014 and 2015 returns.
std::string Envelope(const std::string& header, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><soap-env:Envelope "
         "xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
         header + "<soap-env:Body>" + body + "</soap-env:Body></soap-env:Envelope>";
}

const std::string kSecurity =
    "<wsse:Security xmlns:wsse=\"http://schemas.xmlsoap.org/ws/2002/04/secext\"><wsse:UsernameToken>"
    "<wsse:Username>P1234</wsse:Username><wsse:Password>s3cret-PW</wsse:Password></wsse:UsernameToken>"
    "</wsse:Security>";

// Pins the exact bytes of each request. For kind 1, 2013 wraps the document in a CDATA section and
// sends the credentials, 2014 sends the bare document without them to the same address, and 2015
// moves to FileReturnService. Kind 22 adds a vendor credential to the security header.
TEST_F(CraReturnTest, RequestShapesByKindAndYear) {
  // These two mapping values must come back in the softwareID and softwareRevisionDate elements
  // that the kind 22 case expects.
  ASSERT_TRUE(Load(R"({"mapping": {"kx1wef24": {"RC59SoftwareID": "SW-0042", "RC59RevisionDate": "2024-01-15"}}})"));
  struct Case {
    int kind;
    int year;
    const char* target;
    std::string body;
    // What `Transmit` returns, not whether anything was sent: the three cases with false still
    // expect one request each.
    bool result;
  };
  const Case cases[] = {
      {1, 2013, "/ebci/pfeo/ws/services/EolService?wsdl",
       Envelope("<soap-env:Header>" + kSecurity + "</soap-env:Header>",
                "<pfeo:Request xmlns:pfeo=\"http://cra-arc.gc.ca/pfeo\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema\" "
                "xsi:type=\"pfeo:Request\"><TaxYear>2013</TaxYear><file><![CDATA[" +
                    std::string(kDocument) + "]]></file></pfeo:Request>"),
       false},
      {1, 2014, "/ebci/pfeo/ws/services/EolService?wsdl", Envelope("", kDocument), false},
      {1, 2015, "/ebci/pfeo/ws/services/FileReturnService?wsdl", Envelope("", kDocument), true},
      {22, 2024, "/ebci/klco/webservices/services/ERC59Service?wsdl",
       Envelope("<soap-env:Header>" + kSecurity +
                    "<wsse:VendorCredential soap-env:actor=\"ca.gc.ccra.klco\" "
                    "xmlns:wsse=\"http://schemas.xmlsoap.org/ws/2002/04/secext\"><xskl:VendorCredentialsTypeRequest "
                    "xmlns:xskl=\"http://www.cra-arc.gc.ca/xmlns/xskl/request/1-0-0\"><xskl:softwareID>SW-0042"
                    "</xskl:softwareID><xskl:softwareRevisionDate>2024-01-15</xskl:softwareRevisionDate>"
                    "<xskl:softwareIDTypeCode>T2</xskl:softwareIDTypeCode></xskl:VendorCredentialsTypeRequest>"
                    "</wsse:VendorCredential></soap-env:Header>",
                kDocument),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ", year " + std::to_string(c.year));
    // Without this the earlier cases' requests would stay in the list, and both the count of one
    // and `requests[0]` would be wrong from the second case on.
    sandbox_.ClearRequests();
    EXPECT_EQ(Transmit(c.kind, c.year), c.result);
    const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const kxsandbox::RecordedRequest& r = requests[0];
    EXPECT_TRUE(r.secure);
    EXPECT_EQ(r.requestLine, "POST " + std::string(c.target) + " HTTP/1.1");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=\"UTF-8\"");
    EXPECT_EQ(r.Header("SOAPAction"), "axisdoesntlikethistobeblank");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.body.size()));
    // The password goes to the service and nowhere else.
    EXPECT_FALSE(LogContains(kPassword));
    EXPECT_EQ(kx::platform::ReadFile(temp_.Path() + "responsefile").find(kPassword), std::string::npos);
  }
  EXPECT_FALSE(cancel_);
  // The log is not cleared between the cases, so these checks cover all four calls together and do
  // not tell which call wrote which line.
  EXPECT_TRUE(LogHas("[304] https://" + sandbox_.HostPort()));
  EXPECT_TRUE(LogHas("[309] EOL Jean Tremblay"));
  EXPECT_TRUE(LogHas("[309] REP Jean Tremblay"));
}

// The name is recognised by its ending, with at least one character in front. The bare
// "EfileReturnResponse" is refused, while "xEfileReturnResponse" passes although it has no colon.
// A T5 element is accepted for a kind 1 return too.
TEST_F(CraReturnTest, AnswerElementNameMustFollowAPrefix) {
  struct Case {
    const char* element;
    bool recognised;
  };
  const Case cases[] = {{"EfileReturnResponse", false}, {"xEfileReturnResponse", true}, {"ns9:T5ReturnResponse", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    ReturnAnswer answer;
    answer.element = c.element;
    answer.transmissionNumber = "T123456789";
    sandbox_.Script(kxsandbox::cra::kFileReturnPath, Answer::Text(kxsandbox::cra::ReturnAnswerText(answer)));
    // Events pile up on the same client over the cases, so the check is on the growth: one more
    // for a recognised answer, none otherwise.
    const std::size_t events = Events().size();
    EXPECT_EQ(Transmit(1, 2015), c.recognised);
    EXPECT_EQ(confirmation_, c.recognised ? "T123456789" : "");
    EXPECT_EQ(Events().size(), events + (c.recognised ? 1 : 0));
    // An answer of no known shape records nothing: no result file that would count it as accepted.
    EXPECT_EQ(ResultFiles().size(), c.recognised ? 1u : 0u);
    // Clears E_IN so that the next case's count of one or zero files is its own.
    for (const std::string& name : ResultFiles()) kx::platform::RemoveFile(EIn() + name);
  }
}

// Follows each value of one full answer to its place in the log, the result file and the audit
// event. The answer is written out by hand to carry trailing blanks in the family name, accented
// text in UTF-8 and a message in both languages.
TEST_F(CraReturnTest, AcceptedIndividualReturnFillsTheResultFile) {
  const std::string answer = kxsandbox::cra::Envelope(
      "<ns2:EfileReturnResponse xmlns:ns2=\"urn:x\"><ns2:ResultCode>180</ns2:ResultCode>"
      "<ns2:TransmissionNumber>T123456789</ns2:TransmissionNumber><ns2:GivenName>Jeanne</ns2:GivenName>"
      "<ns2:FamilyName>Tremblay   </ns2:FamilyName><ns2:CvIndicator>2139</ns2:CvIndicator>"
      "<ns2:DocumentControlNumber><ns2:TaxPreparerEfilerNumber>E1234</ns2:TaxPreparerEfilerNumber>"
      "<ns2:TaxPreparerReturnControlNumber>RC99</ns2:TaxPreparerReturnControlNumber></ns2:DocumentControlNumber>"
      "<ns2:FileReturnResponse><ns2:Confirmation><ns2:EnglishMessage><ns2:MessageText>Accept\xC3\xA9"
      "</ns2:MessageText></ns2:EnglishMessage><ns2:FrenchMessage><ns2:MessageText>Accept\xC3\xA9 (fr)"
      "</ns2:MessageText></ns2:FrenchMessage></ns2:Confirmation></ns2:FileReturnResponse>"
      "</ns2:EfileReturnResponse>");
  sandbox_.Script(kxsandbox::cra::kFileReturnPath, Answer::Text(answer));
  const std::string document =
      "<ef:EfilerNOARetrievalAuthorizationIndicator>1</ef:EfilerNOARetrievalAuthorizationIndicator>";

  // The name passed here differs from the one in the answer on purpose: the result file must hold
  // the answer's "Jeanne" and "Tremblay", the latter without its trailing blanks.
  EXPECT_TRUE(Transmit(1, 2024, document, "Jean Paul Tremblay"));
  EXPECT_EQ(confirmation_, "T123456789");
  EXPECT_TRUE(LogHas("[851] 180"));
  EXPECT_TRUE(LogHas("[59438] T123456789"));
  EXPECT_TRUE(LogHas("DCN - E1234RC99"));
  EXPECT_TRUE(LogHas("CV Indicator = 2139"));
  EXPECT_TRUE(LogHas("[59434]"));
  // The two UTF-8 bytes C3 A9 of the answer come out as the single byte E9, in the log here and in
  // the result file's message below. Only the English message is logged.
  EXPECT_TRUE(LogHas("Accept\xE9"));
  EXPECT_FALSE(LogContains("(fr)"));

  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(ResultFiles(), std::vector<std::string>{"KX&&ACK.00000"});
  EXPECT_EQ(file.tag, "SOAP");
  const kx::TransmissionHeader& h = file.header;
  EXPECT_EQ(h.ReturnFamily(), 1);
  EXPECT_EQ(h.Valid(), 1);
  EXPECT_EQ(h.KindWord(), 6u);
  EXPECT_EQ(h.SecondaryId(), kNumber);
  EXPECT_EQ(h.DocumentTime(), kNow);
  // The header's transmission number is the client's number. The authority's own number is found
  // in the result's reference.
  EXPECT_EQ(h.TransmissionNumber(), kClient);
  EXPECT_EQ(h.TaxYear(), 2024);
  EXPECT_EQ(h.TransmissionKind(), 1);
  EXPECT_EQ(h.RecordCount(), 1);
  EXPECT_EQ(h.AcceptedCount(), 1);
  const kx::ReturnResult& r = file.result;
  EXPECT_EQ(r.KindWord(), 4u);
  EXPECT_EQ(r.ReturnType(), 1);
  // Built from three parts of the answer: the transmission number, " - ", then the preparer's
  // number E1234 joined directly to the return control number RC99. The audit event below carries
  // the same text.
  EXPECT_EQ(r.Reference(), "T123456789 - E1234RC99");
  EXPECT_EQ(r.Name1(), "Jeanne");
  EXPECT_EQ(r.Name2(), "Tremblay");
  EXPECT_EQ(r.ClientNumber(), kClient);
  EXPECT_EQ(r.StatusCode(), 2139);
  // An accepted answer puts its result code and message in slot 0 without counting them, so the
  // count stays 0 although `ErrorCode(0)` is "180".
  EXPECT_EQ(r.ErrorCountField(), 0);
  EXPECT_EQ(r.ErrorCode(0), "180");
  EXPECT_EQ(r.ErrorMessage(0), "Accept\xE9");
  EXPECT_EQ(r.AreaU32(7372), 70u);
  EXPECT_EQ(r.AreaByte(7376), 1);

  const std::vector<AuditEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 31);
  EXPECT_EQ(events[0].text, "ConfirmationDCN=T123456789 - E1234RC99");
  // The result recording saw an accepted federal return.
  EXPECT_NE(kxhost::GetClientStatusWord(kFamily, kClient) & 0x00100000u, 0u);
}

// The answer's audit event and the return's recording on the client are written together: one commit
// of the host database for the whole answer, made after the answer is in. Its result file being in
// E_IN, that commit waits for the next return's preparation or the batch's end.
TEST_F(CraReturnTest, AnswerEventAndRecordingAreOneCommit) {
  ReturnAnswer accepted;
  accepted.transmissionNumber = "T555";
  int commits = 0;
  int beforeAnswer = -1;  // read on the sandbox's thread while the transmitter waits for the answer
  // The answer is a function so that the commit count can be noted at the moment the request
  // arrives. Commits made while preparing the request are thereby kept out of the comparison.
  sandbox_.SetDefault(kxsandbox::cra::kFileReturnPath,
                      kxsandbox::AnswerFunction([&](const kxsandbox::RecordedRequest&) {
                        beforeAnswer = commits;
                        return Answer::Text(kxsandbox::cra::ReturnAnswerText(accepted));
                      }));
  sqlite3* db = kxhost::CurrentDatabase();
  ASSERT_NE(db, nullptr);
  // The comma expression counts the commit and then returns 0. SQLite turns a commit into a
  // rollback when this hook returns anything else, so the 0 keeps the hook from changing what it
  // measures.
  sqlite3_commit_hook(
      db, [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
  const bool sent = Transmit(1, 2024);
  EXPECT_TRUE(sent) << window_.LogText();
  // Still -1 if the request never reached the sandbox, in which case the differences below would
  // mean nothing.
  ASSERT_GE(beforeAnswer, 0);
  // Nothing has been committed since the answer arrived: the event and the recording are still
  // waiting together in the carried unit.
  EXPECT_EQ(commits, beforeAnswer);
  EXPECT_TRUE(CarriedUnitWaiting());
  std::string error;
  EXPECT_TRUE(CommitCarriedUnit(&error)) << error;
  // The hook holds the address of the local `commits`, so it has to be gone before that variable
  // is.
  sqlite3_commit_hook(db, nullptr, nullptr);
  // One commit for both writes. Two would mean that a crash between them could leave the event
  // without the recording, or the reverse.
  EXPECT_EQ(commits - beforeAnswer, 1);
  EXPECT_FALSE(CarriedUnitWaiting());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_NE(Events()[0].text.find("T555"), std::string::npos);
  EXPECT_NE(kxhost::GetClientStatusWord(kFamily, kClient) & 0x00100000u, 0u);
}

TEST_F(CraReturnTest, NamesBeforeTheAnswerAndTheNextResultFileNumber) {
  // A client name is split at its last blank; the answer here carries no names of its own.
  sandbox_.Script(kxsandbox::cra::kEolPath, Answer::Text(kxsandbox::cra::EolAnswerText("180", "DCN12345")));
  sandbox_.Script(kxsandbox::cra::kEolPath, Answer::Text(kxsandbox::cra::EolAnswerText("180", "DCN12346")));
  // Takes number 00000 under a name that differs in its fourth character. The next files must
  // start at 00001, so it is the number that has to be free, not just the full name.
  kx::platform::WriteFileAtomic(EIn() + "KX&#ACK.00000", "taken");
  EXPECT_FALSE(Transmit(1, 2014, kDocument, "Jean Paul Tremblay"));
  EXPECT_FALSE(Transmit(1, 2014, kDocument, "Cher"));
  const std::vector<std::string> names = ResultFiles();
  // The indexes 1 and 2 used below rely on this order, in which "#" comes before "&".
  ASSERT_EQ(names, (std::vector<std::string>{"KX&#ACK.00000", "KX&&ACK.00001", "KX&&ACK.00002"}));
  kx::ResultFile first, second;
  std::string error;
  ASSERT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(EIn() + names[1]), &first, &error));
  ASSERT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(EIn() + names[2]), &second, &error));
  EXPECT_EQ(first.result.Name1(), "Jean Paul");
  // The blank at which the name is split stays at the front of the second part. A name without a
  // blank, like "Cher", goes whole into the second part and leaves the first one empty.
  EXPECT_EQ(first.result.Name2(), " Tremblay");
  EXPECT_EQ(first.result.Reference(), "DCN12345");
  EXPECT_EQ(first.header.AcceptedCount(), 1);
  EXPECT_EQ(second.result.Name1(), "");
  EXPECT_EQ(second.result.Name2(), "Cher");
  EXPECT_EQ(second.header.Valid(), 0);
}

TEST_F(CraReturnTest, EolAnswers) {
  // The answer's parts come first, then the expected audit event, then the counts and slot 0 of
  // the result file. `accepted` is the header's count and `errorCount` the result's.
  struct Case {
    const char* code;
    const char* confirmation;
    std::vector<std::string> clues;
    int event;
    std::string eventText;
    int accepted;
    int errorCount;
    const char* code0;
    const char* message0;
  };
  const Case cases[] = {
      // Accepted by its code, but a confirmation of three characters counts a slot and sets no flag.
      {"182", "ABC", {}, 31, "ConfirmationDCN=ABC", 0, 1, "", ""},
      // Rejected: the code's explanation is the message, the clues are the error codes.
      {"150", "", {"E01", "E02"}, 32, "  E01 E02", 0, 3, "150", "[1000]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // `ReadResultFile` must find this case's file and not the one the case before left.
    for (const std::string& name : ResultFiles()) kx::platform::RemoveFile(EIn() + name);
    sandbox_.Script(kxsandbox::cra::kEolPath, Answer::Text(kxsandbox::cra::EolAnswerText(c.code, c.confirmation, c.clues)));
    const std::size_t before = Events().size();
    // False for the accepted code 182 as well as for the rejection: for this service the outcome
    // is read from the event and the result file, not from the return value.
    EXPECT_FALSE(Transmit(1, 2014));
    const std::vector<AuditEvent> events = Events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().event, c.event);
    EXPECT_EQ(events.back().text, c.eventText);
    const kx::ResultFile file = ReadResultFile();
    EXPECT_EQ(file.header.AcceptedCount(), c.accepted);
    EXPECT_EQ(file.result.ErrorCountField(), c.errorCount);
    EXPECT_EQ(file.result.ErrorCode(0), c.code0);
    EXPECT_EQ(file.result.ErrorMessage(0), c.message0);
    // The clues start at slot 1 because slot 0 holds the result code. With code 150 and two clues,
    // the slots are 150, E01 and E02, which gives the count of 3 above.
    for (std::size_t i = 0; i < c.clues.size(); ++i) EXPECT_EQ(file.result.ErrorCode(static_cast<int>(i) + 1), c.clues[i]);
  }
}

// The first history row of a client is 40. With row 40 already taken by an earlier entry, the new
// one goes to 42, not 41.
TEST_F(CraReturnTest, AcceptedInformationReturnTakesTheHistoryRow) {
  struct Case {
    long client;
    const char* earlier;  // an earlier history entry's text, or none
    int row;
  };
  const Case cases[] = {{801, nullptr, 40}, {802, "01-06-2023", 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    // Without an earlier entry the whole "groups" member is left out, so client 801 starts with no
    // history.
    std::string groups = c.earlier ? std::string(R"(, "groups": [{"group": 12502, "row": 40, "text": ")") + c.earlier +
                                         R"(", "keywords": {"12346": "ConfirmationDCN=OLD1"}}])"
                                   : "";
    ASSERT_TRUE(Load(R"({"clients": [{"familyId": 8, "clientId": )" + std::to_string(c.client) + groups + "}]}"));
    confirmation_.clear();
    kx::Context().taxYear = 2024;
    // Called directly because `Transmit` is tied to the fixture's own client. The year and the
    // confirmation are therefore set by hand just above.
    EXPECT_TRUE(kx::TransmitCraReturn(&window_, &cancel_, 8, c.client, 13, kDocument, "", kNumber, kPassword,
                                      &confirmation_));
    EXPECT_EQ(confirmation_.substr(0, 3), "SBX");
    const std::vector<kxhost::ClientEntry> entries = kxhost::ListClientEntries(8, c.client);
    ASSERT_GE(entries.size(), 2u);
    // The acceptance adds its group row first and the reference line after it, so they are the
    // last two entries. The size check above keeps this index in range.
    const kxhost::ClientEntry& group = entries[entries.size() - 2];
    const kxhost::ClientEntry& reference = entries.back();
    EXPECT_TRUE(group.isGroupOccurrence);
    EXPECT_EQ(group.keyword, 12502);
    EXPECT_EQ(group.groupRow, c.row);
    EXPECT_EQ(group.value, "05-03-2024 " + std::to_string(c.row));
    EXPECT_EQ(reference.keyword, 12346);
    EXPECT_EQ(reference.groupRow, c.row);
    EXPECT_EQ(reference.value, "ConfirmationDCN=" + confirmation_);
    const std::vector<AuditEvent> events = Events(8, c.client);
    ASSERT_EQ(events.size(), 1u);
    // An accepted information return is logged as event 45, where the individual return above
    // gives 31.
    EXPECT_EQ(events[0].event, 45);
  }
  // Information returns leave no result file.
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_EQ(sandbox_.Requests().back().target, "/ebci/efes/frrms/ws/services/FileFormService?wsdl");
}

TEST_F(CraReturnTest, RejectedInformationReturnRecordsItsErrors) {
  ReturnAnswer answer;
  answer.element = "ns2:FrrmsEfileReturnResponse";
  answer.resultCode = "482";
  answer.errors = {{"A1", "First problem"}, {"B2", "Second problem"}};
  sandbox_.Script(kxsandbox::cra::kFileFormPath, Answer::Text(kxsandbox::cra::ReturnAnswerText(answer)));

  EXPECT_FALSE(Transmit(20, 2024));
  const std::vector<AuditEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 32);
  EXPECT_EQ(events[0].text, "  A1 B2");
  EXPECT_TRUE(LogHas("  A1 B2"));
  EXPECT_TRUE(LogHas("First problem"));
  EXPECT_TRUE(LogHas("Second problem"));
  // The time, the result code and then the same list of codes as in the event, which brings its
  // own two leading blanks: hence three blanks after 482 and one at the end.
  EXPECT_EQ(Keyword(28157), "2024-03-05 14:07 Err=482   A1 B2 ");
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(CraReturnTest, ConsentAnswersAndFaults) {
  // An accepted consent: history row 58 and the reference line, but the call reports no acceptance.
  sandbox_.Script(kxsandbox::cra::kConsentPath,
                  Answer::Text(kxsandbox::cra::ConsentAnswerText(false, "ID77", "2024-03-05T09:00:00")));
  EXPECT_FALSE(Transmit(22, 2024));
  // The confirmation of a consent is the answer's time, not its "ID77".
  EXPECT_EQ(confirmation_, "2024-03-05T09:00:00");
  const std::vector<kxhost::ClientEntry> entries = Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].value, "05-03-2024 58");
  EXPECT_EQ(entries.back().value, "[1529] REP 2024-03-05T09:00:00");

  // A consent fault goes into the kind's error keyword with today's date.
  sandbox_.Script(kxsandbox::cra::kConsentPath, Answer::Text(kxsandbox::cra::ConsentFaultText(
                                                    "InvalidDataSoapFaultType", "Bad business number", "NE invalide")));
  EXPECT_FALSE(Transmit(23, 2024));
  // Only the English text of the fault is kept, after the date as day, month and year.
  EXPECT_EQ(Keyword(28349), "05-03-2024-Bad business number");
  EXPECT_TRUE(LogHas("[314] Bad business number"));
  EXPECT_TRUE(ResultFiles().empty());
}

// A fault carries no result code, so the result file gets the fixed text "soap Fault" in slot 0
// with the fault's message, and counts one error. Unlike a rejection with a code, it writes no
// audit event.
TEST_F(CraReturnTest, FaultForTheIndividualReturnIsKeptAsARejection) {
  sandbox_.Script(kxsandbox::cra::kFileReturnPath, Answer::Text(kxsandbox::cra::FaultText("Invalid request")));
  EXPECT_FALSE(Transmit(1, 2024));
  EXPECT_TRUE(LogHas("[314] Invalid request"));
  const kx::ResultFile file = ReadResultFile();
  EXPECT_EQ(file.result.ErrorCode(0), "soap Fault");
  EXPECT_EQ(file.result.ErrorMessage(0), "Invalid request");
  EXPECT_EQ(file.result.ErrorCountField(), 1);
  EXPECT_EQ(file.header.AcceptedCount(), 0);
  EXPECT_TRUE(Events().empty());
  // Recorded as rejected now; its history lines come once, when the result file is processed.
  EXPECT_NE(kxhost::GetClientStatusWord(kFamily, kClient) & (0x80000000u >> 9), 0u);
  for (const kxhost::ClientEntry& e : Entries()) EXPECT_NE(e.groupKeyword, 12502);
}

TEST_F(CraReturnTest, UnreadableAnswersEndWithoutAnOutcome) {
  struct Case {
    std::string answer;
    std::vector<std::string> lines;  // posted in this order
    bool confirmation847;
  };
  // In the second case the result code 180 is read before the bad character (C4 80 is U+0100) is
  // met, and still nothing of the answer may be kept as an outcome.
  const Case cases[] = {
      // No XML declaration: the positional walk finds no node.
      {"<soapenv:Envelope xmlns:soapenv=\"s\"><soapenv:Body><ns2:EfileReturnResponse/></soapenv:Body>"
       "</soapenv:Envelope>",
       {"[847]", "[843]"},
       true},
      // A message character outside the Windows code page ends the reading.
      {kxsandbox::cra::Envelope("<ns2:EfileReturnResponse><ns2:ResultCode>180</ns2:ResultCode><ns2:FileReturnResponse>"
                                "<ns2:Confirmation><ns2:EnglishMessage><ns2:MessageText>\xC4\x80</ns2:MessageText>"
                                "</ns2:EnglishMessage></ns2:Confirmation></ns2:FileReturnResponse>"
                                "</ns2:EfileReturnResponse>"),
       {"[58738]", "[843]"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case starts with a window that is not cancelled, whatever the one before left.
    window_.SetCancelled(false);
    sandbox_.Script(kxsandbox::cra::kFileReturnPath, Answer::Text(c.answer));
    const std::size_t first = window_.LogLines().size();
    EXPECT_FALSE(Transmit(1, 2024));
    EXPECT_EQ(confirmation_, c.confirmation847 ? "[847]" : "");
    std::vector<std::string> posted(window_.LogLines().begin() + static_cast<long>(first), window_.LogLines().end());
    // The raw answer comes first, then the failure's messages.
    std::size_t at = 0;
    // `at` is carried from one expected line to the next, so the lines must appear in this order,
    // with others allowed between them. Reaching the end means the line is missing.
    for (const std::string& line : c.lines) {
      while (at < posted.size() && posted[at] != line) ++at;
      EXPECT_LT(at, posted.size()) << line;
    }
    EXPECT_TRUE(ResultFiles().empty());
    EXPECT_TRUE(Events().empty());
  }
}

TEST_F(CraReturnTest, CancelAndMissingConnection) {
  // The user stops as the accepted return's answer comes in: the outcome is kept, the call says stop.
  // The stop is seen at the check after the exchange, once the answer is kept; counting pumps
  // instead would depend on how long the exchange takes, since a slow transfer pumps the window too.
  std::string incoming = EIn();
  // The hook gets the folder by address, so `incoming` must live until the hook is taken off again
  // after the call.
  window_.SetPumpHook(
      [](CBatchProgressDlg* window, void* folder) {
        if (!kx::platform::FindFiles(*static_cast<std::string*>(folder), "KX&*.*").empty()) window->SetCancelled(true);
      },
      &incoming);
  EXPECT_FALSE(Transmit(1, 2024));
  window_.SetPumpHook(nullptr, nullptr);
  EXPECT_TRUE(cancel_);
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_EQ(ResultFiles().size(), 1u);

  // Stopped before sending: nothing goes out.
  cancel_ = false;
  window_.SetCancelled(false);
  window_.CancelAfterPumps(1);
  EXPECT_FALSE(Transmit(1, 2024));
  EXPECT_TRUE(cancel_);
  // Still the one request of the first part: the sandbox's count is not cleared in this test.
  EXPECT_EQ(sandbox_.RequestCount(), 1u);

  // No connection: only the opening line, no capture file, no request.
  cancel_ = false;
  window_.SetCancelled(false);
  // Removes the capture left by the accepted return, since otherwise the check that no such file
  // exists would fail for the wrong reason.
  kx::platform::RemoveFile(temp_.Path() + "responsefile");
  ASSERT_TRUE(Load(R"({"settings": {"AutodialFails": 1}})"));
  kx::ReloadModuleSettings();
  const std::size_t lines = window_.LogLines().size();
  EXPECT_FALSE(Transmit(1, 2024));
  EXPECT_TRUE(cancel_);
  EXPECT_EQ(window_.LogLines().size(), lines + 1);
  EXPECT_EQ(window_.LogLines().back(), "[304] https://" + sandbox_.HostPort());
  EXPECT_FALSE(kx::platform::FileExists(temp_.Path() + "responsefile"));
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
}

TEST_F(CraReturnTest, LocalTestCodeGoesToTheLocalPage) {
  kxsandbox::InstallDefaultServices(sandbox_);  // the sandbox's own local test page
  // The code passed in the password's place is what turns this call into a local test. The
  // document then goes out in plain HTTP to the local page and not to the authority's service.
  EXPECT_FALSE(Transmit(1, 2024, kDocument, "Jean Tremblay", "R513862"));
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].secure);
  EXPECT_EQ(requests[0].target, "/sendfilexml.asp");
  // The local page's answer is no outcome: the client is not recorded as filed, and the rehearsal
  // ends with its own message, not with "not completed".
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_EQ(kxhost::GetClientStatusWord(kFamily, kClient), 0u);
  EXPECT_TRUE(LogHas("Test message successful")) << window_.LogText();
  EXPECT_FALSE(LogHas("[843]")) << window_.LogText();
}

// The local test page gets the whole return in plain HTTP: only this computer may be it, unless the
// office says otherwise.
TEST_F(CraReturnTest, LocalTestModeSendsOnlyToThisComputer) {
  // Taken from the last colon on, colon included, so that it can be appended to either local host
  // name.
  const std::string port = sandbox_.PlainHostPort().substr(sandbox_.PlainHostPort().rfind(':'));
  struct Case {
    std::string host;
    bool allowOther;
    bool sent;
  };
  // The name has to match as a whole: "127.0.0.1.example.com" begins like the local address and is
  // refused, and so is an address of a private network. The last case shows that the permission
  // for other hosts does not block the local one.
  const std::vector<Case> cases = {
      {"localhost" + port, false, true},     {"127.0.0.1" + port, false, true},
      {"files.example.com:80", false, false}, {"127.0.0.1.example.com:80", false, false},
      {"10.0.0.7:80", false, false},          {"127.0.0.1" + port, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    sandbox_.ClearRequests();
    window_.SetCancelled(false);
    cancel_ = false;
    ASSERT_TRUE(Load(R"({"settings": {"LocalTestHost": ")" + c.host + R"(", "LocalTestAllowOtherHost": )" +
                     (c.allowOther ? "1" : "0") + "}}"));
    kx::ReloadModuleSettings();
    // False whether the document was sent or refused, so the request count and the log message
    // have to tell the two apart.
    EXPECT_FALSE(Transmit(1, 2024, kDocument, "Jean Tremblay", "R513862"));
    EXPECT_EQ(sandbox_.RequestCount(), c.sent ? 1u : 0u);
    // The log keeps the earlier cases' lines, so the host name in the message is what ties it to
    // this case.
    EXPECT_EQ(LogContains("local test mode sends only to this computer, and LocalTestHost names \"" + c.host + "\""),
              !c.sent)
        << window_.LogText();
  }
}

TEST_F(CraReturnTest, AnswerOfNoKnownShapeIsSaidNotUnderstood) {
  // The envelope is well formed and has its XML declaration, so only the unknown element can be
  // the cause. The log must name that element, and neither a result file nor a client status may
  // follow.
  sandbox_.Script("/ebci/pfeo/ws/services/FileReturnService?wsdl",
                  Answer::Text(Envelope("", "<ns:SomethingElse><a>1</a></ns:SomethingElse>")));
  EXPECT_FALSE(Transmit(1, 2024));
  EXPECT_TRUE(LogContains("The answer was not understood: its element \"ns:SomethingElse\"")) << window_.LogText();
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_EQ(kxhost::GetClientStatusWord(kFamily, kClient), 0u);
}

}  // namespace
}  // namespace federaltest
