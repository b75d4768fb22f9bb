// Statements come from their connection's cache: a reused one must behave as a freshly prepared one.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database.h"
#include "support/temp_folder.h"

namespace {

using kxhost::Database;
using kxhost::Statement;

TEST(StatementCache, ReusedStatementsStartClean) {
  kxtest::TempFolder folder;
  std::unique_ptr<Database> db = Database::Open(folder.File("cache.db"), true);
  db->Exec("CREATE TABLE t(k INTEGER, v TEXT);");
  const char* insert = "INSERT INTO t VALUES (?1, ?2)";
  Statement(db->Handle(), insert).Bind(1, 1).Bind(2, "one").Run();
  // The second use binds only the key: the text bound before must not come back.
  Statement(db->Handle(), insert).Bind(1, 2).Run();
  const char* select = "SELECT k, v FROM t WHERE k >= ?1 ORDER BY k";
  {
    // Two uses of one text at once are two statements, each at its own row.
    Statement outer(db->Handle(), select);
    outer.Bind(1, 1);
    ASSERT_TRUE(outer.Step());
    Statement inner(db->Handle(), select);
    inner.Bind(1, 2);
    ASSERT_TRUE(inner.Step());
    EXPECT_EQ(inner.ColumnInt(0), 2);
    EXPECT_TRUE(inner.IsNull(1));
    EXPECT_EQ(outer.ColumnInt(0), 1);
    EXPECT_EQ(outer.ColumnText(1), "one");
    ASSERT_TRUE(outer.Step());
    EXPECT_EQ(outer.ColumnInt(0), 2);
  }
  // A statement left in the middle of its rows is given back reset: it holds no read transaction,
  // so a second connection can still write.
  { Statement(db->Handle(), select).Bind(1, 0).Step(); }
  std::unique_ptr<Database> other = Database::Open(folder.File("cache.db"), false);
  sqlite3_busy_timeout(other->Handle(), 0);
  EXPECT_NO_THROW(other->Exec("DELETE FROM t; INSERT INTO t VALUES (3, 'three');"));
  Statement again(db->Handle(), select);
  again.Bind(1, 0);
  ASSERT_TRUE(again.Step());
  EXPECT_EQ(again.ColumnText(1), "three");
  EXPECT_FALSE(again.Step());
}

}  // namespace
