// The routing of each client to its transmitter, run through the batch driver over the embedded host
// with the recording transmitter table: every argument the routing passes, and the files it leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "client_view.h"
#include "frame/outgoing_files.h"
#include "frame/routing.h"
#include "platform/clock.h"
#include "transport/encoding.h"

namespace {

using batchtest::BatchTest;
using batchtest::Call;

// A fixture of one program kind and year: setup records 0 and 1 (JSON objects without "record"),
// extra top-level sections (with their leading comma) and one client, family 10 client 100, whose
// members are given as JSON text (keywords, printQueue, ...).
std::string Fixture(int programKind, int taxYear, const std::string& federal, const std::string& provincial,
                    const std::string& client, const std::string& extra = "") {
  // The comma in front of the client's members is written only when there are some, since a
  // dangling comma would make the JSON invalid. The extra sections are appended as they stand.
  return R"({"setup": {"programKind": )" + std::to_string(programKind) + R"(, "taxYear": )" + std::to_string(taxYear) +
         R"(}, "efileSetup": [{"record": 0, )" + federal + R"(}, {"record": 1, )" + provincial + R"(}])" + extra +
         R"(, "clients": [{"familyId": 10, "clientId": 100, "firstName": "Ann", "lastName": "Lee")" +
         (client.empty() ? "" : ", " + client) + "}]}";
}

// The password has twelve characters on purpose for the checks below: the corporate return passes
// on the first nine, while the foreign-property documents get it whole.
const char* const kCorporateSetup =
    R"("prepNumber": "P2", "prepPassword": "corppassword", "transmitterNumber": "T2345678", "carrierType": 1, "correctSetup": 1, "auto": 1)";
// The preparer number and the transmitter number differ so that a test can see which of them a
// call was given.
const char* const kQuebecSetup = R"("prepNumber": "QP1", "prepPassword": "qpw", "transmitterNumber": "QT1", "carrierType": 5, "auto": 1)";

// Returning the path lets a call stand directly inside the text of an attachment entry.
std::string WriteFile(const std::string& path, const std::string& content) {
  kx::platform::WriteFileAtomic(path, content);
  return path;
}

// The document call carries the digests twice, once as lower-case hex and once as Base64 of the
// raw bytes. These two helpers compute the expected values for either form.
std::string Sha256Hex(const std::string& content) { return kx::HexLower(kx::Sha256(content)); }
std::string Sha256Base64(const std::string& content) {
  const auto d = kx::Sha256(content);
  return kx::Base64Encode(d.data(), d.size());
}

// Builds one entry of the filing history: the status is its row, the date its text, and the
// members are nested keywords. With no members the keyword list is simply empty.
std::string History(int status, const std::string& date, const std::string& members) {
  return R"({"group": 12502, "row": )" + std::to_string(status) + R"(, "text": ")" + date + R"(", "keywords": [)" +
         members + "]}";
}

// ---- Corporate returns ----

struct CorporateCase {
  const char* name;
  std::string keywords;
  // The expected calls in order, without the broadcast request that comes first.
  std::vector<std::string> slots;
  std::string number;        // the transmitter number every call got
  std::string confirmation;  // given to the attachments
};

// A history entry of status 8 whose reference line reads REF:, eight characters and a blank means
// the return was already accepted. Then just the attachments go, with that reference. Otherwise
// the return goes first and its answer, NEWCONF1, becomes the confirmation for the attachments.
// The status 5 entry in the first case shows that a reference under another status does not count.
TEST_F(BatchTest, CorporateReturnUsesOverrideAndPriorConfirmation) {
  const std::string attachments = R"([26251, "a.pdf"], [26251, "b.pdf"])";
  const std::vector<CorporateCase> cases = {
      {"status-8 entry with a REF line: only the attachments go",
       attachments + "," + History(5, "01-01-2024", R"([12346, "REF:OLDREF01 ID:1"])") + "," +
           History(8, "02-02-2024", R"([12346, "REF:AB12CD34 ID:5"])"),
       {"t2Attachments"}, "T2345678", "AB12CD34"},
      {"first status-8 entry without reference line does not borrow the next one's",
       attachments + "," + History(8, "01-01-2024", "") + "," + History(8, "02-02-2024", R"([12346, "REF:AB12CD34 ID:5"])"),
       {"t2Return", "t2Attachments"}, "T2345678", "NEWCONF1"},
      {"REF line without the blank after eight characters",
       attachments + "," + History(8, "01-01-2024", R"([12346, "REF:AB12CD34X"])"), {"t2Return", "t2Attachments"},
       "T2345678", "NEWCONF1"},
      {"an 8-character keyword 28518 replaces the transmitter number",
       attachments + R"(, [28518, "TX998877"])", {"t2Return", "t2Attachments"}, "TX998877", "NEWCONF1"},
      {"a 28518 of another length does not", attachments + R"(, [28518, "TX99887"])", {"t2Return", "t2Attachments"},
       "T2345678", "NEWCONF1"},
      {"no attachments", R"([28518, "TX998877"])", {"t2Return"}, "TX998877", ""},
  };
  for (const CorporateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Load(Fixture(2, 2024, kCorporateSetup, kQuebecSetup, R"("programKind": 2, "keywords": [)" + c.keywords + "]"));
    // The recorder hands this back as the answer to the return, which makes it easy to tell from a
    // reference taken out of the history.
    Script().answers["t2Return"] = "NEWCONF1";
    EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 1}}, 2)));
    auto slots = Calls().Slots();
    slots.erase(slots.begin());  // the broadcast request before the pass
    EXPECT_EQ(slots, c.slots);
    for (const Call& call : Calls().calls) {
      // The broadcast request carries no transmitter number or password at these positions.
      if (call.slot == "broadcast") continue;
      EXPECT_EQ(call[4], c.number) << call.slot;
      EXPECT_EQ(call[5], "corppassw") << call.slot;  // at most 9 characters
    }
    const auto sent = Calls().Of("t2Attachments");
    // An empty list is right for the case without attachments. That the call happened where it
    // should is already settled by the slot comparison above.
    if (!sent.empty()) {
      EXPECT_EQ(sent[0][6], c.confirmation);
      EXPECT_EQ(sent[0][7], "a.pdf|b.pdf");
    }
  }
}

