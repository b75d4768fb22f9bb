// The data folder, the global setup file, the setup records, the internal configuration, the audit
// trail and the small utilities.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "database.h"
#include "host/audit.h"
#include "host/setup_io.h"
#include "host_fixture.h"
#include "host_session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "support/temp_folder.h"

namespace {

using hosttest::DataFolderTest;

// Reads raw bytes, so the tests can check field positions without relying on ReadSetupValues. An
// offset past the end of the file makes substr throw, and a range that runs over the end comes
// back shorter.
std::string Bytes(const std::string& file, std::size_t offset, std::size_t length) {
  return kx::platform::ReadFile(file).substr(offset, length);
}

TEST_F(DataFolderTest, NewFolderHasItsLayoutAndSampleSetup) {
  EXPECT_EQ(kxhost::CurrentDataFolder(), Folder());
  for (const char* sub : {"E_OUT", "E_IN", "T1/2024", "T2/2024", "T3/2024", "T5013/2024"}) {
    EXPECT_TRUE(kx::platform::DirectoryExists(Folder() + sub)) << sub;
  }
  EXPECT_EQ(kx::platform::FileSize(Folder() + kxhost::kSetupFileName), 8704);
  EXPECT_TRUE(kx::platform::FileExists(Folder() + kxhost::kDatabaseFileName));
  // The settings file only documents defaults: nothing in it is active.
  std::string conf = kx::platform::ReadFile(Folder() + "kxwefile.conf");
  EXPECT_NE(conf.find("; ExchangePauseMs = 2000"), std::string::npos);
  EXPECT_NE(conf.find("; LocalTestCode = R513862"), std::string::npos);
  // The lines found above start with a semicolon, which makes them comments to the settings
  // parser, so loading the file yields no values.
  EXPECT_TRUE(kx::platform::Settings::LoadFromFolder(Folder()).Values().empty());
  // Private like the database: it names the local test code.
  struct stat st {};
  ASSERT_EQ(stat((Folder() + "kxwefile.conf").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions: read
  // and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Sample records exist for both jurisdictions and never transmit by themselves.
  for (int record : {0, 1}) {
    CEfileSetupIO io(Folder(), 1);
    // Starts at a value that success does not report, so the zero below shows that Read sets the
    // code on success as well.
    int error = -1;
    ASSERT_TRUE(io.Read(record, &error)) << record;
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(io.GetPrepNum().empty());
    EXPECT_EQ(io.GetAuto(), 0);
  }
}

TEST_F(DataFolderTest, InitOfAnExistingFolderKeepsItsFiles) {
  kxhost::SetupValues changed;
  // Differs from the default code, so it would show up in the setup file if a second init wrote
  // its values over the existing ones.
  changed.userCode = "ZZZZ";
  std::string conf = Folder() + "kxwefile.conf";
  kx::platform::WriteFileAtomic(conf, "ExchangePauseMs = 0\n");
  // The fixture has already opened this folder. Closing it makes the next init meet the folder as
  // a new run would, with files present and nothing open.
  kxhost::CloseDataFolder();
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(Folder(), changed, &error)) << error;
  EXPECT_EQ(Bytes(Folder() + "kxsetup.gbl", 980, 4), "DEMO");
  EXPECT_EQ(kx::platform::ReadFile(conf), "ExchangePauseMs = 0\n");
}

TEST_F(DataFolderTest, SetupValuesSitAtTheirPositions) {
  kxhost::SetupValues v;
  v.userCode = "AB12";
  v.language = 'F';
  v.programKind = 3;
  v.taxYear = 2023;
  v.secondaryYear = -2;
  v.transmissionPrefix = "123456789";  // only five digits fit
  v.partnershipType = 0xC8;
  std::string error;
  ASSERT_TRUE(kxhost::WriteSetupValues(Folder(), v, &error)) << error;
  std::string file = Folder() + "kxsetup.gbl";
  EXPECT_EQ(kx::platform::FileSize(file), 8704);
  EXPECT_EQ(Bytes(file, 980, 4), "AB12");
  EXPECT_EQ(Bytes(file, 1062, 1), "F");
  EXPECT_EQ(Bytes(file, 776, 1), "\x03");
  // 2023 is 0x07E7, stored low byte first as E7 07. The explicit length of 2 makes the expected
  // string independent of any zero byte.
  EXPECT_EQ(Bytes(file, 2130, 2), std::string("\xE7\x07", 2));  // 2023 little-endian
  // The year offset is a signed 16-bit field: -2 is 0xFFFE in two's complement, stored as FE FF.
  EXPECT_EQ(Bytes(file, 1056, 2), std::string("\xFE\xFF", 2));
  // The field has six bytes, five digits and a terminating zero, so the last four digits of the
  // nine are dropped without an error.
  EXPECT_EQ(Bytes(file, 789, 6), std::string("12345\0", 6));
  EXPECT_EQ(Bytes(file, 5773, 1), "\xC8");
  std::string folderField = Bytes(file, 5042, 64);
  // The folder field is 64 bytes, padded with zeros to its end. The subtraction cannot wrap,
  // because the fixture's init accepts a path of at most 63 characters.
  EXPECT_EQ(folderField, Folder() + std::string(64 - Folder().size(), '\0'));

  kxhost::SetupValues back;
  ASSERT_TRUE(kxhost::ReadSetupValues(Folder(), &back, &error)) << error;
  EXPECT_EQ(back.userCode, "AB12");
  EXPECT_EQ(back.language, 'F');
  EXPECT_EQ(back.programKind, 3);
  EXPECT_EQ(back.taxYear, 2023);
  EXPECT_EQ(back.secondaryYear, -2);
  EXPECT_EQ(back.transmissionPrefix, "12345");
  // 0xC8 is above 127, so this also shows that the byte is read back as unsigned: 200 and not -56.
  EXPECT_EQ(back.partnershipType, 0xC8);
}

TEST_F(DataFolderTest, RwSetupTransfersWithinTheFileOnly) {
  char byte = 0;
  // The arguments are offset, buffer, length and direction, where false reads from the setup file
  // and true writes to it. A new folder holds zero at this offset.
  ASSERT_TRUE(rwSetup(5773, &byte, 1, false));
  EXPECT_EQ(byte, 0);
  char type = 12;
  ASSERT_TRUE(rwSetup(5773, &type, 1, true));
  ASSERT_TRUE(rwSetup(5773, &byte, 1, false));
  EXPECT_EQ(byte, 12);

  char whole[8704];
  EXPECT_TRUE(rwSetup(0, whole, sizeof whole, false));
  EXPECT_EQ(std::string(whole + 980, 4), "DEMO");
  char tail[8] = {};
  // The range may end exactly at the end of the file: 8696 + 8 = 8704. One byte further on, 8697 +
  // 8 = 8705 is refused as a whole and not shortened.
  EXPECT_TRUE(rwSetup(8696, tail, 8, false));
  EXPECT_FALSE(rwSetup(8697, tail, 8, false));  // would end past the file
  EXPECT_FALSE(rwSetup(8700, tail, 8, true));   // a write never grows the file
  EXPECT_FALSE(rwSetup(-1, tail, 1, false));
  EXPECT_FALSE(rwSetup(0, nullptr, 1, false));
  EXPECT_EQ(kx::platform::FileSize(Folder() + "kxsetup.gbl"), 8704);

  kxhost::CloseDataFolder();
  // The call takes no path and works on the open data folder, so it fails once that is closed.
  EXPECT_FALSE(rwSetup(5773, &byte, 1, false));
}

TEST(DataFolder, PathMustFitTheSetupField) {
  kxtest::TempFolder tmp;
  // The lengths below are unsigned, so a longer temporary path could make the subtractions wrap
  // and ask for a huge string.
  ASSERT_LT(tmp.Path().size(), 50u);
  std::string error;
  // The letters fill the path up to 62 characters and the slash makes 63, the longest that still
  // leaves room for a terminating zero in the 64-byte field.
  std::string fits = tmp.Path() + std::string(63 - tmp.Path().size() - 1, 'a') + "/";
  ASSERT_EQ(fits.size(), 63u);
  EXPECT_TRUE(kxhost::InitDataFolder(fits, kxhost::SetupValues(), &error)) << error;
  EXPECT_EQ(Bytes(fits + "kxsetup.gbl", 5042, 64), fits + '\0');
  kxhost::CloseDataFolder();

  std::string tooLong = tmp.Path() + std::string(64 - tmp.Path().size() - 1, 'b') + "/";
  ASSERT_EQ(tooLong.size(), 64u);
  EXPECT_FALSE(kxhost::InitDataFolder(tooLong, kxhost::SetupValues(), &error));
  EXPECT_NE(error.find("63"), std::string::npos) << error;
  // The length is checked before anything is created, so a refused path leaves no directory behind
  // and no folder open.
  EXPECT_FALSE(kx::platform::DirectoryExists(tooLong));
  EXPECT_TRUE(kxhost::CurrentDataFolder().empty());
}

TEST(DataFolder, OpeningAMissingFolderFails) {
  std::string error;
  EXPECT_FALSE(kxhost::OpenDataFolder("/nonexistent/kx-folder/", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(kxhost::CurrentDatabase(), nullptr);
}

// A folder that init did not make (empty, holding other files, holding only one of the two files) is
// refused with "not a data folder" and left exactly as it was.
TEST(DataFolder, AFolderThatIsNotADataFolderIsRefusedAndLeftUntouched) {
  // The cases are an empty folder, one with an unrelated file, and one with either half of the
  // required pair. Having the setup file or the database alone is not enough.
  const std::vector<std::vector<std::string>> contents = {{}, {"notes.txt"}, {"kxsetup.gbl"}, {"kxhost.db"}};
  for (const auto& files : contents) {
    kxtest::TempFolder tmp;
    for (const auto& f : files) kx::platform::WriteFileAtomic(tmp.File(f), "x");
    std::string error;
    EXPECT_FALSE(kxhost::OpenDataFolder(tmp.Path(), &error));
    EXPECT_NE(error.find("not a data folder"), std::string::npos) << error;
    // An equal count shows that the refused open added no file of its own, such as a new database.
    EXPECT_EQ(kx::platform::FindFiles(tmp.Path(), "*").size(), files.size());
    for (const auto& f : files) EXPECT_EQ(kx::platform::ReadFile(tmp.File(f)), "x");
    EXPECT_EQ(kxhost::CurrentDatabase(), nullptr);
  }
}

// A copied or moved folder still names its old place in the setup file, which is where the module
// takes its folder from: opening it repoints the setup file, so only the folder opened is used.
TEST(DataFolder, ACopiedFolderIsRepointedToItself) {
  kxtest::TempFolder original, copy;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(original.Path(), kxhost::SetupValues(), &error)) << error;
  // Closed before copying, so that the database file is complete and no longer in use when its
  // bytes are read.
  kxhost::CloseDataFolder();
  for (const char* f : {"kxsetup.gbl", "kxhost.db", "kxwefile.conf"})
    kx::platform::WriteFileAtomic(copy.File(f), kx::platform::ReadFile(original.File(f)));

  std::string named, repointedFrom;
  // This reads the folder name stored in the copy's setup file without opening the folder, so it
  // still shows the original's path.
  ASSERT_TRUE(kxhost::SetupFileDataFolder(copy.Path(), &named, &error)) << error;
  EXPECT_EQ(named, original.Path());
  ASSERT_TRUE(kxhost::OpenDataFolder(copy.Path(), &error, &repointedFrom)) << error;
  EXPECT_EQ(repointedFrom, original.Path());
  ASSERT_TRUE(kxhost::SetupFileDataFolder(copy.Path(), &named, &error)) << error;
  EXPECT_EQ(named, copy.Path());
  kxhost::SetupValues values;
  ASSERT_TRUE(kxhost::ReadSetupValues(copy.Path(), &values, &error));
  EXPECT_EQ(values.userCode, "DEMO");  // only the folder field changed
  ASSERT_TRUE(kxhost::SetupFileDataFolder(original.Path(), &named, &error)) << error;
  EXPECT_EQ(named, original.Path());  // the original is not touched
  kxhost::CloseDataFolder();

  ASSERT_TRUE(kxhost::OpenDataFolder(copy.Path(), &error, &repointedFrom)) << error;
  // The variable still held the original's path from the first open, so an empty string shows that
  // OpenDataFolder clears it when nothing had to be changed.
  EXPECT_TRUE(repointedFrom.empty());  // already its own
  kxhost::CloseDataFolder();
}

TEST(DataFolder, AFolderWhosePathTheSetupFileCannotHoldIsNotRepointed) {
  kxtest::TempFolder original, parent;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(original.Path(), kxhost::SetupValues(), &error)) << error;
  kxhost::CloseDataFolder();
  // The 70 letters alone exceed the 63 characters the setup field can hold, however short the
  // temporary path is. The directory is made directly, because InitDataFolder would refuse such a
  // path.
  const std::string moved = parent.Path() + std::string(70, 'm') + "/";
  ASSERT_TRUE(kx::platform::MakeDirectories(moved));
  for (const char* f : {"kxsetup.gbl", "kxhost.db"})
    kx::platform::WriteFileAtomic(moved + f, kx::platform::ReadFile(original.File(f)));
  const std::string setupBefore = kx::platform::ReadFile(moved + "kxsetup.gbl");
  EXPECT_FALSE(kxhost::OpenDataFolder(moved, &error));
  EXPECT_NE(error.find("names the data folder " + original.Path()), std::string::npos) << error;
  // The refusal comes before any write: the setup file still names the original folder, byte for
  // byte.
  EXPECT_EQ(kx::platform::ReadFile(moved + "kxsetup.gbl"), setupBefore);
  EXPECT_EQ(kxhost::CurrentDatabase(), nullptr);
}

// A data folder kept open is the one opened while its path names it still: moved away, or replaced
// by another data folder, it is not, and back at its place it is again.
TEST(DataFolder, AFolderMovedAwayOrReplacedIsNoLongerTheOneOpened) {
  kxtest::TempFolder parent;
  const std::string folder = parent.Path() + "office/";
  const std::string away = parent.Path() + "office-away/";
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(folder, kxhost::SetupValues(), &error)) << error;
  EXPECT_TRUE(kxhost::DataFolderUnchanged(&error)) << error;
  // Both names lie in the same parent, so the rename moves the directory itself and makes no copy.
  // That is why it counts as the opened folder again once it is moved back.
  ASSERT_EQ(::rename(folder.c_str(), away.c_str()), 0);
  EXPECT_FALSE(kxhost::DataFolderUnchanged(&error));
  EXPECT_NE(error.find(folder + " is gone"), std::string::npos) << error;
  // A folder that takes its place, even a copy of its files, is another folder.
  ASSERT_TRUE(kx::platform::MakeDirectories(folder));
  for (const char* f : {"kxsetup.gbl", "kxhost.db"}) kx::platform::WriteFileAtomic(folder + f, kx::platform::ReadFile(away + f));
  EXPECT_FALSE(kxhost::DataFolderUnchanged(&error));
  EXPECT_NE(error.find(folder + " was replaced"), std::string::npos) << error;
  // The replacement has to go first, as rename cannot put a directory in the place of one that is
  // not empty.
  std::filesystem::remove_all(folder);
  ASSERT_EQ(::rename(away.c_str(), folder.c_str()), 0);
  EXPECT_TRUE(kxhost::DataFolderUnchanged(&error)) << error;
  kxhost::CloseDataFolder();
  // With no folder open there is nothing to compare with, and the answer is false rather than
  // unchanged.
  EXPECT_FALSE(kxhost::DataFolderUnchanged(&error));
}

// A data folder or settings file that other users can write is not opened.
TEST(DataFolder, AFolderOrSettingsOthersCanWriteIsNotOpened) {
  kxtest::TempFolder dir;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(dir.Path(), kxhost::SetupValues(), &error)) << error;
  kxhost::CloseDataFolder();
  for (const std::string& path : {dir.Path(), dir.File("kxwefile.conf")}) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 07777 keeps the permission bits and drops the file type, and 0022 adds write access for
    // group and others. The settings file thus goes from 0600 to 0622.
    ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | 0022), 0);
    EXPECT_FALSE(kxhost::OpenDataFolder(dir.Path(), &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("can be written by other users"), std::string::npos) << error;
    EXPECT_EQ(kxhost::CurrentDatabase(), nullptr);
    // The old mode is put back in each round, so the second one fails because of the settings file
    // alone and the open after the loop can succeed.
    ASSERT_EQ(::chmod(path.c_str(), st.st_mode & 07777), 0);
  }
  ASSERT_TRUE(kxhost::OpenDataFolder(dir.Path(), &error)) << error;
  kxhost::CloseDataFolder();
  // Nor is anything made in such a folder.
  kxtest::TempFolder open;
  ASSERT_EQ(::chmod(open.Path().c_str(), 0777), 0);
  EXPECT_FALSE(kxhost::InitDataFolder(open.Path(), kxhost::SetupValues(), &error));
  EXPECT_NE(error.find("mode 0777"), std::string::npos) << error;
  // The mode is checked before the layout is made, so the refused folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(open.Path()));
}

