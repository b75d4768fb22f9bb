// The end-of-batch step on a real data folder: sent files archived, incoming files processed once,
// damaged input left in place.
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "acks/archive.h"
#include "acks/dispatch.h"
#include "acks/fault_points.h"
#include "frame/archive_incoming.h"
#include "frame/outgoing_files.h"
#include "host_session.h"
#include "host/progress.h"
#include "platform/files.h"
#include "reports/recording_fixture.h"

namespace {

// Each test plants files in the outgoing and incoming folders, runs the step through window_ and
// cancel_, then judges it by what is left on disk, the client's status bits and entries, the log
// text and the number of indexed archive records. LoadClient has to come first, so that the
// results have a client to be recorded on. WriteResult supplies the incoming files and
// ArchiveCount reads the archive back. The log in window_ and the flag in cancel_ carry over from
// one run to the next within a test.
class IncomingTest : public recordtest::RecordingTest {
 protected:
  // The number goes into the file name only. Two calls with the same outcome therefore give
  // identical contents under different names, while an accepted and a rejected one differ and
  // count as two documents.
  std::string WriteResult(int number, bool accepted) {
    kx::TransmissionHeader h = Header(kx::kDocSoapResult, 100);
    h.SetTaxYear(2024);
    h.SetAcceptedCount(accepted ? 1 : 0);
    kx::ReturnResult r = Result(kx::kDocSoapResult, 1);
    if (!accepted) r.AddError("E100", "Rejected for a reason");
    const std::string path = kx::IncomingFolder() + kx::ResultFileName(number, 3);
    kx::platform::WriteFileAtomic(path, kx::EncodeResultFile("SOAP", h, r));
    return path;
  }

  // Counts through the index, so bytes appended to the data file but not yet indexed are not
  // included. The archive is opened anew on each call and shows what the last run left on disk.
  long ArchiveCount() {
    kx::CEfileArchive a;
    EXPECT_TRUE(a.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str()));
    long n = 0;
    a.GetRecordCount(&n);
    return n;
  }

  CBatchProgressDlg window_;
  bool cancel_ = false;
};

TEST_F(IncomingTest, ArchivesSentFilesProcessesResultsAndKeepsDamagedInput) {
  LoadClient("[]", 0, 0);
  const std::string sent = kx::OutgoingFolder() + "KX##IERD000.000";
  kx::platform::WriteFileAtomic(sent, "ISA*sent interchange~");
  const std::string good = WriteResult(1, false);
  const std::string garbage = kx::IncomingFolder() + "KX&&ACK.002";
  // The length 40 takes in the 39 characters and the literal's closing zero byte.
  kx::platform::WriteFileAtomic(garbage, std::string("\x01\x02garbage named like an acknowledgement", 40));
  const std::string truncated = kx::IncomingFolder() + "KX&&ACK.003";
  // A prefix of a valid file gets further than the garbage does before it is refused, hence the
  // different error number expected below.
  kx::platform::WriteFileAtomic(truncated, kx::platform::ReadFile(good).substr(0, 5000));

  ASSERT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  EXPECT_FALSE(cancel_);
  EXPECT_FALSE(kx::platform::FileExists(sent));
  EXPECT_FALSE(kx::platform::FileExists(good));
  EXPECT_TRUE(kx::platform::FileExists(garbage));
  EXPECT_TRUE(kx::platform::FileExists(truncated));
  // One record for the sent file and one for the good result; the two refused files add none.
  EXPECT_EQ(ArchiveCount(), 2);
  EXPECT_NE(window_.LogText().find("KX&&ACK.002: not processed (error 3001)"), std::string::npos) << window_.LogText();
  EXPECT_NE(window_.LogText().find("KX&&ACK.003: not processed (error 3006)"), std::string::npos);
  const auto entries = Entries();
  EXPECT_FALSE(entries.empty());
}

TEST_F(IncomingTest, AcceptedResultIsRecordedOnceAndAnotherYearGoesToItsOwnArchive) {
  LoadClient("[]", 0, 0);
  WriteResult(1, true);
  ASSERT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  const auto bits = ClientBits();
  const auto entries = Entries();
  // Same contents as the first file, which the first run already removed, so only the name is new.
  WriteResult(2, true);
  ASSERT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  EXPECT_EQ(ClientBits(), bits);
  EXPECT_EQ(Entries(), entries);
  // The same result arriving again under another name is known by its mark: not archived twice.
  EXPECT_EQ(ArchiveCount(), 1);
  EXPECT_TRUE(kx::platform::FindFiles(kx::IncomingFolder(), "KX&*.*").empty());

  // A result of 2023 lands in the 2023 archive.
  kx::TransmissionHeader h = Header(kx::kDocSoapResult, 100);
  h.SetTaxYear(2023);
  kx::platform::WriteFileAtomic(kx::IncomingFolder() + "KX&&ACK.009",
                                kx::EncodeResultFile("SOAP", h, Result(kx::kDocSoapResult, 1)));
  ASSERT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  // Still 1, because the count looks at the archive that took the 2024 result.
  EXPECT_EQ(ArchiveCount(), 1);
  kx::CEfileArchive old;
  const std::string folder = kx::Context().dataFolder;
  ASSERT_TRUE(old.Open(kx::CEfileArchive::DataPath(folder, 1, 2023).c_str(),
                       kx::CEfileArchive::IndexPath(folder, 1, 2023).c_str()));
  long n = 0;
  old.GetRecordCount(&n);
  EXPECT_EQ(n, 1);
}

