// NETFILE and the pre-authorised debit through the exported batch entry point: the routing hands the
// real transmitters what they need, and what comes back reaches the client and E_OUT.
#include <string>
#include <vector>

#include "client_view.h"
#include "federal_fixture.h"
#include "host/batch_ctrl.h"
#include "sandbox/federal_filing_answers.h"

namespace federaltest {
namespace {

// Runs ready-made batches from a JSON fixture through EfileTransmitBatch, batch 1 for NETFILE and
// batch 2 for the debit. Each test then checks both ends: the single request the sandbox recorded,
// and the place where the answer was stored, a file in E_OUT or an entry of the client. SetUp must
// have installed the filing answers and loaded the fixture before Run is called.
std::string FixturePath() {
  const std::string here = __FILE__;
  // Keeps the folder part of the source path with its slash. Without a slash, rfind gives npos,
  // adding 1 wraps to 0, and the bare file name is left.
  return here.substr(0, here.rfind('/') + 1) + "filing_batches.json";
}

class FilingBatchTest : public SandboxFixture {
 protected:
  void SetUp() override {
    SandboxFixture::SetUp();
    // Comes after the base SetUp, which starts the sandbox and installs the general CRA answers.
    kxsandbox::federal::InstallFederalFilingAnswers(sandbox_);
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureFile(FixturePath(), &error)) << error;
  }
  void Run(int batch) {
    kxhost::AttachBatchWindow(batch, &window_);
    bool cancel = false;
    EfileTransmitBatch(batch, &cancel);
    // The window belongs to the fixture, so the batch must not keep a pointer to it after the run.
    kxhost::AttachBatchWindow(batch, nullptr);
    EXPECT_FALSE(cancel);
  }
};

TEST_F(FilingBatchTest, NetfileAnswerGoesToTheResultFile) {
  Run(1);
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u) << window_.LogText();
  const std::string& body = requests[0].body;
  EXPECT_EQ(requests[0].target, "/ebci/pfno/ws/services/FileReturnService?wsdl");
  // The literals join into one string, so this also proves that the three elements follow one
  // another in this order with nothing between them.
  EXPECT_NE(body.find("<tp:TaxpayerSocialInsuranceNumber>046454286</tp:TaxpayerSocialInsuranceNumber>"
                      "<tp:TaxpayerBirthDate>1970-02-01</tp:TaxpayerBirthDate><tp:TaxYear>2024</tp:TaxYear>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<comm:FirstTimeFilerIndicator>1</comm:FirstTimeFilerIndicator>"), std::string::npos);
  EXPECT_NE(body.find("<comm:GivenName>Marie</comm:GivenName>"), std::string::npos);
  // The file is named after the client number, here 11.
  const std::string result = kx::platform::ReadFile(data_.Path() + "E_OUT/11.RESULT");
  EXPECT_NE(result.find("<t1rs:ResultCode>180</t1rs:ResultCode>"), std::string::npos) << result;
}

TEST_F(FilingBatchTest, PreAuthorisedDebitRequestIsBuiltAndConfirmed) {
  Run(2);
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u) << window_.LogText();
  EXPECT_EQ(requests[0].target, "/ebci/rjpt/epads_ws/services/PadService?wsdl");
  EXPECT_EQ(requests[0].body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap-env:Envelope "
            "xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body>"
            "<pad:PadCreateRequest>debit</pad:PadCreateRequest></soap-env:Body></soap-env:Envelope>");
  // Every entry with this keyword is collected, so a confirmation recorded twice fails the
  // comparison just as a missing one does.
  std::vector<std::string> confirmation;
  for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(1, 11))
    if (e.keyword == 16062) confirmation.push_back(e.value);
  EXPECT_EQ(confirmation, std::vector<std::string>{"[59418] SBF0000001"});
}

}  // namespace
}  // namespace federaltest
