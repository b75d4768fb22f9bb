// The T1013 authorisation-request and pre-authorised debit transmitters against the in-process
// sandbox: the requests they send, what each answer leaves on the client, and the local test page.
#include <string>
#include <vector>

#include "client_view.h"
#include "federal/pad.h"
#include "federal/t1013.h"
#include "federal_fixture.h"
#include "sandbox/federal_filing_answers.h"

namespace federaltest {
namespace {

using kxsandbox::Answer;
namespace fed = kxsandbox::federal;

constexpr const char* kNumber = "P1234";
constexpr const char* kPassword = "s3cret-PW";

// Shared base of the two transmitter fixtures. The transmitters get the address of cancel_ and
// write their results to the client, and family_ and client_ choose which client the helpers read
// back. A derived fixture that transmits for another client must change both ids, or the
// assertions would inspect the default client instead.
class FilingFixture : public SandboxFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up before the federal answers go into its sandbox_. A test that
    // needs another answer scripts it afterwards for the same path, before it transmits.
    SandboxFixture::SetUp();
    fed::InstallFederalFilingAnswers(sandbox_);
  }
  std::vector<kxhost::ClientEntry> Entries() const { return kxhost::ListClientEntries(family_, client_); }
  // The plain values of `keyword`, and the row texts of the occurrences of group `group`.
  std::vector<std::string> Values(int keyword) const {
    // Order and duplicates are kept, so comparing the result with a one-element vector also proves
    // that the keyword was stored just once.
    std::vector<std::string> values;
    for (const kxhost::ClientEntry& e : Entries())
      if (e.keyword == keyword) values.push_back(e.value);
    return values;
  }
  // Whether `line` was posted after the last Mark().
  void Mark() { mark_ = window_.LogLines().size(); }
  // Compares whole lines, not substrings, from mark_ onwards. Without a Mark() call the search
  // covers the whole log, as mark_ starts at 0. An empty argument matches only a posted blank
  // line.
  bool Since(const std::string& line) const {
    const std::vector<std::string>& lines = window_.LogLines();
    for (std::size_t i = mark_; i < lines.size(); ++i)
      if (lines[i] == line) return true;
    return false;
  }
  std::size_t mark_ = 0;
  // Day first, as the client entries hold it: a confirmation leaves this date, a space and a
  // number, such as "05-03-2024 33".
  std::string Today() const { return kx::platform::FormatLocalNow("%d-%m-%Y"); }
  bool cancel_ = false;
  long family_ = kFamily;
  long client_ = kClient;
};

class T1013Test : public FilingFixture {
 protected:
  void SetUp() override {
    FilingFixture::SetUp();
    // These ids must match the JSON loaded below. Transmit() passes them on and Values() reads by
    // them, so a mismatch would send for one client and check another.
    family_ = 9;
    client_ = 901;
    // The mapping supplies the "T1013-2024" that the request carries in its type element, and the
    // print queue item supplies the form placed in its file element. A failed load is fatal here,
    // so the test body does not run without its client.
    ASSERT_TRUE(Load(R"({"mapping": {"kx1wef24": {"T1013Year": "T1013-2024"}},
        "clients": [{"familyId": 9, "clientId": 901, "firstName": "Jean", "lastName": "Tremblay",
                     "printQueue": [{"file": "kx1wef24", "item": "T1013", "xml": "<T1013>form</T1013>"}]}]})"));
  }
  // The result tells whether the run went through, not whether the form was accepted: rejected and
  // unreadable answers give true as well. Tests therefore look at the log, the entries and the
  // audit events for the outcome.
  bool Transmit(const std::string& password = kPassword) {
    return kx::TransmitT1013(&window_, &cancel_, family_, client_, "Jean", "Tremblay", kNumber, password);
  }
};