// The incoming files are applied many to a unit; when that unit's commit fails, every file of it
// stays in E_IN with nothing recorded, and the next run applies each once (its archive record not
// appended a second time).
TEST_F(IncomingTest, AGroupWhoseCommitFailsKeepsAllItsFiles) {
  LoadClient("[]", 0, 0);
  const std::string accepted = WriteResult(1, true);
  const std::string rejected = WriteResult(2, false);
  const std::vector<unsigned> before = ClientBits();
  // The transaction ends under the unit just before its commit, as a database that fails it would.
  kx::SetFaultHook([](const char* place) {
    // With the transaction already rolled back, the unit's own COMMIT finds none open and fails.
    if (std::string(place) == "group ready to commit")
      sqlite3_exec(kxhost::CurrentDatabase(), "ROLLBACK;", nullptr, nullptr, nullptr);
  });
  // A failed group commit is reported in the log, not by the return value.
  EXPECT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  // The hook outlives the run that it was set for; left in place, it would roll back the second
  // run too.
  kx::SetFaultHook(nullptr);
  EXPECT_TRUE(kx::platform::FileExists(accepted));
  EXPECT_TRUE(kx::platform::FileExists(rejected));
  EXPECT_NE(window_.LogText().find("were not recorded, the commit failed"), std::string::npos) << window_.LogText();
  EXPECT_EQ(ClientBits(), before);
  EXPECT_EQ(ArchiveCount(), 0);
  // The appends went to a plain file that the rollback does not undo, so their bytes remain
  // although the index counts 0. The equal size after the rerun shows that it indexed those
  // records instead of writing them again.
  const int64_t appended = kx::platform::FileSize(kx::ArchiveDataPath());

  ASSERT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  EXPECT_TRUE(kx::platform::FindFiles(kx::IncomingFolder(), "KX&*.*").empty());
  EXPECT_NE(ClientBits(), before);
  EXPECT_EQ(ArchiveCount(), 2);
  EXPECT_EQ(kx::platform::FileSize(kx::ArchiveDataPath()), appended);
}

TEST_F(IncomingTest, CancelAndTheSwitchFileLeaveFilesInPlace) {
  LoadClient("[]", 0, 0);
  const std::string sent = kx::OutgoingFolder() + "KX##A.000";
  kx::platform::WriteFileAtomic(sent, "sent");
  const std::string result = WriteResult(1, true);

  // Zero pumps allowed means the cancel is already there when the step first looks, before either
  // file is touched.
  window_.CancelAfterPumps(0);
  EXPECT_FALSE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(kx::platform::FileExists(sent));
  EXPECT_TRUE(kx::platform::FileExists(result));

  cancel_ = false;
  // A fresh dialog is needed because window_ is still set to cancel.
  CBatchProgressDlg quiet;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The switch file is found through the current directory, so the test moves into the data folder
  // and goes back before checking the outcome, leaving later tests where they started.
  ASSERT_EQ(chdir(data_.Path().c_str()), 0);
  kx::platform::WriteFileAtomic(data_.File("KXDoNotProcessAcks"), "");
  const bool ok = kx::ArchiveAndProcessIncoming(&quiet, &cancel_);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_TRUE(ok);
  // The switch holds back only the incoming side; the sent file is still archived and removed.
  EXPECT_FALSE(kx::platform::FileExists(sent));
  EXPECT_TRUE(kx::platform::FileExists(result));
}

TEST_F(IncomingTest, AnArchiveIndexThatIsNoIndexStopsTheStepAndKeepsEveryFile) {
  LoadClient("[]", 0, 0);
  const std::string sent = kx::OutgoingFolder() + "KX##IERD000.000";
  kx::platform::WriteFileAtomic(sent, "ISA*sent interchange~");
  const std::string result = WriteResult(1, true);
  const std::string index = kx::ArchiveIndexPath();
  // No run has created the archive folder yet, and the index path is cut at its last slash to get
  // it.
  ASSERT_TRUE(kx::platform::MakeDirectories(index.substr(0, index.rfind('/'))));
  const std::string damaged = "someone else's data, not an index";
  kx::platform::WriteFileAtomic(index, damaged);

  EXPECT_FALSE(kx::ArchiveAndProcessIncoming(&window_, &cancel_));
  // The incoming half called on its own must refuse the same index.
  EXPECT_FALSE(kx::ApplyIncoming(&window_, &cancel_));
  const std::string log = window_.LogText();
  EXPECT_NE(log.find("The e-file archive cannot be used: the archive index " + index + " cannot be opened"),
            std::string::npos) << log;
  EXPECT_TRUE(kx::platform::FileExists(sent));
  EXPECT_TRUE(kx::platform::FileExists(result));
  // The foreign contents must survive both calls unchanged, neither replaced nor reset to an empty
  // index.
  EXPECT_EQ(kx::platform::ReadFile(index), damaged);
}

}  // namespace
