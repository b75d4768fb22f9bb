// Every filing service through the exported batch entry point, stopped after the authority accepted a
// return and before the batch's end (the window's cancel, or the process ending at the place where an
// answer is kept), then run again: the authority receives each return once, each client has one
// confirmation, and the stopped batch's own list of answers counts the acceptance it received.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "acks/fault_points.h"
#include "client_view.h"
#include "federal/federal_fixture.h"
#include "frame/batch_answers.h"
#include "frame/status_bits.h"
#include "host/batch_ctrl.h"
#include "sandbox/alberta_answers.h"
#include "sandbox/quebec_answers.h"
#include "sandbox/quebec_co17_answers.h"
#include "sandbox/t2_answers.h"
#include "sandbox/t3_answers.h"

namespace reruntest {
namespace {

using Json = nlohmann::ordered_json;

// One service: the demo's example it files (a batch of one client there, three copies of it here),
// which client of the example to copy, the keywords that would lead on to other services, how the
// copies are numbered, and which requests file a return.
struct Service {
  const char* name;
  const char* example;
  long family, client;  // the example's client
  unsigned char flag;   // the batch flag of its return
  std::vector<int> dropKeywords;
  bool clientIsFamily;  // the service knows the client by its family number
  std::function<bool(const kxsandbox::RecordedRequest&)> files;
};

void PrintTo(const Service& s, std::ostream* os) { *os << s.name; }

kx::StatusBit AcceptedBit(unsigned char flag) {
  return flag == 1 ? kx::FederalAcceptedBit : flag == 2 ? kx::QuebecAcceptedBit : kx::AlbertaAcceptedBit;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class RerunTest : public federaltest::SandboxFixture, public ::testing::WithParamInterface<Service> {
 public:
  using SandboxFixture::ResultFiles;

 protected:
  void SetUp() override {
    SandboxFixture::SetUp();
    if (HasFatalFailure()) return;
    kxsandbox::t2::InstallT2Answers(sandbox_);
    kxsandbox::t3::InstallT3Answers(sandbox_);
    kxsandbox::quebec::InstallQuebecAnswers(sandbox_);
    kxsandbox::co17::InstallCo17Answers(sandbox_);
    kxsandbox::alberta::InstallAlbertaAnswers(sandbox_);
    ASSERT_TRUE(Load(R"({"settings": {"AlbertaProductionHost": ")" + sandbox_.HostPort() +
                     R"(", "AlbertaTestHost": ")" + sandbox_.HostPort() + R"("}})"));
    kx::platform::MakeDirectories(temp_.Path() + "documents");
    kx::platform::WriteFileAtomic(temp_.Path() + "documents/co17-statement.pdf", "%PDF statement");
    ASSERT_TRUE(Load(Fixture(GetParam())));
    kx::ReloadModuleSettings();
    kxhost::AttachBatchWindow(1, &window_);
  }
  void TearDown() override {
    kxhost::AttachBatchWindow(1, nullptr);
    SandboxFixture::TearDown();
  }

  long FamilyOf(int i) const { return 60 + i; }
  long ClientOf(int i) const { return GetParam().clientIsFamily ? FamilyOf(i) : 600 + i; }

  // The example with its client copied three times into batch 1.
  std::string Fixture(const Service& s) {
    const std::string here = __FILE__;
    std::string text = kx::platform::ReadFile(here.substr(0, here.rfind("/tests/")) + "/docs/examples/" + s.example);
    text = Replaced(Replaced(text, "@SANDBOX@", sandbox_.HostPort()), "@DIR@/", temp_.Path());
    Json j = Json::parse(text);
    Json base;
    for (const Json& c : j["clients"])
      if (c["familyId"] == s.family && c["clientId"] == s.client) base = c;
    Json clients = Json::array();
    Json batch = {{"batch", 1}, {"kind", 0}, {"internetFlags", 2}, {"clients", Json::array()}};
    for (int i = 0; i < 3; ++i) {
      Json c = base;
      c["familyId"] = FamilyOf(i);
      c["clientId"] = ClientOf(i);
      c["lastName"] = base["lastName"].get<std::string>() + " " + std::to_string(i + 1);
      if (c.contains("keywords")) {
        Json kept = Json::array();
        for (const Json& k : c["keywords"])
          if (std::find(s.dropKeywords.begin(), s.dropKeywords.end(), k[0].get<int>()) == s.dropKeywords.end())
            kept.push_back(k);
        c["keywords"] = kept;
      }
      // Print-queue references name the client by its numbers.
      const std::string from = "~E" + std::to_string(s.family) + "." + std::to_string(s.client) + ".";
      const std::string to = "~E" + std::to_string(FamilyOf(i)) + "." + std::to_string(ClientOf(i)) + ".";
      clients.push_back(Json::parse(Replaced(c.dump(), from, to)));
      batch["clients"].push_back({{"familyId", FamilyOf(i)}, {"clientId", ClientOf(i)}, {"flags", s.flag}});
    }
    j["clients"] = clients;
    j["batches"] = Json::array({batch});
    return j.dump();
  }