// The same client and setup take two routes. In test mode the setup's own automatic transmission
// hands the written .COR file to the submit program, while a batch started with mode 2 sends the
// return directly and leaves the submit program out.
TEST_F(BatchTest, CorporateReturnInTestModeGoesToTheSubmitProgramWithItsMode) {
  const std::string setup = R"("transmitterNumber": "T2345678", "carrierType": 10, "correctSetup": 1, "auto": 1)";
  Load(Fixture(2, 2024, setup, kQuebecSetup, R"("programKind": 2)", R"(, "config": {"EfileTestMode": true})"));
  EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 1}})));
  const auto calls = Calls().Of("t2Submit");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"window", "flag", "10", "100", Out("100.COR"), "1"}));

  // Over the internet the batch forces automatic transmission 2, which is the direct mode.
  Fresh();
  Load(Fixture(2, 2024, setup, kQuebecSetup, R"("programKind": 2)", R"(, "config": {"EfileTestMode": true})"));
  EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 1}}, 2)));
  EXPECT_TRUE(Calls().Of("t2Submit").empty());
  EXPECT_EQ(Calls().Of("t2Return").size(), 1u);
}

// ---- Trusts ----

std::string TrustClient(const std::string& type) {
  // The type is used twice: in the keyword that selects the form, and in the family name, where
  // the test later finds it inside the request body. The print queue holds the same item under the
  // 2023 and the 2019 file name, so either year finds its XML.
  return R"("programKind": 3, "keywords": [[30867, "Type )" + type +
         R"("], [102, "A102"], [30011, "B30011"], [30003, "C30003"], [15642, "cert-7"]],
         "printQueueData": {"familyName": "Trust)" + type + R"(", "givenName": "T"},
         "printQueue": [{"file": "kx3wef23", "item": "T3R", "xml": "<T3>fourteen</T3>"},
                        {"file": "kx3wef19", "item": "T3R", "xml": "<T3>fourteen</T3>"}])";
}

// Only the 2023 entry has the JSON templates for the trust service. The 2019 entry can produce
// nothing but the XML file.
const char* const kTrustMapping = R"(, "mapping": {
    "kx3wef23": {"MapListEfile": "{T3R}", "[EFILET3]": "{\"name\": \"${field:FamilyName}\"}",
                 "[EFILET3M]": "{\"m\": \"${field:FamilyName}\"}"},
    "kx3wef19": {"MapListEfile": "{T3R}"}})";

struct TrustCase {
  const char* name;
  std::string type;
  int year;
  bool testMode;
  // Becomes the auto value of the federal setup record.
  int autoTransmit;
  // What the recorded service call reports back; false stands for a failed transmission.
  bool restResult;
  int restForm;           // 0: the trust service is not called
  bool xmlWritten;
  bool jsonWritten;
};

// Type and year decide whether the trust service is called, with which form, and whether an XML
// file follows. A type 11 trust in 2023 goes to the service as form 15 and then gets its file,
// type 1 goes as form 26 without a file, and type 7 gets neither.
TEST_F(BatchTest, TrustFormsByTypeAndYear) {
  const std::vector<TrustCase> cases = {
      {"type 11 in 2023: form 15 to the service, then the XML file of form 14", "11", 2023, false, 1, true, 15, true, false},
      {"type 4 in 2019: no service, the file of form 14", "04", 2019, false, 1, true, 0, true, false},
      {"type 1 in 2023: form 26, no file after the service", "01", 2023, false, 1, true, 26, false, false},
      {"a failed call stops", "11", 2023, false, 1, false, 15, false, false},
      {"test mode without automatic transmission 2 only writes the JSON", "11", 2023, true, 0, true, 0, true, true},
      {"type 7: form 14, no file", "07", 2023, false, 1, true, 0, false, false},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const std::string fed = R"("prepNumber": "TP3", "prepPassword": "pw3", "carrierType": 10, "correctSetup": 1, "auto": )" +
                            std::to_string(c.autoTransmit);
    Load(Fixture(3, c.year, fed, kQuebecSetup, TrustClient(c.type),
                 std::string(kTrustMapping) + R"(, "config": {"EfileTestMode": )" + (c.testMode ? "true" : "false") + "}"));
    Script().results["t3Rest"] = c.restResult;
    Script().answers["t3Rest"] = "TRUST ANSWER";
    EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 1}})));
    const auto calls = Calls().Of("t3Rest");
    if (c.restForm == 0) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      // The body at position 6 is compared with itself here, because its exact text is not fixed;
      // the check after it looks for the trust's name instead. The last three values come from the
      // client's keywords 102, 30011 and 30003.
      const std::vector<std::string> expected = {std::to_string(c.restForm), "10", "100", "false", "true", "TP3",
                                                 calls[0][6], "A102", "B30011", "C30003"};
      EXPECT_EQ(calls[0].args, expected);
      EXPECT_NE(calls[0][6].find("Trust" + c.type), std::string::npos);
      // This holds for the failed call too: the service's answer is shown to the user whether or
      // not the transmission worked.
      EXPECT_TRUE(Logged("TRUST ANSWER"));
    }
    EXPECT_EQ(kx::platform::FileExists(Out("T3_100.XML")), c.xmlWritten);
    if (c.xmlWritten) {
      EXPECT_NE(kx::platform::ReadFile(Out("T3_100.XML")).find("fourteen"), std::string::npos);
      // A written file also leaves this message number for the end of the run, so it is checked
      // only where a file is expected.
      EXPECT_EQ(window_->GetWindowsMessageAtFinish(), 32925);
    }
    EXPECT_EQ(kx::platform::FileExists(Out("T3_100.Json")), c.jsonWritten);
  }
}

// ---- Partnerships ----

