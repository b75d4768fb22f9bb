// Looking a person up among the data folder's clients (an import's "seen before?"), and what reading a
// client costs the database: the lookups go through indexes the schema's upgrade gives older folders,
// and a read of a client, its index record or its summary record writes nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "client_view.h"
#include "database.h"
#include "fixture.h"
#include "host/client_index.h"
#include "host/kwupdater.h"
#include "host/summary.h"
#include "host_fixture.h"
#include "host_session.h"

namespace {

class ClientLookupTest : public hosttest::DataFolderTest {
 protected:
  void LoadClients() {
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureText(R"json({"clients": [
      {"familyId": 1, "clientId": 1, "firstName": "Jean", "lastName": "Tremblay", "sin": "046-454-286"},
      {"familyId": 1, "clientId": 2, "firstName": "Marie", "lastName": "Tremblay"},
      {"familyId": 2, "clientId": 3, "firstName": "Jean", "lastName": "Tremblay"},
      {"familyId": 2, "clientId": 4, "firstName": "Luc", "lastName": "Roy", "sin": "000 012 345"},
      {"familyId": 3, "clientId": 5, "firstName": "jean", "lastName": "tremblay"},
      {"familyId": 3, "clientId": 6, "firstName": "Ann", "lastName": "Lee", "sin": "0"},
      {"familyId": 4, "clientId": 7, "firstName": "Zoe", "lastName": "Roy", "sin": "12345678901"}
    ]})json",
                                        &error))
        << error;
  }

  // Takes the open folder's database back to what the host before the indexes wrote: no digits
  // column, no indexes on it or on the names, no summaries table, version 1.
  void MakeVersionOne() {
    const std::string path = kxhost::CurrentDataFolder() + kxhost::kDatabaseFileName;
    kxhost::CloseDataFolder();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db,
                                "DROP INDEX clients_by_sin; DROP INDEX clients_by_name;"
                                "ALTER TABLE clients DROP COLUMN sin_digits; DROP TABLE summaries;"
                                "PRAGMA user_version = 1;",
                                nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
    std::string error;
    ASSERT_TRUE(kxhost::OpenDataFolder(Folder(), &error)) << error;
  }
};

struct Lookup {
  const char* first;
  const char* last;
  const char* sin;  // null: the member has no SIN keyword
  long familyId;    // 0: no client is named
  long clientId;
};

// The member's identification against the clients above: the same SIN (its nine digits, however
// written) or, without a SIN, the same first and last names exactly; the first such client in family
// and client order.
const Lookup kLookups[] = {
    {"X", "Y", "046454286", 1, 1},
    {"X", "Y", "046 454-286", 1, 1},
    {"X", "Y", "12345", 2, 4},            // the digits with their leading zeros
    {"X", "Y", "012-345", 2, 4},
    {"Jean", "Tremblay", "999999999", 0, 0},  // another SIN is another person, whatever the name
    {"Jean", "Tremblay", nullptr, 1, 1},  // the first of the two, though it has a SIN
    {"Jean", "Tremblay", "", 1, 1},
    {"jean", "tremblay", nullptr, 3, 5},  // names compare exactly
    {"Marie", "", nullptr, 0, 0},         // both names are needed
    {"", "Tremblay", nullptr, 0, 0},
    {"Ann", "Lee", "0", 3, 6},            // not a SIN: the names count
    {"Luc", "Roy", "abc", 2, 4},
    {"Zoe", "Roy", "12345678901", 4, 7},  // too many digits: not a SIN
    {"Nobody", "Here", nullptr, 0, 0},
    {"", "", nullptr, 0, 0},
};