TEST_F(T1013Test, RequestCarriesTheGeneratedFormAndTheConfirmationIsRecorded) {
  sandbox_.Script(fed::kT1013Path, Answer::Text(fed::T1013AnswerText({"CONF42", {"W101", "W999", "T802"}, {}, {}})));
  EXPECT_TRUE(Transmit());
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  // Fatal, because the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.requestLine, "POST /ebci/tdws/esub/services/TRISWebService?wsdl HTTP/1.1");
  EXPECT_EQ(r.Header("SOAPAction"), "urn:handleRequest");
  EXPECT_EQ(r.Header("Content-Type"), "text/xml;charset=UTF-8");
  // Compared whole, so element order, namespaces and the form's unescaped markup are all fixed.
  // The form goes in as child elements of file, not as text.
  EXPECT_EQ(r.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap-env:Envelope "
            "xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Header><wsse:Security "
            "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
            "<wsse:UsernameToken><wsse:Username>P1234</wsse:Username><wsse:Password>s3cret-PW</wsse:Password>"
            "</wsse:UsernameToken></wsse:Security></soap-env:Header><soap-env:Body><tris:Request "
            "xmlns:tris=\"http://cra-arc.gc.ca/tris\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema\" "
            "xsi:type=\"tris:Request\"><type>T1013-2024</type><file><T1013>form</T1013></file></tris:Request>"
            "</soap-env:Body></soap-env:Envelope>");
  EXPECT_TRUE(LogHas("[897] Jean Tremblay"));
  EXPECT_TRUE(LogHas("[59418] CONF42"));
  // W101 is logged together with a message, while W999 is logged as the bare code.
  EXPECT_TRUE(LogHas("W101 - [1260]"));
  EXPECT_TRUE(LogHas("W999"));
  // The password is part of the request body checked above, but must not reach the log.
  EXPECT_FALSE(LogContains(kPassword));
  // Both warnings, each followed by a blank; the "T" code of the confirmation is no warning.
  EXPECT_EQ(Values(15824), std::vector<std::string>{"W101 W999 "});
  EXPECT_EQ(Values(12346), std::vector<std::string>{"[59418] CONF42"});
  // The date entry and the audit event belong to a confirmation only; the rejection test below
  // expects neither. Their numbers differ: 33 in the entry, 35 for the event.
  EXPECT_EQ(Values(12502), std::vector<std::string>{Today() + " 33"});
  const std::vector<AuditEvent> events = Events(family_, client_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 35);
  EXPECT_EQ(events[0].text, "Confirmation=CONF42");
}

TEST_F(T1013Test, RejectionCodesArePostedAndTheLastGoesTo15560) {
  // No confirmation this time. T803 travels in the third list and T802 and W101 in the fourth,
  // which makes W101 the last code read and so the one that stays in 15560.
  sandbox_.Script(fed::kT1013Path, Answer::Text(fed::T1013AnswerText({"", {}, {"T803"}, {"T802", "W101"}})));
  EXPECT_TRUE(Transmit());
  EXPECT_TRUE(LogHas("[313] T803"));
  EXPECT_TRUE(LogHas("[313] T802"));
  EXPECT_FALSE(LogHas("[313] W101"));  // form-level warnings have no code line
  EXPECT_TRUE(LogHas("[1201]"));
  const std::vector<std::string> rejected = Values(15560);
  ASSERT_EQ(rejected.size(), 1u);
  // Without a confirmation a warning is recorded as a rejection line as well.
  EXPECT_NE(rejected[0].find(" W101 [1260]"), std::string::npos) << rejected[0];
  // The time stamp varies, so only its width is checked: 16 characters for date and time plus 12
  // for " W101 [1260]" make 28. A second code in the same value would make it longer.
  EXPECT_EQ(rejected[0].size(), std::string("2024-03-05 14:07 W101 [1260]").size());
  EXPECT_TRUE(Values(12502).empty());
  EXPECT_TRUE(Events(family_, client_).empty());
}

