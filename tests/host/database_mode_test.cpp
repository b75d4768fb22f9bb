#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host_session.h"
#include "support/temp_folder.h"

namespace {

// The host database holds social insurance numbers and preparer credentials.
TEST(HostDatabase, IsReadableByItsOwnerOnly) {
  kxtest::TempFolder folder;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(folder.Path(), kxhost::SetupValues{}, &error)) << error;
  ASSERT_TRUE(kxhost::CreateClient(1, 1, 1, 2024, "Ann", "Lee"));
  struct stat st {};
  ASSERT_EQ(stat(folder.File(kxhost::kDatabaseFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  kxhost::CloseDataFolder();
}

// The journal stays in place between transactions and is opened in place, not created again: it still
// does its work. A process that dies in the middle of a transaction whose pages already reached the
// database file leaves a journal that the next opener rolls back; a journal that someone removed is
// created again.
TEST(HostDatabase, AJournalOpenedInPlaceStillRollsBackACrash) {
  kxtest::TempFolder folder;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(folder.Path(), kxhost::SetupValues{}, &error)) << error;
  sqlite3* db = kxhost::CurrentDatabase();
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE probe (n INTEGER, pad TEXT); INSERT INTO probe VALUES (1, '');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  const std::string journal = folder.File(std::string(kxhost::kDatabaseFileName) + "-journal");
  struct stat st {};
  ASSERT_EQ(stat(journal.c_str(), &st), 0);  // left in place, emptied
  EXPECT_EQ(st.st_size, 0);
  kxhost::CloseDataFolder();

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!kxhost::OpenDataFolder(folder.Path(), &error)) _exit(2);
    sqlite3* child = kxhost::CurrentDatabase();
    // A cache of a few pages: the rows below spill into the database file before any commit.
    sqlite3_exec(child, "PRAGMA cache_size = 2; BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 200; ++i)
      sqlite3_exec(child, "INSERT INTO probe VALUES (2, printf('%.2000c', 'x'));", nullptr, nullptr, nullptr);
    _exit(0);  // no commit, no rollback
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);  // hot: the transaction's pages were written

  auto count = [] {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(kxhost::CurrentDatabase(), "SELECT count(*), sum(n) FROM probe", -1, &q, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(q), SQLITE_ROW);
    const std::string text = std::to_string(sqlite3_column_int(q, 0)) + "/" + std::to_string(sqlite3_column_int(q, 1));
    sqlite3_finalize(q);
    return text;
  };
  ASSERT_TRUE(kxhost::OpenDataFolder(folder.Path(), &error)) << error;
  EXPECT_EQ(count(), "1/1");
  std::string check;
  ASSERT_EQ(sqlite3_exec(
                kxhost::CurrentDatabase(), "PRAGMA integrity_check;",
                [](void* out, int, char** values, char**) { return static_cast<std::string*>(out)->append(values[0]), 0; },
                &check, nullptr),
            SQLITE_OK);
  EXPECT_EQ(check, "ok");

  unlink(journal.c_str());  // gone already when the rollback removed it
  ASSERT_EQ(sqlite3_exec(kxhost::CurrentDatabase(), "INSERT INTO probe VALUES (3, '');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(count(), "2/4");
  EXPECT_EQ(stat(journal.c_str(), &st), 0);
  kxhost::CloseDataFolder();
}

}  // namespace
