// The client model: what the keyword updaters write is what the page reader and family record 22
// read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_view.h"
#include "fixture.h"
#include "host/famfile.h"
#include "host/keyword_record.h"
#include "host/kwupdater.h"
#include "host/pq_reader.h"
#include "host_fixture.h"
#include "host_session.h"
#include "support/temp_folder.h"

namespace {

// ClientTest's SetUp creates this client, and the tests use neighbouring numbers, such as client
// 71 or family 8, for ones that do not exist.
constexpr long kFamily = 7;
constexpr long kClient = 70;

// One keyword entry cut down to the fields the tests compare. With equality defined, a whole
// record can be checked against an expected list, order included.
struct Read {
  int keyword;
  int row;
  std::string text;
  bool operator==(const Read& o) const { return keyword == o.keyword && row == o.row && text == o.text; }
};

// Lets GoogleTest print entries in readable form when two lists differ.
std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << "{" << r.keyword << ", " << r.row << ", \"" << r.text << "\"}";
}

// The client's record 22 as (keyword, row, text) triples; fails the test when it is malformed.
std::vector<Read> Record22(long family, long client) {
  std::vector<Read> result;
  int error = -1;
  FamHandle h = KXFlat_GetFamHandle(family, 0, 0, &error);
  EXPECT_NE(h, nullptr) << error;
  if (!h) return result;
  std::vector<unsigned char> buffer(65535);
  std::size_t length = 0;
  bool ok = KXFlat_GetRec(h, client, 22, 0, buffer.data(), buffer.size(), &length, &error);
  // Released before the result is checked, so the early return below does not leave the handle
  // open.
  KXFlat_ReleaseFamHandle(h);
  EXPECT_TRUE(ok) << error;
  if (!ok) return result;
  keyword_record::Reader reader(buffer.data(), length);
  EXPECT_TRUE(reader.Valid());
  keyword_record::Entry e;
  while (reader.Next(&e)) result.push_back({e.keyword, e.row, std::string(e.text)});
  // Next returns false at the regular end and also at a broken length; only Corrupt tells the two
  // apart.
  EXPECT_FALSE(reader.Corrupt());
  EXPECT_EQ(result.size(), reader.Count());
  return result;
}

// A page reader started on a client, released at the end of the scope.
class Page {
 public:
  // The reader is released even when the start fails, so a test may build a Page on any client and
  // ask Started() afterwards.
  Page(long family, long client) : h_(KXWFlat_GetPQPageRdrHandle()) {
    started_ = KXWFlat_PQPageRdr_StartClient(h_, family, client, 2024, &error_);
  }
  ~Page() { KXWFlat_ReleasePQPageRdrHandle(h_); }
  bool Started() const { return started_; }
  // The value, or "<none>" when the reader finds no (further) entry.
  std::string First(int keyword) { return Get(true, keyword); }
  std::string Next(int keyword) { return Get(false, keyword); }
  // The code of the last call made through this object. Calls a test makes itself with Handle()
  // and its own error variable do not change it.
  int Error() const { return error_; }
  PQPageRdrHandle Handle() const { return h_; }

 private:
  std::string Get(bool first, int keyword) {
    char buffer[256];
    bool found = first ? KXWFlat_PQPageRdr_GetKeywordDataFirst(h_, keyword, buffer, sizeof buffer, &error_)
                       : KXWFlat_PQPageRdr_GetKeywordDataNext(h_, keyword, buffer, sizeof buffer, &error_);
    return found ? std::string(buffer) : std::string("<none>");
  }
  PQPageRdrHandle h_;
  bool started_ = false;
  int error_ = -1;
};

// Each test starts from one client named Ann Lee. The two names are already stored as keywords 105
// and 106, so they come first in the expected lists.
class ClientTest : public hosttest::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    ASSERT_TRUE(kxhost::CreateClient(kFamily, kClient, 2, 2024, "Ann", "Lee"));
  }
};

// The result recording's history update, as the transmitters make it.
void RecordHistory(int row, const char* date, const char* reference) {
  // Each call is an update of its own with one occurrence: the group is opened, the reference is
  // written inside it, and SetGroup(0, 0, ...) closes it. The group's text is the date followed by
  // the row, so row 40 on 23-12-2026 is stored as "23-12-2026 40". A failed ASSERT here leaves
  // only this helper; the calling test runs on.
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  EXPECT_TRUE(u.SetGroup(12502, row, date, false, 0));
  EXPECT_TRUE(u.SetKeywordData(12346, reference, 0));
  EXPECT_TRUE(u.SetGroup(0, 0, nullptr, false, 0));
  EXPECT_TRUE(u.CommitClientUpdate());
}

