// Returns that live in an archived document, on a corporations data folder, end to end through the
// batch's end step: a transmission summary and a 997 name no return themselves, and a 151 from the
// federal corporate channel names its returns only by the set number of the 813 that carried them.
// Each must reach (or, for a 997 of a 151, leave alone) the right client, and a return whose
// archived set is missing must still be traceable in the log.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/archive.h"
#include "acks/dispatch.h"
#include "acks/efile_rdr.h"
#include "acks/readers.h"
#include "acks/result_records.h"
#include "client_view.h"
#include "fixture.h"
#include "frame/archive_incoming.h"
#include "frame/outgoing_files.h"
#include "host/famfile.h"
#include "host/flat_extras.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host_session.h"
#include "incoming_folder.h"
#include "platform/files.h"
#include "support/started_module.h"
#include "support/temp_folder.h"

namespace {

using Strings = std::vector<std::string>;
using Numbers = std::vector<unsigned>;

// The transmission every document below answers, and one that was never archived.
constexpr int32_t kNumber = 240100042;
constexpr int32_t kUnknownNumber = 240100077;

// An ISA segment with its fixed widths (element separator at 3 and 103, terminator at 105).
std::string Isa() {
  return "ISA*00*          *00*          *ZZ*CRARECEIVER    *ZZ*KELVOSENDER    *240105*1200*U*00401*000000001*0*P*:~";
}

std::string Interchange(const Strings& segments) {
  std::string text = Isa() + "\n";
  for (const auto& s : segments) text += s + "~\n";
  return text;
}

void Append(Strings* to, const Strings& from) { to->insert(to->end(), from.begin(), from.end()); }

// A reference of the federal corporate channel (at most 29 characters): the client number from its
// 23rd character.
std::string Reference(long client) {
  std::string digits = std::to_string(client);
  return "BN100000001RC0001-2024" + std::string(5 - digits.size(), '0') + digits;
}

struct SentReturn {
  int control;
  long client;
  std::string name;
};

// The 813 the module sent for the corporate channel (family 3): one set per return.
std::string Edi813(int32_t number, const std::vector<SentReturn>& returns) {
  Strings seg = {"GS*FR*KELVO*GCRCCETT2*20240105*1200*" + std::to_string(number) + "*X*004010"};
  for (const SentReturn& r : returns) {
    const std::string st = std::to_string(r.control);
    Append(&seg, {"ST*813*" + st, "BTI*T6*813*47*T2*20240105*KELVO*24*SEC813", "TRN*1*" + Reference(r.client),
                  "N1*CQ*" + r.name, "SE*5*" + st});
  }
  seg.push_back("GE*" + std::to_string(returns.size()) + "*" + std::to_string(number));
  seg.push_back("IEA*1*000000001");
  return Interchange(seg);
}

struct Answer {
  int control;     // the 151's own set
  int sentSet;     // the 813 set it answers (REF 43)
  bool accepted;
  long trnClient;  // 0: the set carries no TRN
};

// The corporate channel's 151 (family 3): its sets name the 813 set they answer.
std::string Edi151(int32_t number, const std::vector<Answer>& answers) {
  Strings seg = {"GS*AG*GCRCCETT2ABCDE*KELVO*20240106*0900*00000017*X*004010",
                 "BTI*13*151*ZZ*CRA*20240106*0900*ZZ*SEC151*ZZ*X*ZZ*CONF1234567"};
  for (const Answer& a : answers) {
    const std::string st = std::to_string(a.control);
    Strings set = {"ST*151*" + st, std::string("BTA*") + (a.accepted ? "AT" : "RJ") + "*20240106",
                   "REF*43*" + std::to_string(a.sentSet)};
    if (a.trnClient) set.push_back("TRN*1*" + Reference(a.trnClient));
    if (!a.accepted) set.push_back("PBI*E123*Schedule 50 is missing*see guide");
    set.push_back("SE*" + std::to_string(set.size() + 1) + "*" + st);
    Append(&seg, set);
  }
  seg.push_back("REF*X7*" + std::to_string(number));
  seg.push_back("GE*" + std::to_string(answers.size()) + "*17");
  seg.push_back("IEA*1*000000001");
  return Interchange(seg);
}

// A 997 acknowledging the sets `sets` of the 151 or 813 (`setKind`) of transmission `number`;
// `groups` are the AK2..AK5 groups' inner segments by set.
std::string Edi997(const char* setKind, int32_t number, const std::vector<std::pair<int, Strings>>& groups) {
  Strings seg = {"GS*FA*GCRCCETT2ABCDE*KELVO*20240107*0800*5*X*004010", "ST*997*0001",
                 std::string("AK1*") + (std::string(setKind) == "151" ? "AG" : "FR") + "*" + std::to_string(number)};
  for (const auto& [set, inner] : groups) {
    seg.push_back(std::string("AK2*") + setKind + "*" + std::to_string(set));
    Append(&seg, inner);
    seg.push_back(inner.empty() ? "AK5*A" : "AK5*R*5");
  }
  seg.push_back("AK9*A*" + std::to_string(groups.size()) + "*" + std::to_string(groups.size()) + "*1");
  seg.push_back("SE*" + std::to_string(seg.size()) + "*0001");
  seg.push_back("GE*1*5");
  seg.push_back("IEA*1*000000001");
  return Interchange(seg);
}

// A transmission summary line accepting transmission `number`.
std::string SummaryLine(int32_t number) { return inbox::SummaryLine(number, 2); }

class ArchivedReturnsTest : public ::testing::Test {
 protected:
  static constexpr std::time_t kNow = 1709647629;  // 2024-03-05 14:07:09 UTC

