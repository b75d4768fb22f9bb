// Incoming documents that are partial, damaged, or shaped unusually, through the batch's end step:
// partial ones change nothing and stay in E_IN with a log line naming them, whole ones are applied
// completely (every group, every interchange, every summary line) and exactly once. Every case is also
// processed a second time from the same files, which must change nothing.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "incoming_folder.h"

namespace {

using inbox::Answer;
using inbox::Strings;

struct InFile {
  std::string name;
  std::string bytes;
};

class IncomingCasesTest : public inbox::IncomingFolderTest {
 protected:
  void SetUp() override {
    IncomingFolderTest::SetUp();
    Load(inbox::ClientsFixture(101, 110));
    SetHostEventWord(1);
  }

  // Processes `files`, then the same files once more; the second pass must change nothing. The state
  // after the first pass.
  std::string ProcessTwice(const std::vector<InFile>& files) {
    for (const auto& f : files) Put(f.name, f.bytes);
    EXPECT_TRUE(ProcessIncoming());
    const std::string once = inbox::Snapshot();
    for (const auto& f : files)
      if (!kx::platform::FileExists(kx::IncomingFolder() + f.name)) Put(f.name, f.bytes);
    EXPECT_TRUE(ProcessIncoming());
    EXPECT_EQ(inbox::Snapshot(), once) << "a second processing changed something";
    return once;
  }

  uint32_t Bits(long client) const { return kxhost::GetClientStatusWord(client, client); }
  static constexpr uint32_t kAccepted = 0x80000000u >> 11;
  static constexpr uint32_t kRejected = 0x80000000u >> 9;
  static constexpr uint32_t kInProcess = 0x80000000u >> 8;
};

// A 151 rejection cut inside its PBI segment, and the rest of the file that goes with it.
std::string CutRejection() {
  const std::string whole = inbox::Edi151({{101, false}});
  return whole.substr(0, whole.find("Schedule 50") + 5);
}

TEST_F(IncomingCasesTest, PartialOrDamagedDocumentsChangeNothingAndStayWithALogLine) {
  const std::string longPbi = "PBI*E123*" + std::string(1600, 'x');
  Strings noSe = inbox::Sets151({{101, false}});
  noSe.pop_back();  // the set's SE
  Strings groupOne = inbox::Group(inbox::Sets151({{101, true}}));
  groupOne.back() = "GE*2*17";  // announces two sets, holds one
  const std::string badHeader = inbox::EfileAck({{101, true}}, 1).substr(0, 60);  // cut inside its header
  const std::string cutAck = inbox::EfileAck({{101, true}, {102, true}}, 2);
  const std::string twoSets = inbox::Edi151({{101, true}, {102, false}});
  const std::string cutAfterSet = twoSets.substr(0, twoSets.find("ST*151*2"));
  Strings firstWithoutSe = inbox::Sets151({{101, true}, {102, true}});
  firstWithoutSe.erase(firstWithoutSe.begin() + 3);  // the first set's SE: the next ST opens inside it
  std::string moreGroups = inbox::Edi151({{101, true}});
  moreGroups.replace(moreGroups.find("IEA*1*"), 6, "IEA*2*");
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"a rejection cut inside its PBI segment", CutRejection(), "set ST*151*1 stops inside a segment"},
      {"a PBI segment longer than the window", inbox::Edi151({{101, false, longPbi}}),
       "set ST*151*1 stops inside a segment, or holds a segment longer than the reader's window"},
      {"a set that never reaches its SE", inbox::Interchange({inbox::Group(noSe)}), "set ST*151*1 never reached its SE"},
      {"an interchange cut after a whole set", cutAfterSet, "a group ends without its GE segment after set ST*151*1"},
      {"a group holding fewer sets than announced", inbox::Interchange({groupOne}), "a group announces 2 sets but holds 1"},
      {"a set whose SE is missing before the next ST", inbox::Interchange({inbox::Group(firstWithoutSe)}),
       "set ST*151*1 never reached its SE;"},
      {"an interchange holding fewer groups than announced", moreGroups, "the interchange announces 2 groups but holds 1"},
      {"an interchange cut between two segments of a set", twoSets.substr(0, twoSets.find("SE*")),
       "set ST*151*1 never reached its SE;"},
      {"an acknowledgement whose second return is cut off", cutAck.substr(0, cutAck.size() - 40),
       "the header announces 2 returns but the file holds 1"},
      {"an acknowledgement whose header cannot be read", badHeader, "its header cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t logFrom = window_.LogText().size();
    ProcessTwice({{"KX&&ACK.001", c.bytes}});
    EXPECT_TRUE(kx::platform::FileExists(kx::IncomingFolder() + "KX&&ACK.001"));
    EXPECT_EQ(Bits(101), 0u);
    EXPECT_EQ(Bits(102), 0u);
    const std::string log = window_.LogText().substr(logFrom);
    EXPECT_NE(log.find("KX&&ACK.001: " + std::string(c.logged)), std::string::npos) << log;
    EXPECT_NE(log.find("nothing of it was recorded and it stays in E_IN"), std::string::npos) << log;
    kx::platform::RemoveFile(kx::IncomingFolder() + "KX&&ACK.001");
  }
  EXPECT_EQ(inbox::Snapshot().find("index "), std::string::npos) << "a refused document was archived";
}

TEST_F(IncomingCasesTest, TheWholeRejectionArrivingAfterACutOneIsRecorded) {
  ProcessTwice({{"KX&&151.001", CutRejection()}, {"KX&&151.002", inbox::Edi151({{101, false}})}});
  EXPECT_TRUE(kx::platform::FileExists(kx::IncomingFolder() + "KX&&151.001"));
  EXPECT_FALSE(kx::platform::FileExists(kx::IncomingFolder() + "KX&&151.002"));
  EXPECT_EQ(Bits(101), kRejected);
}