TEST_F(ClientTest, HistoryWrittenIsReadBackByPageReaderAndRecord22) {
  {
    kwUpdater u;
    ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
    u.SetKeywordData(16520, "first error", 0);
    u.SetGroup(12502, 8, "22-12-2026", false, 0);
    u.SetKeywordData(12346, "REF:AB12CD34 ID:5 22-12-2026 DEMO", 0);
    // Closing the occurrence puts the next keyword back on row 0. Without it "second error" would
    // belong to row 8.
    u.SetGroup(0, 0, nullptr, false, 0);
    u.SetKeywordData(16520, "second error", 0);  // the same update: the keyword's list grows
    ASSERT_TRUE(u.CommitClientUpdate());
  }
  RecordHistory(40, "23-12-2026", "ConfirmationDCN=X1");
  RecordHistory(8, "24-12-2026", "REF:ZZ99ZZ99 ID:6");  // same row again: the history is a log

  Page page(kFamily, kClient);
  ASSERT_TRUE(page.Started());
  EXPECT_EQ(page.First(16520), "first error");
  EXPECT_EQ(page.Next(16520), "second error");
  EXPECT_EQ(page.Next(16520), "<none>");
  // First searches from the beginning again, although the reads before it had run past this entry
  // to the end of the list.
  EXPECT_EQ(page.First(12502), "22-12-2026 8");
  // Next moves forward from the entry read last, whatever its keyword was. Asking for 12502 and
  // 12346 in turn therefore pairs each history entry with its own reference.
  EXPECT_EQ(page.Next(12346), "REF:AB12CD34 ID:5 22-12-2026 DEMO");
  EXPECT_EQ(page.Next(12502), "23-12-2026 40");
  EXPECT_EQ(page.Next(12346), "ConfirmationDCN=X1");
  EXPECT_EQ(page.Next(12502), "24-12-2026 8");
  EXPECT_EQ(page.Next(12346), "REF:ZZ99ZZ99 ID:6");
  EXPECT_EQ(page.Next(12502), "<none>");
  EXPECT_EQ(page.Error(), KXW_PQ_NOT_FOUND);
  EXPECT_EQ(page.First(106), "Lee");

  // Entries stand in the order they were written, over all three updates. Row 8 appears twice
  // because a later occurrence is added behind the earlier one and does not replace it.
  std::vector<Read> expected = {
      {105, 0, "Ann"},
      {106, 0, "Lee"},
      {16520, 0, "first error"},
      {12502, 8, "22-12-2026 8"},
      {12346, 8, "REF:AB12CD34 ID:5 22-12-2026 DEMO"},
      {16520, 0, "second error"},
      {12502, 40, "23-12-2026 40"},
      {12346, 40, "ConfirmationDCN=X1"},
      {12502, 8, "24-12-2026 8"},
      {12346, 8, "REF:ZZ99ZZ99 ID:6"},
  };
  std::vector<Read> record = Record22(kFamily, kClient);
  EXPECT_EQ(record, expected);
  // Every history entry's last word is its row's status and its reference line follows it.
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (record[i].keyword != 12502) continue;
    const std::string& t = record[i].text;
    // For "22-12-2026 8" the text after the last space is "8", which must equal the entry's row.
    EXPECT_EQ(t.substr(t.rfind(' ') + 1), std::to_string(record[i].row));
    // An ASSERT, because the next line reads the following entry and must not run past the end.
    ASSERT_LT(i + 1, record.size());
    EXPECT_EQ(record[i + 1].keyword, 12346);
  }
}

