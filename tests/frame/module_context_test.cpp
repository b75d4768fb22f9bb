/*
 * Fills the module's global context from the open setup file and two setup records on disk, or
 * straight from arguments, and checks the result field by field. The ModuleInit cases start from a
 * blank context and a newly made data folder; they write the records they need, pass the setup
 * descriptor to InitEfileDLL and then read kx::Context(). Since that context is global, it is
 * blanked before and after each of them. The status bit helpers are checked on plain words,
 * without the context.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "frame/module_context.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/setup_io.h"
#include "host_session.h"
#include "kxwefile.h"
#include "support/temp_folder.h"

namespace {

// Default contents of one setup record. The texts all differ, so a block field filled from the
// wrong record field fails its comparison.
struct SetupRecord {
  std::string prepNum = "P1234567", prepPw = "secret9", transNum = "T7654321", nui = "NUI0001", node = "NODE01";
  int carrier = 1, correct = 1, autoTransmit = 1;
  long isa = 12345678;
};

// The record belongs to the given program kind, which must match the kind in the setup file for
// InitEfileDLL to find it. A failed write ends this helper but not the calling test, which goes on
// with the failure recorded.
void WriteSetupRecord(const std::string& folder, int programKind, int record, const SetupRecord& r) {
  CEfileSetupIO io(folder, programKind);
  io.SetPrepNum(r.prepNum);
  io.SetPrepPw(r.prepPw);
  io.SetTransNum(r.transNum);
  io.SetCarrierNUI(r.nui);
  io.SetCarrierNode(r.node);
  io.SetCarrierType(r.carrier);
  io.SetCorrectSetup(r.correct);
  io.SetAuto(r.autoTransmit);
  io.SetISA(r.isa);
  int error = 0;
  ASSERT_TRUE(io.Write(record, &error)) << error;
}

class ModuleInit : public ::testing::Test {
 protected:
  // The host UI is registered before the folder is made, and userCode to transmissionPrefix are
  // the values that the setup file must give back.
  void SetUp() override {
    kx::Context() = kx::ModuleContext{};
    SetHostUi(&ui_);
    values_.userCode = "AB12";
    values_.language = 'F';
    values_.programKind = 2;
    values_.taxYear = 2024;
    values_.secondaryYear = 2023;
    values_.transmissionPrefix = "12345";
    std::string error;
    ASSERT_TRUE(kxhost::InitDataFolder(folder_.Path(), values_, &error)) << error;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    SetHostUi(nullptr);
    kxhost::CloseDataFolder();
    // Tests pass the address of a local HostContext, so the global context must drop that pointer
    // before the next test runs.
    kx::Context() = kx::ModuleContext{};
  }
  // Call it once per test: TearDown closes just the descriptor held in fd_.
  int OpenSetup() {
    fd_ = open(kxhost::SetupFilePath().c_str(), O_RDONLY);
    return fd_;
  }

  kxtest::TempFolder folder_;
  kxhost::SetupValues values_;
  RecordingHostUi ui_;
  int fd_ = -1;
};

TEST_F(ModuleInit, ReadsEveryFieldFromTheSetupFileAndBothRecords) {
  WriteSetupRecord(folder_.Path(), 2, 0, SetupRecord{});
  SetupRecord quebec;
  quebec.prepNum = "QPREP01";
  quebec.carrier = 4;
  WriteSetupRecord(folder_.Path(), 2, 1, quebec);
  HostContext host;
  ASSERT_GE(OpenSetup(), 0);

  EXPECT_EQ(InitEfileDLL(fd_, &host), 1);
  const kx::ModuleContext& ctx = kx::Context();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_STREQ(ctx.userCode, "AB12");
  EXPECT_EQ(ctx.language, 'F');
  EXPECT_EQ(ctx.programKind, 2);
  EXPECT_EQ(ctx.taxYear, 2024);
  EXPECT_EQ(ctx.secondaryYear, 2023);
  EXPECT_EQ(std::string(ctx.dataFolder), folder_.Path());
  EXPECT_STREQ(ctx.transmissionPrefix, "12345");
  EXPECT_EQ(ctx.hostContext, &host);
  EXPECT_EQ(ctx.activeSetup, nullptr);

  const kx::EfileSetupBlock& fed = ctx.federalSetup;
  EXPECT_EQ(fed.prepNumber, "P1234567");
  EXPECT_EQ(fed.prepPassword, "secret9");
  EXPECT_EQ(fed.transmitterNumber, "T7654321");
  EXPECT_STREQ(fed.senderId, "NUI0001");
  EXPECT_STREQ(fed.receiverId, "NODE01");
  EXPECT_STREQ(fed.senderQualifier, "ZZ");
  EXPECT_STREQ(fed.ediVersion, "004010");
  EXPECT_EQ(fed.fileTypeIndex, 0);
  EXPECT_EQ(fed.headerInFile, 1);
  EXPECT_EQ(fed.directCarrier, 1);
  EXPECT_EQ(fed.interchangeCounter, 2345678);  // modulo 10,000,000

  // The provincial sender ID comes from the preparer number at carrier 4, while the federal block
  // above takes the NUI. Both records hold ISA 12345678, so both counters come to 2345678.
  const kx::EfileSetupBlock& qc = ctx.provincialSetup;
  EXPECT_STREQ(qc.senderId, "QPREP01");
  EXPECT_EQ(qc.fileTypeIndex, 1);
  EXPECT_EQ(qc.headerInFile, 0);
  EXPECT_EQ(qc.interchangeCounter, fed.interchangeCounter);
}

TEST_F(ModuleInit, ShortSetupFileShowsTheBoxButKeepsWhatWasRead) {
  // One byte less than the 8696 that a full read needs. The fields checked below are kept although
  // the read as a whole fails.
  ASSERT_EQ(truncate(kxhost::SetupFilePath().c_str(), 8695), 0);
  ASSERT_GE(OpenSetup(), 0);
  InitEfileDLL(fd_, nullptr);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Error reading setup file in InitEfileDLL().");
  const kx::ModuleContext& ctx = kx::Context();
  EXPECT_STREQ(ctx.userCode, "AB12");
  EXPECT_EQ(ctx.language, 'F');
  EXPECT_EQ(ctx.programKind, 2);
  EXPECT_EQ(ctx.taxYear, 2024);
  EXPECT_EQ(ctx.secondaryYear, 2023);
  EXPECT_EQ(std::string(ctx.dataFolder), folder_.Path());

  // Growing the file adds a zero byte at its end, and that length is enough for the read to
  // succeed without another InitEfileDLL call.
  ASSERT_EQ(truncate(kxhost::SetupFilePath().c_str(), 8696), 0);
  EXPECT_TRUE(kx::ReadModuleSetup());
}

TEST_F(ModuleInit, NullHostContextKeepsTheEarlierOne) {
  HostContext first;
  ASSERT_GE(OpenSetup(), 0);
  InitEfileDLL(fd_, &first);
  EXPECT_EQ(InitEfileDLL(fd_, nullptr), 1);
  EXPECT_EQ(kx::Context().hostContext, &first);
  // The return value is the pointer passed in, here null, and not the host context that stays in
  // force.
  EXPECT_EQ(ManualInitEfileDLL("X", 'E', 1, 0, 2020, 2019, "/d/", nullptr), nullptr);
  EXPECT_EQ(kx::Context().hostContext, &first);
}

TEST_F(ModuleInit, CarrierTypesShapeTheBlocks) {
  struct Case {
    int record, carrier;
    const char* senderId;
    const char* receiverId;
    int fileTypeIndex, headerInFile, directCarrier;
  };
  // The written records differ in the carrier alone, so each difference comes from the record
  // number and carrier. Carrier 5, for example, gives file type index 3 with the NUI as sender in
  // record 0, but index 4 with the preparer number in record 1. Carriers 1 and 8 in record 1
  // ignore the stored NUI and node and use fixed IDs.
  const Case cases[] = {
      {0, 12, "P1234567", "NODE01", 3, 1, 0},
      {0, 4, "NUI0001", "NODE01", 1, 1, 0},
      {0, 8, "NUI0001", "NODE01", 2, 1, 1},
      {0, 5, "NUI0001", "NODE01", 3, 0, 0},
      {1, 8, "ZARVO000245", "0440-ITED-150", 2, 1, 1},
      {1, 1, "ZARVO000245", "0440-ITED-150", 0, 1, 1},
      {1, 7, "P1234567", "NODE01", 4, 1, 0},
      {1, 5, "P1234567", "NODE01", 4, 0, 0},
  };
  ASSERT_GE(OpenSetup(), 0);
  for (const Case& c : cases) {
    SetupRecord r;
    r.carrier = c.carrier;
    WriteSetupRecord(folder_.Path(), 2, c.record, r);
    InitEfileDLL(fd_, nullptr);
    const kx::EfileSetupBlock& b = c.record == 0 ? kx::Context().federalSetup : kx::Context().provincialSetup;
    SCOPED_TRACE(testing::Message() << "record " << c.record << " carrier " << c.carrier);
    EXPECT_STREQ(b.senderId, c.senderId);
    EXPECT_STREQ(b.receiverId, c.receiverId);
    EXPECT_EQ(b.fileTypeIndex, c.fileTypeIndex);
    EXPECT_EQ(b.headerInFile, c.headerInFile);
    EXPECT_EQ(b.directCarrier, c.directCarrier);
    // The context is not blanked between rows, so a block that was not reloaded would still show
    // an earlier carrier here.
    EXPECT_EQ(b.carrierType, c.carrier);
    // Federal carrier 12 puts the preparer number in place of the stored transmitter number
    // T7654321.
    if (c.record == 0 && c.carrier == 12) {
      EXPECT_EQ(b.transmitterNumber, "P1234567");
    }
  }
}

// Sender and receiver IDs hold at most 15 characters: the 26 letters end at O and the 20-character
// node at E. The full NUI remains available in carrierNui.
TEST_F(ModuleInit, LongCarrierNuiIsKeptWholeButTheSenderIdIsCut) {
  SetupRecord r;
  r.nui = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  r.node = "0123456789ABCDEFGHIJ";
  WriteSetupRecord(folder_.Path(), 2, 0, r);
  ASSERT_GE(OpenSetup(), 0);
  InitEfileDLL(fd_, nullptr);
  EXPECT_EQ(kx::Context().federalSetup.carrierNui, r.nui);
  EXPECT_STREQ(kx::Context().federalSetup.senderId, "ABCDEFGHIJKLMNO");
  EXPECT_STREQ(kx::Context().federalSetup.receiverId, "0123456789ABCDE");
}

TEST_F(ModuleInit, MissingRecordLeavesItsBlockAsItWas) {
  ASSERT_GE(OpenSetup(), 0);
  // Marks the block before the init, so that a block cleared or refilled by it would be noticed.
  kx::Context().provincialSetup.prepNumber = "EARLIER";
  WriteSetupRecord(folder_.Path(), 2, 0, SetupRecord{});
  // A data folder whose setup record 1 does not exist for this program kind.
  kxhost::SetupValues v = values_;
  v.programKind = 3;
  std::string error;
  // The descriptor is already open, so kind 3 reaches the context only if the values go into that
  // same file and not into a replacement. Record 0 was written for kind 2 and does not count for
  // kind 3.
  ASSERT_TRUE(kxhost::WriteSetupValues(folder_.Path(), v, &error)) << error;
  InitEfileDLL(fd_, nullptr);
  EXPECT_EQ(kx::Context().programKind, 3);
  EXPECT_EQ(kx::Context().provincialSetup.prepNumber, "EARLIER");
}

TEST_F(ModuleInit, ManualInitCopiesWithLimitsAndReadsNoFile) {
  HostContext host;
  // Of the 400 characters, 258 are kept and the separator takes the last place, which gives the
  // 259 checked below. The user code is likewise cut, to 4 characters.
  std::string longFolder(400, 'x');
  EXPECT_EQ(ManualInitEfileDLL("LONGCODE", 'E', 4, 1, 2023, 2022, longFolder.c_str(), &host), &host);
  const kx::ModuleContext& ctx = kx::Context();
  EXPECT_STREQ(ctx.userCode, "LONG");
  EXPECT_EQ(ctx.language, 'E');
  EXPECT_EQ(ctx.programKind, 4);
  EXPECT_EQ(ctx.taxYear, 2023);
  EXPECT_EQ(ctx.secondaryYear, 2022);
  EXPECT_EQ(std::strlen(ctx.dataFolder), 259u);
  EXPECT_EQ(ctx.dataFolder[258], '/');
  EXPECT_EQ(ctx.hostContext, &host);
  // The setup blocks stay blank because this init takes its values from the arguments and loads no
  // records.
  EXPECT_TRUE(ctx.federalSetup.prepNumber.empty());

  // Every path below the folder is made by appending to it: the separator is always there.
  const struct {
    std::string given, expected;
  } folders[] = {
      {"/data/folder", "/data/folder/"},
      {"/data/folder/", "/data/folder/"},
      {"/" + std::string(257, 'a') + "/", "/" + std::string(257, 'a') + "/"},  // 259 with its separator
      {"/" + std::string(258, 'b'), "/" + std::string(257, 'b') + "/"},       // 259 without one
      {"", ""},
  };
  // At 259 characters, a folder that ends in a separator fits unchanged, while one without it
  // loses its last character to make room. An empty folder stays empty, since adding a separator
  // would turn it into the root. Each call overwrites the folder left by the one before, so a
  // shorter path must leave no tail of a longer one.
  for (const auto& f : folders) {
    ManualInitEfileDLL("U1", 'F', 1, 0, 2024, 2024, f.given.c_str(), nullptr);
    EXPECT_EQ(std::string(kx::Context().dataFolder), f.expected) << f.given.size();
  }
}

// Bit n has the mask 0x80000000 >> n, so bit 11 is 0x00100000 and bit 26 is 0x20. Positions from
// 32 up have no mask, and shifting a 32-bit word that far is undefined in C++: reading one gives 0
// and setting one changes nothing.
TEST(StatusBits, MaskRunsFromTheMostSignificantBit) {
  EXPECT_EQ(GetStatusBit(0, 0x80000000u), 1);
  EXPECT_EQ(GetStatusBit(31, 1u), 1);
  EXPECT_EQ(GetStatusBit(0, 1u), 0);
  EXPECT_EQ(GetStatusBit(32, 0xFFFFFFFFu), 0);

  uint32_t word = 0;
  SetStatusBit(11, &word);
  EXPECT_EQ(word, 0x00100000u);
  // Setting a bit that is already set leaves it set; it is not toggled.
  SetStatusBit(11, &word);
  EXPECT_EQ(word, 0x00100000u);
  SetStatusBit(40, &word);
  EXPECT_EQ(word, 0x00100000u);
  ClearStatusBit(11, &word);
  EXPECT_EQ(word, 0u);
  word = 0xFFFFFFFFu;
  ClearStatusBit(26, &word);
  EXPECT_EQ(word, 0xFFFFFFDFu);
}

}  // namespace
