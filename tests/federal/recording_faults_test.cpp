// A T1 batch of three returns when what the batch must write cannot be written: a read-only or full
// data folder (injected through the platform's file layer, so the tests do not depend on who runs
// them), a host database that turns read-only after a return was accepted, and a damaged host
// database. Nothing is sent that cannot be recorded; an accepted answer is never lost.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/fault_points.h"
#include "client_view.h"
#include "federal/cra_return.h"
#include "federal_fixture.h"
#include "frame/archive_incoming.h"
#include "frame/module_context.h"
#include "frame/transmitters.h"
#include "host/apply_unit.h"
#include "host/batch_ctrl.h"
#include "host/host_storage.h"
#include "host/host_ui.h"
#include "sandbox/cra_answers.h"

namespace federaltest {
namespace {

std::string FixturePath() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/') + 1) + "t1_efile_batch.json";
}

constexpr uint32_t kAcceptedBits = 0x80000000u >> 11 | 0x80000000u >> 8;

class RecordingFaultsTest : public SandboxFixture {
 protected:
  void SetUp() override {
    SandboxFixture::SetUp();
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureFile(FixturePath(), &error)) << error;
    kxhost::AttachBatchWindow(1, &window_);
    table_ = kx::BuiltInTransmitters();
    table_.craReturn = kx::TransmitCraReturn;
  }
  void TearDown() override {
    kx::platform::SetWriteFault(nullptr);
    SetDatabaseReadOnly(false);
    KXHost_ClearDatabaseFault();
    kxhost::AttachBatchWindow(1, nullptr);
    SandboxFixture::TearDown();
  }

  bool RunBatch() {
    kx::ScopedTransmitters transmitters(table_);
    cancel_ = false;
    return EfileTransmitBatch(1, &cancel_);
  }

  // The host database refuses every write from now on, as a read-only file does.
  static void SetDatabaseReadOnly(bool readOnly) {
    if (sqlite3* db = kxhost::CurrentDatabase())
      sqlite3_exec(db, readOnly ? "PRAGMA query_only = ON;" : "PRAGMA query_only = OFF;", nullptr, nullptr, nullptr);
  }

  std::string DatabasePath() const { return data_.Path() + "kxhost.db"; }
  std::string ArchiveData() const {
    const kx::ModuleContext& ctx = kx::Context();
    return kx::CEfileArchive::DataPath(ctx.dataFolder, ctx.programKind, ctx.taxYear);
  }
  std::string ArchiveIndex() const {
    const kx::ModuleContext& ctx = kx::Context();
    return kx::CEfileArchive::IndexPath(ctx.dataFolder, ctx.programKind, ctx.taxYear);
  }
  uint32_t StatusOf(long family, long client) const { return kxhost::GetClientStatusWord(family, client); }

  // Runs the batch in a child process that ends itself at the `nth` time it reaches fault point
  // `place`, as a crash or a power cut there would. The child opens the data folder for itself.
  void RunBatchCrashingAt(const char* place, int nth) {
    kxhost::CloseDataFolder();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      if (!kxhost::OpenDataFolder(data_.Path(), &error)) _exit(2);
      kxhost::AttachBatchWindow(1, &window_);
      crashPlace_ = place;
      crashAt_ = nth;
      kx::SetFaultHook([](const char* reached) {
        if (crashPlace_ == reached && --crashAt_ == 0) _exit(kCrashedExit);
      });
      RunBatch();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashedExit) << "the child never reached " << place;
    std::string error;
    ASSERT_TRUE(kxhost::OpenDataFolder(data_.Path(), &error)) << error;
  }

  static constexpr int kCrashedExit = 86;
  static inline std::string crashPlace_;
  static inline int crashAt_ = 0;
  kx::TransmitterTable table_;
  bool cancel_ = false;
};