// Every writer of the host gives a keyword written twice in one update the same meaning, a list, and
// every reader (the page reader routing and recording use, record 22, the client view and client
// row `show` prints) reads back that list and the first name given.
TEST_F(ClientTest, RepeatedKeywordsRoundTripTheSameWayFromEveryWriter) {
  // Each writer creates or updates a client with: 105 twice, 26251 twice, and 10026 three times.
  struct Writer {
    const char* name;
    // Returns the family and client that were written, so the same checks can run whichever client
    // a writer used.
    std::pair<long, long> (*write)();
  };
  // Repeated keywords are deliberately not next to each other, and their values are out of sorted
  // order: "sched100.pdf" sorts before "sched50.pdf", and 11, -9, 8 is no numeric order. A reader
  // that sorted, or that joined only neighbours, would fail. The list is static so that the
  // lambdas below can use it without a capture, which a plain function pointer does not allow.
  static const std::vector<std::pair<int, const char*>> kValues = {
      {105, "Ann"}, {26251, "sched50.pdf"}, {10026, "YBIT 11"}, {105, "Annie"},
      {26251, "sched100.pdf"}, {10026, "YBIT -9"}, {10026, "YBIT 8"}};
  const Writer writers[] = {
      {"kwUpdater",
       [] {
         // This client already has "Ann" under 105. The update's list must replace that value; if
         // it were added to it, the second value read would be "Ann" again and not "Annie".
         kwUpdater u;
         EXPECT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
         for (const auto& [k, v] : kValues) u.SetKeywordData(k, v, 0);
         EXPECT_TRUE(u.CommitClientUpdate());
         return std::make_pair(kFamily, kClient);
       }},
      {"kwUpdaterWithFileCreate",
       [] {
         kwUpdaterWithFileCreate u;
         int error = -1;
         EXPECT_TRUE(u.StartFamily(1, 2024, &error));
         EXPECT_TRUE(u.StartFamilyHead());
         for (const auto& [k, v] : kValues) u.SetKeywordData(k, v, 0);
         long client = 0;
         // Room for 39 bytes and the terminator.
         char first[40], last[40];
         long sin = 0;
         EXPECT_TRUE(u.EndFamilyMember(&error, &client, first, last, &sin));
         EXPECT_STREQ(first, "Ann");  // the import's log names the member as the readers do
         long family = 0;
         // EndFamilyMember returns only the client number, so the family is looked up in the
         // client list.
         for (const auto& c : kxhost::ListClients())
           if (c.clientId == client) family = c.familyId;
         return std::make_pair(family, client);
       }},
      {"fixture",
       [] {
         std::string json = R"({"clients": [{"familyId": 40, "clientId": 400, "keywords": [)";
         // Builds pairs such as [105, "Ann"], with a comma before each one but the first. Values
         // are pasted in unescaped, so kValues must hold no quotes or backslashes.
         for (std::size_t i = 0; i < kValues.size(); ++i)
           json += std::string(i ? "," : "") + "[" + std::to_string(kValues[i].first) + ", \"" + kValues[i].second + "\"]";
         json += "]}]}";
         std::string error;
         EXPECT_TRUE(kxhost::LoadFixtureText(json, &error)) << error;
         // These must match the ids in the JSON above. The L suffixes make the pair one of longs;
         // with plain ints the lambda would not convert to the function pointer type.
         return std::make_pair(40L, 400L);
       }},
  };
  for (const Writer& w : writers) {
    // Names the writer in every failure reported by the checks below, which are the same for all
    // of them.
    SCOPED_TRACE(w.name);
    const auto [family, client] = w.write();
    Page page(family, client);
    ASSERT_TRUE(page.Started());
    EXPECT_EQ(page.First(105), "Ann");
    EXPECT_EQ(page.Next(105), "Annie");
    EXPECT_EQ(page.First(26251), "sched50.pdf");
    EXPECT_EQ(page.Next(26251), "sched100.pdf");
    EXPECT_EQ(page.Next(26251), "<none>");
    EXPECT_EQ(page.First(10026), "YBIT 11");
    EXPECT_EQ(page.Next(10026), "YBIT -9");
    EXPECT_EQ(page.Next(10026), "YBIT 8");
    std::vector<std::string> attachments;
    // Record 22 holds the client's entries of every keyword, so one keyword's list is picked out
    // and its order kept.
    for (const Read& r : Record22(family, client))
      if (r.keyword == 26251) attachments.push_back(r.text);
    EXPECT_EQ(attachments, (std::vector<std::string>{"sched50.pdf", "sched100.pdf"}));
    std::vector<std::string> viewed;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(family, client))
      if (e.keyword == 10026) viewed.push_back(e.value);
    EXPECT_EQ(viewed, (std::vector<std::string>{"YBIT 11", "YBIT -9", "YBIT 8"}));
    std::string listed;
    for (const auto& c : kxhost::ListClients())
      if (c.familyId == family && c.clientId == client) listed = c.firstName;
    EXPECT_EQ(listed, "Ann");  // the client row and the keyword reader agree
  }

  // A later update gives the keyword a new list; the client row follows its first value.
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  // One value in a later update replaces the two stored before; the lists of separate updates do
  // not add up.
  u.SetKeywordData(26251, "only.pdf", 0);
  u.SetKeywordData(105, "Anna", 0);
  ASSERT_TRUE(u.CommitClientUpdate());
  Page page(kFamily, kClient);
  EXPECT_EQ(page.First(26251), "only.pdf");
  EXPECT_EQ(page.Next(26251), "<none>");
  EXPECT_EQ(page.First(105), "Anna");
  EXPECT_EQ(page.Next(105), "<none>");
  for (const auto& c : kxhost::ListClients())
    if (c.clientId == kClient) {
      EXPECT_EQ(c.firstName, "Anna");
    }
}

