// A database file that reported damage is written no more in this process, through any connection;
// a file made anew at its path is a new file and may be written.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "database.h"
#include "host/host_storage.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

using kxhost::Database;
using kxhost::DbError;
using kxhost::Statement;

void Fill(Database& db) {
  db.Exec("CREATE TABLE t(x); CREATE INDEX tx ON t(x);");
  kxhost::Transaction transaction(db.Handle());
  for (int i = 0; i < 2000; ++i) {
    Statement(db.Handle(), "INSERT INTO t VALUES (?)").Bind(1, std::string(100, static_cast<char>('a' + i % 26))).Run();
  }
  transaction.Commit();
}

TEST(DatabaseLatch, DamagedFileIsNotWrittenAgainUntilMadeAnew) {
  kxtest::TempFolder folder;
  const std::string path = folder.File("records.db");
  Fill(*Database::Open(path, true));
  {
    // Every page after the first is overwritten.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    ASSERT_GT(size, 4 * 4096);
    const std::string garbage(static_cast<std::size_t>(size - 4096), '\x5A');
    file.seekp(4096);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  KXHost_ClearDatabaseFault();
  std::unique_ptr<Database> db = Database::Open(path, false);
  try {
    Statement(db->Handle(), "SELECT count(*), max(x) FROM t").Step();
    FAIL() << "a damaged table was read";
  } catch (const DbError& e) {
    EXPECT_EQ(e.Code() & 0xff, 11 /* SQLITE_CORRUPT */) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();  // the message names the file
  }
  std::string fault;
  ASSERT_TRUE(KXHost_DatabaseFault(&fault));
  EXPECT_NE(fault.find(path), std::string::npos) << fault;
  EXPECT_TRUE(kxhost::IsLatchedCorrupt(path));

  const std::string damaged = kx::platform::ReadFile(path);
  // Neither the connection that met the damage nor a new one writes.
  EXPECT_THROW(db->Exec("CREATE TABLE more(y);"), DbError);
  EXPECT_THROW(Database::Open(path, false)->Exec("CREATE TABLE more(y);"), DbError);
  EXPECT_TRUE(kx::platform::ReadFile(path) == damaged);
  db.reset();

  // Made anew (a recovery that replaces the file): written as any file.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_FALSE(kxhost::IsLatchedCorrupt(path));
  std::unique_ptr<Database> fresh = Database::Open(path, true);
  EXPECT_NO_THROW(Fill(*fresh));
  KXHost_ClearDatabaseFault();
}

}  // namespace