// Before anything is sent, each thing the batch must write is tried; a read-only or full one stops
// the batch with its name and the system's reason, and no return leaves.
TEST_F(RecordingFaultsTest, NothingIsSentWhenWhatTheBatchWritesIsReadOnlyOrFull) {
  {
    kx::CEfileArchive archive;  // the year's archive files exist, as after an earlier batch
    ASSERT_TRUE(archive.Open(ArchiveData().c_str(), ArchiveIndex().c_str()));
  }
  const std::string archiveFolder = ArchiveData().substr(0, ArchiveData().rfind('/') + 1);
  struct Target {
    const char* name;
    std::string path;
  };
  const std::vector<Target> targets = {{"temporary folder", temp_.Path()},
                                       {"E_OUT", data_.Path() + "E_OUT/"},
                                       {"E_IN", data_.Path() + "E_IN/"},
                                       {"archive folder", archiveFolder},
                                       {"archive data file", ArchiveData()},
                                       {"archive index file", ArchiveIndex()},
                                       {"host database", DatabasePath()}};
  for (const Target& target : targets) {
    for (const int error : {EROFS, ENOSPC}) {
      SCOPED_TRACE(std::string(target.name) + ": " + std::strerror(error));
      const std::string faulted = target.path;
      kx::platform::SetWriteFault(
          [faulted, error](const std::string& path) { return path.rfind(faulted, 0) == 0 ? error : 0; });
      const std::size_t lines = window_.LogLines().size();
      EXPECT_FALSE(RunBatch());
      kx::platform::SetWriteFault(nullptr);
      EXPECT_EQ(sandbox_.RequestCount(), 0u);
      const std::vector<std::string> log(window_.LogLines().begin() + static_cast<long>(lines),
                                         window_.LogLines().end());
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[0], "Nothing was sent: what the authorities answer could not be recorded.");
      std::string rest;
      for (std::size_t i = 1; i < log.size(); ++i) rest += log[i];
      EXPECT_NE(rest.find(target.path.substr(0, target.path.size() - (target.path.back() == '/' ? 1 : 0))),
                std::string::npos)
          << rest;
      EXPECT_NE(rest.find(std::strerror(error)), std::string::npos) << rest;
    }
  }
  // The database itself refusing writes (SQLite's own read-only answer) stops the batch the same way.
  SetDatabaseReadOnly(true);
  EXPECT_FALSE(RunBatch());
  SetDatabaseReadOnly(false);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(LogContains(DatabasePath() + ": ")) << window_.LogText();
  EXPECT_TRUE(LogContains("readonly")) << window_.LogText();
  for (const long family : {1, 2, 3}) EXPECT_EQ(StatusOf(family, family * 10 + 1), 0u);
  EXPECT_FALSE(LogHas("[58758]"));

  // With everything writable again the same batch goes out and completes.
  KXHost_ClearDatabaseFault();
  EXPECT_TRUE(RunBatch()) << window_.LogText();
  EXPECT_EQ(sandbox_.RequestCount(), 3u);
}

// The settings name where returns and credentials go: a settings file or data folder that another
// user can write is not used, and the batch sends nothing; made private again, the batch goes out.
TEST_F(RecordingFaultsTest, NothingIsSentWhenOtherUsersCanWriteTheSettings) {
  const std::string folder = data_.Path();
  const std::string settings = folder + "kxwefile.conf";
  struct Case {
    std::string path;
    mode_t mode;
    const char* shown;
  };
  for (const Case& c : {Case{settings, 0666, "mode 0666"}, Case{settings, 0620, "mode 0620"},
                        Case{folder, 0777, "mode 0777"}, Case{folder, 0702, "mode 0702"}}) {
    SCOPED_TRACE(c.path + " " + c.shown);
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const std::size_t lines = window_.LogLines().size();
    const bool ran = RunBatch();
    ::chmod(c.path.c_str(), st.st_mode & 07777);
    EXPECT_FALSE(ran);
    EXPECT_EQ(sandbox_.RequestCount(), 0u);
    std::string log;
    for (std::size_t i = lines; i < window_.LogLines().size(); ++i) log += window_.LogLines()[i];
    EXPECT_NE(log.find("Nothing was sent: the data folder's settings could have been changed by another user."),
              std::string::npos)
        << log;
    const std::string named = c.path.back() == '/' ? c.path.substr(0, c.path.size() - 1) : c.path;
    EXPECT_NE(log.find(named), std::string::npos) << log;
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
  }
  EXPECT_TRUE(RunBatch()) << window_.LogText();
  EXPECT_EQ(sandbox_.RequestCount(), 3u);
}