TEST_F(ClientTest, ReplacingAKeywordCollapsesAListToOneValue) {
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  u.SetKeywordData(106, "Park", 0);
  u.SetGroup(29500, 1, "section", false, 0);
  // The keyword is the same as the name's but is written inside an occurrence, so it neither
  // replaces "Park" nor joins it as a second value. Both remain as entries of their own, and the
  // reader meets "Park" first.
  u.SetKeywordData(106, "in the group", 0);  // inside an occurrence: not the client's name
  ASSERT_TRUE(u.CommitClientUpdate());
  Page page(kFamily, kClient);
  EXPECT_EQ(page.First(106), "Park");
  EXPECT_EQ(page.Next(106), "in the group");
  EXPECT_EQ(page.First(29500), "section 1");
}

TEST_F(ClientTest, UncommittedUpdateLeavesNothing) {
  std::vector<Read> before = Record22(kFamily, kClient);
  {
    kwUpdater u;
    ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
    // Everything up to CommitClientUpdate is held in the updater, so leaving this scope must drop
    // an open occurrence as well as plain keywords.
    u.SetGroup(12502, 8, "22-12-2026", false, 0);
    u.SetKeywordData(12346, "REF:X", 0);
    u.SetKeywordData(16520, "error", 0);
  }
  EXPECT_EQ(Record22(kFamily, kClient), before);

  // Starting again discards what was buffered before.
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  u.SetKeywordData(16520, "dropped", 0);
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  u.SetKeywordData(16487, "kept", 0);
  ASSERT_TRUE(u.CommitClientUpdate());
  // A second commit must be refused, not write the same buffer once more.
  EXPECT_FALSE(u.CommitClientUpdate());  // the update ended with the first commit
  Page page(kFamily, kClient);
  EXPECT_EQ(page.First(16520), "<none>");
  EXPECT_EQ(page.First(16487), "kept");
}

TEST_F(ClientTest, CopiesAreIndependentDeepCopies) {
  kwUpdater original;
  ASSERT_TRUE(original.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  original.SetGroup(12502, 8, "22-12-2026", false, 0);
  // Copied while the occurrence is still open, so the copy must take over the buffered entry and
  // also the place where the next keyword belongs. Both then write 12346 into their own row 8.
  kwUpdater copy(original);
  original.SetKeywordData(12346, "only in the original", 0);
  copy.SetKeywordData(12346, "only in the copy", 0);
  kwUpdater assigned;
  // Taken before the copy commits, so `assigned` has its own pending update and ending the copy's
  // does not end it.
  assigned = copy;
  ASSERT_TRUE(copy.CommitClientUpdate());
  // The original is destroyed uncommitted; the assigned one commits the copy's state again.
  ASSERT_TRUE(assigned.CommitClientUpdate());
  Page page(kFamily, kClient);
  EXPECT_EQ(page.First(12502), "22-12-2026 8");
  EXPECT_EQ(page.Next(12346), "only in the copy");
  // The second commit adds the same occurrence again, which gives two equal pairs. No third
  // follows, and the original's text appears nowhere.
  EXPECT_EQ(page.Next(12502), "22-12-2026 8");
  EXPECT_EQ(page.Next(12346), "only in the copy");
  EXPECT_EQ(page.Next(12346), "<none>");
}

TEST_F(ClientTest, UpdateOfAMissingClientFailsAndChangesNothing) {
  std::vector<Read> before = Record22(kFamily, kClient);
  kwUpdater u;
  EXPECT_FALSE(u.StartClientUpdate(2, 2024, kFamily, 71, 0, nullptr));
  // After a failed start the updater has no client, and each later call is refused instead of
  // buffering for nothing.
  EXPECT_FALSE(u.SetGroup(12502, 8, "22-12-2026", false, 0));
  EXPECT_FALSE(u.SetKeywordData(16520, "x", 0));
  EXPECT_FALSE(u.CommitClientUpdate());
  EXPECT_FALSE(kxhost::ClientExists(kFamily, 71));
  // Client 70 exists, but in family 7. The two numbers must match together.
  EXPECT_FALSE(u.StartClientUpdate(2, 2024, 8, kClient, 0, nullptr));
  EXPECT_FALSE(kxhost::ClientExists(8, kClient));
  EXPECT_EQ(Record22(kFamily, kClient), before);

  kxhost::CloseDataFolder();
  EXPECT_FALSE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
}

TEST_F(ClientTest, CommitIsRefusedWhenTheDataFolderChanged) {
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  u.SetKeywordData(16520, "x", 0);
  kxtest::TempFolder other;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(other.Path(), kxhost::SetupValues(), &error)) << error;
  // The other folder gets a client with the same numbers, so looking the client up would succeed
  // there. The commit has to notice that the folder itself is no longer the one the update was
  // started in.
  ASSERT_TRUE(kxhost::CreateClient(kFamily, kClient, 2, 2024, "", ""));
  EXPECT_FALSE(u.CommitClientUpdate());
  Page page(kFamily, kClient);
  EXPECT_EQ(page.First(16520), "<none>");
}