TEST_F(IncomingCasesTest, EveryGroupAndEveryInterchangeIsRead) {
  // One interchange with two groups, then a file with two interchanges of their own numbers.
  const std::string twoGroups =
      inbox::Interchange({inbox::Group(inbox::Sets151({{101, true}})), inbox::Group(inbox::Sets151({{102, false}}, 2))});
  const std::string twoInterchanges = inbox::Edi151({{103, true}}, 240100050) + inbox::Edi151({{104, false}}, 240100051);
  const std::string state = ProcessTwice({{"KX&&151.001", twoGroups}, {"KX&&151.002", twoInterchanges}});
  EXPECT_EQ(Bits(101), kAccepted | kInProcess);
  EXPECT_EQ(Bits(102), kRejected);
  EXPECT_EQ(Bits(103), kAccepted | kInProcess);
  EXPECT_EQ(Bits(104), kRejected);
  EXPECT_TRUE(kx::platform::FindFiles(kx::IncomingFolder(), "KX&*.*").empty());
  // Each interchange archived under its own number.
  kx::CEfileArchive a;
  ASSERT_TRUE(a.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str()));
  for (int32_t number : {240100050, 240100051}) {
    unsigned char rec[kx::archive::kIndexRecordSize];
    int status = 0;
    EXPECT_TRUE(a.FindDocument(number, kx::kDocEdi151, rec, &status)) << number;
  }
  EXPECT_NE(state.find("data file: 3 whole records"), std::string::npos) << state;
}

// The 813 the module sent (family 1): one set per client, the reference in BTI element 8.
std::string Edi813(int32_t number, const std::vector<long>& clients) {
  Strings seg = {"GS*FR*KELVO*CRA*20240105*1200*" + std::to_string(number) + "*X*004010"};
  int control = 1;
  for (long c : clients) {
    const std::string st = std::to_string(control++);
    seg.insert(seg.end(), {"ST*813*" + st, "BTI*T6*813*47*CRA*20240105*KELVO*24*" + inbox::Reference(c), "SE*3*" + st});
  }
  seg.push_back("GE*" + std::to_string(clients.size()) + "*" + std::to_string(number));
  return inbox::Interchange({seg});
}

TEST_F(IncomingCasesTest, ASummaryLineIsAppliedOnceAndTheFileWaitsOnlyForItsOtherLines) {
  kx::platform::WriteFileAtomic(kx::OutgoingFolder() + "KX##IERD000.000", Edi813(240100061, {101}));
  const std::string summary = inbox::SummaryLine(240100061, 1) + inbox::SummaryLine(240100062, 1);
  const std::string once = ProcessTwice({{"KX&&TSR.001", summary}});
  // The first line is applied once (one history line), the second waits for its 813.
  EXPECT_TRUE(kx::platform::FileExists(kx::IncomingFolder() + "KX&&TSR.001"));
  EXPECT_EQ(Bits(101), kInProcess);
  int lines = 0;
  for (std::size_t at = once.find("TRANS:"); at != std::string::npos; at = once.find("TRANS:", at + 1)) ++lines;
  EXPECT_EQ(lines, 1) << once;

  kx::platform::WriteFileAtomic(kx::OutgoingFolder() + "KX##IERD001.000", Edi813(240100062, {102}));
  ASSERT_TRUE(ProcessIncoming());
  EXPECT_FALSE(kx::platform::FileExists(kx::IncomingFolder() + "KX&&TSR.001"));
  EXPECT_EQ(Bits(102), kInProcess);
  const std::string after = inbox::Snapshot();
  lines = 0;
  for (std::size_t at = after.find("TRANS:"); at != std::string::npos; at = after.find("TRANS:", at + 1)) ++lines;
  EXPECT_EQ(lines, 2) << after;
}

TEST_F(IncomingCasesTest, ADocumentWithoutATaxYearIsRecordedWithYearZero) {
  // A 151 carries no tax year: no history and no host event, though the outcome is recorded; a result
  // file of 2024 writes both.
  const std::string state =
      ProcessTwice({{"KX&&151.001", inbox::Edi151({{101, true}})}, {"KX&&ACK.002", inbox::ResultFile(102, true)}});
  EXPECT_EQ(Bits(101), kAccepted | kInProcess);
  EXPECT_EQ(Bits(102), kAccepted | kInProcess);
  const std::string client101 = state.substr(state.find("client 101/101"), state.find("client 102/102") - state.find("client 101/101"));
  EXPECT_EQ(client101.find("12502="), std::string::npos) << client101;
  EXPECT_NE(client101.find("lock 1=1"), std::string::npos) << client101;
  EXPECT_EQ(state.find("event 101"), std::string::npos) << state;
  EXPECT_NE(state.find("event 102"), std::string::npos) << state;
  EXPECT_NE(state.find("data file: 2 whole records"), std::string::npos) << state;  // both in this year's archive
}

TEST_F(IncomingCasesTest, ASymbolicLinkInEInIsNotFollowed) {
  const std::string target = data_.File("outside.ack");
  kx::platform::WriteFileAtomic(target, inbox::ResultFile(101, true));
  ASSERT_EQ(::symlink(target.c_str(), (kx::IncomingFolder() + "KX&&ACK.001").c_str()), 0);
  ASSERT_TRUE(ProcessIncoming());
  EXPECT_EQ(Bits(101), 0u);
  EXPECT_TRUE(kx::platform::FileExists(target));
  EXPECT_NE(window_.LogText().find("is a symbolic link; it is not read"), std::string::npos) << window_.LogText();
}

}  // namespace