// The database turns read-only while the first return is with the authority, which accepts it. The
// answer is kept where the next run applies it (E_IN) or, when E_IN cannot take it either, the log
// says where it is; no further return is sent, and the batch fails.
TEST_F(RecordingFaultsTest, AcceptedAnswerThatCannotBeRecordedIsNotLost) {
  for (const bool eInWritable : {true, false}) {
    SCOPED_TRACE(eInWritable ? "E_IN writable" : "E_IN read-only too");
    sandbox_.ClearRequests();
    // Each case files client 11 anew: a batch leaves out a return accepted already.
    kxhost::SetClientStatusWord(1, 11, 0);
    const std::string eIn = EIn();
    sandbox_.SetDefault(kxsandbox::cra::kFileReturnPath,
                        kxsandbox::AnswerFunction([eIn, eInWritable](const kxsandbox::RecordedRequest&) {
                          // The main thread waits for this answer; the database goes read-only now.
                          SetDatabaseReadOnly(true);
                          if (!eInWritable) {
                            kx::platform::SetWriteFault(
                                [eIn](const std::string& path) { return path.rfind(eIn, 0) == 0 ? EROFS : 0; });
                          }
                          kxsandbox::cra::ReturnAnswer answer;
                          answer.transmissionNumber = "SBX0000777";
                          return kxsandbox::Answer::Text(kxsandbox::cra::ReturnAnswerText(answer));
                        }));
    const std::size_t lines = window_.LogLines().size();
    EXPECT_FALSE(RunBatch());
    kx::platform::SetWriteFault(nullptr);
    SetDatabaseReadOnly(false);
    EXPECT_EQ(sandbox_.RequestCount(), 1u);  // the batch stopped before the next client
    std::string log;
    // Long lines are wrapped after a blank: joined again they read as posted.
    for (std::size_t i = lines; i < window_.LogLines().size(); ++i) log += window_.LogLines()[i];
    EXPECT_NE(log.find("The authority's answer for client 11 (confirmation SBX0000777) could not be recorded"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(DatabasePath()), std::string::npos) << log;
    EXPECT_EQ(log.find("[58758]"), std::string::npos) << log;
    if (eInWritable) {
      EXPECT_EQ(StatusOf(1, 11), 0u);
      ASSERT_EQ(ResultFiles().size(), 1u);
      EXPECT_NE(log.find(EIn() + ResultFiles()[0]), std::string::npos) << log;
      // The next run applies it: the client is recorded as accepted and E_IN is empty.
      KXHost_ClearDatabaseFault();
      bool cancel = false;
      EXPECT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel)) << window_.LogText();
      EXPECT_TRUE(ResultFiles().empty()) << window_.LogText();
      EXPECT_EQ(StatusOf(1, 11), kAcceptedBits) << std::hex << StatusOf(1, 11);
    } else {
      EXPECT_TRUE(ResultFiles().empty());
      EXPECT_NE(log.find("could not be kept in E_IN either"), std::string::npos) << log;
      EXPECT_NE(log.find(temp_.Path() + "responsefile"), std::string::npos) << log;
      EXPECT_NE(kx::platform::ReadFile(temp_.Path() + "responsefile").find("SBX0000777"), std::string::npos);
    }
    KXHost_ClearDatabaseFault();
  }
}

// A return's recording commits with the next return's preparation. A crash before that commit (while
// the next return is prepared, or after the last answer of the batch) loses the recording but not
// the answer: its result file is in E_IN, and the next run records it, once; the return being
// prepared was never sent.
TEST_F(RecordingFaultsTest, ACrashBeforeARecordingCommitsLosesNoAnswer) {
  struct Case {
    const char* place;
    int nth;
    std::size_t sent;
  };
  const Case cases[] = {{"return prepared", 2, 1u}, {"answer kept, its recording not yet committed", 3, 3u}};
  const long families[] = {1, 2, 3};
  const long clients[] = {11, 21, 31};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + " #" + std::to_string(c.nth));
    sandbox_.ClearRequests();
    ASSERT_NO_FATAL_FAILURE(RunBatchCrashingAt(c.place, c.nth));
    EXPECT_EQ(sandbox_.RequestCount(), c.sent);
    // Every answer is in E_IN (the batch's end never came); the last one is nowhere else yet.
    ASSERT_EQ(ResultFiles().size(), c.sent);
    EXPECT_EQ(StatusOf(families[c.sent - 1], clients[c.sent - 1]), 0u);
    bool cancel = false;
    ASSERT_TRUE(kx::ArchiveAndProcessIncoming(&window_, &cancel)) << window_.LogText();
    EXPECT_TRUE(ResultFiles().empty());
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(StatusOf(families[i], clients[i]), i < c.sent ? kAcceptedBits : 0u) << "client " << clients[i];
    for (const long family : families) kxhost::SetClientStatusWord(family, family * 10 + 1, 0);
  }
}

