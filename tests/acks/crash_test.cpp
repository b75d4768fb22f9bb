// Exactly once, proved by crashing: a child process applies a folder of incoming documents and ends
// itself at the Nth place that writes (archive appends, each recorded return, the commit, after the
// commit), for every N until it runs to its end; each time a normal run follows in this process, and
// the result must equal that of a run never interrupted: every client, every host event, every
// archive index record, the data file byte for byte (it walks front to back), the applied marks, and
// nothing left in E_IN. The folder's files are applied in one unit, so a crash before its commit
// leaves all of the group's archive appends unindexed for the rerun to find.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "acks/fault_points.h"
#include "incoming_folder.h"

namespace {

constexpr int kCrashedExit = 86;
int g_crashAt = 0;
int g_reached = 0;
int g_reportFd = -1;

void CrashAtNth(const char* place) {
  if (++g_reached < g_crashAt) return;
  const std::size_t n = std::strlen(place);
  if (::write(g_reportFd, place, n) != static_cast<ssize_t>(n)) _exit(kCrashedExit + 1);
  _exit(kCrashedExit);
}

class CrashTest : public inbox::IncomingFolderTest {
 protected:
  // Runs the processing in a child that ends itself at the `n`th fault point. The place it stopped at,
  // or "" when it ran to its end.
  std::string RunChildCrashingAt(int n) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The child opens the database for itself: a connection never crosses the fork.
    kxhost::CloseDataFolder();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string error;
      if (!kxhost::OpenDataFolder(data_.Path(), &error)) _exit(2);
      g_crashAt = n;
      g_reportFd = fds[1];
      kx::SetFaultHook(CrashAtNth);
      CBatchProgressDlg quiet;
      bool cancel = false;
      kx::ArchiveAndProcessIncoming(&quiet, &cancel);
      _exit(0);
    }
    ::close(fds[1]);
    std::string place;
    char buffer[128];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) place.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == kCrashedExit) << "child exit " << code;
    std::string error;
    EXPECT_TRUE(kxhost::OpenDataFolder(data_.Path(), &error)) << error;
    return code == kCrashedExit ? place : std::string();
  }
};

TEST_F(CrashTest, ACrashAtEveryWriteIsCompletedByTheNextRunExactlyOnce) {
  Load(inbox::ClientsFixture(101, 150));
  SetHostEventWord(1);
  Put("KX&&ACK.001", inbox::ResultFile(101, true));
  Put("KX&&ACK.002", inbox::ResultFile(102, false));
  // A 151 big enough to be appended in several pieces, half of its returns rejected.
  std::vector<inbox::Answer> answers;
  for (long c = 110; c < 150; ++c)
    answers.push_back({c, c % 2 == 0, "PBI*E" + std::to_string(c) + "*" + std::string(400, 'x') + "*see guide"});
  Put("KX&&151.003", inbox::Edi151(answers));
  Put("KX&&EAK.004", inbox::EfileAck({{103, true}, {104, false}}, 2));
  Keep();

  ASSERT_TRUE(ProcessIncoming());
  const std::string reference = inbox::Snapshot();
  ASSERT_NE(reference.find("data file: 4 whole records"), std::string::npos) << window_.LogText();
  ASSERT_EQ(reference.find("left in E_IN"), std::string::npos) << window_.LogText();
  // The same documents arriving again change nothing.
  namespace fs = std::filesystem;
  fs::remove_all(data_.Path() + "E_IN");
  fs::copy(kept_.Path() + "copy/E_IN", data_.Path() + "E_IN", fs::copy_options::recursive);
  ASSERT_TRUE(ProcessIncoming());
  EXPECT_EQ(inbox::Snapshot(), reference);

  int crashes = 0;
  std::set<std::string> places;
  for (int n = 1;; ++n) {
    ASSERT_NO_FATAL_FAILURE(Restore());
    const std::string place = RunChildCrashingAt(n);
    ASSERT_TRUE(ProcessIncoming());
    EXPECT_EQ(inbox::Snapshot(), reference) << "after a crash at fault point " << n << " (" << place << ")";
    if (place.empty()) break;
    places.insert(place);
    ++crashes;
    ASSERT_LT(n, 500) << "the child never ran to its end";
  }
  // Every document's appends, returns and commit were among the places crashed at.
  EXPECT_GT(crashes, 4 * 4 + 40);
  // The four files are applied in one unit: crashed before its commit (every archive append done,
  // nothing committed) and after it (committed, no file deleted yet).
  EXPECT_EQ(places.count("group ready to commit"), 1u);
  EXPECT_EQ(places.count("group committed"), 1u);
}

}  // namespace
