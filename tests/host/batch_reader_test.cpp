// The batch reader decides which returns a batch takes: a return the authority accepted already is
// left out (by name, in the batch's window) unless a re-send is allowed, and the decision is made at
// the batch's first walk, so what is recorded between Init and that walk counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_view.h"
#include "host/batch_ctrl.h"
#include "host/progress.h"
#include "host_fixture.h"
#include "host_session.h"

namespace {

constexpr uint32_t Bit(int n) { return 0x80000000u >> n; }
constexpr uint32_t kFederalAccepted = Bit(11), kQuebecAccepted = Bit(31), kAlbertaAccepted = Bit(30);

struct Walked {
  long family, client;
  int flags;
  bool operator==(const Walked&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Walked& w) {
  return os << "{" << w.family << ", " << w.client << ", " << w.flags << "}";
}

class BatchReaderTest : public hosttest::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    for (long family : {1, 2, 3, 4})
      ASSERT_TRUE(kxhost::CreateClient(family, family * 10 + 1, 1, 2024, "Ann", "Client" + std::to_string(family)));
  }

  int Batch(int kind, const std::vector<kxhost::BatchClient>& clients) {
    kxhost::BatchDefinition d;
    d.kind = kind;
    d.clients = clients;
    int batch = 0;
    std::string error;
    EXPECT_TRUE(kxhost::CreateBatch(d, &batch, &error)) << error;
    kxhost::AttachBatchWindow(batch, &window_);
    return batch;
  }

  static std::vector<Walked> Walk(CBatchCtrlRdr& reader) {
    std::vector<Walked> walked;
    long family = 0, client = 0;
    char flags = 0;
    for (bool more = reader.GetFirstClient(&family, &client, &flags); more;
         more = reader.GetNextClient(&family, &client, &flags))
      walked.push_back({family, client, static_cast<unsigned char>(flags)});
    return walked;
  }

  CBatchProgressDlg window_;
};

TEST_F(BatchReaderTest, LeavesOutReturnsAcceptedAlreadyUnlessAResendIsAllowed) {
  struct Case {
    const char* name;
    int kind;
    bool resend;
    std::vector<Walked> walked;
    std::vector<std::string> leftOut;  // "client/flag"
  };
  // Client 11: federal accepted (federal and Quebec asked); 21: Quebec and Alberta accepted (both
  // asked); 31: nothing accepted; 41: federal accepted, only counted (flag 4) besides.
  const std::vector<kxhost::BatchClient> clients = {{1, 11, 3}, {2, 21, 10}, {3, 31, 1}, {4, 41, 5}};
  const Case cases[] = {
      {"return batch", 0, false, {{1, 11, 2}, {3, 31, 1}, {4, 41, 4}}, {"11/1", "21/2", "21/8", "41/1"}},
      {"re-send allowed", 0, true, {{1, 11, 3}, {2, 21, 10}, {3, 31, 1}, {4, 41, 5}}, {}},
      {"single-form batch", 33417, false, {{1, 11, 3}, {2, 21, 10}, {3, 31, 1}, {4, 41, 5}}, {}},
  };
  kxhost::SetClientStatusWord(1, 11, kFederalAccepted);
  kxhost::SetClientStatusWord(2, 21, kQuebecAccepted | kAlbertaAccepted);
  kxhost::SetClientStatusWord(4, 41, kFederalAccepted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int batch = Batch(c.kind, clients);
    kxhost::AllowResend(batch, c.resend);
    const std::size_t lines = window_.LogLines().size();
    CBatchCtrlRdr reader;
    int error = 0;
    ASSERT_TRUE(reader.Init(batch, &error)) << error;
    EXPECT_EQ(Walk(reader), c.walked);
    // Every later walk gives the same clients, and says nothing more.
    EXPECT_EQ(Walk(reader), c.walked);
    std::vector<std::string> leftOut;
    for (const kxhost::LeftOutReturn& r : kxhost::LeftOutOfBatch(batch)) {
      leftOut.push_back(std::to_string(r.clientId) + "/" + std::to_string(r.flag));
      EXPECT_EQ(r.reason, "accepted already");
    }
    EXPECT_EQ(leftOut, c.leftOut);
    EXPECT_EQ(window_.LogLines().size() - lines, c.leftOut.size()) << window_.LogText();
    kxhost::AllowResend(batch, false);
    kxhost::AttachBatchWindow(batch, nullptr);
  }
  EXPECT_NE(window_.LogText().find("Ann Client1 (client 11) is left out: the authority accepted its federal return "
                                   "already"),
            std::string::npos)
      << window_.LogText();
}

TEST_F(BatchReaderTest, DecidesAtTheFirstWalkNotAtInit) {
  const int batch = Batch(0, {{1, 11, 1}, {3, 31, 1}});
  CBatchCtrlRdr reader;
  int error = 0;
  ASSERT_TRUE(reader.Init(batch, &error)) << error;
  // Recorded after Init, before the walk: an answer the module applied from E_IN.
  kxhost::SetClientStatusWord(1, 11, kFederalAccepted);
  EXPECT_EQ(Walk(reader), (std::vector<Walked>{{3, 31, 1}}));
  kxhost::AttachBatchWindow(batch, nullptr);
}

}  // namespace
