// A unit that commits with the next one: what it wrote becomes durable only with that commit, is
// never undone by the next unit's failure, and is never taken for committed when it was not.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/apply_unit.h"
#include "host/btrv.h"
#include "host_fixture.h"

namespace {

// The fixture keeps one table in the host's database and looks at it from two sides: Db() is the
// connection the units write through, while Committed() reads over a connection of its own, to
// which an open transaction is invisible. The gap between the two is how a test tells written from
// durable.
class CarriedUnitTest : public hosttest::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    ASSERT_EQ(sqlite3_exec(Db(), "CREATE TABLE probe (what TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override {
    // Closed before the base fixture tears down the folder, because this connection holds the
    // database file in it open.
    if (other_) sqlite3_close(other_);
    DataFolderTest::TearDown();
  }
  static sqlite3* Db() { return kxhost::CurrentDatabase(); }
  // The text goes into the SQL unescaped, so `what` must not contain a single quote.
  static void Write(const std::string& what) {
    const std::string sql = "INSERT INTO probe VALUES ('" + what + "')";
    ASSERT_EQ(sqlite3_exec(Db(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // What another connection finds: only what was committed.
  std::vector<std::string> Committed() {
    // Opened on first use and kept for the rest of the test; TearDown closes it.
    if (!other_) {
      EXPECT_EQ(sqlite3_open_v2((Folder() + kxhost::kDatabaseFileName).c_str(), &other_, SQLITE_OPEN_READONLY, nullptr),
                SQLITE_OK);
    }
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    // Ordering by rowid gives the rows in the order they were inserted, so expected lists show the
    // order of writing too.
    EXPECT_EQ(sqlite3_prepare_v2(other_, "SELECT what FROM probe ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return rows;
  }
  // Leaves a unit that wrote `what` waiting for its commit; failures it reports land in `failures_`.
  void Carry(const std::string& what) {
    CHostUnit unit;
    std::string error;
    ASSERT_TRUE(unit.Begin(nullptr, 0, &error)) << error;
    Write(what);
    // The unit object is destroyed when this helper returns, while its work goes on waiting. The
    // callback may therefore run much later, so it captures the fixture and nothing local.
    ASSERT_TRUE(unit.CommitWithNext([this](const std::string& why) { failures_.push_back(why); }, &error)) << error;
    ASSERT_TRUE(CarriedUnitWaiting());
  }

  sqlite3* other_ = nullptr;
  std::vector<std::string> failures_;
};

TEST_F(CarriedUnitTest, CommitsWithTheNextUnitInOneCommit) {
  int commits = 0;
  // The comma expression counts the commit and then yields 0, which tells SQLite to let it go
  // ahead; any other value would turn it into a rollback.
  sqlite3_commit_hook(Db(), [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
  Carry("answer 1");
  EXPECT_EQ(commits, 0);
  EXPECT_TRUE(Committed().empty());
  CHostUnit next;
  std::string error;
  ASSERT_TRUE(next.Begin(nullptr, 0, &error)) << error;
  // Begin has already taken the carried work over, although none of it is durable before the
  // Commit below.
  EXPECT_FALSE(CarriedUnitWaiting());
  Write("preparation 2");
  ASSERT_TRUE(next.Commit(&error)) << error;
  // The hook holds a pointer to the local `commits`, so it is removed before that variable goes
  // out of scope.
  sqlite3_commit_hook(Db(), nullptr, nullptr);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(Committed(), (std::vector<std::string>{"answer 1", "preparation 2"}));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(CarriedUnitTest, UndoingTheNextUnitKeepsTheCarriedOne) {
  Carry("answer 1");
  {
    // The unit leaves this scope without a Commit, so its destructor has to undo "preparation 2"
    // and still leave "answer 1" to be committed.
    CHostUnit next;
    std::string error;
    ASSERT_TRUE(next.Begin(nullptr, 0, &error)) << error;
    Write("preparation 2");
  }  // not committed
  EXPECT_FALSE(CarriedUnitWaiting());
  EXPECT_EQ(Committed(), std::vector<std::string>{"answer 1"});
  EXPECT_TRUE(failures_.empty());
}

TEST_F(CarriedUnitTest, AUnitWithRecordFilesCommitsTheCarriedOneFirst) {
  const std::string path = Folder() + "records";
  ASSERT_EQ(KXFlat_CreateDB(path.c_str(), 41, 4, 1), 0);
  CBtrv file;
  ASSERT_EQ(file.Init(path.c_str(), 0, nullptr), kBtrvOk);
  Carry("answer 1");
  CBtrv* files[] = {&file};
  CHostUnit next;
  std::string error;
  ASSERT_TRUE(next.Begin(files, 1, &error)) << error;
  // Checked before the new unit writes or commits: with a record file in the list, the carried
  // work is durable as soon as Begin returns. Without files it would still be waiting for the
  // shared commit.
  EXPECT_EQ(Committed(), std::vector<std::string>{"answer 1"});
  Write("applied 2");
  ASSERT_TRUE(next.Commit(&error)) << error;
  EXPECT_EQ(Committed(), (std::vector<std::string>{"answer 1", "applied 2"}));
}

TEST_F(CarriedUnitTest, ACommitThatFailsIsReportedNeverTakenForDone) {
  // The commit refused (a commit hook that vetoes turns it into a rollback), then a transaction that
  // the database ended by itself before the commit came.
  Carry("answer 1");
  // A non-zero result makes SQLite roll back instead of committing, which takes the carried row
  // and the new one together.
  sqlite3_commit_hook(Db(), [](void*) { return 1; }, nullptr);
  CHostUnit next;
  std::string error;
  ASSERT_TRUE(next.Begin(nullptr, 0, &error)) << error;
  Write("preparation 2");
  EXPECT_FALSE(next.Commit(&error));
  EXPECT_FALSE(error.empty());
  sqlite3_commit_hook(Db(), nullptr, nullptr);
  // The carried unit's owner learns of the loss through its callback, and the unit that tried to
  // commit learns of it through its own return value and error text.
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_TRUE(Committed().empty());

  Carry("answer 3");
  // Run directly on the connection, this ends the transaction without the carried unit being told.
  // A later commit would find nothing to commit and must not report success.
  ASSERT_EQ(sqlite3_exec(Db(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  error.clear();
  EXPECT_FALSE(CommitCarriedUnit(&error));
  EXPECT_NE(error.find("ended its transaction"), std::string::npos) << error;
  // The list is not cleared between the two halves, so the second failure brings it from 1 to 2.
  ASSERT_EQ(failures_.size(), 2u);
  EXPECT_TRUE(Committed().empty());
}

TEST_F(CarriedUnitTest, ClosingTheDataFolderCommitsIt) {
  Carry("answer 1");
  kxhost::CloseDataFolder();
  // The reading connection is first opened here, after the host has closed its own.
  EXPECT_EQ(Committed(), std::vector<std::string>{"answer 1"});
  std::string error;
  ASSERT_TRUE(kxhost::OpenDataFolder(Folder(), &error)) << error;
  EXPECT_FALSE(CarriedUnitWaiting());
}

TEST_F(CarriedUnitTest, ANestedUnitCommitsWithItsOuterOneAsBefore) {
  CHostUnit outer, inner;
  std::string error;
  ASSERT_TRUE(outer.Begin(nullptr, 0, &error)) << error;
  ASSERT_TRUE(inner.Begin(nullptr, 0, &error)) << error;
  Write("inner");
  // Inside an outer unit there is nothing to carry: the inner work simply joins the outer
  // transaction, so no unit is waiting afterwards and the outer Commit makes the row durable.
  ASSERT_TRUE(inner.CommitWithNext(nullptr, &error)) << error;
  EXPECT_FALSE(CarriedUnitWaiting());
  ASSERT_TRUE(outer.Commit(&error)) << error;
  EXPECT_EQ(Committed(), std::vector<std::string>{"inner"});
}

}  // namespace