TEST_F(DataFolderTest, EfileSetupRecordsRoundTrip) {
  // The second constructor argument and the record number together select the stored record. This
  // pair starts out without the sample values, which the first test reads under 1.
  CEfileSetupIO io(Folder(), 2);
  io.SetPrepNum("P1234");
  io.SetPrepPw("secret");
  io.SetTransNum("T9876543");
  io.SetCarrierNUI("NUI-1234567890123456");
  io.SetCarrierNode("NODE");
  io.SetCarrierType(12);
  io.SetCorrectSetup(1);
  io.SetAuto(2);
  io.SetISA(12345678);
  int error = -1;
  ASSERT_TRUE(io.Write(1, &error));
  EXPECT_EQ(error, 0);

  CEfileSetupIO back(Folder(), 2);
  ASSERT_TRUE(back.Read(1, &error));
  EXPECT_EQ(back.GetPrepNum(), "P1234");
  EXPECT_EQ(back.GetPrepPw(), "secret");
  EXPECT_EQ(back.GetTransNum(), "T9876543");
  EXPECT_EQ(back.GetCarrierNUI(), "NUI-1234567890123456");
  EXPECT_EQ(back.GetCarrierNode(), "NODE");
  EXPECT_EQ(back.GetCarrierType(), 12);
  EXPECT_EQ(back.GetCorrectSetup(), 1);
  EXPECT_EQ(back.GetAuto(), 2);
  EXPECT_EQ(back.GetISA(), 12345678);
  // Reset clears the object in memory, so the values must be read again if they are still needed.
  back.Reset();
  EXPECT_EQ(back.GetPrepNum(), "");
  EXPECT_EQ(back.GetISA(), 0);

  // Failures keep what the object holds.
  CEfileSetupIO other(Folder(), 3);
  other.SetPrepNum("kept");
  EXPECT_FALSE(other.Read(0, &error));
  // The codes tell the failures apart: 1 means that no such record is stored, while 3 means that
  // the record number itself is not accepted, as for 2 and -1 below.
  EXPECT_EQ(error, 1);
  EXPECT_EQ(other.GetPrepNum(), "kept");
  EXPECT_FALSE(other.Read(2, &error));
  EXPECT_EQ(error, 3);
  EXPECT_FALSE(other.Write(-1, &error));
  EXPECT_EQ(error, 3);
}

