#include <ostream>
#include <string>
#include <vector>

#include "host/apply_unit.h"
#include "host/host_events.h"
#include "recording_fixture.h"

namespace recordtest {
namespace {

using Strings = std::vector<std::string>;
using Numbers = std::vector<unsigned>;

// Starts with a comma because it is a continuation, placed after other members of a JSON object.
constexpr const char* kArchiveOnAcceptance = R"(, "appProfile": {"Archiving": {"When": 1}})";

TEST_F(RecordingTest, FederalReturnAcceptedByFinalAcknowledgement) {
  // The arguments are the status bits set at the start and the values of bytes 74 and 75 of record
  // 30.
  LoadClient("[9]", 0, 0, kArchiveOnAcceptance);
  int err = -1;
  ASSERT_TRUE(Record(Result(kx::kDocEfileAck, 1), Header(kx::kDocEfileAck), 2024, &err));
  EXPECT_EQ(err, kx::kRecordOk);

  EXPECT_EQ(ClientBits(), (Numbers{8, 11}));  // accepted and in process; the rejection cleared
  EXPECT_EQ(Record30()[75], 6);
  EXPECT_EQ(Lock(1), 1);
  // Every bit change of the update stays in keyword 10026, in the order made.
  EXPECT_EQ(Entries(), (Strings{"10026=YBIT 11", "10026=YBIT -9", "10026=YBIT 8", "[12502] 01-03-2024 8",
                                     "  12346=DCN:DCN0001 ISA:555 01-03-2024 AB12", "[12502] 01-03-2024 51"}));
  // Both status bytes now allow archiving.
  ASSERT_EQ(ui_.notices.size(), 1u);
  EXPECT_EQ(ui_.notices[0].message, 0x809C);
  EXPECT_EQ(ui_.notices[0].wParam, 0);
  EXPECT_EQ(ui_.notices[0].block[0], 10);
  EXPECT_EQ(ui_.notices[0].block[1], 100);
  EXPECT_EQ(ui_.notices[0].block[2], 0);
}

TEST_F(RecordingTest, EveryWriteOfARecordingIsUndoneWithTheUnitItRunsIn) {
  // Bits, history, record 30, the print-queue lock and the host event all go through the host's
  // transaction: none of them survives a unit that does not commit, so a crash never leaves a return
  // half recorded (and frozen by an acceptance bit without its history).
  LoadClient("[9]", 0, 0);
  // With this word at 1 a recording also leaves a host event, so the rollback can be checked for
  // events as well.
  SetHostEventWord(1);
  const auto entries = Entries();
  {
    // The unit is never committed, so leaving the scope takes back everything written since Begin.
    CHostUnit unit;
    std::string error;
    ASSERT_TRUE(unit.Begin(nullptr, 0, &error)) << error;
    ASSERT_TRUE(Record(Result(kx::kDocEfileAck, 1), Header(kx::kDocEfileAck), 2024));
    EXPECT_EQ(ClientBits(), (Numbers{8, 11}));  // seen inside the unit
  }
  EXPECT_EQ(ClientBits(), (Numbers{9}));
  EXPECT_EQ(Record30()[75], 0);
  // -1 means that no lock was ever stored, while a lock that was released reads 0.
  EXPECT_EQ(Lock(1), -1);
  EXPECT_EQ(Entries(), entries);
  EXPECT_TRUE(kxhost::ListHostEvents(kClient).empty());
  // On its own the recording commits whole.
  ASSERT_TRUE(Record(Result(kx::kDocEfileAck, 1), Header(kx::kDocEfileAck), 2024));
  EXPECT_EQ(ClientBits(), (Numbers{8, 11}));
  EXPECT_EQ(Record30()[75], 6);
  EXPECT_EQ(kxhost::ListHostEvents(kClient).size(), 1u);
}

TEST_F(RecordingTest, AcceptedReturnIsFrozen) {
  LoadClient("[]", 0, 0, kArchiveOnAcceptance);
  ASSERT_TRUE(Record(Result(kx::kDocEfileAck, 1), Header(kx::kDocEfileAck)));
  // Copied after the first acceptance. The later calls still return true, so only the comparison
  // with these copies shows that they were ignored.
  const auto entries = Entries();
  const auto record = Record30();
  const auto bits = ClientBits();

  // The same acknowledgement again, and then a rejection: neither changes the client.
  ASSERT_TRUE(Record(Result(kx::kDocEfileAck, 1), Header(kx::kDocEfileAck)));
  kx::ReturnResult rejected = Result(kx::kDocEfileAck, 1);
  rejected.AddError("E1", "late rejection");
  ASSERT_TRUE(Record(rejected, Header(kx::kDocEfileAck)));

  EXPECT_EQ(Entries(), entries);
  EXPECT_EQ(Record30(), record);
  EXPECT_EQ(ClientBits(), bits);
  EXPECT_EQ(ui_.notices.size(), 1u);
}

TEST_F(RecordingTest, QuebecReturnRejectedWithTwoErrors) {
  LoadClient("[26]", 3, 0);
  {
    int error = 0;
    FamHandle h = KXFlat_GetFamHandle(kFamily, 0, 0, &error);
    // Locks jurisdiction 2 beforehand, so that the rejection has something to release and Lock(2)
    // goes to 0 rather than staying at -1.
    ASSERT_TRUE(KXFlat_LockPrintQForJur(h, kClient, 1, 2));
    KXFlat_ReleaseFamHandle(h);
  }
  kx::ReturnResult r = Result(kx::kDocEdi151, 2);
  r.AddError("E1", "first problem");
  r.AddError("E2", "second problem");
  ASSERT_TRUE(Record(r, Header(kx::kDocEdi151)));

  EXPECT_EQ(ClientBits(), (Numbers{29}));
  EXPECT_EQ(Record30()[74], 5);
  EXPECT_EQ(Record30()[75], 0);
  EXPECT_EQ(Lock(2), 0);
  // The rejection bit 29 is set before the in-process bit 26 is cleared. For this document kind
  // the error rows start with "Err" instead of the code given to AddError.
  EXPECT_EQ(Entries(), (Strings{"10026=YBIT 29", "10026=YBIT -26", "[12704] QUE DCN:DCN0001 ISA:555 Date:01-03-2024 AB12 0",
                                     "  12706=Err: first problem", "  12706=Err: second problem"}));
  EXPECT_TRUE(ui_.notices.empty());
}

class AcceptedErrorCodeTest : public RecordingTest, public ::testing::WithParamInterface<const char*> {};

// One of these codes turns the whole result into an acceptance, even with an ordinary error ahead
// of it. Byte 75 gets 6 as in a plain acceptance and the lock stays, but the history still lists
// both errors.
TEST_P(AcceptedErrorCodeTest, CountsAsAcceptedWithoutUnlocking) {
  const std::string code = GetParam();
  LoadClient("[8]", 0, 3);
  {
    int error = 0;
    FamHandle h = KXFlat_GetFamHandle(kFamily, 0, 0, &error);
    ASSERT_TRUE(KXFlat_LockPrintQForJur(h, kClient, 1, 1));
    KXFlat_ReleaseFamHandle(h);
  }
  kx::ReturnResult r = Result(kx::kDocEfileAck, 1);
  r.AddError("E1", "first");
  r.AddError(code, "accepted with a notice");
  ASSERT_TRUE(Record(r, Header(kx::kDocEfileAck)));

  EXPECT_EQ(ClientBits(), (Numbers{8, 9}));  // still in process, now flagged
  EXPECT_EQ(Record30()[75], 6);
  EXPECT_EQ(Lock(1), 1);
  EXPECT_EQ(Entries(), (Strings{"10026=YBIT 9", "[12704] FED DCN:DCN0001 ISA:555 Date:01-03-2024 AB12 0",
                                     "  12706=E1: first", "  12706=" + code + ": accepted with a notice"}));
}

INSTANTIATE_TEST_SUITE_P(Codes, AcceptedErrorCodeTest, ::testing::Values("30", "030", "HTXDOU"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A result file is the module's record of an authority's answer: without the confirmation (its
// reference) it is no acceptance, whatever else it holds; an acknowledgement of the authority is read
// as before.
struct ConfirmationCase {
  const char* name;
  int kind;
  const char* reference;
  std::vector<std::string> codes;
  std::vector<unsigned> bits;  // after the recording (the client starts in process: bit 8)
  int status;                  // record 30's federal byte (starts at 3)
  int lock;                    // the federal print-queue lock (starts locked)
};

// The case's name is what a test listing shows.
void PrintTo(const ConfirmationCase& c, std::ostream* os) { *os << c.name; }

class ResultFileConfirmationTest : public RecordingTest, public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(ResultFileConfirmationTest, OnlyAConfirmedResultFileAccepts) {
  const ConfirmationCase& c = GetParam();
  LoadClient("[8]", 0, 3);
  {
    int error = 0;
    FamHandle h = KXFlat_GetFamHandle(kFamily, 0, 0, &error);
    ASSERT_TRUE(KXFlat_LockPrintQForJur(h, kClient, 1, 1));
    KXFlat_ReleaseFamHandle(h);
  }
  kx::ReturnResult r = Result(c.kind, 1, c.reference);
  for (const std::string& code : c.codes) r.AddError(code, "notice");
  ASSERT_TRUE(Record(r, Header(c.kind)));
  EXPECT_EQ(ClientBits(), c.bits);
  EXPECT_EQ(Record30()[75], c.status);
  EXPECT_EQ(Lock(1), c.lock);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultFileConfirmationTest,
    ::testing::Values(ConfirmationCase{"SoapNoReference", kx::kDocSoapResult, "", {}, {8}, 3, 1},
                      ConfirmationCase{"JsonBlankReference", kx::kDocJsonResult, "   ", {}, {8}, 3, 1},
                      ConfirmationCase{"SoapNoReferenceCode30", kx::kDocSoapResult, "", {"30"}, {9}, 5, 0},
                      ConfirmationCase{"SoapConfirmed", kx::kDocSoapResult, "SBX0001", {}, {8, 11}, 6, 1},
                      ConfirmationCase{"AuthorityAckCode30", kx::kDocEfileAck, "", {"30"}, {8, 9}, 6, 1}),
    [](const ::testing::TestParamInfo<ConfirmationCase>& info) { return std::string(info.param.name); });

TEST_F(RecordingTest, AcceptedTransmissionSummary) {
  LoadClient("[]", 0, 0);
  kx::TransmissionHeader h = Header(kx::kDocTransmissionSummary);
  // For a summary the header's status text decides, and "00" means accepted. The return is then
  // only in process: bit 8 and the value 3 in byte 75, not the 6 of a final acceptance.
  h.SetStatusText("00");
  ASSERT_TRUE(Record(Result(kx::kDocTransmissionSummary, 1), h, 0));

  EXPECT_EQ(ClientBits(), (Numbers{8}));
  EXPECT_EQ(Record30()[75], 3);
  EXPECT_EQ(Lock(1), 1);
  EXPECT_EQ(Entries(), (Strings{"10026=YBIT 8", "[12704] FED TRANS:DCN:DCN0001 ISA:555 Date:01-03-2024 AB12 0"}));

  // Any other status text is a rejected summary: nothing is recorded.
  h.SetStatusText("D12");
  const auto entries = Entries();
  ASSERT_TRUE(Record(Result(kx::kDocTransmissionSummary, 1), h, 0));
  EXPECT_EQ(Entries(), entries);
}

TEST_F(RecordingTest, IsoDatedResultFileWritesOnlyItsHistory) {
  LoadClient("[8]", 0, 3);
  const uint32_t iso = kx::TransmissionHeader::kIsoDateBit;
  kx::ReturnResult r = Result(kx::kDocSoapResult | iso, 1);
  r.AddError("E9", "bad amount");
  // Without a code the row holds the message alone, with no colon in front.
  r.AddError("", "no code given");
  ASSERT_TRUE(Record(r, Header(kx::kDocSoapResult | iso)));

  EXPECT_EQ(ClientBits(), (Numbers{8}));
  EXPECT_EQ(Record30()[75], 3);
  EXPECT_EQ(Lock(1), -1);
  EXPECT_EQ(Entries(), (Strings{"[15039] 2024-03-01T09:30:00.000 0", "  12705=E9: bad amount", "  12705=no code given"}));
}

TEST_F(RecordingTest, FinalHistoryRowAndWordsByKindAndType) {
  struct Case {
    int kind, returnType, transmissionKind;
    const char* group;
    const char* reference;
  };
  // The last number of the group row depends on the return type, and for type 8 also on the
  // transmission kind: 26 gives 44, while 1 gives 8. SOAP and JSON results label the reference REF
  // and ID, acknowledgements DCN and ISA.
  const Case cases[] = {
      {kx::kDocSoapResult, 1, 0, "[12502] 01-03-2024 8", "  12346=REF:DCN0001 ID:555 01-03-2024 AB12"},
      {kx::kDocJsonResult, 8, 26, "[12502] 01-03-2024 44", "  12346=REF:DCN0001 ID:555 01-03-2024 AB12"},
      {kx::kDocJsonResult, 8, 1, "[12502] 01-03-2024 8", "  12346=REF:DCN0001 ID:555 01-03-2024 AB12"},
      {kx::kDocXmlAck, 6, 0, "[12502] 01-03-2024 23", "  12346=DCN:DCN0001 ISA:555 01-03-2024 AB12"},
      {kx::kDocEdi151, 4, 0, "[12502] 01-03-2024 20", "  12346=DCN:DCN0001 ISA:555 01-03-2024 AB12"},
  };
  long client = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.returnType));
    // Every case gets a client of its own, from 201 on, so no history or acceptance from an
    // earlier case can interfere.
    ++client;
    Load(R"({"clients": [{"familyId": 10, "clientId": )" + std::to_string(client) + "}]}");
    kx::ReturnResult r = Result(c.kind, c.returnType);
    r.SetClientNumber(static_cast<int32_t>(client));
    kx::TransmissionHeader h = Header(c.kind);
    h.SetValid(0);
    h.SetTransmissionKind(c.transmissionKind);
    ASSERT_TRUE(Record(r, h));
    Strings history;
    // Keeps group rows and their members. The bit changes under 10026 belong to no group and drop
    // out here.
    for (const auto& e : kxhost::ListClientEntries(kFamily, client)) {
      if (e.isGroupOccurrence) history.push_back("[" + std::to_string(e.keyword) + "] " + e.value);
      else if (e.groupKeyword) history.push_back("  " + std::to_string(e.keyword) + "=" + e.value);
    }
    EXPECT_EQ(history, (Strings{c.group, c.reference}));
  }
}

TEST_F(RecordingTest, UnknownClientAndUnrecordedKinds) {
  LoadClient("[]", 0, 0);
  kx::ReturnResult stranger = Result(kx::kDocEfileAck, 1);
  stranger.SetClientNumber(999);
  int err = 0;
  EXPECT_FALSE(Record(stranger, Header(kx::kDocEfileAck), 2024, &err));
  EXPECT_EQ(err, kx::kRecordNoClient);

  // A news bulletin, an archived 813 and a 997 without errors leave the client as it is.
  for (int kind : {kx::kDocNewsBulletin, kx::kDocEdi813, kx::kDocEdi997For813})
    EXPECT_TRUE(Record(Result(kind, 1), Header(kind)));
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(ClientBits().empty());
  EXPECT_EQ(Record30()[75], 0);
}

TEST_F(RecordingTest, ErrorListEventIsBoundedAndWhole) {
  LoadClient("[]", 0, 0);
  SetHostEventWord(1);
  kx::ReturnResult r = Result(kx::kDocEfileAck, 1, "REF-XYZ");
  // Twenty messages of 200 letters are far more than the 2047 characters allowed. An error with
  // its tags takes 249 characters, so eight whole ones and the outer tags, 2009 in all, are the
  // most that fit.
  for (int i = 0; i < 20; ++i) r.AddError("C" + std::to_string(i), std::string(200, static_cast<char>('a' + i)));
  kx::TransmissionHeader h = Header(kx::kDocEfileAck);
  h.SetTransmissionKind(5);
  ASSERT_TRUE(Record(r, h, 0));  // year 0: no event
  EXPECT_TRUE(kxhost::ListHostEvents().empty());

  // The same result can be recorded again because a rejection, unlike an acceptance, does not
  // freeze the client.
  ASSERT_TRUE(Record(r, h, 2024));
  const auto events = kxhost::ListHostEvents(kClient);
  ASSERT_EQ(events.size(), 1u);
  kxhost::ErrorListEvent e;
  ASSERT_TRUE(kxhost::DecodeErrorListEvent(events[0].bytes, &e));
  EXPECT_EQ(e.printPath, data_.Path() + "T1/2024/10.P24");
  EXPECT_EQ(e.clientId, kClient);
  EXPECT_EQ(e.displayText, "Lee, Ann");
  EXPECT_EQ(e.code, 5u);
  EXPECT_EQ(e.timeText, "20240503140709");
  EXPECT_EQ(e.reference, "REF-XYZ");
  EXPECT_LE(e.errors.size(), 2047u);
  EXPECT_EQ(e.errors.rfind("<Errors><Error><Code>C0</Code><Message>aaa", 0), 0u);
  // The last 27 characters are exactly the three closing tags, so the shortened list still ends as
  // complete XML.
  EXPECT_EQ(e.errors.substr(e.errors.size() - 27), "</Message></Error></Errors>");
}

TEST_F(RecordingTest, CorporateStatusCodesAreNibbles) {
  LoadClient("[]", 0, 0);
  Load(R"({"clients": [{"familyId": 10, "clientId": 101, "efileRecord": {"word74": 4660}}]})");  // 0x1234
  kx::Context().programKind = kx::kCorporations;

  kx::ReturnResult quebec = Result(kx::kDocXmlAck, 4);
  quebec.SetClientNumber(101);
  ASSERT_TRUE(Record(quebec, Header(kx::kDocXmlAck)));
  kx::ReturnResult other = Result(kx::kDocXmlAck, 5);  // a type without status bits
  other.SetClientNumber(101);
  other.AddError("X1", "refused");
  ASSERT_TRUE(Record(other, Header(kx::kDocXmlAck)));

  int error = 0;
  FamHandle h = KXFlat_GetFamHandle(kFamily, 0, 0, &error);
  std::vector<unsigned char> rec(65535);
  std::size_t length = 0;
  ASSERT_TRUE(KXFlat_GetRec(h, 101, 30, 0, rec.data(), rec.size(), &length, &error));
  // The acceptance puts 6 in the lowest digit and the rejection puts 5 in the third, so 0x1234
  // becomes 0x1536. The digits 3 and 1 belong to neither type and must survive.
  EXPECT_EQ(rec[74] | (rec[75] << 8), 0x1536);  // type 4 in bits 0-3, type 5 in bits 8-11
  EXPECT_TRUE(KXFlat_IsPrintQLockedForJur(h, 101, 2));
  KXFlat_ReleaseFamHandle(h);
  EXPECT_EQ(Bits(kxhost::GetClientStatusWord(kFamily, 101)), (Numbers{26, 31}));
}

TEST(FormatDateTest, LocalDateOrBlankPattern) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(kx::FormatDate(1709285400), "01-03-2024");
  EXPECT_EQ(kx::FormatDate(0), "01-01-1970");
  // The year for 2 to the power 62 seconds does not fit the C library's date fields, so the blank
  // pattern comes back, with the same ten characters as a real date.
  EXPECT_EQ(kx::FormatDate(static_cast<std::time_t>(1) << 62), "  -  -    ");
}

}  // namespace
}  // namespace recordtest