  void SetUp() override {
    kxhost::SetupValues values;
    values.userCode = "AB12";
    values.programKind = 2;  // corporations: the federal corporate channel answers in family 3
    values.taxYear = 2024;
    ASSERT_NO_FATAL_FAILURE(module_.Start(data_.Path(), kNow, values, &host_, &ui_));
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureText(
        R"({"clients": [
              {"familyId": 10, "clientId": 100, "lastName": "ACME LTD", "summary": {"statusBits": []},
               "efileRecord": {"word74": 0}},
              {"familyId": 11, "clientId": 101, "lastName": "BETA INC", "summary": {"statusBits": []},
               "efileRecord": {"word74": 0}}]})",
        &error))
        << error;
  }
  void TearDown() override { module_.Stop(); }

  static long FamilyOf(long client) { return client == 100 ? 10 : 11; }

  static Numbers Bits(long client) {
    const uint32_t word = kxhost::GetClientStatusWord(FamilyOf(client), client);
    Numbers bits;
    for (unsigned b = 0; b < 32; ++b)
      if (word & (0x80000000u >> b)) bits.push_back(b);
    return bits;
  }

  // The e-file status code of a federal return (returnType 1): bits 12-15 of the word at byte 74
  // of record 30. -1 without a record 30.
  static int StatusCode(long client) {
    int error = 0;
    FamHandle h = KXFlat_GetFamHandle(FamilyOf(client), 0, 0, &error);
    std::vector<unsigned char> data(65535);
    std::size_t length = 0;
    const bool found = h && KXFlat_GetRec(h, client, 30, 0, data.data(), data.size(), &length, &error);
    if (h) KXFlat_ReleaseFamHandle(h);
    if (!found || length < 76) return -1;
    return ((data[74] | (data[75] << 8)) >> 12) & 0xF;
  }

  // The entries the recording wrote (keywords from 10000), in-group entries indented.
  static Strings Entries(long client) {
    Strings out;
    for (const auto& e : kxhost::ListClientEntries(FamilyOf(client), client)) {
      if (e.keyword < 10000) continue;
      out.push_back(e.isGroupOccurrence ? "[" + std::to_string(e.keyword) + "] " + e.value
                    : e.groupKeyword    ? "  " + std::to_string(e.keyword) + "=" + e.value
                                        : std::to_string(e.keyword) + "=" + e.value);
    }
    return out;
  }

  void Incoming(const std::string& name, const std::string& text) {
    kx::platform::WriteFileAtomic(kx::IncomingFolder() + name, text);
  }
  bool InIncoming(const std::string& name) { return kx::platform::FileExists(kx::IncomingFolder() + name); }

  // One end-of-batch step with a fresh log; its lines are kept in log_.
  void RunBatchEnd() {
    CBatchProgressDlg window;
    bool cancel = false;
    ASSERT_TRUE(kx::ArchiveAndProcessIncoming(&window, &cancel));
    log_ = window.LogText();
  }

  // The archive status of the document of `kind` for transmission `number`; -1 when not archived.
  static int ArchiveStatus(int32_t number, int kind) {
    kx::CEfileArchive archive;
    EXPECT_TRUE(archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str()));
    unsigned char record[34];
    int status = 0;
    if (!archive.FindDocument(number, kind, record, &status)) return -1;
    return kx::ArchiveIndexRecord::Decode(record).status;
  }

  // The returns the record cursor delivers for `text`, read against the year's archive.
  static std::vector<kx::ReturnResult> CursorReturns(const std::string& text, int* initErr) {
    std::vector<kx::ReturnResult> out;
    kx::CEfileArchive archive;
    EXPECT_TRUE(archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str()));
    kx::CMemFileRdr source;
    source.Attach(text.data(), static_cast<int>(text.size()), "cursor.edi");
    int err = 0;
    std::unique_ptr<kx::CEfileRdr> reader(kx::CreateReader(&source, false, &err));
    EXPECT_TRUE(reader) << err;
    if (!reader) return out;
    kx::TransmissionHeader header;
    reader->ReadHeader(&header);
    kx::RecordCursor cursor;
    if (!cursor.Init(reader.get(), &archive, &header, initErr)) return out;
    kx::ReturnResult r;
    for (bool more = cursor.First(&r, &err); more; more = cursor.Next(&r, &err)) out.push_back(r);
    return out;
  }

  bool Logged(const std::string& text) const { return log_.find(text) != std::string::npos; }

  kxtest::TempFolder data_;
  HostContext host_;
  RecordingHostUi ui_;
  kxtest::StartedModule module_;
  std::string log_;
};