TEST_F(DataFolderTest, SetupRecordsOfAnotherFolderAreThatFoldersOwn) {
  kxtest::TempFolder second;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(second.Path(), kxhost::SetupValues(), &error)) << error;
  CEfileSetupIO io(second.Path(), 1);
  io.SetPrepNum("SECOND");
  int e = 0;
  ASSERT_TRUE(io.Write(0, &e));
  // Initialising the second folder made it the current one. This call switches back without an
  // explicit close in between.
  ASSERT_TRUE(kxhost::OpenDataFolder(Folder(), &error)) << error;

  CEfileSetupIO mine(Folder(), 1);
  ASSERT_TRUE(mine.Read(0, &e));
  EXPECT_NE(mine.GetPrepNum(), "SECOND");
  // The object works on the folder it was given and not on the open one, so the second folder's
  // record can be read while the first is current.
  CEfileSetupIO theirs(second.Path(), 1);
  ASSERT_TRUE(theirs.Read(0, &e));
  EXPECT_EQ(theirs.GetPrepNum(), "SECOND");

  kxtest::TempFolder empty;
  CEfileSetupIO none(empty.Path(), 1);
  EXPECT_FALSE(none.Read(0, &e));
  EXPECT_EQ(e, 2);
  // Code 2 reports a folder without a database. A read must not create one as a side effect, or
  // the folder would then hold half of a data folder's required files.
  EXPECT_FALSE(kx::platform::FileExists(empty.File("kxhost.db")));
}

