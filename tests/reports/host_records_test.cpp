// The host records the recording stands on: the client index, the summary record as the one home of
// the status word, and the archiving choice.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "host/app_profile.h"
#include "host/client_index.h"
#include "host/summary.h"
#include "recording_fixture.h"

namespace recordtest {
namespace {

uint32_t WordAt34(const CSumRec& r) {
  return r.data[34] | (r.data[35] << 8) | (r.data[36] << 16) | (static_cast<uint32_t>(r.data[37]) << 24);
}

TEST_F(RecordingTest, SummaryRecordIsTheStatusWordsHome) {
  Load(R"({"clients": [
    {"familyId": 10, "clientId": 100, "firstName": "Ann", "lastName": "Lee",
     "summary": {"statusWord": "0x00100000", "displayText": "Lee family"}},
    {"familyId": 10, "clientId": 101, "firstName": "Bob", "lastName": "Lee"}]})");
  KxDbRec index;
  int status = -1;
  ASSERT_TRUE(g_pCKxDb->GetKxDbRec(100, &index, &status));
  EXPECT_EQ(index.familyId, 10);

  CSumRec rec;
  ASSERT_EQ(GetBestSumRec(100, &rec), 0);
  EXPECT_EQ(rec.SumNo(), index.sumNo);
  EXPECT_EQ(WordAt34(rec), 0x00100000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data + 68), "Lee");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data + 98), "Ann");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data + 370), "Lee family");
  ASSERT_EQ(GetBestSumRec(101, &rec), 0);
  EXPECT_STREQ(rec.DisplayText(), "Lee, Bob");

  // The host's status view and the summary file read and write the same word.
  EXPECT_EQ(kxhost::GetClientStatusWord(10, 100), 0x00100000u);
  ASSERT_TRUE(kxhost::SetClientStatusWord(10, 100, 0x80000001u));
  CSumFile* file = g_pCSumFileMgr->GetSumFile(2023, 0);  // any year's file shows the client
  ASSERT_NE(file, nullptr);
  CSumRec* stored = file->orphanSumRec(index.sumNo, &status);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->StatusWord(), 0x80000001u);

  // The names are the client's: a record written back does not change them.
  stored->SetLastName("Other");
  ASSERT_TRUE(file->Write(stored, &status));
  stored->Destroy();
  ASSERT_EQ(GetBestSumRec(100, &rec), 0);
  EXPECT_STREQ(rec.LastName(), "Lee");
  EXPECT_STREQ(rec.DisplayText(), "Lee family");
  EXPECT_EQ(rec.StatusWord(), 0x80000001u);
}

TEST_F(RecordingTest, RepeatedClientNumberNamesNoClient) {
  Load(R"({"clients": [{"familyId": 10, "clientId": 200}, {"familyId": 11, "clientId": 200}]})");
  KxDbRec index;
  int status = 0;
  EXPECT_FALSE(g_pCKxDb->GetKxDbRec(200, &index, &status));
  EXPECT_EQ(status, KXDB_AMBIGUOUS);
  CSumRec rec;
  EXPECT_NE(GetBestSumRec(200, &rec), 0);

  int error = 0;
  FamHandle h = KXFlat_GetFamHandle(10, 0, 0, &error);
  EXPECT_FALSE(KXFlat_SetVarValue(h, 200, "cdtf", " ", &error));
  EXPECT_FALSE(KXFlat_LockPrintQForJur(h, 200, 1, 1, &error));
  KXFlat_ReleaseFamHandle(h);

  kx::ReturnResult r = Result(kx::kDocEfileAck, 1);
  r.SetClientNumber(200);
  int err = 0;
  EXPECT_FALSE(Record(r, Header(kx::kDocEfileAck), 2024, &err));
  EXPECT_EQ(err, kx::kRecordNoClient);
  EXPECT_EQ(kxhost::GetClientStatusWord(10, 200), 0u);
  EXPECT_EQ(kxhost::GetClientStatusWord(11, 200), 0u);
}

TEST_F(RecordingTest, SummaryFixtureRejectsBadBits) {
  std::string error;
  EXPECT_FALSE(kxhost::LoadFixtureText(
      R"({"clients": [{"familyId": 10, "clientId": 100, "summary": {"statusBits": [11, 32]}}]})", &error));
  EXPECT_NE(error.find("statusBits[1]"), std::string::npos) << error;
  EXPECT_FALSE(kxhost::ClientExists(10, 100));  // the whole fixture was undone
}

// For a newer host with the setup's own archiving field switched on, the setup chooses; otherwise
// the application profile does.
TEST_F(RecordingTest, ArchivingChoiceFromSetupOrProfile) {
  struct Case {
    const char* version;  // "KXVersion" configuration, "" for the default
    int profileWhen;
    bool expectNotice;
  };
  const Case cases[] = {{"", 0, true}, {"2099", 0, false}, {"2099", 3, true}, {"", 4, true}};
  long client = 100;
  {
    // Setup field 8188 on, 8172 = 2 (archive).
    const int fd = open(kxhost::SetupFilePath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const unsigned char on[2] = {1, 0}, choice[2] = {2, 0};
    ASSERT_EQ(pwrite(fd, on, 2, 8188), 2);
    ASSERT_EQ(pwrite(fd, choice, 2, 8172), 2);
    close(fd);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " profile " + std::to_string(c.profileWhen));
    ++client;
    Load(R"({"clients": [{"familyId": 10, "clientId": )" + std::to_string(client) +
         R"(, "efileRecord": {}}], "config": {"KXVersion": ")" + c.version + R"("}})");
    ASSERT_TRUE(WriteAppProfileInt("Archiving", "When", c.profileWhen));
    ui_.notices.clear();
    kx::ReturnResult r = Result(kx::kDocEfileAck, 1);
    r.SetClientNumber(static_cast<int32_t>(client));
    ASSERT_TRUE(Record(r, Header(kx::kDocEfileAck)));
    EXPECT_EQ(ui_.notices.size(), c.expectNotice ? 1u : 0u);
  }
}

}  // namespace
}  // namespace recordtest
