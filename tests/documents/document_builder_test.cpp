/*
 * Exercises the building of a tax return document end to end: header, body, closing, expansion of
 * marks, and the template-driven documents with the print queue readers behind them. The fixture
 * classes load JSON that holds mapping lists and clients, and the tests then compare complete
 * output texts. Header, closing and mapped builds depend on the program kind and tax year in the
 * shared kx::Context(), so a test that changes these does so before the call it checks. The batch
 * file's preparer and return count live in the caller's variables and pass from one body build to
 * the next, which makes the order of calls in those tests part of what is tested.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/document_builder.h"
#include "documents/document_fixture.h"
#include "host/audit.h"
#include "host/expand.h"
#include "host/host_ui.h"
#include "host/mapping.h"
#include "host/progress.h"
#include "kxwefile.h"

namespace {

using doctest::DocumentTest;

// The trailing space belongs to the expected output: a header follows it directly.
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// A T1 item as the generator stores it, in two pieces (the generator hands them out in order).
std::string T1Item(const std::string& preparer, const std::string& given, const std::string& family) {
  // The result is a JSON array of two strings, split after the optional preparer tag, so a
  // complete item appears once the pieces are joined. The arguments go in unescaped and must hold
  // no quote or backslash.
  std::string first = "<T1>";
  // An empty preparer leaves the whole tag out, which is how the body tests get the "NOAGT" case.
  if (!preparer.empty()) first += "<TaxPreparerEfilerNumber>" + preparer + "</TaxPreparerEfilerNumber>";
  return "[\"" + first + "\", \"<comm:GivenName>" + given + "</comm:GivenName><comm:FamilyName>" + family +
         "</comm:FamilyName></T1>\"]";
}

// The extra text is raw JSON members without a leading comma; an empty one gives a client with
// nothing but its two numbers.
std::string Client(long familyId, long clientId, const std::string& extra) {
  return "{\"familyId\": " + std::to_string(familyId) + ", \"clientId\": " + std::to_string(clientId) +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// Holds one mapping file for each program kind and jurisdiction tested: kind 1 federal is
// "kx1wef24", kind 4 federal "kx4wef24" and kind 1 Quebec "kx1weq24", the last two digits being
// the tax year.
class HeaderTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    // {DQ} in a mapping text comes out as a double quote, so the headers can hold attributes
    // without escaping inside the JSON.
    Load(R"({"mapping": {
      "kx1wef24": {"EfileHeader": "<t1rq:EfileReturnRequest xmlns:t1rq={DQ}urn:t1{DQ}>",
                   "NetfileHeader": "<net:Netfile>"},
      "kx4wef24": {"EfileHeader": "<t5rq:T5ReturnRequest>", "T5013_T1135_EHeader": "<t5:T1135 a={DQ}b{DQ}>"},
      "kx1weq24": {"EfileHeader": "<Transmission v={DQ}1{DQ}>", "TP1Year": "2024", "TP1Version": "2024.1",
                   "TP1Location": "urn:tp1 tp1.xsd"}}})");
  }
};

TEST_F(HeaderTest, HeadersByJurisdictionAndForm) {
  struct Case {
    int programKind, jurisdiction, form;
    bool declaration;
    std::string expected;
  };
  // The form can pick another variable of the same file: kind 4 takes T5013_T1135_EHeader for form
  // 13 and EfileHeader for form 1. Quebec form 25 gives an empty text even when the declaration is
  // asked for.
  const std::vector<Case> cases = {
      {1, 1, 1, true, std::string(kDecl) + "<t1rq:EfileReturnRequest xmlns:t1rq=\"urn:t1\">"},
      {1, 1, 9, false, "<net:Netfile>"},
      {1, 1, 20, false, "<t1rq:EfileReturnRequest xmlns:t1rq=\"urn:t1\">"},  // no T1134 header: the ordinary one
      {4, 1, 13, false, "<t5:T1135 a=\"b\">"},
      {4, 1, 1, false, "<t5rq:T5ReturnRequest>"},
      {1, 2, 12, false, "<Transmission v=\"1\">"},
      {1, 2, 25, true, ""},
      {1, 3, 1, true, kDecl},  // another jurisdiction: the declaration alone
  };
  for (const Case& c : cases) {
    kx::Context().programKind = c.programKind;
    // The old text shows that the builder replaces the output and does not append to it; the row
    // that expects an empty header depends on this.
    std::string out = "stale";
    EXPECT_EQ(kx::BuildDocumentHeader(out, c.jurisdiction, 'P', c.form, c.declaration, 7), 0)
        << c.jurisdiction << "/" << c.form;
    EXPECT_EQ(out, c.expected) << "kind " << c.programKind << " jurisdiction " << c.jurisdiction << " form " << c.form;
  }
}

TEST_F(HeaderTest, T1134HeaderReplacesTheOrdinaryOneWhenPresentAndMissingVariablesReportTheirError) {
  Load(R"({"mapping": {"kx1wef24": {"EfileHeaderT1134": "<t1134 q={DQ}x{DQ}>"}}})");
  std::string out;
  kx::BuildDocumentHeader(out, 1, 'T', 20, false, 0);
  EXPECT_EQ(out, "<t1134 q=\"x\">");

  kx::Context().taxYear = 2023;  // "kx1wef23" does not exist
  // The error of the mapping lookup comes back as the return value, and the header left in the
  // output by the call before is cleared.
  EXPECT_EQ(kx::BuildDocumentHeader(out, 1, 'P', 1, false, 0), KXM_NO_FILE);
  EXPECT_EQ(out, "");
}

TEST_F(HeaderTest, QuebecTp1HeaderCarriesTheTransmissionBlockWithANineDigitNumber) {
  // The clock value reads 14:07:09 only in UTC, and tzset makes the C library take up the new zone
  // before the header formats its time.
  setenv("TZ", "UTC", 1);
  tzset();
  kx::platform::SetClock([] { return static_cast<std::time_t>(1709647629); });  // 2024-03-05 14:07:09 UTC
  std::string out;
  // The eight digits 40012345 are padded on the left to 040012345, and the year, version and
  // schema location come from the TP1 variables of "kx1weq24".
  kx::BuildDocumentHeader(out, 2, 'P', 4, false, 40012345);
  EXPECT_EQ(out,
            "<ted:TP-1D  versionSch&#233;ma=\"2024.1\"  ann&#233;eImpot=\"2024\""
            " xmlns:ted=\"http://www.revenu.gouv.qc.ca/T3\""
            " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:tp1 tp1.xsd\">"
            "<Transmission><DateTransm>2024-03-05</DateTransm><HeureTransm>14:07:09</HeureTransm>"
            "<NoTransm>040012345</NoTransm></Transmission>");

  // Form 7 has no transmission block, and its references to é are the character itself.
  kx::BuildDocumentHeader(out, 2, 'P', 7, false, 40012345);
  EXPECT_EQ(out.find("<Transmission>"), std::string::npos);
  EXPECT_EQ(out.find("&#233;"), std::string::npos);
  // The letter e after \xE9 is written \x65 because a hex escape takes in every hex digit that
  // follows, so a plain e would become part of it. The m in the first word is no hex digit and
  // needs no such care.
  EXPECT_NE(out.find("versionSch\xE9ma=\"2024.1\"  ann\xE9\x65Impot"), std::string::npos);
}

TEST_F(DocumentTest, ClosingsByJurisdictionFormProgramAndYear) {
  struct Case {
    int programKind, taxYear, jurisdiction, form;
    const char* expected;
  };
  // The year matters as well as the form: kind 1, form 1 closes with the t1rq tag for 2024 but
  // with the efile tag for 2013, and form 9 closes two elements in 2013.
  const Case cases[] = {
      {1, 2024, 1, 1, "</t1rq:EfileReturnRequest>"}, {1, 2024, 1, 9, "</t1rq:FileReturnRequest>"},
      {1, 2013, 1, 1, "</efile:Efile>"},             {1, 2013, 1, 9, "</net:T1Netfile></net:Netfile>"},
      {3, 2013, 1, 13, "</efile:Efile>"},            {2, 2024, 1, 1, "</t2rq:T2EfileReturnRequest>"},
      {4, 2024, 1, 13, "</t5rq:T5ReturnRequest>"},   {2, 2024, 1, 28, "</Submission>"},
      {1, 2024, 1, 11, "</Submission>"},             {1, 2024, 2, 16, "</Transmission>"},
      {1, 2024, 2, 25, ""},                          {1, 2024, 2, 4, "</ted:TP-1D>"},
      {1, 2024, 3, 1, "unchanged"},
  };
  for (const Case& c : cases) {
    kx::Context().programKind = c.programKind;
    kx::Context().taxYear = c.taxYear;
    // The starting text tells an emptied result from an untouched one: Quebec form 25 sets it to
    // empty, jurisdiction 3 leaves it alone, and both return 0.
    std::string out = "unchanged";
    EXPECT_EQ(kx::BuildDocumentClosing(out, c.jurisdiction, c.form), 0);
    EXPECT_EQ(out, c.expected) << c.programKind << "/" << c.taxYear << "/" << c.jurisdiction << "/" << c.form;
  }
}

// The clients differ in what the preparer check sees: 100 has A1234, 101 has no preparer, 102 has
// another one, 103 has one of nine characters, and 104 has no generated text at all.
class BodyTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    // In a mapping list {NAME} inserts a generated item, square brackets enclose a group, and
    // {OAB} and {CAB} become angle brackets. T4 is never generated here, so its group goes
    // together with its literal Slips tags.
    Load(R"({"mapping": {"kx1wef24": {"MapListEfile":
               "<Return>[<Slips>{T4}</Slips>][{OAB}Notes{CAB}{NOTE}{OAB}/Notes{CAB}]{T1}</Return>"}},
             "clients": [)" +
         Client(10, 100, R"("printQueue": [{"file": "kx1wef24", "item": "T1", "xml": )" +
                             T1Item("A1234", "Ren&#233;", "Roy") +
                             R"(}, {"file": "kx1wef24", "item": "NOTE", "xml": "a{b}c"}],
                  "printQueueHeaders": [{"kind": 30, "resultKind": 1, "amountCents": 12345}])") +
         ", " + Client(10, 101, R"("printQueue": [{"file": "kx1wef24", "item": "T1", "xml": )" + T1Item("", "Ann", "Lee") + "}]") +
         ", " + Client(10, 102, R"("printQueue": [{"file": "kx1wef24", "item": "T1", "xml": )" + T1Item("B9999", "Bob", "Ng") + "}]") +
         ", " + Client(10, 103, R"("printQueue": [{"file": "kx1wef24", "item": "T1", "xml": )" + T1Item("LONGPREP9", "Cy", "Oh") + "}]") +
         ", " + Client(10, 104, "") + "]}");
  }
};

TEST_F(BodyTest, GroupsWithoutTextVanishAndBracesFromGroupItemsAreEscaped) {
  std::string out, prepBuf;
  int count = 0;
  ASSERT_EQ(kx::BuildReturnBody(nullptr, 10, 100, 1, 1, out, count, prepBuf), 0);
  // NOTE stands inside a group, so the braces of "a{b}c" become references. The reference in the
  // given name stays a reference in the body; only the log line decodes it.
  EXPECT_EQ(out,
            "<Return><Notes>a&#123;b&#125;c</Notes><T1><TaxPreparerEfilerNumber>A1234</TaxPreparerEfilerNumber>"
            "<comm:GivenName>Ren&#233;</comm:GivenName><comm:FamilyName>Roy</comm:FamilyName></T1></Return>");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(prepBuf, "A1234");
}

TEST_F(BodyTest, PreparerBufferFollowsTheBatchFilesPreparer) {
  std::string out, prepBuf;
  int count = 0;
  ASSERT_EQ(kx::BuildReturnBody(nullptr, 10, 100, 1, 1, out, count, prepBuf), 0);
  ASSERT_EQ(kx::BuildReturnBody(nullptr, 10, 100, 1, 1, out, count, prepBuf), 0);  // same preparer: accepted

  // Another preparer: refused, and both the body and the buffer are emptied.
  EXPECT_EQ(kx::BuildReturnBody(nullptr, 10, 102, 1, 1, out, count, prepBuf), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(prepBuf, "");
  // Three calls, three counted: the count goes up even for the return that was refused.
  EXPECT_EQ(count, 3);

  // No preparer number: "NOAGT", and a second such return belongs to the same batch file.
  ASSERT_EQ(kx::BuildReturnBody(nullptr, 10, 101, 1, 1, out, count, prepBuf), 0);
  // The refusal before emptied the buffer, so client 101 is taken as the first return of a batch
  // file and sets the preparer anew.
  EXPECT_EQ(prepBuf, "NOAGT");
  EXPECT_EQ(kx::BuildReturnBody(nullptr, 10, 101, 1, 1, out, count, prepBuf), 0);
  // A1234 does not match the NOAGT now in the buffer, so having no preparer counts as a preparer
  // of its own.
  EXPECT_EQ(kx::BuildReturnBody(nullptr, 10, 100, 1, 1, out, count, prepBuf), -1);

  // A preparer longer than the buffer keeps its first five characters and still matches itself.
  prepBuf.clear();
  ASSERT_EQ(kx::BuildReturnBody(nullptr, 10, 103, 1, 1, out, count, prepBuf), 0);
  EXPECT_EQ(prepBuf, "LONGP");
  EXPECT_EQ(kx::BuildReturnBody(nullptr, 10, 103, 1, 1, out, count, prepBuf), 0);
}

// The builder's steps run in their order whatever was generated: the preparer check and its buffer,
// the client's log line and audit event, and only then the "nothing generated" answer.
TEST_F(BodyTest, NothingGeneratedIsDecidedAfterThePreparerCheckTheLogLineAndTheAuditEvent) {
  struct Case {
    const char* what;
    // The buffer before and after the call: a mismatch empties it, an empty one takes the client's
    // preparer, and a match leaves it as it was.
    std::string prepBefore, prepAfter;
    std::vector<std::string> log;
    std::size_t events;
  };
  // Client 104 counts as NOAGT. Against A1234 it stops at the preparer check, before the log and
  // the audit; in the other rows both happen although the call still returns -1. The log line ends
  // in two spaces because the given and family names around the second one are empty.
  const Case cases[] = {
      {"the batch file's preparer differs (no preparer: NOAGT)", "A1234", "", {}, 0},
      {"a batch file without returns yet", "", "NOAGT", {"[58756] 104  "}, 1},
      {"a batch file of returns without preparer", "NOAGT", "NOAGT", {"[58756] 104  "}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The events of client 104 pile up from row to row, so each row compares with the number found
    // just before its call.
    const std::size_t eventsBefore = KXAudit_ListEvents(10, 104).size();
    std::string out = "stale", prepBuf = c.prepBefore;
    int count = 0;
    CBatchProgressDlg window;
    EXPECT_EQ(kx::BuildReturnBody(&window, 10, 104, 1, 1, out, count, prepBuf), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(prepBuf, c.prepAfter);
    EXPECT_EQ(window.LogLines(), c.log);
    EXPECT_EQ(KXAudit_ListEvents(10, 104).size(), eventsBefore + c.events);
  }
  std::string out, prepBuf;
  int count = 0;

  // A form whose mapping list is missing builds nothing either.
  EXPECT_EQ(kx::BuildReturnBody(nullptr, 10, 100, 1, 9, out, count, prepBuf), -1);
  EXPECT_EQ(out, "");
}

TEST_F(BodyTest, WithAWindowTheDecodedNameIsPostedAndTheReturnAudited) {
  std::string out, prepBuf;
  int count = 0;
  CBatchProgressDlg window;
  ASSERT_EQ(kx::BuildReturnBody(&window, 10, 100, 1, 1, out, count, prepBuf), 0);
  // The log line carries the name in the Windows code page, so the reference to é arrives as the
  // single byte E9.
  EXPECT_EQ(window.LogLines(), std::vector<std::string>{"[58756] 100 Ren\xE9 Roy"});
  const auto events = KXAudit_ListEvents(10, 100);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 7);
  // The text comes from client 100's print queue header: resultKind 1 gives the word and
  // amountCents 12345 gives 123.45.
  EXPECT_EQ(events[0].text, "Refund 123.45");
}

TEST_F(DocumentTest, QuebecBodyOpensWithTheNumberedDeclarationAndIdentifiesByQuebecTags) {
  Load(R"({"mapping": {"kx1weq24": {"MapList": "{TP}</Declaration>"}}, "clients": [)" +
       Client(5, 50, R"("printQueue": [{"file": "kx1weq24", "item": "TP",
                 "xml": "<NoPrep>Q77</NoPrep><TP2>J&#233;r&#244;me</TP2><TP1>Roy</TP1>"}])") + "]}");
  std::string out, prepBuf;
  // The count is raised first and then written with four digits, so 6 becomes noSeqDecl 0007. The
  // builder itself writes this opening tag; the mapping list holds only the closing one.
  int count = 6;
  CBatchProgressDlg window;
  ASSERT_EQ(kx::BuildReturnBody(&window, 5, 50, 2, 4, out, count, prepBuf), 0);
  EXPECT_EQ(out, "<Declaration noSeqDecl=\"0007\"><NoPrep>Q77</NoPrep><TP2>J&#233;r&#244;me</TP2><TP1>Roy</TP1></Declaration>");
  EXPECT_EQ(prepBuf, "Q77");
  // The name is TP2 followed by TP1, whatever their order in the item, where TP2 also happens to
  // come first.
  EXPECT_EQ(window.LogLines(), std::vector<std::string>{"[58756] 50 J\xE9r\xF4me Roy"});
}

TEST(DecodeNumericReferences, DecodesWhatTheCodePageHoldsAndKeepsTheRest) {
  // 8364 is the euro sign, byte 80 in the code page. Zero, a character outside the code page and a
  // reference without its semicolon stay as written. The literal is split before the 5 so that the
  // digit does not join the hex escape.
  EXPECT_EQ(kx::DecodeNumericReferences("Ren&#233; &#8364;5 &#0; &#9999; &#65"), "Ren\xE9 \x80" "5 &#0; &#9999; &#65");
  // An empty number, a named entity and a hexadecimal reference are not decoded.
  EXPECT_EQ(kx::DecodeNumericReferences("&#;&amp;&#x41;"), "&#;&amp;&#x41;");
}

// The items carry expansion marks in escaped form, as &#60;~E family.client.keyword &#62;. The
// first names keyword 105 of client 100, the second lacks its end, and the one in RC59 names a
// family that the fixture does not have.
class DocumentAssemblyTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    Load(R"({"mapping": {"kx1wef24": {"EfileHeader": "<Sub>", "MapListEfileSlip": "{SLIP}", "MapListRC59": "{RC59}",
                                       "MapListEfile": "{T1}"}},
             "clients": [)" +
         Client(10, 100, R"("keywords": [[105, "Ann & Co"]],
             "printQueue": [
               {"file": "kx1wef24", "item": "SLIP",
                "xml": "<Slip><Name>&#60;~E10.100.105&#62;</Name><Bad>&#60;~Ex&amp;</Bad></Slip>"},
               {"file": "kx1wef24", "item": "RC59", "xml": "<RC59>&#60;~E99.1.105&#62;</RC59>"},
               {"file": "kx1wef24", "item": "T1", "xml": "<T1>x</T1>"}])") + "]}");
  }
};

TEST_F(DocumentAssemblyTest, MarksAreRestoredAndExpandedAndRc59DropsHeaderAndClosing) {
  std::string doc;
  // The first mark is restored to <~E10.100.105> and replaced by the keyword's text, whose
  // ampersand is escaped on the way in. The mark without an end is never restored, so the
  // expansion does not meet it and the document still succeeds.
  ASSERT_TRUE(kx::BuildReturnDocument(10, 100, 2024, false, 1, 28, 5, doc));
  // The generator writes the text's markup characters as numeric references, as the suite's does.
  EXPECT_EQ(doc, std::string(kDecl) + "<Sub><Slip><Name>Ann &amp; Co</Name><Bad>&#60;~Ex&#38;</Bad></Slip></Submission>");

  // A mark the expansion cannot resolve keeps the body as generated (marks restored), and the business
  // consent is its body alone.
  ASSERT_TRUE(kx::BuildReturnDocument(10, 100, 2024, false, 1, 22, 5, doc));
  EXPECT_EQ(doc, "<RC59><~E99.1.105></RC59>");

  // A form without data is a document without a body.
  EXPECT_FALSE(kx::BuildReturnDocument(10, 100, 2024, false, 1, 9, 5, doc));
}

TEST_F(DocumentAssemblyTest, ManualBuildXmlCopiesOnlyWhenTheDocumentIsShorterThanTheBuffer) {
  std::string doc;
  kx::BuildReturnDocument(10, 100, 2024, false, 1, 1, 5, doc);
  // The sizes below are computed from this text, so the test stops here if it is wrong.
  ASSERT_EQ(doc, std::string(kDecl) + "<Sub><T1>x</T1></t1rq:EfileReturnRequest>");

  std::vector<char> buffer(doc.size() + 8, 'x');
  // The length goes in as the room in the buffer. Room for the text alone is one byte short, as
  // the terminator needs a place too; the call then reports 0 and leaves the buffer untouched.
  int length = static_cast<int>(doc.size());
  ManualBuildXml(10, 100, 2024, false, 1, 1, 5, buffer.data(), &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(doc.size() + 8, 'x'));

  // One byte more is enough. The length comes back without the terminator, and the byte after the
  // terminator must still hold its filler.
  length = static_cast<int>(doc.size()) + 1;
  ManualBuildXml(10, 100, 2024, false, 1, 1, 5, buffer.data(), &length);
  EXPECT_EQ(length, static_cast<int>(doc.size()));
  EXPECT_STREQ(buffer.data(), doc.c_str());
  EXPECT_EQ(buffer[doc.size() + 1], 'x');

  // Without a buffer the length is still set, to 0, so a caller does not read the old value as a
  // result.
  ManualBuildXml(10, 100, 2024, false, 1, 1, 5, nullptr, &length);
  EXPECT_EQ(length, 0);
}

TEST_F(DocumentAssemblyTest, ManualBuildXmlGivesNothingForAFormWithoutDataAndSaysWhy) {
  // Form 9 has no data for this client: the header and closing alone are no document, whatever room
  // the buffer has.
  RecordingHostUi ui;
  SetHostUi(&ui);
  std::vector<char> buffer(4096, 'x');
  int length = static_cast<int>(buffer.size());
  ManualBuildXml(10, 100, 2024, false, 1, 9, 5, buffer.data(), &length);
  // The recorder is a local object, so it is unregistered before the checks: a failing ASSERT
  // leaves the test at once and would otherwise leave the host with a dangling pointer.
  SetHostUi(nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), 'x'));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_NE(ui.boxes[0].text.find("Client 10:100"), std::string::npos) << ui.boxes[0].text;
  EXPECT_NE(ui.boxes[0].text.find("form 9"), std::string::npos) << ui.boxes[0].text;
}

TEST(RestoreExpansionMarks, OnlyCompleteMarksAreRestored) {
  // The E4 mark is broken off by an ampersand that does not begin &#62;, and E6 runs into the end
  // of the text, so both stay escaped. E5 follows directly after the broken one and is still
  // found.
  std::string text = "a&#60;~E1.2.3&#62;b&#60;~E4&amp;&#60;~E5&#62;&#60;~E6";
  kx::RestoreExpansionMarks(text);
  EXPECT_EQ(text, "a<~E1.2.3>b&#60;~E4&amp;<~E5>&#60;~E6");
}

TEST_F(DocumentTest, ExpandTxBufferResolvesMarksAndRefusesWhatItCannotExpand) {
  // Keyword 105 is given twice; the first text is the one expected in the output.
  Load(R"({"clients": [{"familyId": 1, "clientId": 2, "keywords": [[105, "<Jo>"], [105, "second"]]}]})");
  auto expand = [](const std::string& input, std::size_t capacity, std::string* out) {
    // The extra byte lies just past the capacity passed to the call and must keep its filler
    // whatever the result. The length goes in as the capacity and comes back as the size of the
    // text.
    std::vector<char> buffer(capacity + 1, '#');
    std::size_t length = capacity;
    const int result = ExpandTxBuffer(nullptr, 'E', 2024, 4, true, input.data(), input.size(), buffer.data(), &length);
    *out = result == 0 ? std::string(buffer.data(), length) : std::string();
    EXPECT_EQ(buffer[capacity], '#') << "wrote past the output";
    return result;
  };
  std::string out;
  // A keyword the client does not have expands to nothing and is no error, whereas an unknown
  // client, a missing end or a missing number fails the whole call.
  EXPECT_EQ(expand("x<~E1.2.105>y<~E1.2.999>z", 100, &out), KXE_OK);
  EXPECT_EQ(out, "x&lt;Jo&gt;yz");
  EXPECT_EQ(expand("<~E1.2.105", 100, &out), KXE_BAD_MARK);
  EXPECT_EQ(expand("<~E1.105>", 100, &out), KXE_BAD_MARK);
  EXPECT_EQ(expand("<~E1.3.105>", 100, &out), KXE_NO_CLIENT);
  EXPECT_EQ(expand("<~E1.2.105>", 10, &out), KXE_OUTPUT_TOO_SMALL);  // 10 bytes and the terminator
  EXPECT_EQ(expand("<~E1.2.105>", 11, &out), KXE_OK);
}

TEST_F(DocumentTest, MappingVariablesNeverOverrunTheBuffer) {
  Load(R"({"mapping": {"kx1wef24": {"Key": ["abc", "def"]}}})");
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  int error = -1;
  // Four bytes hold "abc" and the terminator. A cut value still counts as found, so the call
  // returns true and only the error code tells of the loss.
  EXPECT_TRUE(GetMappingVariable_FileLevel("kx1wef24", "Key", buffer, 4, &error));
  EXPECT_EQ(error, KXM_TRUNCATED);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], '#');
  // The pieces of a list are joined without a separator: six characters and the terminator fit
  // exactly into seven bytes.
  EXPECT_TRUE(GetMappingVariable_FileLevel("kx1wef24", "Key", buffer, 7, &error));
  EXPECT_EQ(error, KXM_OK);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_FALSE(GetMappingVariable_FileLevel("kx1wef24", "Other", buffer, 8, &error));
  EXPECT_EQ(error, KXM_NO_VARIABLE);
  // A failed lookup empties the buffer, so the value of the call before cannot be taken for this
  // one.
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(GetMappingVariable_FileLevel("kx9wef24", "Key", buffer, 8, &error));
  EXPECT_EQ(error, KXM_NO_FILE);
  EXPECT_FALSE(GetMappingVariable_FileLevel("kx1wef24", "Key", buffer, 0, &error));
  EXPECT_EQ(error, KXM_BAD_ARGUMENT);
}

TEST_F(DocumentTest, FixtureSectionsRejectWhatTheyDoNotKnow) {
  std::string error;
  // A misspelt member fails the whole load, and the message gives the path down to it, so a test
  // cannot run on data that was silently dropped.
  EXPECT_FALSE(kxhost::LoadFixtureText(
      R"({"clients": [{"familyId": 1, "clientId": 2, "printQueue": [{"file": "f", "item": "i", "xml": "x", "xm": 1}]}]})",
      &error));
  EXPECT_NE(error.find("clients[0].printQueue: [0].xm: unknown member"), std::string::npos) << error;
  EXPECT_FALSE(kxhost::LoadFixtureText(R"({"mapping": {"kx1wef24": {"A": 5}}})", &error));
  EXPECT_NE(error.find("mapping: kx1wef24.A: expected a text"), std::string::npos) << error;
  // The failed fixture left nothing behind: the client of the first one was not created.
  EXPECT_FALSE(kxhost::ClientExists(1, 2));
}

class MappedDocumentTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    // Kind 3 selects "kx3wef24", the file that holds the templates.
    kx::Context().programKind = 3;
    // In a template ${param:ISA} is the transmission number, ${field:...} a print queue value,
    // ${para:A:1:2} the paragraph of section A, kind 1, number 2, and $$ a single dollar sign.
    Load(R"({"mapping": {"kx3wef24": {
               "[EFILET3]": "{\"isa\": \"${param:ISA}\", \"name\": \"${field:GivenName} ${field:FamilyName}\", \"trust\": \"${field:Trust}\", \"note\": \"${para:A:1:2}\", \"cost\": \"$$5\"}",
               "[EFILET3M]": "${para:B:1:9}",
               "[EFILET3P]": "${field:Last}",
               "[EFILET1135]": "<T1135 ISA=\"${param:ISA}\">${field:Trust}</T1135>"}},
             "clients": [)" +
         Client(30, 300, R"("printQueueData": {"familyName": "Roy", "givenName": "Ann", "sin": "046-454-286",
                              "fields": {"Trust": "T \"1\" & <2>"}},
                            "paragraphs": [{"record": 8, "section": "A", "number": 2, "lines": ["first", "second"]},
                                           {"record": 7, "section": "A", "number": 2, "lines": ["other kind"]}])") +
         ", " + Client(30, 301, "") + "]}");
  }
};

TEST_F(MappedDocumentTest, TheTransmissionNumberFieldsAndParagraphsReachTheDocument) {
  std::string out;
  ASSERT_TRUE(kx::BuildMappedDocument(30, 300, 2024, false, 1, 15, 40012345, out));
  EXPECT_EQ(out,
            "{\"isa\": \"40012345\", \"name\": \"Ann Roy\", \"trust\": \"T \\\"1\\\" & <2>\", \"note\": \"first second\", "
            "\"cost\": \"$5\"}");
  // Escaping follows the kind of template: in the JSON text above only the quotes gain a
  // backslash, while here the same field value gets XML entities for quotes, ampersand and angle
  // brackets.
  ASSERT_TRUE(kx::BuildMappedDocument(30, 300, 2024, false, 1, 13, 7, out));
  EXPECT_EQ(out, "<T1135 ISA=\"7\">T &quot;1&quot; &amp; &lt;2&gt;</T1135>");
}

TEST_F(MappedDocumentTest, FormsAndYearsWithoutASectionAndClientsWithoutDataGiveNothing) {
  // The old text must be gone after a refusal, so a caller that overlooks the result does not send
  // the document before.
  std::string out = "stale";
  EXPECT_FALSE(kx::BuildMappedDocument(30, 300, 2024, false, 1, 14, 1, out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(kx::BuildMappedDocument(30, 300, 2020, false, 1, 15, 1, out));
  EXPECT_FALSE(kx::BuildMappedDocument(30, 300, 2021, false, 1, 13, 1, out));  // T1135 of trusts from 2022
  EXPECT_FALSE(kx::BuildMappedDocument(30, 301, 2024, false, 1, 15, 1, out));  // no print-queue data
  kx::Context().programKind = 2;
  EXPECT_FALSE(kx::BuildMappedDocument(30, 300, 2024, false, 1, 13, 1, out));  // T1135 mapped only for trusts
}

TEST_F(MappedDocumentTest, LongParagraphsAndDataGrowTheBuffersAndRetry) {
  const std::string a(40000, 'a'), b(30000, 'b'), v(30000, 'v');
  // This load names clients only; the templates from SetUp stay in place and serve forms 26 and
  // 27. The fields are given as a list of pairs, which keeps Last behind the three long values.
  Load(R"({"clients": [)" +
       Client(30, 302, R"("paragraphs": [{"record": 8, "section": "B", "number": 9, "lines": [")" + a + "\", \"" + b +
                           R"("]}], "printQueueData": {"recordSize": 40000, "fields": [["F1", ")" + v +
                           R"("], ["F2", ")" + v + R"("], ["F3", ")" + v +
                           R"("], ["Last", "end"]]})") + "]}");
  std::string out;
  ASSERT_TRUE(kx::BuildMappedDocument(30, 302, 2024, false, 1, 26, 1, out));
  // The two lines joined by a space make 70,001 characters.
  EXPECT_EQ(out, a + " " + b);  // more than the 65,535 bytes first offered

  std::string data;
  ASSERT_TRUE(kx::ReadPrintQueueData(30, 302, 2024, 3, &data));
  EXPECT_GT(data.size(), 65535u);
  ASSERT_TRUE(kx::BuildMappedDocument(30, 302, 2024, false, 1, 27, 1, out));
  EXPECT_EQ(out, "end");  // a field of the third record of the run, past the first 65,535 bytes
}

TEST_F(MappedDocumentTest, ParagraphReaderReportsTheNeededLength) {
  char buffer[8];
  int length = sizeof buffer;
  // The lines are joined with a space into 12 characters, too many for 8 bytes: the call fails but
  // reports the length, so a caller can retry with a larger buffer.
  EXPECT_FALSE(kx::ReadPrintQueueParagraph(30, 300, 'A', 1, 2, 0, buffer, &length));
  EXPECT_EQ(length, 12);  // "first second"
  char big[16];
  length = sizeof big;
  ASSERT_TRUE(kx::ReadPrintQueueParagraph(30, 300, 'A', 3, 2, 0, big, &length));  // kind other than 1: record 7
  EXPECT_STREQ(big, "other kind");
  // The length is room on the way in and size on the way out, so it is set again before the next
  // call.
  length = sizeof big;
  EXPECT_TRUE(kx::ReadPrintQueueParagraph(30, 300, 'A', 1, 2, 1, big, &length));
  // With 1 instead of 0 as the last index argument the first line is left out.
  EXPECT_STREQ(big, "second");
  EXPECT_FALSE(kx::ReadPrintQueueParagraph(30, 300, 'Z', 1, 2, 0, big, &length));
}

TEST_F(MappedDocumentTest, ClientIdentificationComesFromRecord30) {
  std::string sin, name;
  ASSERT_TRUE(kx::ReadClientIdentification(30, 300, &sin, &name));
  EXPECT_EQ(sin, "046-454-286");
  EXPECT_EQ(name, "Ann Roy");
  EXPECT_FALSE(kx::ReadClientIdentification(30, 301, &sin, &name));  // no record 30
  EXPECT_FALSE(kx::ReadClientIdentification(99, 300, &sin, &name));  // no family
  // The failed calls cleared the name that the first one had set.
  EXPECT_EQ(name, "");
}

}  // namespace