void ExpectLookups() {
  for (const Lookup& l : kLookups) {
    SCOPED_TRACE(std::string(l.first) + " " + l.last + " " + (l.sin ? l.sin : "(no SIN)"));
    kwUpdaterWithFileCreate u;
    int error = -1;
    ASSERT_TRUE(u.StartFamily(1, 2024, &error));
    ASSERT_TRUE(u.StartFamilyHead());
    u.SetKeywordData(105, l.first, 0);
    u.SetKeywordData(106, l.last, 0);
    if (l.sin) u.SetKeywordData(107, l.sin, 0);
    kwUpdaterWithFileCreate::ExistingClient found;
    const bool seen = u.FindExistingClient(&found);
    EXPECT_EQ(seen, l.familyId != 0);
    if (seen) {
      EXPECT_EQ(found.familyId, l.familyId);
      EXPECT_EQ(found.clientId, l.clientId);
    }
  }
}

TEST_F(ClientLookupTest, AMemberIsMatchedBySinDigitsOrElseByExactNames) {
  LoadClients();
  ExpectLookups();
}

TEST_F(ClientLookupTest, AnOlderFolderIsUpgradedAndMatchesTheSameClients) {
  LoadClients();
  MakeVersionOne();
  {
    kxhost::Statement v(kxhost::CurrentDatabase(), "PRAGMA user_version");
    ASSERT_TRUE(v.Step());
    EXPECT_EQ(v.ColumnInt(0), 2);
    // The lookups are indexed: the planner says so for both of them.
    for (const char* sql :
         {"EXPLAIN QUERY PLAN SELECT family_id, client_id FROM clients WHERE sin_digits = '000012345' "
          "ORDER BY family_id, client_id LIMIT 1",
          "EXPLAIN QUERY PLAN SELECT family_id, client_id FROM clients WHERE last_name = 'Roy' AND first_name = 'Luc' "
          "ORDER BY family_id, client_id LIMIT 1"}) {
      kxhost::Statement plan(kxhost::CurrentDatabase(), sql);
      std::string detail;
      while (plan.Step()) detail += plan.ColumnText(3) + "; ";
      EXPECT_NE(detail.find("INDEX clients_by_"), std::string::npos) << detail;
      EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << detail;
    }
  }
  ExpectLookups();
  // Every client of the older folder has its summary row, with its defaults.
  KxDbRec index;
  int status = -1;
  ASSERT_TRUE(g_pCKxDb->GetKxDbRecOf(2, 4, &index, &status));
  EXPECT_GT(index.sumNo, 0);
  CSumRec* record = g_pCSumFileMgr->GetSumFile(2024, 0)->orphanSumRec(index.sumNo, &status);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->StatusWord(), 0u);
  EXPECT_STREQ(record->DisplayText(), "Roy, Luc");
  record->Destroy();
}

// Everything a commit can change, and how many commits the connection has seen.
struct DatabaseState {
  int64_t totalChanges;
  std::string summaries;
  bool operator==(const DatabaseState&) const = default;
};

DatabaseState StateNow() {
  sqlite3* db = kxhost::CurrentDatabase();
  kxhost::Statement q(db, "SELECT group_concat(sum_no || ':' || family_id || ':' || client_id, '|') FROM summaries");
  q.Step();
  return {sqlite3_total_changes64(db), q.ColumnText(0)};
}

TEST_F(ClientLookupTest, ReadingClientsAndTheirSummaryRecordsWritesNothing) {
  // Members made by the updater, as an import makes them.
  kwUpdaterWithFileCreate u;
  int error = -1;
  ASSERT_TRUE(u.StartFamily(1, 2024, &error));
  std::vector<long> clients;
  for (int m = 0; m < 3; ++m) {
    m == 0 ? u.StartFamilyHead() : u.StartOtherFamilyMember(&error);
    u.SetKeywordData(105, ("First" + std::to_string(m)).c_str(), 0);
    u.SetKeywordData(106, "Last", 0);
    long client = 0, sin = 0;
    char first[40], last[40];
    ASSERT_TRUE(u.EndFamilyMember(&error, &client, first, last, &sin));
    clients.push_back(client);
  }
  const DatabaseState before = StateNow();
  std::vector<long> numbers;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const long client = clients[i];
      KxDbRec index;
      int status = -1;
      ASSERT_TRUE(g_pCKxDb->GetKxDbRec(client, &index, &status));
      CSumRec summary;
      ASSERT_EQ(GetBestSumRec(client, &summary), KXS_OK);
      EXPECT_EQ(summary.SumNo(), index.sumNo);
      EXPECT_EQ(summary.StatusWord(), 0u);
      if (round == 0)
        numbers.push_back(index.sumNo);
      else
        EXPECT_EQ(index.sumNo, numbers[i]);  // stable
    }
  }
  EXPECT_EQ(StateNow(), before);
  // A write changes the client's row and nothing else; the number stays.
  CSumRec summary;
  ASSERT_EQ(GetBestSumRec(clients[1], &summary), KXS_OK);
  summary.SetStatusWord(0x00100000u);
  int status = -1;
  ASSERT_TRUE(g_pCSumFileMgr->GetSumFile(2024, 0)->Write(&summary, &status));
  CSumRec again;
  ASSERT_EQ(GetBestSumRec(clients[1], &again), KXS_OK);
  EXPECT_EQ(again.StatusWord(), 0x00100000u);
  EXPECT_EQ(again.SumNo(), numbers[1]);
  EXPECT_EQ(StateNow().summaries, before.summaries);
}