TEST_F(ClientTest, PageReaderCutsValuesToTheBuffer) {
  const std::string longValue(300, 'v');
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  u.SetKeywordData(20010, longValue.c_str(), 0);
  ASSERT_TRUE(u.CommitClientUpdate());

  Page page(kFamily, kClient);
  PQPageRdrHandle h = page.Handle();
  int error = -1;
  char buffer[260];
  std::memset(buffer, 'x', sizeof buffer);
  // The call is told 256 of the 260 bytes. The 300-byte value is cut to 255 characters with the
  // terminator at index 255, so the 'x' at index 256 must survive.
  ASSERT_TRUE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 20010, buffer, 256, &error));
  EXPECT_EQ(std::string(buffer), longValue.substr(0, 255));
  EXPECT_EQ(buffer[256], 'x');

  ASSERT_TRUE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 105, buffer, 3, &error));
  EXPECT_STREQ(buffer, "An");
  // A size of 1 has room for the terminator alone, and the entry still counts as found.
  ASSERT_TRUE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 105, buffer, 1, &error));
  EXPECT_STREQ(buffer, "");
  std::memset(buffer, 'x', sizeof buffer);
  // With size 0 not even a terminator may be written; the call only reports that the keyword
  // exists.
  EXPECT_TRUE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 105, buffer, 0, &error));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_TRUE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 105, nullptr, 256, &error));

  // A miss leaves the position: Next still continues after the entry read last.
  EXPECT_FALSE(KXWFlat_PQPageRdr_GetKeywordDataNext(h, 99999, buffer, 256, &error));
  EXPECT_EQ(error, KXW_PQ_NOT_FOUND);
  // A miss empties the buffer, so a caller that ignores the result does not go on with the
  // previous value.
  EXPECT_STREQ(buffer, "");
  ASSERT_TRUE(KXWFlat_PQPageRdr_GetKeywordDataNext(h, 106, buffer, 256, &error));
  EXPECT_STREQ(buffer, "Lee");
}

TEST_F(ClientTest, PageReaderRefusesBadUse) {
  int error = -1;
  char buffer[16];
  PQPageRdrHandle h = KXWFlat_GetPQPageRdrHandle();
  // A handle is valid from the moment it is obtained, but it has nothing to read until StartClient
  // succeeds.
  EXPECT_FALSE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 105, buffer, sizeof buffer, &error));
  EXPECT_EQ(error, KXW_PQ_NO_CLIENT);
  EXPECT_FALSE(KXWFlat_PQPageRdr_StartClient(h, kFamily, 99, 2024, &error));
  EXPECT_EQ(error, KXW_PQ_NO_CLIENT);
  ASSERT_TRUE(KXWFlat_PQPageRdr_StartClient(h, kFamily, kClient, 2024, &error));
  // A snapshot: a later update shows after the next StartClient.
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  u.SetKeywordData(30867, "02", 0);
  ASSERT_TRUE(u.CommitClientUpdate());
  // The update is committed, yet this reader still answers from what it loaded at StartClient.
  EXPECT_FALSE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 30867, buffer, sizeof buffer, &error));
  ASSERT_TRUE(KXWFlat_PQPageRdr_StartClient(h, kFamily, kClient, 2024, &error));
  EXPECT_TRUE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 30867, buffer, sizeof buffer, &error));
  KXWFlat_ReleasePQPageRdrHandle(h);
  // A released handle is recognised and answered with an error code, as a null one is below.
  EXPECT_FALSE(KXWFlat_PQPageRdr_GetKeywordDataFirst(h, 105, buffer, sizeof buffer, &error));
  EXPECT_EQ(error, KXW_PQ_BAD_HANDLE);
  EXPECT_FALSE(KXWFlat_PQPageRdr_StartClient(nullptr, kFamily, kClient, 2024, &error));
  EXPECT_EQ(error, KXW_PQ_BAD_HANDLE);
  KXWFlat_ReleasePQPageRdrHandle(h);  // a second release is harmless
}

