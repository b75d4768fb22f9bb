// The demo's Quebec batches through the exported entry point: the driver's Quebec pass, the routing,
// the TP-1 transmitter with the supporting documents it leads on to, and the MR-69 batch, against the
// sandbox's default answers.
#include <string>
#include <vector>

#include "client_view.h"
#include "frame/status_bits.h"
#include "host/batch_ctrl.h"
#include "quebec_fixture.h"

namespace quebectest {
namespace {

std::string ExampleFixture() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/") + 1) + "docs/examples/quebec_batch.json";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class QuebecBatchTest : public federaltest::SandboxFixture {
  // (The Quebec fixture's own clients and mapping are not wanted here: the example brings its own.)
 protected:
  void SetUp() override {
    federaltest::SandboxFixture::SetUp();
    if (HasFatalFailure()) return;
    kxsandbox::quebec::InstallQuebecAnswers(sandbox_);
    documents_ = temp_.Path() + "documents";
    kx::platform::MakeDirectories(documents_);
    kx::platform::WriteFileAtomic(documents_ + "/receipt-1.pdf", "%PDF receipt");
    kx::platform::WriteFileAtomic(documents_ + "/mandate-51.pdf", "%PDF mandate");
    std::string text = kx::platform::ReadFile(ExampleFixture());
    text = Replaced(Replaced(text, "@SANDBOX@", sandbox_.HostPort()), "@DIR@/", temp_.Path());
    ASSERT_TRUE(Load(text));
  }

  std::string documents_;
};

TEST_F(QuebecBatchTest, Tp1ReturnLeadsOnToItsSupportingDocumentsAndTheMandateBatchFollows) {
  kxhost::AttachBatchWindow(2, &window_);
  bool cancel = false;
  EXPECT_TRUE(EfileTransmitBatch(2, &cancel)) << window_.LogText();
  kxhost::AttachBatchWindow(2, nullptr);
  EXPECT_FALSE(cancel);

  std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 4u) << window_.LogText();
  EXPECT_EQ(requests[0].path, kxsandbox::quebec::kTp1Path);
  EXPECT_NE(requests[0].body.find("<strNoTed>TED1234</strNoTed>"), std::string::npos);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(requests[i].path, kxsandbox::quebec::kSupportingPath);
  EXPECT_NE(requests[2].body.find("%PDF receipt"), std::string::npos);
  EXPECT_TRUE(LogHas("Confirmation 700000001"));
  // The TP-1 outcome reached the client through the result file, which the batch's end processed.
  EXPECT_NE(kxhost::GetClientStatusWord(4, 41) & kx::StatusBitMask(kx::QuebecAcceptedBit), 0u);
  EXPECT_TRUE(ResultFiles().empty());
  const std::vector<std::string> references = KeywordValues(4, 41, 12346);
  ASSERT_EQ(references.size(), 2u);
  EXPECT_EQ(references[0].rfind("REF:700000001", 0), 0u);
  EXPECT_EQ(references[1], "[1544] 700000003");

  sandbox_.ClearRequests();
  kxhost::AttachBatchWindow(3, &window_);
  EfileTransmitBatch(3, &cancel);
  kxhost::AttachBatchWindow(3, nullptr);
  requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u) << window_.LogText();
  EXPECT_EQ(requests[0].path, kxsandbox::quebec::kMandatePath);
  EXPECT_NE(requests[0].body.find("<o:Username>REP4242</o:Username>"), std::string::npos);
  EXPECT_NE(requests[0].body.find("<tran:NomFichierMandat>mandate-51.pdf</tran:NomFichierMandat>"),
            std::string::npos);
  EXPECT_EQ(KeywordValues(5, 51, 12346), std::vector<std::string>{"[1544] 700000004"});
}

}  // namespace
}  // namespace quebectest