TEST_F(BatchTest, PartnershipFormByYearAndType) {
  // For 2023 the form is 11 even for a type that gives 29 a year later. In 2024 type 01 gives form
  // 29, type 13 gives 28 and type 05 stays with 11. A missing keyword or the value 00 falls back
  // to the type in the setup: 12 gives 28 and 1 gives 29.
  struct Case {
    int year;
    std::string typeKeyword;  // empty: none
    int setupType;
    const char* form;
  } cases[] = {
      {2023, "Type 01", 0, "11"}, {2024, "Type 01", 0, "29"}, {2024, "13", 0, "28"},
      {2024, "05", 0, "11"},      {2024, "", 12, "28"},        {2024, "00", 1, "29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " type '" + c.typeKeyword + "' setup " + std::to_string(c.setupType));
    Fresh();
    // The mapping file name carries the last two digits of the year, so 2024 gives kx4wef24. Queue
    // items and mapping have to use the same name or nothing would be found.
    const std::string file = "kx4wef" + std::to_string(c.year % 100);
    const std::string keywords = c.typeKeyword.empty() ? "" : R"("keywords": [[25094, ")" + c.typeKeyword + R"("]], )";
    // Each of the three lists prints its own number, so the number in the written file tells which
    // list was chosen.
    const std::string client = R"("programKind": 4, )" + keywords + R"("printQueue": [
        {"file": ")" + file + R"(", "item": "P11", "xml": "<P>11</P>"},
        {"file": ")" + file + R"(", "item": "P28", "xml": "<P>28</P>"},
        {"file": ")" + file + R"(", "item": "P29", "xml": "<P>29</P>"}])";
    const std::string extra = R"(, "mapping": {")" + file +
                              R"(": {"MapListEfile": "{P11}", "MapListEfileSlip": "{P28}", "MapListEfileRet": "{P29}"}})";
    Load(Fixture(4, c.year, R"("carrierType": 10, "auto": 1)", R"("carrierType": 1)", client, extra));
    // A second load adds to what the first one set: the client and the mapping stay, and just the
    // partnership type is put in.
    Load(R"({"setup": {"partnershipType": )" + std::to_string(c.setupType) + "}}");
    EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 1}})));
    const std::string written = kx::platform::ReadFile(Out("T5013_100.XML"));
    EXPECT_NE(written.find(std::string("<P>") + c.form + "</P>"), std::string::npos) << written;
    EXPECT_TRUE(Calls().calls.empty());
  }
}

// ---- Individual returns ----

std::string IndividualClient(const std::string& keywords = "") {
  // One client serves three routes, since each has its own queue item: T1 for the electronic file,
  // NF for NETFILE and TP1 for Quebec.
  return R"("keywords": [)" + keywords + R"(],
      "printQueueData": {"familyName": "Lee", "givenName": "Ann", "sin": "046-454-286"},
      "printQueue": [{"file": "kx1wef24", "item": "T1", "xml": "<TaxPreparerEfilerNumber>P1</TaxPreparerEfilerNumber><T1>x</T1>"},
                     {"file": "kx1wef24", "item": "NF", "xml": "<NF>body</NF>"},
                     {"file": "kx1weq24", "item": "TP1", "xml": "<NoPrep>P1</NoPrep><TP1>x</TP1>"}])";
}
const char* const kIndividualMapping =
    R"(, "mapping": {"kx1wef24": {"MapListEfile": "{T1}", "MapListNetFile": "{NF}"}, "kx1weq24": {"MapList": "{TP1}"}})";

// With automatic transmission off nothing is sent, and the return is left in the outgoing folder
// inside its SOAP envelope for the user.
TEST_F(BatchTest, EfileWithoutAutomaticTransmissionWritesTheSoapEnvelope) {
  Load(Fixture(1, 2024, R"("prepNumber": "P1", "carrierType": 10, "auto": 0)", kQuebecSetup, IndividualClient(),
               kIndividualMapping));
  EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 1}})));
  EXPECT_TRUE(Calls().calls.empty());
  const std::string written = kx::platform::ReadFile(Out("100.ws"));
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap-env:Envelope xmlns:SOAPSDK1=", 0),
            0u);
  EXPECT_NE(written.find("<soap-env:Body>"), std::string::npos);
  EXPECT_NE(written.find("<T1>x</T1>"), std::string::npos);
  // The two closing tags are 16 and 20 characters long, together 36, so this compares the very end
  // of the file and would notice any text after the envelope.
  EXPECT_EQ(written.substr(written.size() - 36), "</soap-env:Body></soap-env:Envelope>");
}

TEST_F(BatchTest, NoReturnGoesOutWithoutAnInterchangeNumber) {
  // A folder where the counter file should be: the counter cannot be advanced, so nothing may be built
  // or sent for the client (a document numbered -1 would reach the authority).
  Load(Fixture(1, 2024, R"("prepNumber": "P1", "carrierType": 10, "auto": 1)", kQuebecSetup, IndividualClient(),
               kIndividualMapping));
  // The module is started early because the counter's path is needed, and the obstacle put in
  // place, before the batch runs.
  StartModule();
  const std::string counter = kx::InterchangeCounterPath();
  ::unlink(counter.c_str());
  ::mkdir(counter.substr(0, counter.rfind('/')).c_str(), 0700);
  // This step must succeed or the test would prove nothing. The two calls before it may fail
  // harmlessly, when there is no old counter file or the folder is already there.
  ASSERT_EQ(::mkdir(counter.c_str(), 0700), 0) << counter;
  Transmit(Batch(0, {{10, 100, 1}}));
  EXPECT_TRUE(Calls().Of("craReturn").empty());
  EXPECT_TRUE(std::any_of(Log().begin(), Log().end(), [](const std::string& line) {
    // The match is on the start of the line, which leaves the wording after it free.
    return line.rfind("Client 100 was not sent: the interchange counter", 0) == 0;
  }));
}

// Carrier type 11 selects NETFILE. The insurance number is passed without its dashes and the birth
// date is turned round, from 15-06-1980 to 1980-06-15. The answer is saved beside the other
// outgoing files as 100.RESULT.
TEST_F(BatchTest, NetfileGetsTheClientsIdentificationAndItsAnswerIsKept) {
  const std::string keywords = R"([107, "046-454-286"], [108, "15-06-1980"], [11015, "1"], [103, "X103"],
                                  [102, "X102"], [14469, "TC9"])";
  Load(Fixture(1, 2024, R"("prepNumber": "P1", "carrierType": 11, "auto": 1)", kQuebecSetup, IndividualClient(keywords),
               kIndividualMapping));
  Script().answers["netfile"] = "Accepted 12345";
  EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 1}})));
  const auto calls = Calls().Of("netfile");
  ASSERT_EQ(calls.size(), 1u);
  // The document at position 2 is again taken from the call itself and checked separately below.
  // X103, X102 and TC9 come from the keywords 103, 102 and 14469.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"046454286", "1980-06-15", calls[0][2], "E", "2024", "true",
                                                     "X103", "", "X102", "TC9"}));
  EXPECT_NE(calls[0][2].find("<NF>body</NF>"), std::string::npos);
  EXPECT_EQ(kx::platform::ReadFile(Out("100.RESULT")), "Accepted 12345");
}

