// The NETFILE transmitter against the in-process sandbox: the SOAP 1.2 request by program year and
// test case, the answer handed back as it came, and failures described in the answer text.
#include "federal/netfile.h"

#include <string>

#include "federal_fixture.h"
#include "sandbox/federal_filing_answers.h"

namespace federaltest {
namespace {

using kxsandbox::Answer;
namespace fed = kxsandbox::federal;

// Calls TransmitNetfile directly, without a batch, with fixed taxpayer data. The first test varies
// the program year, the first-time flag and the test case and compares the whole request; the
// second keeps the request steady and varies how the exchange ends. Transmit sets the module
// context's tax year before each call, and the header text comes from the mapping that SetUp loads
// for that year.
class NetfileTest : public SandboxFixture {
 protected:
  void SetUp() override {
    SandboxFixture::SetUp();
    fed::InstallFederalFilingAnswers(sandbox_);
    // Each year has its own mapping section, so the header shows which one was used: 2018 must
    // give a="18" and 2019 a="19". The {DQ} marks come out as double quotes in the request.
    ASSERT_TRUE(Load(R"({"mapping": {"kx1wef18": {"NetfileHeader": "<t1rq:FileReturnRequest a={DQ}18{DQ}>"},
                                     "kx1wef19": {"NetfileHeader": "<t1rq:FileReturnRequest a={DQ}19{DQ}>"}},
                         "config": {"ProgramYear.1.2018": 2018, "ProgramYear.1.2019": 2019}})"));
  }
  bool Transmit(int year, bool firstTime, const std::string& testCase, std::string* answer) {
    // The year is set in the shared context as well as passed as an argument, so that the two
    // agree for every case.
    kx::Context().taxYear = year;
    return kx::TransmitNetfile("046454286", "1970-02-01", "<t1rq:Return>R&amp;D</t1rq:Return>", 'E', year, firstTime,
                               "k103", "", "k102", testCase, answer);
  }
};

TEST_F(NetfileTest, RequestByProgramYearAndTestCase) {
  struct Case {
    int year;
    bool firstTime;
    const char* testCase;
    std::string indicators;
  };
  // The flag is sent as 1 for true and 2 for false, never left out. The 2018 case expects the t1rq
  // prefix and the 2019 case the comm prefix. An empty test case adds no element at all.
  const Case cases[] = {
      {2018, false, "", "<t1rq:FirstTimeFilerIndicator>2</t1rq:FirstTimeFilerIndicator>"},
      {2019, true, "TC-7",
       "<comm:FirstTimeFilerIndicator>1</comm:FirstTimeFilerIndicator><comm:TestCaseIdentifier>TC-7"
       "</comm:TestCaseIdentifier>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    // Forgets the previous case's request, so that the count of one below holds for each case by
    // itself.
    sandbox_.ClearRequests();
    std::string answer;
    EXPECT_TRUE(Transmit(c.year, c.firstTime, c.testCase, &answer));
    const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const kxsandbox::RecordedRequest& r = requests[0];
    EXPECT_EQ(r.requestLine, "POST /ebci/pfno/ws/services/FileReturnService?wsdl HTTP/1.1");
    EXPECT_EQ(r.Header("SOAPAction"), "NetFile");
    EXPECT_EQ(r.Header("Content-Type"), "application/soap+xml;charset=UTF-8");
    // Comparing the full text fixes the order of the elements too. The return goes in as it was
    // given: R&amp;D stays as it is and is not escaped a second time.
    EXPECT_EQ(r.body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap-env:Envelope "
              "xmlns:soap-env=\"http://www.w3.org/2003/05/soap-envelope\"><soap-env:Body>"
              "<t1rq:FileReturnRequest a=\"" +
                  std::to_string(c.year % 100) +
                  "\"><tp:TaxpayerSocialInsuranceNumber>046454286</tp:TaxpayerSocialInsuranceNumber>"
                  "<tp:TaxpayerBirthDate>1970-02-01</tp:TaxpayerBirthDate><tp:TaxYear>" +
                  std::to_string(c.year) +
                  "</tp:TaxYear><t1rq:PaymentIndicator>0</t1rq:PaymentIndicator><t1rq:AgreementIndicator>1"
                  "</t1rq:AgreementIndicator>" +
                  c.indicators +
                  "<t1rq:Return>R&amp;D</t1rq:Return></t1rq:FileReturnRequest></soap-env:Body>"
                  "</soap-env:Envelope>");
    // The answer comes back unread, without its line ends.
    EXPECT_NE(answer.find("<t1rs:ResultCode>180</t1rs:ResultCode>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find('\n'), std::string::npos);
    // The capture file in the temporary folder holds the same text as the answer, so its line ends
    // are gone as well.
    EXPECT_EQ(kx::platform::ReadFile(temp_.Path() + "nfresponsefile"), answer);
  }
  EXPECT_TRUE(window_.LogLines().empty());
}

TEST_F(NetfileTest, EmptyAnswerIsACompletedExchangeAndFailuresFillTheAnswer) {
  // Starts non-empty, so that the check for an empty string proves the transmitter overwrote it.
  std::string answer = "x";
  sandbox_.Script(fed::kNetfilePath, Answer::Text(""));
  EXPECT_TRUE(Transmit(2019, false, "", &answer));
  EXPECT_EQ(answer, "");

  sandbox_.Script(fed::kNetfilePath, Answer::FaultOf(Answer::Fault::DropConnection));
  EXPECT_FALSE(Transmit(2019, false, "", &answer));
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(answer.find("[314]"), std::string::npos);  // the error text alone, no message around it

  ASSERT_TRUE(Load(R"({"settings": {"AutodialFails": 1}})"));
  kx::ReloadModuleSettings();
  // The count is compared with its value just before the call, so the earlier exchanges of this
  // test do not matter. An unchanged count shows that the failure came before any request reached
  // the sandbox.
  const std::size_t before = sandbox_.RequestCount();
  EXPECT_FALSE(Transmit(2019, false, "", &answer));
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(sandbox_.RequestCount(), before);
}

}  // namespace
}  // namespace federaltest