TEST_F(DataFolderTest, Mr69SetupRoundTrip) {
  CMR69SetupIO io(Folder(), 1);
  int error = -1;
  // Unlike the e-file records, these have no samples in a new folder, so the first read finds
  // nothing.
  EXPECT_FALSE(io.Read(1, &error));
  EXPECT_EQ(error, 1);
  io.SetPrepNum("MR1");
  io.SetPrepPW("pw");
  io.SetAuto(1);
  io.SetRetrieveT1(1);
  ASSERT_TRUE(io.Write(1, &error));
  CMR69SetupIO back(Folder(), 1);
  ASSERT_TRUE(back.Read(1, &error));
  EXPECT_EQ(back.GetPrepNum(), "MR1");
  EXPECT_EQ(back.GetPrepPW(), "pw");
  EXPECT_EQ(back.GetAuto(), 1);
  EXPECT_EQ(back.GetRetrieveT1(), 1);
  EXPECT_FALSE(CMR69SetupIO(Folder(), 2).Read(1, &error));
}

TEST_F(DataFolderTest, InternalConfigPersistsPerDataFolder) {
  bool value = true;
  EXPECT_TRUE(GetZarvoInternalConfig("EfileTestMode", &value));
  EXPECT_FALSE(value);
  // The variable is set to true again so that the false below must have been written by the call:
  // an unknown switch returns false and also clears the output.
  value = true;
  EXPECT_FALSE(GetZarvoInternalConfig("NoSuchSwitch", &value));
  EXPECT_FALSE(value);
  EXPECT_FALSE(GetZarvoInternalConfig(nullptr, &value));

  SetZarvoInternalConfig("EfileTestMode", true);
  std::string error;
  ASSERT_TRUE(kxhost::OpenDataFolder(Folder(), &error)) << error;  // reopening reads it back
  EXPECT_TRUE(GetZarvoInternalConfig("EfileTestMode", &value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(GetZarvoInternalConfig("AlbertaT2Local", &value));
  EXPECT_FALSE(value);

  kxtest::TempFolder other;
  ASSERT_TRUE(kxhost::InitDataFolder(other.Path(), kxhost::SetupValues(), &error)) << error;
  EXPECT_TRUE(GetZarvoInternalConfig("EfileTestMode", &value));
  // The switch was turned on in the fixture's folder only. Initialising another folder makes that
  // one current, with its own values, so the switch is off again.
  EXPECT_FALSE(value);
}

TEST_F(DataFolderTest, ProgramYearIsTheTaxYearUnlessConfigured) {
  EXPECT_EQ(GetProgramYear(2024, 1), 2024);
  // The key is made of the second argument and the year: "ProgramYear.2.2024" changes the result
  // for 2 and leaves 1 at the tax year.
  kxhost::Statement(kxhost::CurrentDatabase(), "INSERT INTO config (key, value) VALUES (?1, ?2)")
      .Bind(1, "ProgramYear.2.2024")
      .Bind(2, "2023")
      .Run();
  EXPECT_EQ(GetProgramYear(2024, 2), 2023);
  EXPECT_EQ(GetProgramYear(2024, 1), 2024);
  kxhost::Statement(kxhost::CurrentDatabase(), "INSERT INTO config (key, value) VALUES (?1, ?2)")
      .Bind(1, "ProgramYear.1.2024")
      .Bind(2, "20x4")
      .Run();
  EXPECT_EQ(GetProgramYear(2024, 1), 2024);  // a value that is not a year is ignored
}

TEST_F(DataFolderTest, AuditTrailRecordsWithTheHostClock) {
  kx::platform::SetClock([] { return std::time_t{1700000000}; });
  EXPECT_TRUE(KXAudit_RecordEvent(31, 7, 70, 0, 0, "ConfirmationDCN=ABC"));
  EXPECT_TRUE(KXAudit_RecordSysEvent(115, 0, 0, 0, ""));
  EXPECT_TRUE(KXAudit_RecordEvent(48, 8, 80, 0, 0, nullptr));
  // Removes the fixed clock, which would otherwise stay in place for the tests that run after this
  // one.
  kx::platform::SetClock({});

  // Events come back in the order they were recorded. All three share one timestamp here, so time
  // alone could not order them.
  auto all = KXAudit_ListEvents();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].event, 31);
  EXPECT_EQ(all[0].familyId, 7);
  EXPECT_EQ(all[0].clientId, 70);
  EXPECT_EQ(all[0].text, "ConfirmationDCN=ABC");
  EXPECT_FALSE(all[0].system);
  EXPECT_EQ(all[0].time, 1700000000);
  EXPECT_TRUE(all[1].system);
  EXPECT_EQ(all[1].event, 115);
  EXPECT_EQ(all[2].text, "");
  // The arguments filter by family and client, and -1 leaves the client open. Both must match when
  // given: family 7 has an event for client 70, so asking for 71 finds none.
  auto one = KXAudit_ListEvents(8, -1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].event, 48);
  EXPECT_TRUE(KXAudit_ListEvents(7, 71).empty());

  kxhost::CloseDataFolder();
  EXPECT_FALSE(KXAudit_RecordEvent(1, 1, 1, 0, 0, "x"));
  EXPECT_TRUE(KXAudit_ListEvents().empty());
}