// The client flag 2 sends it down the Quebec route. The return goes first; then the list of
// documents is checked, and the documents are sent only after that check.
TEST_F(BatchTest, QuebecIndividualReturnAndItsSupportingDocuments) {
  const std::string keywords = R"([16419, "1"], [107, "046-454-286"], [108, "15-06-1980"], [15642, "TC1"],
                                  [16456, "a.pdf"], [16456, "b.pdf"], [16456, ""], [16456, "c.pdf"])";
  Load(Fixture(1, 2024, R"("carrierType": 1)", kQuebecSetup, IndividualClient(keywords), kIndividualMapping));
  EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 2}})));
  EXPECT_EQ(Calls().Slots(), (std::vector<std::string>{"quebecTp1", "checkSupportingDocuments", "sendSupportingDocuments"}));
  // Both this call and the one for the documents use the preparer number QP1 and not the
  // transmitter number QT1.
  EXPECT_EQ(Calls().calls[0].args, (std::vector<std::string>{"window", "flag", "10", "100", Out("100.MRQ"), "046454286",
                                                             "Ann Lee", "QP1", "qpw"}));
  EXPECT_EQ(Calls().calls[1][0], "a.pdf|b.pdf");  // the list ends at its empty entry
  // Not in test mode: no test case.
  EXPECT_EQ(Calls().calls[2].args, (std::vector<std::string>{"window", "flag", "10", "100", "QP1", "qpw", "046454286",
                                                             "1980-06-15", "", "a.pdf|b.pdf", "16487", "53"}));
  EXPECT_TRUE(Logged("[58850] " + Out("100.MRQ")));
}

TEST_F(BatchTest, RelevesOfTrustsAndPartnershipsAreWritten) {
  for (int program : {3, 4}) {
    SCOPED_TRACE(program);
    Fresh();
    Load(Fixture(program, 2024, R"("carrierType": 10, "auto": 1)", R"("carrierType": 1)",
                 R"("programKind": )" + std::to_string(program)));
    EXPECT_TRUE(Transmit(Batch(0, {{10, 100, 2}})));
    // Program kind 4 gets the RL-15 file and kind 3 the RL-16 file. Neither route makes a call
    // that would need a scripted answer.
    const std::string path = Out(program == 4 ? "RL15_100.XML" : "RL16_100.XML");
    EXPECT_TRUE(kx::platform::FileExists(path));
    EXPECT_TRUE(Logged("[58850] " + path));
    EXPECT_EQ(window_->GetWindowsMessageAtFinish(), 32925);
  }
}

// ---- Foreign-property forms ----

class ForeignPropertyTest : public BatchTest {
 protected:
  // A corporate T1135 client with the given keywords; its filing date is 15-06-2024 unless told not.
  void LoadT1135(const std::string& keywords, bool filingDate = true, const std::string& setup = kCorporateSetup) {
    std::string client = R"("programKind": 2, "keywords": [)" + keywords + R"(],
        "printQueue": [{"file": "kx2wef24", "item": "1135", "xml": "<T1135>data</T1135>"}])";
    // The filing date comes from field 3001 of form R13. Leaving the whole section out is how a
    // test produces a form without a date.
    if (filingDate) client += R"(, "printQueueFields": [{"form": "R13", "field": 3001, "value": "15-06-2024"}])";
    Load(Fixture(2, 2024, setup, kQuebecSetup, client,
                 R"(, "mapping": {"kx2wef24": {"MapListT1135": "{1135}", "EfileHeader": "<H>"}})"));
  }
  // The number at the end of the keyword is the kind of filing; in these tests 1 is an original
  // filing and 3 an amendment.
  static std::string FilingType(int type) {
    return R"({"group": 29500, "row": 1, "text": "T1135", "keywords": [[29501, "Type )" + std::to_string(type) + R"("]]})";
  }
  // One attachment is three keywords in a row: a value that says which form it belongs to, the
  // path, and a description whose last word is the document number. T1135 takes the default value
  // 2, so an entry with value 3 is passed over.
  static std::string Attachment(const std::string& path, int value = 2, int number = 7) {
    return R"([26370, ")" + std::to_string(value) + R"("], [29502, ")" + path + R"("], [29504, "Doc )" +
           std::to_string(number) + R"("])";
  }
  bool Run() { return Transmit(Batch(33390, {{10, 100, 1}})); }
};

// The history does hold a confirmation number, but under status 41, which does not count as
// accepted. Without an accepted filing there is nothing to attach the documents to, so neither
// form nor documents go out.
TEST_F(ForeignPropertyTest, AmendmentWithoutAcceptedFilingSendsNothing) {
  LoadT1135(FilingType(3) + "," + Attachment(WriteFile(File("a.pdf"), "hello")) + "," +
            History(41, "01-05-2024", R"([12346, "Confirmation no=ABCD1234"])"));
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Logged("[1552] T1135"));
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_TRUE(Logged("[312]"));
}

