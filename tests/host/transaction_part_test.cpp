// A part inside a unit (a nested Transaction) keeps its rows when released and loses only its own
// rows when dropped, however many parts came before it on the connection; the unit decides what is
// finally kept. The import relies on this to undo one failing member and keep the rest of its file.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database.h"
#include "support/temp_folder.h"

namespace {

using kxhost::Database;
using kxhost::Statement;
using kxhost::Transaction;

std::vector<int64_t> Rows(sqlite3* db) {
  std::vector<int64_t> rows;
  Statement q(db, "SELECT x FROM t ORDER BY x");
  while (q.Step()) rows.push_back(q.ColumnInt(0));
  return rows;
}

void Insert(sqlite3* db, int64_t x) { Statement(db, "INSERT INTO t VALUES (?1)").Bind(1, x).Run(); }

TEST(TransactionPart, ReleasedPartsStayAndADroppedPartGoesAlone) {
  struct Case {
    const char* name;
    std::vector<bool> keepPart;  // one part a value, in order; its value is its index + 1
    bool commitUnit;
    std::vector<int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"every part released", {true, true, true}, true, {1, 2, 3}},
      {"a dropped part between released ones", {true, false, true}, true, {1, 3}},
      {"the first part dropped", {false, true}, true, {2}},
      {"the last part dropped", {true, true, false}, true, {1, 2}},
      {"every part dropped", {false, false}, true, {}},
      {"released parts of a unit not committed", {true, true}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TempFolder folder;
    auto db = Database::Open(folder.File("parts.db"), true);
    db->Exec("CREATE TABLE t(x INTEGER NOT NULL)");
    {
      Transaction unit(db->Handle());
      for (std::size_t i = 0; i < c.keepPart.size(); ++i) {
        Transaction part(db->Handle());
        Insert(db->Handle(), static_cast<int64_t>(i + 1));
        // A part inside a part goes with the part that holds it.
        {
          Transaction inner(db->Handle());
          Insert(db->Handle(), static_cast<int64_t>(100 + i + 1));
        }
        if (c.keepPart[i]) part.Commit();
      }
      if (c.commitUnit) unit.Commit();
    }
    EXPECT_EQ(Rows(db->Handle()), c.expected);
    EXPECT_NE(sqlite3_get_autocommit(db->Handle()), 0) << "the unit is still open";
  }
}

}  // namespace
