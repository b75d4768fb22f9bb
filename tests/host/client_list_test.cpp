// The desk's client list: its filters and their counts, its search, its pages and orders, and the
// narrow table it reads following every writer (status words, print queue, audit trail), also in a
// folder made before that table existed.
#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "client_list.h"
#include "client_view.h"
#include "database.h"
#include "fixture.h"
#include "host/audit.h"
#include "host_fixture.h"
#include "platform/clock.h"

namespace {

using kxhost::ClientListPage;
using kxhost::ClientListQuery;
using kxhost::ReturnState;

// Six clients, one of each state an office meets: federal accepted, rejected and awaiting, a Quebec
// resident with nothing sent, a Quebec acceptance, an Alberta rejection. Bits: 8 federal in process,
// 9 federal rejected, 11 federal accepted, 26/29/31 Quebec in process/rejected/accepted, 10/30
// Alberta rejected/accepted.
const char* const kOffice = R"({"clients": [
  {"familyId": 1, "clientId": 11, "programKind": 1, "taxYear": 2024, "firstName": "Ann", "lastName": "Lee",
   "sin": "046-454-286", "summary": {"statusBits": [8, 11]},
   "keywords": [{"group": 12502, "row": 8, "text": "02-01-2027", "keywords": [[12346, "REF:SBX0000001 ID:11 02-01-2027 DEMO"]]}]},
  {"familyId": 2, "clientId": 21, "programKind": 1, "taxYear": 2024, "firstName": "Bob", "lastName": "Roy",
   "sin": "123456782", "summary": {"statusBits": [9]}, "keywords": [[12706, "E01: Schedule missing"]]},
  {"familyId": 4, "clientId": 41, "programKind": 1, "taxYear": 2024, "firstName": "Dan", "lastName": "Fox_50%",
   "sin": "555666777", "printQueue": [{"file": "kx1weq24", "item": "TP1", "xml": ["<TP1/>"]}]},
  {"familyId": 5, "clientId": 51, "programKind": 1, "taxYear": 2024, "firstName": "Eve", "lastName": "Gold",
   "sin": "888999000", "summary": {"statusBits": [26, 31]}},
  {"familyId": 6, "clientId": 61, "programKind": 1, "taxYear": 2024, "firstName": "Fay", "lastName": "Hart",
   "sin": "111222333", "summary": {"statusBits": [10]}}
]})";

std::vector<std::string> Ids(const ClientListPage& page) {
  std::vector<std::string> ids;
  for (const auto& r : page.rows) ids.push_back(std::to_string(r.familyId) + "/" + std::to_string(r.clientId));
  return ids;
}

class ClientListTest : public hosttest::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureText(kOffice, &error)) << error;
    // Names are kept in the host's code page.
    ASSERT_TRUE(kxhost::CreateClient(3, 31, 1, 2024, "Cl\xE9o", "C\xF4t\xE9"));
    ASSERT_TRUE(kxhost::SetClientStatusWord(3, 31, 0x80000000u >> 8));
  }
  ClientListPage List(ClientListQuery q) {
    ClientListPage page;
    std::string error;
    EXPECT_TRUE(q.Valid(&error)) << error;
    EXPECT_TRUE(kxhost::QueryClientList(q, &page, &error)) << error;
    return page;
  }
};

TEST_F(ClientListTest, StatesInEachJurisdictionAndWhereNoneApplies) {
  const ClientListPage page = List({});
  ASSERT_EQ(Ids(page), (std::vector<std::string>{"3/31", "4/41", "5/51", "6/61", "1/11", "2/21"}));  // by last name
  const auto& lee = page.rows[4];
  EXPECT_EQ(lee.federal, ReturnState::Accepted);
  EXPECT_EQ(lee.quebec, ReturnState::NotApplicable);
  EXPECT_EQ(lee.alberta, ReturnState::NotApplicable);
  EXPECT_EQ(lee.confirmation, "SBX0000001");
  EXPECT_EQ(page.rows[5].federal, ReturnState::Rejected);
  EXPECT_EQ(page.rows[5].lastError, "E01: Schedule missing");
  EXPECT_EQ(page.rows[0].federal, ReturnState::Awaiting);
  EXPECT_EQ(page.rows[0].lastName, "C\xF4t\xE9");  // host text
  EXPECT_EQ(page.rows[1].quebec, ReturnState::NotSent);  // a Quebec form waits in the print queue
  EXPECT_EQ(page.rows[2].quebec, ReturnState::Accepted);
  EXPECT_EQ(page.rows[2].federal, ReturnState::NotSent);
  EXPECT_EQ(page.rows[3].alberta, ReturnState::Rejected);
}