TEST(Utilities, NewGuidIsRandomVersion4) {
  // The fixed 4 is the version digit, and 8, 9, a or b carries the variant bits. The whole string
  // must match, so braces or capital letters would fail.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string g = NewGuid();
    EXPECT_TRUE(std::regex_match(g, form)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Utilities, KxStrncpyCutsAndTerminates) {
  // A source that does not fit is cut and reported: size 3 holds "ab" and the zero, with result
  // 22. A cut asked for through count is no error, so count 2 of "abcdef" gives "ab" and 0. A null
  // source gives an empty string and 22.
  struct Case {
    std::size_t size;
    const char* src;
    std::size_t count;
    int result;
    const char* text;
  } cases[] = {
      {8, "abc", 100, 0, "abc"},      {4, "abc", 100, 0, "abc"},  {3, "abc", 100, 22, "ab"},
      {1, "abc", 100, 22, ""},        {8, "abcdef", 2, 0, "ab"},  {8, "abc", 0, 0, ""},
      {8, nullptr, 5, 22, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // Filling the buffer with a known letter lets the last check notice a write just past the
    // given size. The sizes go up to 8, so that byte lies well inside the 16.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kxstrncpy_s(buffer, c.size, c.src, c.count), c.result) << c.size << " " << (c.src ? c.src : "null");
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the given size
  }
  EXPECT_EQ(kxstrncpy_s(nullptr, 4, "a", 1), 22);
}

TEST(Utilities, InitAbeDllAcceptsAContext) {
  int context = 0;
  EXPECT_EQ(InitAbeDLL(nullptr), 0);
  EXPECT_EQ(InitAbeDLL(&context), 1);
}

}  // namespace