// A new member is written row by row in a few statements; what it stores is exactly what the general
// writer (a fixture: a client inserted, then each value set in turn) stores for the same values, in
// the same order, with the same identity columns, for lists longer and shorter than a statement's rows.
TEST_F(ClientLookupTest, ANewMemberIsStoredAsTheGeneralWriterStoresIt) {
  for (const std::size_t count : {std::size_t{3}, std::size_t{8}, std::size_t{19}}) {
    SCOPED_TRACE(count);
    std::vector<std::pair<int, std::string>> values;
    for (std::size_t i = 0; i < count; ++i) {
      const int keyword = i % 5 == 1 ? 105 : i % 5 == 3 ? 107 : static_cast<int>(2000 + i % 3);
      values.emplace_back(keyword, keyword == 107 ? (i < 5 ? "046-454-286" : "111222333") : "v" + std::to_string(i));
    }
    values.emplace_back(106, "Roy");
    kwUpdaterWithFileCreate u;
    int error = -1;
    ASSERT_TRUE(u.StartFamily(1, 2024, &error));
    ASSERT_TRUE(u.StartFamilyHead());
    for (const auto& [k, v] : values) u.SetKeywordData(k, v.c_str(), 0);
    long client = 0, sin = 0;
    char first[40], last[40];
    ASSERT_TRUE(u.EndFamilyMember(&error, &client, first, last, &sin));
    long family = 0;
    for (const auto& c : kxhost::ListClients())
      if (c.clientId == client) family = c.familyId;

    std::string json = R"({"clients": [{"familyId": 900, "clientId": )" + std::to_string(9000 + count) + R"(, "keywords": [)";
    for (std::size_t i = 0; i < values.size(); ++i)
      json += std::string(i ? "," : "") + "[" + std::to_string(values[i].first) + ", \"" + values[i].second + "\"]";
    std::string loadError;
    ASSERT_TRUE(kxhost::LoadFixtureText(json + "]}]}", &loadError)) << loadError;

    const auto entries = [](long f, long c) {
      std::vector<std::string> out;
      for (const auto& e : kxhost::ListClientEntries(f, c)) out.push_back(std::to_string(e.keyword) + "=" + e.value);
      return out;
    };
    EXPECT_EQ(entries(family, client), entries(900, static_cast<long>(9000 + count)));
    EXPECT_EQ(entries(family, client).size(), values.size());
    const auto row = [](long f, long c) {
      kxhost::Statement q(kxhost::CurrentDatabase(),
                          "SELECT first_name || '|' || last_name || '|' || sin || '|' || sin_digits FROM clients "
                          "WHERE family_id = ?1 AND client_id = ?2");
      q.Bind(1, f).Bind(2, c);
      return q.Step() ? q.ColumnText(0) : std::string("<none>");
    };
    EXPECT_EQ(row(family, client), row(900, static_cast<long>(9000 + count)));
    EXPECT_STREQ(first, "v1");
    EXPECT_EQ(sin, count > 3 ? 46454286 : 0);
  }
}

}  // namespace