  bool RunBatch() {
    cancel_ = false;
    return EfileTransmitBatch(1, &cancel_);
  }

  int Filings() const {
    int n = 0;
    for (const kxsandbox::RecordedRequest& r : sandbox_.Requests())
      if (GetParam().files(r)) ++n;
    return n;
  }
  bool Accepted(int i) const {
    return (kxhost::GetClientStatusWord(FamilyOf(i), ClientOf(i)) & kx::StatusBitMask(AcceptedBit(GetParam().flag))) != 0;
  }
  // The confirmations recorded: the history rows of final acceptances.
  int Confirmations(int i) const {
    int n = 0;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(FamilyOf(i), ClientOf(i)))
      if (e.isGroupOccurrence && e.groupKeyword == 12502) ++n;
    return n;
  }

  // After the stopped run and the run that followed: each return filed once and recorded once, E_IN
  // empty, the client accepted before the second run named as left out.
  void ExpectEachReturnFiledOnce(int acceptedBefore) {
    EXPECT_EQ(Filings(), 3) << window_.LogText();
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("client " + std::to_string(ClientOf(i)));
      EXPECT_TRUE(Accepted(i)) << window_.LogText();
      EXPECT_EQ(Confirmations(i), 1) << window_.LogText();
    }
    EXPECT_TRUE(ResultFiles().empty()) << window_.LogText();
    for (int i = 0; i < acceptedBefore; ++i)
      EXPECT_TRUE(LogContains("(client " + std::to_string(ClientOf(i)) + ") is left out")) << window_.LogText();
  }

  // Runs the batch in a child process that ends itself the `nth` time an answer is kept in E_IN, as a
  // crash or a power cut there would. The child opens the data folder for itself.
  void RunBatchCrashingAtAnswer(int nth) {
    kxhost::CloseDataFolder();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child that hangs (a library's threads do not survive a fork) fails the test instead.
      ::alarm(120);
      std::string error;
      if (!kxhost::OpenDataFolder(data_.Path(), &error)) _exit(2);
      kxhost::AttachBatchWindow(1, &window_);
      crashAt_ = nth;
      kx::SetFaultHook([](const char* reached) {
        if (std::string(reached) == "answer kept in E_IN" && --crashAt_ == 0) _exit(kCrashedExit);
      });
      RunBatch();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashedExit) << "the child never kept answer " << nth;
    std::string error;
    ASSERT_TRUE(kxhost::OpenDataFolder(data_.Path(), &error)) << error;
    kxhost::AttachBatchWindow(1, &window_);
  }

  void KillAtAnswerThenRunAgain(int nth) {
    ASSERT_NO_FATAL_FAILURE(RunBatchCrashingAtAnswer(nth));
    EXPECT_EQ(Filings(), nth);
    EXPECT_EQ(ResultFiles().size(), static_cast<std::size_t>(nth)) << "the answers wait in E_IN";
    EXPECT_TRUE(RunBatch()) << window_.LogText();
    ExpectEachReturnFiledOnce(nth);
  }

  static constexpr int kCrashedExit = 86;
  static inline int crashAt_ = 0;
  bool cancel_ = false;
};

// The office presses Cancel once the first answer is in: the batch stops before the next client, yet
// records the acceptance it received before it returns; the next run leaves that client out.
TEST_P(RerunTest, CancelAfterAnAcceptanceThenRunAgain) {
  window_.SetPumpHook(
      [](CBatchProgressDlg* window, void* self) {
        if (!static_cast<RerunTest*>(self)->ResultFiles().empty()) window->SetCancelled(true);
      },
      this);
  EXPECT_FALSE(RunBatch());
  window_.SetPumpHook(nullptr, nullptr);
  EXPECT_EQ(Filings(), 1) << window_.LogText();
  EXPECT_TRUE(Accepted(0)) << window_.LogText();
  EXPECT_TRUE(ResultFiles().empty()) << window_.LogText();
  bool counted = false;
  for (const kx::BatchAnswer& a : kx::BatchAnswers())
    counted = counted || (a.clientId == ClientOf(0) && a.kind == kx::BatchAnswerKind::Accepted);
  EXPECT_TRUE(counted) << "the cancelled batch's answers do not count the acceptance";

  window_.SetCancelled(false);
  EXPECT_TRUE(RunBatch()) << window_.LogText();
  ExpectEachReturnFiledOnce(1);
}