TEST_F(ClientListTest, FiltersShowWhatTheirCountsSay) {
  struct Case {
    const char* status;
    const char* jurisdiction;
    std::set<std::string> ids;
  };
  const Case cases[] = {
      {"", "", {"1/11", "2/21", "3/31", "4/41", "5/51", "6/61"}},
      {"accepted", "", {"1/11", "5/51"}},
      {"rejected", "", {"2/21", "6/61"}},
      {"awaiting", "", {"3/31"}},
      {"notsent", "", {"4/41"}},  // nothing sent anywhere
      {"notsent", "federal", {"4/41", "5/51", "6/61"}},
      {"accepted", "quebec", {"5/51"}},
      {"notsent", "quebec", {"4/41"}},
      {"", "quebec", {"4/41", "5/51"}},
      {"", "alberta", {"6/61"}},
      {"rejected", "federal", {"2/21"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " in " + c.jurisdiction);
    ClientListQuery q;
    q.status = c.status;
    q.jurisdiction = c.jurisdiction;
    const ClientListPage page = List(q);
    const std::vector<std::string> ids = Ids(page);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.ids);
    EXPECT_EQ(page.matching, static_cast<long>(c.ids.size()));
    std::vector<std::pair<long, long>> all;
    std::string error;
    ASSERT_TRUE(kxhost::MatchingClientIds(q, &all, &error)) << error;
    EXPECT_EQ(all.size(), c.ids.size());
    // The chip a page shows for its own filter holds the number it shows.
    const kxhost::ClientListCounts& n = page.counts;
    const std::string status = c.status;
    const long chip = status == "accepted" ? n.accepted : status == "rejected" ? n.rejected
                    : status == "awaiting" ? n.awaiting : status == "notsent" ? n.notSent : -1;
    if (chip >= 0) {
      EXPECT_EQ(chip, page.matching);
    }
  }
  const ClientListPage all = List({});
  EXPECT_EQ(all.counts.all, 6);
  EXPECT_EQ(all.counts.quebec, 2);
  EXPECT_EQ(all.counts.alberta, 1);
  EXPECT_EQ(all.counts.federal, 6);
}

// The narrow reading of every client's states (a run's before and after) says what the list says.
TEST_F(ClientListTest, EveryClientsStatesAreTheListsStates) {
  std::vector<kxhost::ClientStates> states;
  std::string error;
  ASSERT_TRUE(kxhost::AllClientStates(&states, &error)) << error;
  ClientListQuery q;
  q.pageSize = 1000;
  const ClientListPage page = List(q);
  ASSERT_EQ(states.size(), page.rows.size());
  for (const kxhost::ClientListRow& r : page.rows) {
    SCOPED_TRACE(std::to_string(r.familyId) + "/" + std::to_string(r.clientId));
    const auto s = std::find_if(states.begin(), states.end(), [&r](const kxhost::ClientStates& s) {
      return s.familyId == r.familyId && s.clientId == r.clientId;
    });
    ASSERT_NE(s, states.end());
    EXPECT_EQ(*s, (kxhost::ClientStates{r.familyId, r.clientId, r.federal, r.quebec, r.alberta}));
  }
  // Every state occurs in the fixture, so a column read from the wrong place shows.
  std::set<kxhost::ReturnState> federal;
  for (const kxhost::ClientStates& s : states) federal.insert(s.federal);
  EXPECT_EQ(federal.size(), 4u);
}

TEST_F(ClientListTest, SearchByNameNumberAndSin) {
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"lee", {"1/11"}},
      {"ann LEE", {"1/11"}},
      {"Lee Ann", {"1/11"}},
      {"  ann   ", {"1/11"}},
      {"11", {"1/11"}},          // a client number
      {"2/21", {"2/21"}},        // family and client
      {"2/11", {}},
      {"4286", {"1/11"}},        // the SIN's last digits, kept with dashes
      {"6782", {"2/21"}},
      {"28", {}},                // two digits are a client number only
      {"C\xF4t\xE9", {"3/31"}},  // the host's own text
      {"50%", {"4/41"}},         // wildcards are letters
      {"_", {"4/41"}},
      {"%", {"4/41"}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    ClientListQuery q;
    q.search = c.search;
    EXPECT_EQ(Ids(List(q)), c.ids);
  }
}

TEST(ClientListQueryTest, RefusesWhatItDoesNotKnow) {
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"status", "bogus"}, {"jurisdiction", "ontario"}, {"sort", "sin"}, {"page", "0"}, {"search", std::string(201, 'a')}}) {
    ClientListQuery q;
    if (field == "status") q.status = value;
    if (field == "jurisdiction") q.jurisdiction = value;
    if (field == "sort") q.sort = value;
    if (field == "page") q.page = 0;
    if (field == "search") q.search = value;
    std::string problem;
    EXPECT_FALSE(q.Valid(&problem)) << field;
    EXPECT_FALSE(problem.empty());
  }
}