// The temporary folder fills up while the authority answers: the capture file cannot take the answer,
// but the answer is read and recorded all the same, and the log says what the capture lacks.
TEST_F(RecordingFaultsTest, CaptureThatCannotBeWrittenDoesNotCostTheAnswer) {
  const std::string temp = temp_.Path();
  sandbox_.SetDefault(kxsandbox::cra::kFileReturnPath,
                      kxsandbox::AnswerFunction([temp](const kxsandbox::RecordedRequest&) {
                        kx::platform::SetWriteFault(
                            [temp](const std::string& path) { return path.rfind(temp, 0) == 0 ? ENOSPC : 0; });
                        kxsandbox::cra::ReturnAnswer answer;
                        answer.transmissionNumber = "SBX0000888";
                        return kxsandbox::Answer::Text(kxsandbox::cra::ReturnAnswerText(answer));
                      }));
  // The batch goes on; the full folder stops each later client before it is sent (its transmitter
  // cannot create its capture file), which the log says for each.
  RunBatch();
  kx::platform::SetWriteFault(nullptr);
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_TRUE(LogContains("Local file error: cannot create " + temp + "responsefile")) << window_.LogText();
  EXPECT_TRUE(LogContains("Local file error: cannot write " + temp + "responsefile: No space left on device (the "
                          "answer is read all the same"))
      << window_.LogText();
  EXPECT_TRUE(LogHas("[59438] SBX0000888")) << window_.LogText();
  EXPECT_EQ(StatusOf(1, 11), kAcceptedBits) << window_.LogText();
}

// Pages of the host database overwritten: the check a batch makes before sending finds the damage,
// the batch stops without sending, naming the file and SQLite's message, and the damaged file is not
// written again.
TEST_F(RecordingFaultsTest, DamagedDatabaseStopsTheBatchAndIsNotWritten) {
  const std::string path = DatabasePath();
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good());
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    ASSERT_GT(size, 3 * 4096);
    // Page 1 stays readable, with a new change counter so the open connection drops its cache;
    // every later page is garbage.
    file.seekp(24);
    const char counter[4] = {0x7f, 0x01, 0x02, 0x03};
    file.write(counter, sizeof counter);
    const std::string garbage(static_cast<std::size_t>(size - 4096), '\xA5');
    file.seekp(4096);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string damaged = kx::platform::ReadFile(path);

  std::string database;
  std::string why;
  EXPECT_FALSE(KXHost_CheckDatabaseWritable(&database, &why));
  EXPECT_EQ(database, path);
  EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
  EXPECT_NE(why.find("malformed"), std::string::npos) << why;

  // Here the batch itself cannot be read any more; the message box that says so names the file.
  RecordingHostUi ui;
  SetHostUi(&ui);
  EXPECT_FALSE(RunBatch());
  SetHostUi(nullptr);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  std::string shown = window_.LogText();
  for (const RecordingHostUi::Box& box : ui.boxes) shown += "\n" + box.text;
  EXPECT_NE(shown.find(path + ": "), std::string::npos) << shown;
  EXPECT_NE(shown.find("malformed"), std::string::npos) << shown;
  EXPECT_FALSE(LogHas("[58758]"));
  std::string fault;
  EXPECT_TRUE(KXHost_DatabaseFault(&fault));
  EXPECT_NE(fault.find(path), std::string::npos) << fault;

  // Nothing is written to it any more.
  EXPECT_FALSE(kxhost::CreateClient(9, 901, 1, 2024, "Ann", "Writes"));
  EXPECT_FALSE(KXHost_CheckDatabaseWritable(nullptr, &why));
  EXPECT_FALSE(RunBatch());
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(kx::platform::ReadFile(path) == damaged);
}

}  // namespace
}  // namespace federaltest