TEST_F(ClientTest, Record22LongerThanTheBufferCopiesNothing) {
  int error = -1;
  FamHandle h = KXFlat_GetFamHandle(kFamily, 0, 0, &error);
  ASSERT_NE(h, nullptr);
  std::size_t length = 0;
  // Asking with no buffer is the way to learn the size: the call fails, but `length` is set to
  // what is needed.
  ASSERT_FALSE(KXFlat_GetRec(h, kClient, 22, 0, nullptr, 0, &length, &error));
  EXPECT_EQ(error, KXF_BUFFER_TOO_SMALL);
  // Header, then "Ann" and "Lee" entries.
  EXPECT_EQ(length, keyword_record::kHeaderSize + 2 * (keyword_record::kEntryFixedSize + 3));
  // The fill pattern would show even a partly copied record when the buffer is one byte short.
  std::vector<unsigned char> buffer(length, 0xAA);
  ASSERT_FALSE(KXFlat_GetRec(h, kClient, 22, 0, buffer.data(), length - 1, &length, &error));
  EXPECT_EQ(error, KXF_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer, std::vector<unsigned char>(length, 0xAA));
  ASSERT_TRUE(KXFlat_GetRec(h, kClient, 22, 0, buffer.data(), length, &length, &error));
  EXPECT_EQ(std::memcmp(buffer.data(), "KW22", 4), 0);

  // A client whose keywords do not fit the record format at all.
  kwUpdater u;
  ASSERT_TRUE(u.StartClientUpdate(2, 2024, kFamily, kClient, 0, nullptr));
  // One value is written as a plain keyword and one as a group text, so the text alone comes to
  // 80000 bytes.
  const std::string big(40000, 'b');
  u.SetKeywordData(26251, big.c_str(), 0);
  u.SetGroup(26251, 1, big.c_str(), false, 0);
  ASSERT_TRUE(u.CommitClientUpdate());
  std::vector<unsigned char> huge(200000);
  // The buffer is far larger than the text, so the refusal comes from the format's own limit.
  // `length` still reports the full size, and being over kMaxRecordSize it tells the caller that a
  // bigger buffer will not help.
  EXPECT_FALSE(KXFlat_GetRec(h, kClient, 22, 0, huge.data(), huge.size(), &length, &error));
  EXPECT_EQ(error, KXF_BUFFER_TOO_SMALL);
  EXPECT_GT(length, keyword_record::kMaxRecordSize);
  KXFlat_ReleaseFamHandle(h);
}