// An amendment does not send the form again; its documents go under the confirmation of an earlier
// accepted filing. Of the three candidates the latest, dated 02-05-2024, has no confirmation
// number and is passed over, so the one of 01-05-2024 gives NEWC1234 ahead of the one from 2023.
TEST_F(ForeignPropertyTest, AmendmentSendsOnlyTheDocumentsWithTheLatestConfirmation) {
  const std::string pdf = WriteFile(File("a.pdf"), "hello");
  // Sixty-four characters is the length of a SHA-256 digest in hex. The test creates no file for
  // this entry, so the value can reach the call only from the history.
  const std::string priorHex(64, 'a');
  LoadT1135(FilingType(3) + "," + Attachment(pdf) + "," +
            History(42, "01-05-2024", R"([12346, "Confirmation no=NEWC1234 more"])") + "," +
            History(40, "01-01-2023", R"([12346, "Confirmation no=OLDC1234"])") + "," +
            History(40, "02-05-2024", R"([12346, "short=XYZ"])") + "," +
            History(61, "01-01-2023", R"([15176, "/prior/file.pdf"], [29454, ")" + priorHex + R"("])") +
            R"(, [20010, "01-02-2024"], [20030, "2024-03"])");
  EXPECT_TRUE(Run());
  ASSERT_EQ(Calls().Slots(), (std::vector<std::string>{"edoc"}));
  const Call& c = Calls().calls[0];
  EXPECT_EQ(c[4], "13");
  EXPECT_EQ(c[5], "NEWC1234");
  EXPECT_EQ(c[6], "T2345678");  // a corporation's transmitter number
  EXPECT_EQ(c[7], "corppassword");
  EXPECT_EQ(c[8], "2024-03");     // not longer than 9 characters: as read
  EXPECT_EQ(c[9], "2024-06-15");  // the filing date
  EXPECT_EQ(c[10], "2024-02-01");
  // From here on the values are lists joined with a bar and kept in step: the document sent
  // earlier stands first, the new one second.
  EXPECT_EQ(c[11], "/prior/file.pdf|" + pdf);
  EXPECT_EQ(c[12], "00|00");
  EXPECT_EQ(c[13], priorHex + "|" + Sha256Hex("hello"));
  // Only the part after the bar is compared, which is the digest of the new file.
  EXPECT_EQ(c[14].substr(c[14].find('|') + 1), Sha256Base64("hello"));
  // The document from the history has no number of its own and gets 0; the 7 is the last word of
  // the new one's description.
  EXPECT_EQ(c[15], "0|7");
  // The sizes in bytes: 0 for the document known only from the history, 5 for the text hello.
  EXPECT_EQ(c[16], "0|5");
  // The 1 marks the document that was sent before, the 0 the new one.
  EXPECT_EQ(c[17], "1|0");
  EXPECT_EQ(c[18], "2");
}

// An original filing sends the form first, because the confirmation it gets back is what the
// documents are filed under. The documents therefore carry CONF12345, the scripted answer.
TEST_F(ForeignPropertyTest, OriginalFilingSendsTheFormThenItsDocuments) {
  std::string keywords = FilingType(1);
  // Twenty-seven files are two more than one call takes. Their contents have to differ, as two
  // files with the same content would be refused as duplicates and stop the filing.
  for (int i = 0; i < 27; ++i)
    keywords += "," + Attachment(WriteFile(File("d" + std::to_string(i) + ".pdf"), "doc " + std::to_string(i)));
  // This file is never created. Since its value rules it out for T1135, its absence must not be
  // reported either.
  keywords += "," + Attachment(File("skipped.pdf"), 3);  // a value T1135 does not take
  LoadT1135(keywords);
  Script().answers["craReturn"] = "CONF12345";
  EXPECT_TRUE(Run());
  ASSERT_EQ(Calls().Slots(), (std::vector<std::string>{"craReturn", "edoc"}));
  const Call& ret = Calls().calls[0];
  EXPECT_EQ(ret[4], "13");
  EXPECT_NE(ret[5].find("<H><T1135>data</T1135>"), std::string::npos);
  EXPECT_EQ(ret[6], "");  // no client name for corporations
  EXPECT_EQ(Calls().calls[1][5], "CONF12345");
  EXPECT_EQ(Calls().calls[1][18], "25");  // at most 25 attachments
}

// The form can be filed without a date but its documents cannot, so the run logs the lack and
// makes the first call alone.
TEST_F(ForeignPropertyTest, MissingFilingDateSendsTheFormWithoutDocuments) {
  LoadT1135(FilingType(1) + "," + Attachment(WriteFile(File("a.pdf"), "hello")), false);
  Script().answers["craReturn"] = "CONF12345";
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Logged("[1551] T1135"));
  EXPECT_EQ(Calls().Slots(), (std::vector<std::string>{"craReturn"}));
}

// The attachments are examined before anything is sent. One bad entry therefore holds back the
// form as well, which otherwise would be filed without its documents. The batch as a whole still
// reports success.
TEST_F(ForeignPropertyTest, BadAttachmentStopsFormAndDocuments) {
  enum Fault { kTooLarge, kDuplicate, kEmpty, kMissing };
  for (Fault fault : {kTooLarge, kDuplicate, kEmpty, kMissing}) {
    SCOPED_TRACE(fault);
    Fresh();
    std::string attachments, line;
    switch (fault) {
      case kTooLarge: {
        // Sparse: only the size counts, and the file is never read.
        const std::string big = File("big.pdf");
        const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit is enough to be refused, and extending the empty file gives it
        // that size without writing the data.
        ASSERT_EQ(ftruncate(fd, kx::kMaxAttachmentBytes + 1), 0);
        close(fd);
        attachments = Attachment(big);
        line = "[1555]";
        break;
      }
      // Duplicates are found by content, not by name. The message names the second file, the one
      // that repeats an earlier one.
      case kDuplicate: {
        const std::string b = WriteFile(File("b.pdf"), "same");
        attachments = Attachment(WriteFile(File("a.pdf"), "same")) + "," + Attachment(b);
        line = "[1558] " + b;
        break;
      }
      case kEmpty:
        attachments = Attachment(WriteFile(File("empty.pdf"), ""));
        line = "[1553] " + File("empty.pdf");
        break;
      case kMissing:
        attachments = Attachment(File("missing.pdf"));
        line = "[1554] " + File("missing.pdf");
        break;
    }
    LoadT1135(FilingType(1) + "," + attachments);
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Logged(line));
    EXPECT_TRUE(Calls().calls.empty());
  }
}