const std::vector<SentReturn> kSent = {{1, 100, "ACME LTD"}, {2, 101, "BETA INC"}};

TEST_F(ArchivedReturnsTest, SummaryAnd151ReachTheClientsOfTheArchived813AndThe997ChangesNothing) {
  // The sent 813 waits in E_OUT; its transmission summary has arrived.
  kx::platform::WriteFileAtomic(kx::OutgoingFolder() + "KX##IERF001.000", Edi813(kNumber, kSent));
  Incoming("KX&&ACK.001", SummaryLine(kNumber));
  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  EXPECT_TRUE(kx::platform::FindFiles(kx::OutgoingFolder(), "KX##*.*").empty()) << log_;
  EXPECT_FALSE(InIncoming("KX&&ACK.001")) << log_;
  EXPECT_EQ(ArchiveStatus(kNumber, kx::kDocEdi813), 30);  // the summary accepted it
  for (long client : {100L, 101L}) {
    SCOPED_TRACE(client);
    EXPECT_EQ(Bits(client), (Numbers{8}));  // in process
    EXPECT_EQ(StatusCode(client), 3);
    EXPECT_EQ(Entries(client), (Strings{"10026=YBIT 8", "[12704] FED TRANS:DCN:" + Reference(client) +
                                                            " ISA:240100042 Date:05-01-2024 AB12 0"}));
  }

  // The 151 names its returns only by the 813 sets: ACME accepted, BETA rejected.
  Incoming("KX&&ACK.002", Edi151(kNumber, {{1, 1, true, 0}, {2, 2, false, 0}}));
  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  EXPECT_FALSE(InIncoming("KX&&ACK.002")) << log_;
  EXPECT_EQ(ArchiveStatus(kNumber, kx::kDocEdi813), 70);
  // The summary's line stays; the keyword 10026 holds the bit changes of the last update.
  const std::string lineEnd = " ISA:240100042 Date:05-01-2024 AB12 0";
  EXPECT_EQ(Bits(100), (Numbers{8, 11}));
  EXPECT_EQ(StatusCode(100), 6);
  const Strings acme = Entries(100);
  EXPECT_EQ(acme, (Strings{"10026=YBIT 11", "[12704] FED TRANS:DCN:" + Reference(100) + lineEnd,
                           "[12502] 05-01-2024 8",
                           "  12346=DCN:" + Reference(100) + " ISA:240100042 05-01-2024 AB12"}));
  EXPECT_EQ(Bits(101), (Numbers{9}));  // rejected, no longer in process
  EXPECT_EQ(StatusCode(101), 5);
  const Strings beta = Entries(101);
  EXPECT_EQ(beta, (Strings{"10026=YBIT 9", "[12704] FED TRANS:DCN:" + Reference(101) + lineEnd,
                           "10026=YBIT -8", "[12704] FED DCN:" + Reference(101) + lineEnd,
                           "  12706=E123: Schedule 50 is missing see guide "}));

  // The 997 of that 151 walks the 151's returns (the record cursor reads them from the archive), but
  // a functional acknowledgement of a 151 is not an outcome: the clients stay as they are.
  const std::string ack997 = Edi997("151", kNumber, {{1, {}}, {2, {}}});
  int initErr = -1;
  const auto returns = CursorReturns(ack997, &initErr);
  EXPECT_EQ(initErr, 0);
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0].SetNumber(), 1);
  EXPECT_EQ(returns[0].ErrorCount(), 0);
  EXPECT_EQ(returns[1].SetNumber(), 2);
  EXPECT_EQ(returns[1].ErrorCode(0), "E123");
  EXPECT_EQ(returns[1].KindWord() & 0xffu, static_cast<uint32_t>(kx::kDocEdi151));

  Incoming("KX&&ACK.003", ack997);
  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  EXPECT_FALSE(InIncoming("KX&&ACK.003")) << log_;
  EXPECT_EQ(ArchiveStatus(kNumber, kx::kDocEdi997For151), 60);  // a 997 counts no accepted return
  EXPECT_EQ(Entries(100), acme);
  EXPECT_EQ(Entries(101), beta);
  EXPECT_EQ(Bits(100), (Numbers{8, 11}));
  EXPECT_EQ(Bits(101), (Numbers{9}));
}