TEST_F(ClientTest, StoredRecordsRoundTrip) {
  int error = -1;
  EXPECT_EQ(KXFlat_GetFamHandle(99, 0, 0, &error), nullptr);
  EXPECT_EQ(error, KXF_NO_FAMILY);
  FamHandle h = KXFlat_GetFamHandle(kFamily, 2024, 0, &error);
  ASSERT_NE(h, nullptr);
  // The length is given because the data contains a zero byte; without it the string would end
  // after the first character.
  const std::string data("\x01\x00record\xff", 9);
  ASSERT_TRUE(KXFlat_SetRec(h, kClient, 30, 0, data.data(), data.size(), &error));
  char buffer[64] = {};
  std::size_t length = 0;
  ASSERT_TRUE(KXFlat_GetRec(h, kClient, 30, 0, buffer, sizeof buffer, &length, &error));
  EXPECT_EQ(std::string(buffer, length), data);
  ASSERT_TRUE(KXFlat_SetRec(h, kClient, 30, 0, "ab", 2, &error));  // replaced whole
  ASSERT_TRUE(KXFlat_GetRec(h, kClient, 30, 0, buffer, sizeof buffer, &length, &error));
  EXPECT_EQ(std::string(buffer, length), "ab");
  // A null pointer is accepted when the length is 0, and the empty record is then stored: reading
  // it succeeds with length 0, unlike a record never written, which gives KXF_NO_RECORD.
  ASSERT_TRUE(KXFlat_SetRec(h, kClient, 16, 0, nullptr, 0, &error));
  ASSERT_TRUE(KXFlat_GetRec(h, kClient, 16, 0, buffer, sizeof buffer, &length, &error));
  EXPECT_EQ(length, 0u);

  EXPECT_FALSE(KXFlat_GetRec(h, kClient, 31, 0, buffer, sizeof buffer, &length, &error));
  EXPECT_EQ(error, KXF_NO_RECORD);
  // The handle is for the family, so a client that is not in it shows up only here, as a missing
  // record.
  EXPECT_FALSE(KXFlat_GetRec(h, 71, 22, 0, buffer, sizeof buffer, &length, &error));
  EXPECT_EQ(error, KXF_NO_RECORD);
  // Record 22 is made from the client's keywords, which are changed through the updaters and not
  // by storing a record.
  EXPECT_FALSE(KXFlat_SetRec(h, kClient, 22, 0, "x", 1, &error));
  EXPECT_EQ(error, KXF_READ_ONLY);
  // Null with a length of 5 promises bytes that are not there, unlike the empty record above.
  EXPECT_FALSE(KXFlat_SetRec(h, kClient, 30, 0, nullptr, 5, &error));
  EXPECT_EQ(error, KXF_BAD_ARGUMENT);

  kxhost::CloseDataFolder();
  // Closing the folder makes handles obtained from it unusable, even before they are released.
  EXPECT_FALSE(KXFlat_GetRec(h, kClient, 30, 0, buffer, sizeof buffer, &length, &error));
  EXPECT_EQ(error, KXF_BAD_HANDLE);
  KXFlat_ReleaseFamHandle(h);
  EXPECT_FALSE(KXFlat_GetRec(h, kClient, 30, 0, buffer, sizeof buffer, &length, &error));
  EXPECT_EQ(error, KXF_BAD_HANDLE);
}

TEST(KeywordRecordReader, RejectsLengthsThatDoNotFit) {
  // A valid record of one entry (keyword 10044, row 0, text "abc").
  unsigned char r[33] = {'K', 'W', '2', '2', 1, 0, 0, 0, 1, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0,
                         0x3C, 0x27, 0, 0, 0, 0, 0, 0, 3, 0, 'a', 'b', 'c'};
  keyword_record::Entry e;
  {
    keyword_record::Reader reader(r, sizeof r);
    ASSERT_TRUE(reader.Next(&e));
    EXPECT_EQ(e.keyword, 10044);
    EXPECT_EQ(e.text, "abc");
    // The normal end of the entries: no more to read, but not corrupt.
    EXPECT_FALSE(reader.Next(&e));
    EXPECT_FALSE(reader.Corrupt());
  }
  // The header states 33 bytes and only 32 are offered, so the record is refused before any entry
  // is read.
  EXPECT_FALSE(keyword_record::Reader(r, sizeof r - 1).Valid());  // header length beyond the bytes
  // The text starts at byte 30, so a length of 4 would end it at byte 34 of a 33-byte record. Next
  // must check this before handing out the text.
  r[28] = 4;  // the entry's text runs past the record
  keyword_record::Reader bad(r, sizeof r);
  EXPECT_FALSE(bad.Next(&e));
  EXPECT_TRUE(bad.Corrupt());
  r[0] = 'X';
  EXPECT_FALSE(keyword_record::Reader(r, sizeof r).Valid());
}

class ImportTest : public hosttest::DataFolderTest {};