TEST_F(BatchTest, ForeignPropertyFormsTakeTheirOwnAttachmentEntries) {
  // Builds one attachment entry with the T106 keyword 26570 for its value. The slip number is
  // added only when one is given.
  auto entry = [](int value, const std::string& path, const std::string& slip = "") {
    return R"([26570, ")" + std::to_string(value) + R"("], )" + (slip.empty() ? "" : R"([28798, ")" + slip + R"("], )") +
           R"([29502, ")" + path + R"("], [29504, "4"])";
  };
  struct Case {
    int kind;
    int section;
    int list;
    const char* item;
    const char* mapList;
  } cases[] = {{33424, 29508, 26570, "T106", "MapListT106"}, {33423, 29509, 26370, "1134", "MapListT1134"}};
  for (Case& k : cases) {
    SCOPED_TRACE(k.item);
    Fresh();
    const std::string a = WriteFile(File("a.pdf"), "A"), b = WriteFile(File("b.pdf"), "B"),
                      c = WriteFile(File("c.pdf"), "C");
    // T106 takes every entry with its slip number; T1134 the entries of value 1 or 5.
    const bool t106 = k.kind == 33424;
    std::string entries = t106 ? entry(9, a, "3") + "," + entry(0, b, "12")
                               : entry(1, a) + "," + entry(2, b) + "," + entry(5, c);
    const std::string paths = t106 ? a + "|" + b : a + "|" + c;
    const std::string supplements = t106 ? "03|12" : "00|00";
    // The T1134 entries reuse the same text with their own keyword number put in. The search
    // starts again from the front after each replacement and ends because 26370 does not contain
    // 26570. For T106 the loop must be skipped: replacing the number with itself would go on
    // forever.
    for (std::size_t at = entries.find("26570"); k.list != 26570 && at != std::string::npos; at = entries.find("26570"))
      entries.replace(at, 5, std::to_string(k.list));
    const std::string client = R"("programKind": 2, "keywords": [{"group": )" + std::to_string(k.section) +
                               R"(, "row": 1, "text": "F", "keywords": [[29501, "1"]]}, )" + entries + R"(],
        "printQueue": [{"file": "kx2wef24", "item": ")" + k.item + R"(", "xml": "<F>x</F>"}],
        "printQueueFields": [{"form": "R13", "field": 3001, "value": "15062024"}])";
    Load(Fixture(2, 2024, kCorporateSetup, kQuebecSetup, client,
                 R"(, "mapping": {"kx2wef24": {")" + std::string(k.mapList) + R"(": "{)" + k.item + R"(}"}})"));
    Script().answers["craReturn"] = "CONF12345";
    EXPECT_TRUE(Transmit(Batch(k.kind, {{10, 100, 1}})));
    const auto edoc = Calls().Of("edoc");
    ASSERT_EQ(edoc.size(), 1u);
    // The date was given as 15062024, without dashes, and still comes out in ISO form.
    EXPECT_EQ(edoc[0][9], "2024-06-15");
    EXPECT_EQ(edoc[0][11], paths);
    // The slip numbers are padded to two digits, so 3 becomes 03. T1134 has no slips and sends 00
    // for each document.
    EXPECT_EQ(edoc[0][12], supplements);
  }
}

TEST_F(ForeignPropertyTest, TestModeWithoutAutomaticTransmissionWritesTheForm) {
  LoadT1135(FilingType(2), true,
            R"("prepNumber": "P2", "prepPassword": "pw", "transmitterNumber": "T2345678", "carrierType": 1, "auto": 0)");
  // Test mode is added to the document loaded above. Together with auto 0 it makes the run write
  // the form to the outgoing folder and send nothing.
  Load(R"({"config": {"EfileTestMode": true}})");
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_NE(kx::platform::ReadFile(Out("T1135_100.XML")).find("<T1135>data</T1135>"), std::string::npos);
}

// ---- MR-69 ----

std::string MandateFixture(const std::string& mr69, const std::string& extraSetups, bool testMode,
                           const std::string& exceptions = "") {
  // The case number has 22 characters, more than the 19 that are passed on, so the tests below
  // also see it cut. The exceptions text becomes a queue item of its own, and an empty one does
  // not hinder the mandate.
  return R"({"setup": {"programKind": 1, "taxYear": 2024},
    "mr69Setup": [)" + mr69 + R"(], "efileSetup": [)" + extraSetups + R"(],
    "config": {"EfileTestMode": )" + (testMode ? "true" : "false") + R"(},
    "mapping": {"kx1weq24": {"MapListMR69": "{MR69}"}},
    "clients": [{"familyId": 10, "clientId": 100, "firstName": "Ann", "lastName": "Lee",
      "keywords": [[16593, "/m/mandate.pdf"], [16594, "/m/doc.pdf"], [14469, "CASE-0123456789-ABCDEF"]],
      "printQueue": [{"file": "kx1weq24", "item": "MR69", "xml": "<MR69>m</MR69>"},
                     {"file": "kx1weq24", "item": "MR69X", "xml": ")" + exceptions + R"("}]}]})";
}

TEST_F(BatchTest, MandateInTestModeWithoutAutomaticTransmissionIsOnlyWritten) {
  // No credentials are set up anywhere: none may be looked up.
  Load(MandateFixture(R"({"programKind": 1, "record": 1, "auto": 0, "retrieveT1": 1})", "", true));
  // The setup asks for credentials from another program while no such record exists. A lookup
  // would therefore log 1491, and its absence shows that none was made.
  EXPECT_TRUE(Transmit(Batch(33433, {{10, 100, 1}})));
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_FALSE(LoggedMessage(1491));
  EXPECT_FALSE(LoggedMessage(1549));
  EXPECT_NE(kx::platform::ReadFile(Out("MR69_100.XML")).find("<MR69>m</MR69>"), std::string::npos);
}