TEST_F(T1013Test, EmptyFormSendsNothingAndForeignAnswersRecordNothing) {
  // Client 801 has no print queue item, hence no form to send. The cases further down transmit for
  // client 901 again, whose form SetUp loaded.
  ASSERT_TRUE(Load(R"({"mapping": {"kx1wef24": {"T1013Year": "T1013-2024"}},
      "clients": [{"familyId": 8, "clientId": 801, "taxYear": 2024}]})"));
  EXPECT_FALSE(kx::TransmitT1013(&window_, &cancel_, 8, 801, "Ann", "Roy", kNumber, kPassword));
  EXPECT_TRUE(LogHas("[896] Ann Roy"));
  EXPECT_EQ(sandbox_.RequestCount(), 0u);

  struct Case {
    const char* name;
    std::string body;
    const char* line;
  };
  // A well-formed answer with a foreign element posts just a blank line, while broken markup and
  // an empty body both post [847]. None of them makes the transmission return false.
  const Case cases[] = {
      {"another element", kxsandbox::cra::Envelope("<x:Other xmlns:x=\"urn:x\"/>"), ""},
      {"not xml", "<html>busy</html", "[847]"},
      {"empty", "", "[847]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in each round: the [847] of the second case would otherwise satisfy the check of the
    // third.
    Mark();
    sandbox_.Script(fed::kT1013Path, Answer::Text(c.body));
    EXPECT_TRUE(Transmit());
    EXPECT_TRUE(Since(c.line));
    EXPECT_TRUE(Values(15560).empty());
    EXPECT_TRUE(Values(12346).empty());
  }
}

// The answer element is the body's first child when an empty header comes first.
TEST_F(T1013Test, AnswerAfterAHeaderIsRead) {
  std::string answer = fed::T1013AnswerText({"CONF77", {}, {}, {}});
  // 14 is the length of "<soapenv:Body>", so the tag is swapped for itself with an empty header in
  // front. If the tag were not found, replace would throw instead of leaving the answer unchanged.
  answer.replace(answer.find("<soapenv:Body>"), 14, "<soapenv:Header/><soapenv:Body>");
  sandbox_.Script(fed::kT1013Path, Answer::Text(answer));
  EXPECT_TRUE(Transmit());
  EXPECT_EQ(Values(12346), std::vector<std::string>{"[59418] CONF77"});
  EXPECT_TRUE(Values(15824).empty());
}

TEST_F(T1013Test, LocalTestCodeSendsToTheLocalPage) {
  // This password value alone redirects the transmission to a plain, unencrypted local page; the
  // other arguments are the usual ones.
  ASSERT_TRUE(Transmit("R513862"));
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].secure);
  EXPECT_EQ(requests[0].target, "/sendfilexml.asp");
}

// Keeps the default client of the base fixture. Unlike the T1013 transmitter, this one is handed a
// finished envelope, so no form has to be loaded first.
class PadTest : public FilingFixture {
 protected:
  bool Transmit(char language = 'E', const std::string& password = kPassword) {
    // The language lives in the global context, so it is set on each call and a French run cannot
    // carry over into the next one.
    kx::Context().language = language;
    return kx::TransmitPad(&window_, &cancel_, kFamily, kClient, kRequest, "Jean", "Tremblay", kNumber, password);
  }
  // The lone byte E9 is not valid UTF-8 although the declaration says UTF-8. Parsing or
  // re-encoding the request on its way out would alter or refuse it, which the byte comparison
  // would show.
  static constexpr const char* kRequest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap-env:Envelope "
      "xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body><pad>\xE9</pad>"
      "</soap-env:Body></soap-env:Envelope>";
};