TEST_F(ImportTest, FamilyOfTwoMembers) {
  // An existing client with known numbers makes the expected ones definite: after family 3 and
  // client 500, the import must continue with 4 and 501.
  ASSERT_TRUE(kxhost::CreateClient(3, 500, 1, 2023, "Old", "Client"));
  kwUpdaterWithFileCreate u;
  int error = -1;
  ASSERT_TRUE(u.StartFamily(1, 2023, &error));
  EXPECT_EQ(error, KWU_OK);

  ASSERT_TRUE(u.StartFamilyHead());
  u.SetKeywordData(105, "Marie-Ève Alexandra Josephine Beaulieu-Tremblay", 0);  // longer than 39 bytes
  u.SetKeywordData(106, "Tremblay", 0);
  u.SetKeywordData(107, "046-454-286", 0);
  long family = 0, client = 0;
  // The numbers are known while the member is still being filled, so data that contains them, such
  // as the file name "501_01.pdf", can be written before the member is ended.
  ASSERT_TRUE(u.IdentFamilyMember(&family, &client, &error));
  EXPECT_EQ(error, KWU_OK);
  EXPECT_EQ(family, 4);   // the next free family number
  EXPECT_EQ(client, 501);  // client numbers are unique in the data folder
  u.SetKeywordData(15048, "501_01.pdf", 0);
  u.SetKeywordData(15048, "501_02.pdf", 0);
  // `sin` starts at -1, so a call that left it unset would be noticed.
  long ended = 0, sin = -1;
  char first[40], last[40];
  ASSERT_TRUE(u.EndFamilyMember(&error, &ended, first, last, &sin));
  EXPECT_EQ(ended, 501);
  // The cut is made at 39 bytes, not characters. In UTF-8 the accented letter takes two of them,
  // so the name ends after "Beaulieu".
  EXPECT_EQ(std::string(first), std::string("Marie-Ève Alexandra Josephine Beaulieu-Tremblay").substr(0, 39));
  EXPECT_STREQ(last, "Tremblay");
  // The hyphens are dropped and the leading zero disappears in the number. The stored keyword
  // keeps its text as given, which is checked further down.
  EXPECT_EQ(sin, 46454286);
  // Ending a member closes it for writing; the next one has to be started first.
  EXPECT_FALSE(u.SetKeywordData(105, "after the end", 0));

  ASSERT_TRUE(u.StartOtherFamilyMember(&error));
  u.SetKeywordData(105, "Jean", 0);
  u.SetKeywordData(106, "Tremblay", 0);
  u.SetKeywordData(107, "not a SIN", 0);
  ASSERT_TRUE(u.EndFamilyMember(&error, &ended, first, last, &sin));
  EXPECT_EQ(ended, 502);
  EXPECT_STREQ(first, "Jean");
  // Text that is no number yields 0, and the member is still written.
  EXPECT_EQ(sin, 0);

  EXPECT_TRUE(kxhost::ClientExists(4, 501));
  EXPECT_TRUE(kxhost::ClientExists(4, 502));
  Page head(4, 501);
  ASSERT_TRUE(head.Started());
  EXPECT_EQ(head.First(15048), "501_01.pdf");
  EXPECT_EQ(head.Next(15048), "501_02.pdf");
  EXPECT_EQ(head.First(107), "046-454-286");

  // A member that is started but never ended is not written; the next family gets a new number.
  ASSERT_TRUE(u.StartOtherFamilyMember(&error));
  u.SetKeywordData(105, "Cancelled", 0);
  ASSERT_TRUE(u.IdentFamilyMember(&family, &client, &error));
  // Being given a number does not create the client: 503 is handed out here but never appears in
  // the folder, since StartFamily below drops the member.
  EXPECT_EQ(client, 503);
  ASSERT_TRUE(u.StartFamily(1, 2023, &error));
  // StartFamily opens only the family. Until a head is started there is no member to identify.
  ASSERT_TRUE(u.IdentFamilyMember(&family, &client, &error) == false);
  EXPECT_EQ(error, KWU_NOT_STARTED);
  EXPECT_FALSE(kxhost::ClientExists(4, 503));
  ASSERT_TRUE(u.StartFamilyHead());
  EXPECT_FALSE(u.StartFamilyHead());  // a family has one head
  ASSERT_TRUE(u.IdentFamilyMember(&family, &client, &error));
  EXPECT_EQ(family, 5);
}

TEST_F(ImportTest, CallsOutOfOrderOrWithoutAFolderFail) {
  kwUpdaterWithFileCreate u;
  int error = -1;
  EXPECT_FALSE(u.StartFamilyHead());
  EXPECT_FALSE(u.StartOtherFamilyMember(&error));
  EXPECT_EQ(error, KWU_NOT_STARTED);
  EXPECT_FALSE(u.SetKeywordData(105, "x", 0));
  long n = 0;
  char name[40];
  // The same variables serve for several outputs, which is enough here because the call must be
  // refused and only its error code matters.
  EXPECT_FALSE(u.EndFamilyMember(&error, &n, name, name, &n));
  EXPECT_EQ(error, KWU_NOT_STARTED);
  kxhost::CloseDataFolder();
  EXPECT_FALSE(u.StartFamily(1, 2023, &error));
  // A missing folder has a code of its own, so a caller can tell it from calls made in the wrong
  // order.
  EXPECT_EQ(error, KWU_NO_DATA_FOLDER);
}

}  // namespace