// With retrieveT1 at 0 the mandate setup's own number is used. With 1 that number is ignored, even
// if present, and the individual program's provincial record comes first. If that record is not
// marked correct, the corporate program's transmitter number takes its place. When none of them
// will do, the mandate is not sent.
TEST_F(BatchTest, MandateCredentials) {
  struct Case {
    const char* name;
    std::string mr69;
    std::string setups;
    std::string number;  // empty: no credentials (1491)
    std::string password;
  } cases[] = {
      {"the mandate setup's own", R"({"programKind": 1, "record": 1, "auto": 1, "retrieveT1": 0, "prepNumber": "M1", "prepPassword": "mpw"})",
       "", "M1", "mpw"},
      {"the individual program's provincial record",
       R"({"programKind": 1, "record": 1, "auto": 1, "retrieveT1": 1, "prepNumber": "M1"})",
       R"({"programKind": 1, "record": 1, "prepNumber": "IP1", "prepPassword": "ipw", "correctSetup": 1})", "IP1", "ipw"},
      {"the corporate program's transmitter",
       R"({"programKind": 1, "record": 1, "auto": 1, "retrieveT1": 1})",
       R"({"programKind": 1, "record": 1, "prepNumber": "IP1", "correctSetup": 0},
          {"programKind": 2, "record": 1, "transmitterNumber": "CT1", "prepPassword": "cpw", "correctSetup": 1, "carrierType": 1})",
       "CT1", "cpw"},
      {"none", R"({"programKind": 1, "record": 1, "auto": 1, "retrieveT1": 1})",
       R"({"programKind": 2, "record": 1, "transmitterNumber": "CT1", "correctSetup": 1, "carrierType": 4})", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Load(MandateFixture(c.mr69, c.setups, false));
    EXPECT_TRUE(Transmit(Batch(33433, {{10, 100, 1}})));
    const auto calls = Calls().Of("quebecMandate");
    if (c.number.empty()) {
      EXPECT_TRUE(calls.empty());
      // Two messages are expected: one for the missing credentials and one naming the client whose
      // mandate failed.
      EXPECT_TRUE(LoggedMessage(1491));
      EXPECT_TRUE(Logged("[1549] MR-69 MR-69 100"));
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"window", "flag", "10", "100", c.number, c.password,
                                                       "CASE-0123456789-ABC", "/m/mandate.pdf", "/m/doc.pdf"}));
  }
}

TEST_F(BatchTest, MandateFailures) {
  const std::string mr69 = R"({"programKind": 1, "record": 1, "auto": 1, "retrieveT1": 0, "prepNumber": "M1"})";
  // An exception text of 30 characters or more stops the mandate before anything else.
  Load(MandateFixture(mr69, "", false, std::string(30, 'x')));
  EXPECT_TRUE(Transmit(Batch(33433, {{10, 100, 1}})));
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_TRUE(Logged("[1549] MR-69 MR-69 100"));

  Fresh();
  Load(MandateFixture(mr69, "", true));
  // A refused transmission ends in the same client message as the exception text above, and the
  // batch still returns true.
  Script().results["quebecMandate"] = false;
  EXPECT_TRUE(Transmit(Batch(33433, {{10, 100, 1}})));
  EXPECT_TRUE(Logged("[1549] MR-69 MR-69 100"));
  // Test mode shows what is sent, but never the password.
  EXPECT_TRUE(Logged("MR-69 test: family 10, preparer M1, case CASE-0123456789-ABC, mandate /m/mandate.pdf, "
                     "document /m/doc.pdf"));
}

// ---- Other single-form batches ----

TEST_F(BatchTest, AuthorisationRequestsNeedANameWhenTheFeatureIsLicensed) {
  // With feature bit 4096 set, a client needs a name in keyword 10044. Client 100 has no such
  // keyword and client 101 has just control characters and a blank, which do not count as a name,
  // so both are logged and left out. The raw string passes the escapes on for the JSON reader to
  // decode.
  Load(R"({"setup": {"programKind": 1, "taxYear": 2024}, "config": {"FeatureBits": 4096},
    "efileSetup": [{"record": 0, "prepNumber": "P1", "prepPassword": "pw"}],
    "clients": [{"familyId": 10, "clientId": 100, "firstName": "Ann", "lastName": "Lee"},
                {"familyId": 10, "clientId": 101, "firstName": "Bo", "lastName": "Kim", "keywords": [[10044, "\u0001\u0002 "]]},
                {"familyId": 10, "clientId": 102, "firstName": "Cy", "lastName": "Day", "keywords": [[10044, "\u0001John Smith"]]}]})");
  EXPECT_TRUE(Transmit(Batch(33304, {{10, 100, 1}, {10, 101, 1}, {10, 102, 1}})));
  EXPECT_TRUE(Logged("[977] 100"));
  EXPECT_TRUE(Logged("[977] 101"));
  const auto calls = Calls().Of("t1013");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"window", "flag", "10", "102", "Cy", "Day", "P1", "pw"}));

  // Without the licence the name is not asked for.
  Script() = batchtest::Recorder{};
  // The value 1 lacks the bit 4096. Client 100 still has no name in its keyword but is now sent.
  Load(R"({"config": {"FeatureBits": 1}})");
  EXPECT_TRUE(Transmit(Batch(33304, {{10, 100, 1}})));
  EXPECT_EQ(Calls().Of("t1013").size(), 1u);
}

TEST_F(BatchTest, PreAuthorisedDebitRequest) {
  // The text stops right before the value of auto, so that each half of the test can finish it
  // with 1 or 0 and the closing brackets.
  const std::string base = R"({"setup": {"programKind": 1, "taxYear": 2024},
    "mapping": {"kx1wef24": {"EPADHeader": "xmlns:a={DQ}urn:a{DQ}"}},
    "clients": [{"familyId": 10, "clientId": 100, "firstName": "Ann", "lastName": "Lee",
                 "printQueue": [{"file": "kx1wef24", "item": "PADT", "xml": "<PAD a={DQ}1{DQ}/>"}]},
                {"familyId": 10, "clientId": 101, "firstName": "Bo", "lastName": "Kim"}],
    "efileSetup": [{"record": 0, "prepNumber": "P1", "prepPassword": "pw", "auto": )";
  // The markers {DQ} in the mapping's header and in the item have both become double quotes, and
  // the header has ended up inside the envelope's opening tag.
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap-env:Envelope xmlns:a=\"urn:a\">"
      "<soap-env:Body><PAD a=\"1\"/></soap-env:Body></soap-env:Envelope>";
  Load(base + "1}]}");
  EXPECT_TRUE(Transmit(Batch(33417, {{10, 100, 1}, {10, 101, 1}})));
  const auto calls = Calls().Of("pad");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"window", "flag", "10", "100", request, "Ann", "Lee", "P1", "pw"}));
  // Client 101 has no item for this form. It is reported by name and does not keep client 100 from
  // being sent.
  EXPECT_TRUE(Logged("[1483] Bo Kim"));
  EXPECT_TRUE(Logged(" "));

  Fresh();
  Load(base + "0}]}");
  EXPECT_TRUE(Transmit(Batch(33417, {{10, 100, 1}})));
  EXPECT_TRUE(Calls().calls.empty());
  // With automatic transmission off, the file holds exactly the text that would have been sent.
  EXPECT_EQ(kx::platform::ReadFile(Out("CRAPAD_100.XML")), request);
}