TEST_F(PadTest, RequestGoesByteForByteAndTheConfirmationIsRecorded) {
  sandbox_.Script(fed::kPadPath, Answer::Text(fed::PadAnswerText({"Confirmation", "ABC", {{"I100", "Fine", "Bien"}}})));
  EXPECT_TRUE(Transmit());
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].secure);
  EXPECT_EQ(requests[0].requestLine, "POST /ebci/rjpt/epads_ws/services/PadService?wsdl HTTP/1.1");
  EXPECT_EQ(requests[0].Header("SOAPAction"), "urn:PadCreateRequest");
  EXPECT_EQ(requests[0].body, kRequest);
  EXPECT_TRUE(LogHas("[1484] Jean Tremblay"));
  EXPECT_TRUE(LogHas("[59418] ABC"));
  EXPECT_TRUE(LogHas("I100"));
  EXPECT_TRUE(LogHas("Fine"));
  // A confirmation's code is shown but is no rejection.
  EXPECT_TRUE(Values(16059).empty());
  EXPECT_EQ(Values(16061), std::vector<std::string>{Today() + " 49"});
  EXPECT_EQ(Values(16062), std::vector<std::string>{"[59418] ABC"});
  const std::vector<AuditEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 48);
  EXPECT_EQ(events[0].text, "Confirmation=ABC");
}

TEST_F(PadTest, RejectionKeepsTheLastCodeOrTextOfTheInterfaceLanguage) {
  struct Case {
    char language;
    const char* stored;
    bool textPosted;
  };
  // The answer has an English text and an empty French one. In English the text replaces the code
  // E200 as the stored value; in French nothing replaces it, so the code stays.
  for (const Case& c : {Case{'E', "Account closed", true}, Case{'F', "E200", false}}) {
    SCOPED_TRACE(c.language);
    // Both rounds post E200, and the English text of the first round would break the French
    // expectation that it is absent.
    Mark();
    sandbox_.Script(fed::kPadPath,
                    Answer::Text(fed::PadAnswerText({"Rejection", "", {{"E200", "Account closed", ""}}})));
    EXPECT_TRUE(Transmit(c.language));
    EXPECT_TRUE(Since("E200"));
    EXPECT_EQ(Since("Account closed"), c.textPosted);
    // In the second round this also shows that the new value replaced the one of the first round
    // instead of being added to it.
    EXPECT_EQ(Values(16059), std::vector<std::string>{c.stored});
    EXPECT_TRUE(Values(16061).empty());
    EXPECT_TRUE(Events().empty());
  }
}

TEST_F(PadTest, AnAnswerOfAnotherShapeIsPostedWholeAndLongConfirmationsFitTheAuditText) {
  sandbox_.Script(fed::kPadPath, Answer::Text("<html><body>Service unavailable</body></html>", 503));
  EXPECT_TRUE(Transmit());
  EXPECT_TRUE(LogHas("<html><body>Service unavailable</body></html>"));
  EXPECT_TRUE(Entries().size() <= 3u);
  EXPECT_TRUE(Values(16059).empty());

  const std::string longNumber(60, '7');
  // The confirmation has 60 digits and 36 of them are kept: with the 13 characters of
  // "Confirmation=" the audit text ends at 49.
  sandbox_.Script(fed::kPadPath, Answer::Text(fed::PadAnswerText({"Confirmation", longNumber, {}})));
  EXPECT_TRUE(Transmit());
  const std::vector<AuditEvent> events = Events();
  // One event after two transmissions: the 503 answer before left none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Confirmation=" + std::string(36, '7'));
}

TEST_F(PadTest, LocalTestModeUsesThePlainLocalPageAndCancelStopsBeforeSending) {
  EXPECT_TRUE(Transmit('E', "R513862"));
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_FALSE(sandbox_.Requests()[0].secure);
  EXPECT_EQ(sandbox_.Requests()[0].target, "/sendfilexml.asp");

  // The local page request above already counts as one, so an unchanged count of 1 proves that the
  // cancelled run sent nothing. Unlike a rejection, a cancel returns false and sets cancel_.
  window_.SetCancelled(true);
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(cancel_);
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
}

}  // namespace
}  // namespace federaltest