// The process ends right after the first (or the second) answer is kept in E_IN, before anything of
// it is recorded on the client: the next run applies it before it sends, and files only the rest.
TEST_P(RerunTest, KilledAfterTheFirstAcceptanceThenRunAgain) { KillAtAnswerThenRunAgain(1); }
TEST_P(RerunTest, KilledAfterTheSecondAcceptanceThenRunAgain) { KillAtAnswerThenRunAgain(2); }

// An acceptance that waits in E_IN and cannot be applied now (another run holds its file while it
// records it) keeps its client from being sent; once it can be applied, the next batch applies it first
// and leaves the client out as accepted.
class WaitingAcceptanceTest : public federaltest::SandboxFixture {};

TEST_F(WaitingAcceptanceTest, ClientWithAnUnappliedAcceptanceIsNotSent) {
  const std::string here = __FILE__;
  std::string error;
  ASSERT_TRUE(kxhost::LoadFixtureFile(here.substr(0, here.rfind("/tests/")) + "/docs/examples/t1_batch.json", &error))
      << error;
  kx::TransmissionHeader header;
  header.SetKindWord(kx::kDocSoapResult);
  header.SetTaxYear(2024);
  header.SetTransmissionNumber(40000077);
  header.SetDocumentTime(static_cast<int32_t>(kNow));
  header.SetRecordCount(1);
  header.SetAcceptedCount(1);
  kx::ReturnResult result;
  result.SetReturnType(1);
  result.SetClientNumber(11);
  result.SetReference("SBX0000999");
  int held = -1;
  ASSERT_TRUE(kx::WriteResultFile(EIn(), 5, kx::kSoapResultTag, header, result, nullptr, &error, &held)) << error;

  kxhost::AttachBatchWindow(1, &window_);
  bool cancel = false;
  EfileTransmitBatch(1, &cancel);
  EXPECT_EQ(sandbox_.RequestCount(), 2u) << window_.LogText();
  EXPECT_TRUE(LogContains("Client 11 is not sent: the authority's acceptance of its return waits in E_IN"))
      << window_.LogText();
  EXPECT_EQ(kxhost::GetClientStatusWord(1, 11), 0u);

  ::close(held);
  EXPECT_TRUE(EfileTransmitBatch(1, &cancel)) << window_.LogText();
  kxhost::AttachBatchWindow(1, nullptr);
  EXPECT_EQ(sandbox_.RequestCount(), 2u) << window_.LogText();
  EXPECT_NE(kxhost::GetClientStatusWord(1, 11) & kx::StatusBitMask(kx::FederalAcceptedBit), 0u);
  EXPECT_TRUE(LogContains("Marie Tremblay (client 11) is left out")) << window_.LogText();
  EXPECT_TRUE(ResultFiles().empty());
}

bool Posted(const kxsandbox::RecordedRequest& r, const char* path) { return r.path == path; }

const Service kServices[] = {
    {"T1", "t1_batch.json", 1, 11, 1, {}, false,
     [](const kxsandbox::RecordedRequest& r) { return Posted(r, kxsandbox::cra::kFileReturnPath); }},
    {"T2", "t2_batch.json", 5, 51, 1, {26251}, false,
     [](const kxsandbox::RecordedRequest& r) {
       return Posted(r, kxsandbox::t2::kT2Path) && r.body.find("T2Return") != std::string::npos;
     }},
    {"T3", "t3_batch.json", 4, 41, 1, {}, false,
     [](const kxsandbox::RecordedRequest& r) { return r.path == kxsandbox::t3::Path(2024); }},
    {"TP1", "quebec_batch.json", 4, 41, 2, {16419, 16456}, false,
     [](const kxsandbox::RecordedRequest& r) { return Posted(r, kxsandbox::quebec::kTp1Path); }},
    {"CO17", "co17_batch.json", 6, 6, 2, {}, true,
     [](const kxsandbox::RecordedRequest& r) { return Posted(r, kxsandbox::co17::kReceptionPath); }},
    {"Alberta", "alberta_batch.json", 5, 5, 8, {}, true,
     [](const kxsandbox::RecordedRequest& r) { return Posted(r, kxsandbox::alberta::kPath); }},
};

INSTANTIATE_TEST_SUITE_P(Services, RerunTest, ::testing::ValuesIn(kServices),
                         [](const ::testing::TestParamInfo<Service>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reruntest