// One client can have both a cancellation and a new consent. The cancellation goes first, as form
// 23, and the consent follows as form 22.
TEST_F(BatchTest, BusinessConsents) {
  const std::string client = R"("printQueue": [{"file": "kx2wef24", "item": "R59X", "xml": "<X>cancel</X>"},
                                              {"file": "kx2wef24", "item": "RC59", "xml": "<C>consent</C>"}])";
  const std::string mapping = R"(, "mapping": {"kx2wef24": {"MapListRC59X": "{R59X}", "MapListRC59": "{RC59}"}})";
  Load(Fixture(2, 2024, kCorporateSetup, kQuebecSetup, R"("programKind": 2, )" + client, mapping));
  EXPECT_TRUE(Transmit(Batch(33426, {{10, 100, 1}})));
  const auto calls = Calls().Of("craReturn");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][4], "23");
  EXPECT_EQ(calls[0][5], "<X>cancel</X>");  // the body alone
  EXPECT_EQ(calls[0][6], "");
  EXPECT_EQ(calls[0][7], "T2345678");
  EXPECT_EQ(calls[1][4], "22");

  // Test mode, nothing transmitted automatically: the files for the user; with no items, message 1480.
  Fresh();
  const std::string quiet = R"("prepNumber": "P2", "transmitterNumber": "T2345678", "carrierType": 1, "auto": 0)";
  Load(Fixture(2, 2024, quiet, kQuebecSetup, R"("programKind": 2, )" + client,
               mapping + R"(, "config": {"EfileTestMode": true})"));
  // The second client is added to the first, not put in its place. It has neither of the two
  // items, and that is what brings up message 1480.
  Load(R"({"clients": [{"familyId": 11, "clientId": 110, "programKind": 2, "firstName": "No", "lastName": "Items"}]})");
  EXPECT_TRUE(Transmit(Batch(33426, {{10, 100, 1}, {11, 110, 1}})));
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_TRUE(kx::platform::FileExists(Out("REPX_100.XML")));
  EXPECT_TRUE(kx::platform::FileExists(Out("REP_100.XML")));
  EXPECT_TRUE(Logged("[1480] REP/REPX 110"));
  EXPECT_FALSE(Logged("[1480] REP/REPX 100"));
}

TEST_F(BatchTest, QuebecSupportingDocumentsBatch) {
  const std::time_t now = 1718000000;
  // The clock is fixed so that the time stored with the refusal further down can be compared
  // exactly.
  kx::platform::SetClock([now] { return now; });
  const std::string client = R"("keywords": [[16457, "1"], [107, "046-454-286"], [108, "15-06-1980"],
                                             [15642, "TC1"], [16458, "a.pdf"], [16458, "b.pdf"]])";
  Load(Fixture(1, 2024, R"("carrierType": 1)", kQuebecSetup, client));
  Load(R"({"config": {"EfileTestMode": true}, "clients": [{"familyId": 11, "clientId": 110, "firstName": "No", "lastName": "Docs"}]})");
  EXPECT_TRUE(Transmit(Batch(33430, {{10, 100, 1}, {11, 110, 1}})));
  EXPECT_TRUE(Logged("[1547] 11"));
  ASSERT_EQ(Calls().Slots(), (std::vector<std::string>{"checkSupportingDocuments", "sendSupportingDocuments"}));
  // This batch passes the transmitter number QT1, where the documents sent along with a return had
  // the preparer number. Test mode is on, so the test case TC1 from keyword 15642 is filled in.
  // The 16520 near the end is the keyword in which the outcome is recorded.
  EXPECT_EQ(Calls().calls[1].args, (std::vector<std::string>{"window", "flag", "10", "100", "QT1", "qpw", "046454286",
                                                             "1980-06-15", "TC1", "a.pdf|b.pdf", "16520", "55"}));

  // A refusal is kept in the client's keyword with the time.
  Script() = batchtest::Recorder{};
  Script().results["checkSupportingDocuments"] = false;
  Script().answers["checkSupportingDocuments"] = "b.pdf is not a PDF";
  EXPECT_TRUE(Transmit(Batch(33430, {{10, 100, 1}})));
  // A list that fails the check must not be sent, so the second call is missing here.
  EXPECT_EQ(Calls().Slots(), (std::vector<std::string>{"checkSupportingDocuments"}));
  EXPECT_TRUE(Logged("b.pdf is not a PDF"));
  EXPECT_TRUE(LoggedMessage(1532));
  std::string recorded;
  for (const auto& e : kxhost::ListClientEntries(10, 100))
    if (e.keyword == 16520) recorded = e.value;
  // The stored text is the local time to the minute, then Err= and the reason given by the check.
  EXPECT_EQ(recorded, kx::platform::FormatLocal(now, "%Y-%m-%d %H:%M") + " Err=b.pdf is not a PDF");
}

// ---- Keyword conventions ----

TEST(RoutingConventions, KeywordValues) {
  // Keyword values often carry their number behind a date or a word, so these helpers look at the
  // end of the text.
  EXPECT_EQ(kx::LastWord("22-12-2026 8"), "8");
  EXPECT_EQ(kx::LastWordNumber("Type 3"), 3);
  // An empty text counts as 0 and is not an error.
  EXPECT_EQ(kx::LastWordNumber(""), 0);
  EXPECT_EQ(kx::LastTwoCharactersNumber("Type 13"), 13);
  // A text shorter than two characters is read as it is.
  EXPECT_EQ(kx::LastTwoCharactersNumber("5"), 5);
  EXPECT_EQ(kx::DayMonthYearToIso("15-06-2024"), "2024-06-15");
  // The dashes are optional, but the year needs four digits; otherwise the result is empty.
  EXPECT_EQ(kx::DayMonthYearToIso("15062024"), "2024-06-15");
  EXPECT_EQ(kx::DayMonthYearToIso("15-06-24"), "");  // too short to be a date
}

}  // namespace