class ClientListSeasonTest : public hosttest::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    std::string clients;
    for (int i = 0; i < 120; ++i) {
      const std::string n = std::to_string(i);
      const std::string bits = i % 7 == 0 ? "[9]" : i % 5 == 0 ? "[8, 11]" : "[]";
      clients += std::string(clients.empty() ? "" : ",") + R"({"familyId": )" + std::to_string(100 + i) +
                 R"(, "clientId": )" + std::to_string(1000 + i) + R"(, "programKind": 1, "taxYear": 2024, "firstName": "P)" +
                 n + R"(", "lastName": "Name)" + std::string(1, static_cast<char>('a' + i % 26)) + n +
                 R"(", "summary": {"statusBits": )" + bits + "}}";
    }
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureText(R"({"clients": [)" + clients + "]}", &error)) << error;
  }
  ClientListPage List(ClientListQuery q) {
    ClientListPage page;
    std::string error;
    EXPECT_TRUE(kxhost::QueryClientList(q, &page, &error)) << error;
    return page;
  }
  // Every page of a query in turn: the whole list as the pages show it.
  std::vector<std::string> AllPages(ClientListQuery q) {
    std::vector<std::string> ids;
    const int pages = List(q).pages;
    for (q.page = 1; q.page <= pages; ++q.page) {
      const ClientListPage page = List(q);
      EXPECT_EQ(page.page, q.page);
      for (const auto& id : Ids(page)) ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(ClientListSeasonTest, PagesCoverTheListOnceInEveryOrder) {
  for (const char* sort : {"name", "status", "activity"})
    for (const bool descending : {false, true})
      for (const char* status : {"", "rejected", "notsent"}) {
        SCOPED_TRACE(std::string(sort) + (descending ? " reversed, " : ", ") + status);
        ClientListQuery q;
        q.sort = sort;
        q.descending = descending;
        q.status = status;
        const std::vector<std::string> ids = AllPages(q);
        std::vector<std::pair<long, long>> matching;
        std::string error;
        ASSERT_TRUE(kxhost::MatchingClientIds(q, &matching, &error)) << error;
        EXPECT_EQ(ids.size(), matching.size());
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "a client on two pages";
      }
  ClientListQuery q;
  EXPECT_EQ(List(q).rows.size(), 50u);
  EXPECT_EQ(List(q).pages, 3);
  q.page = 9;  // past the end: the last page
  const ClientListPage last = List(q);
  EXPECT_EQ(last.page, 3);
  EXPECT_EQ(last.rows.size(), 20u);
}

TEST_F(ClientListSeasonTest, OrdersByNameStatusAndActivity) {
  ClientListQuery q;
  q.pageSize = 200;
  ClientListPage page = List(q);
  for (std::size_t i = 1; i < page.rows.size(); ++i)
    EXPECT_LE(strcasecmp(page.rows[i - 1].lastName.c_str(), page.rows[i].lastName.c_str()), 0);
  q.sort = "status";
  page = List(q);
  // Rejected first, then not sent, then accepted; by name within each.
  int rank = 0;
  for (const auto& r : page.rows) {
    const int now = r.federal == ReturnState::Rejected ? 0 : r.federal == ReturnState::NotSent ? 2 : 3;
    EXPECT_LE(rank, now) << r.lastName;
    rank = now;
  }
  EXPECT_EQ(page.rows.front().federal, ReturnState::Rejected);
  // The last audit event of a client is its activity; newest first.
  std::time_t now = 1798848000;
  kx::platform::SetClock([&now] { return now; });
  ASSERT_TRUE(KXAudit_RecordEvent(7, 150, 1050, 0, 0, "built"));
  now += 60;
  ASSERT_TRUE(KXAudit_RecordEvent(7, 110, 1010, 0, 0, "built"));
  kx::platform::SetClock(nullptr);
  q.sort = "activity";
  page = List(q);
  ASSERT_GE(page.rows.size(), 2u);
  EXPECT_EQ(Ids(page)[0], "110/1010");
  EXPECT_EQ(Ids(page)[1], "150/1050");
  EXPECT_EQ(page.rows[0].lastActivity, 1798848060);
  EXPECT_EQ(page.rows[2].lastActivity, 0);
}

// The list's table follows the writers, and a folder made before it existed gets it filled from
// the records when it is opened.
TEST_F(ClientListTest, FollowsWritersAndIsFilledForAnOlderFolder) {
  ASSERT_TRUE(kxhost::SetClientStatusWord(4, 41, 0x80000000u >> 11));
  ClientListQuery q;
  q.search = "4/41";
  EXPECT_EQ(List(q).rows.at(0).federal, ReturnState::Accepted);

  const ClientListPage before = List({});
  kxhost::Exec(kxhost::CurrentDatabase(),
               "DROP TABLE client_states; DROP INDEX clients_by_name_nocase");
  // Without its table (a folder that could not be upgraded) the list reads the records themselves.
  const ClientListPage fallback = List({});
  EXPECT_EQ(Ids(fallback), Ids(before));
  kxhost::CloseDataFolder();
  std::string error;
  ASSERT_TRUE(kxhost::OpenDataFolder(Folder(), &error)) << error;
  const ClientListPage after = List({});
  ASSERT_EQ(Ids(after), Ids(before));
  for (std::size_t i = 0; i < after.rows.size(); ++i) {
    EXPECT_EQ(after.rows[i].statusWord, before.rows[i].statusWord);
    EXPECT_EQ(after.rows[i].quebec, before.rows[i].quebec);
    EXPECT_EQ(fallback.rows[i].quebec, before.rows[i].quebec);
  }
}

}  // namespace