TEST_F(ArchivedReturnsTest, A997WaitsInEInUntilThe151ItAcknowledgesIsArchived) {
  kx::platform::WriteFileAtomic(kx::OutgoingFolder() + "KX##IERF001.000", Edi813(kNumber, kSent));
  // Sorted by name, the 997 comes before the 151 it acknowledges.
  Incoming("KX&&ACK.001", Edi997("151", kNumber, {{1, {}}}));
  Incoming("KX&&ACK.002", Edi151(kNumber, {{1, 1, true, 0}}));
  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  EXPECT_TRUE(InIncoming("KX&&ACK.001"));
  EXPECT_TRUE(Logged("KX&&ACK.001: not processed (error 3003), kept in E_IN.")) << log_;
  EXPECT_EQ(ArchiveStatus(kNumber, kx::kDocEdi997For151), -1);  // not archived either
  EXPECT_FALSE(InIncoming("KX&&ACK.002"));
  EXPECT_EQ(Bits(100), (Numbers{8, 11}));

  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  EXPECT_FALSE(InIncoming("KX&&ACK.001")) << log_;
  EXPECT_EQ(ArchiveStatus(kNumber, kx::kDocEdi997For151), 60);  // a 997 counts no accepted return
}

TEST_F(ArchivedReturnsTest, A997WithErrorsOnAn813MarksTheSentReturnAndLogsASetTheArchiveLacks) {
  kx::platform::WriteFileAtomic(kx::OutgoingFolder() + "KX##IERF001.000", Edi813(kNumber, kSent));
  Incoming("KX&&ACK.001", SummaryLine(kNumber));
  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  ASSERT_EQ(Bits(100), (Numbers{8}));

  // BETA's set 2 passed and comes first; ACME's set 1 has an error; the 813 has no set 9.
  Incoming("KX&&ACK.002",
           Edi997("813", kNumber, {{2, {}}, {1, {"AK3*TRN*3**8"}}, {9, {"AK4*2**7*BAD"}}}));
  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  EXPECT_FALSE(InIncoming("KX&&ACK.002")) << log_;
  EXPECT_EQ(StatusCode(100), 14);
  EXPECT_EQ(Bits(100), Numbers{});  // no longer in process
  // A functional acknowledgement writes no history.
  EXPECT_EQ(Entries(100), (Strings{"10026=YBIT -8", "[12704] FED TRANS:DCN:" + Reference(100) +
                                                         " ISA:240100042 Date:05-01-2024 AB12 0"}));
  EXPECT_EQ(Bits(101), (Numbers{8}));  // a set without errors changes nothing
  EXPECT_EQ(StatusCode(101), 3);
  EXPECT_TRUE(Logged("No client 0 for the return ST*813*9 (ISA = 240100042) of " + kx::IncomingFolder() + "KX&&ACK.002"))
      << log_;
}

TEST_F(ArchivedReturnsTest, A151WhoseSentSetIsMissingKeepsItsOwnClientAndNamesTheSetOtherwise) {
  // Nothing was archived for this transmission. Set 1 still carries its TRN; set 2 has nothing but
  // the set number of the missing 813.
  const std::string ack151 = Edi151(kUnknownNumber, {{1, 1, true, 100}, {2, 2, true, 0}});
  int initErr = -1;
  const auto returns = CursorReturns(ack151, &initErr);
  EXPECT_EQ(initErr, 0);
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0].Name1(), "ST*813*1");
  EXPECT_EQ(returns[0].Name2(), "ISA = 240100077");
  EXPECT_EQ(returns[0].ClientNumber(), 100);
  EXPECT_EQ(returns[0].Reference(), Reference(100));
  EXPECT_EQ(returns[1].Name1(), "ST*813*2");
  EXPECT_EQ(returns[1].ClientNumber(), 0);
  EXPECT_EQ(returns[1].Reference(), "");

  Incoming("KX&&ACK.001", ack151);
  ASSERT_NO_FATAL_FAILURE(RunBatchEnd());
  EXPECT_FALSE(InIncoming("KX&&ACK.001")) << log_;
  EXPECT_EQ(ArchiveStatus(kUnknownNumber, kx::kDocEdi151), 0);
  EXPECT_EQ(StatusCode(100), 6);
  const Strings acme = Entries(100);
  ASSERT_FALSE(acme.empty());
  EXPECT_EQ(acme.back(), "  12346=DCN:" + Reference(100) + " ISA:240100077 05-01-2024 AB12");
  EXPECT_EQ(Entries(101), Strings{});
  EXPECT_TRUE(Logged("No client 0 for the return ST*813*2 (ISA = 240100077) of " + kx::IncomingFolder() + "KX&&ACK.001"))
      << log_;
}

}  // namespace
