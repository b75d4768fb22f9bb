// The T2 auto-fill over the sandbox: staging, the access token, the data choices and the
// corporation-data request built from them.
#include <cstring>

#include "autofill/afr.h"
#include "autofill_fixture.h"
#include "kxwefile.h"
#include "sandbox/cra_answers.h"

namespace autofilltest {
namespace {

namespace sb = kxsandbox::autofill;

// Adds a release setting and the two call shortcuts to the shared auto-fill fixture. Tests queue
// answers with Script on Path(); where nothing is queued, the sandbox answers by itself.
class AfrTest : public AutofillTest {
 protected:
  void SetUp() override {
    AutofillTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before building on a half-prepared fixture.
    if (HasFatalFailure()) return;
    kx::Context().programKind = 2;
    ASSERT_TRUE(LoadFixture(R"({"mapping": {"kx2wef19": {"AFRReleaseDate": "2019"}}})"));
  }

  // The year must match the AFRReleaseDate loaded in SetUp; otherwise scripted answers would wait
  // on a path that the calls never use.
  std::string Path() const { return sb::AfrPath("2019", false); }

  // The buffer's size is passed as the limit, so each test chooses the room for the answer and can
  // prefill the buffer to see whether it was written. The call makes up to three exchanges: access
  // token, data choices, corporation data.
  int DataChoices(std::vector<char>& answer) {
    return DataChoicesCRAT2AFRSOAPTransaction(&window_, &cancelled_, "RP1234", "pa$$word", "AFRTOKEN", answer.data(),
                                              static_cast<int>(answer.size()));
  }
  // The corporation-data request, the last one sent.
  std::string CorporationRequest() const {
    const auto requests = sandbox_.Requests();
    // With no request sent this gives an empty text, so a find in it fails cleanly where back() on
    // an empty list would be undefined.
    return requests.empty() ? std::string() : requests.back().body;
  }

  bool cancelled_ = false;
};

TEST_F(AfrTest, StageSendsTheBusinessNumberAndKeepsTheToken) {
  // Prefilled so that the later comparison proves the call replaced the content with the token
  // from the answer.
  char token[32] = "untouched";
  EXPECT_EQ(StageCRAT2AFRSOAPTransaction(&window_, &cancelled_, "RP1234", "pa$$word", "123456789RC0001", token,
                                         sizeof token),
            0);
  EXPECT_STREQ(token, "AFRSBX0000001");
  EXPECT_TRUE(Logged("REQUEST_ACCEPTED"));
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  const auto request = sandbox_.Requests()[0];
  EXPECT_EQ(request.path, Path());
  // The double quotes are part of the SOAPAction header value, so they belong in the comparison.
  EXPECT_EQ(request.Header("SOAPAction"), "\"http://www.cra-arc.gc.ca/xmlns/tdd/stageTDDT2\"");
  EXPECT_NE(request.body.find("<StageTDDT2 xmlns=\"http://www.cra-arc.gc.ca/xmlns/tdd/bn/1-0-0\" xmlns:ns2=\""
                              "http://www.cra-arc.gc.ca/xmlns/ccms/1-0-0\"><BusinessNumber>123456789RC0001"
                              "</BusinessNumber></StageTDDT2>"),
            std::string::npos);
  EXPECT_EQ(ReadTemp(kx::kAfrStageResponseFile), Joined(sb::AfrStageAnswerText("0", "AFRSBX0000001")) + "\n");
}

TEST_F(AfrTest, WithoutAReleaseNothingIsAsked) {
  // Replaces the release loaded in SetUp with an empty one. Both calls must then return -1 before
  // any exchange and name the missing setting in the log.
  ASSERT_TRUE(LoadFixture(R"({"mapping": {"kx2wef19": {"AFRReleaseDate": ""}}})"));
  char token[32] = "untouched";
  EXPECT_EQ(StageCRAT2AFRSOAPTransaction(&window_, &cancelled_, "RP", "pw", "BN", token, sizeof token), -1);
  std::vector<char> answer(64, '\0');
  EXPECT_EQ(DataChoices(answer), -1);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(LogMentions("AFRReleaseDate"));
}

TEST_F(AfrTest, DataChoicesPickTheTaxYearAndKeepEveryExchangeInOrder) {
  std::vector<char> answer(1 << 16, '\0');
  EXPECT_EQ(DataChoices(answer), 20);
  EXPECT_TRUE(Logged("ACCESS_TOKEN_RECEIVED"));
  EXPECT_TRUE(Logged("REQUEST_ACCEPTED"));

  const auto requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* actions[] = {"GetTDDAccessToken", "GetDataChoices", "GetCorporationData"};
  for (std::size_t i = 0; i < 3; ++i) {
    // All three actions share the tdd/bn/ prefix, although the body of the access-token request
    // below uses the tdd/2-1-0 namespace. The two are set independently.
    EXPECT_EQ(requests[i].Header("SOAPAction"), std::string("\"http://www.cra-arc.gc.ca/xmlns/tdd/bn/") + actions[i] + "\"");
  }
  EXPECT_NE(requests[0].body.find("<GetTDDAccessToken xmlns=\"http://www.cra-arc.gc.ca/xmlns/tdd/2-1-0\""),
            std::string::npos);
  // The token sent here is DAT-AFRTOKEN from the first answer, not the AFRTOKEN the caller passed
  // in. The exchanges therefore cannot be reordered.
  EXPECT_NE(requests[1].body.find("<GetDataChoices xmlns=\"http://www.cra-arc.gc.ca/xmlns/tdd/bn/1-0-0\">"
                                  "<TokenIdentifier>DAT-AFRTOKEN</TokenIdentifier></GetDataChoices>"),
            std::string::npos);
  // One unbroken search text, so it fixes the order of the elements as well as their values. The
  // return and the notice are both those ending in 2019, the year of the loaded release.
  EXPECT_NE(CorporationRequest().find(
                "<TokenIdentifier>DAT-AFRTOKEN</TokenIdentifier><T2ReturnBalanceIndicator>true</T2ReturnBalanceIndicator>"
                "<CorporationAccountBalanceIndicator>true</CorporationAccountBalanceIndicator>"
                "<CorporationBNDataIndicator>true</CorporationBNDataIndicator><AvailableReturns><T2ReturnDescription>"
                "<TaxYearEndYearMonthDay>2019-12-31</TaxYearEndYearMonthDay><TaxYearEndHourMinute>23:59"
                "</TaxYearEndHourMinute><ReturnStatusTypeCode>FILED</ReturnStatusTypeCode><ReturnStatusDate>2020-04-30"
                "</ReturnStatusDate></T2ReturnDescription></AvailableReturns><AvailableNOAs><T2NOADescription>"
                "<TaxYearEndYearMonthDay>2019-12-31</TaxYearEndYearMonthDay><ArchiveID>NOA2019</ArchiveID>"
                "</T2NOADescription></AvailableNOAs></GetCorporationData>"),
            std::string::npos);
  EXPECT_NE(std::string(answer.data()).find("GetCorporationDataResponse"), std::string::npos);

  // The response file: each request, the year marker after the first, each answer with its line feed.
  const std::string file = ReadTemp(kx::kAfrDataChoicesResponseFile);
  // Only the start and the end of the file are compared; together they show that requests and
  // answers are written in the order of the exchange.
  EXPECT_TRUE(file.starts_with(requests[0].body + "\n<kelvoyear>2019</kelvoyear>\n" +
                               Joined(sb::AfrAccessTokenAnswerText("1", "DAT-AFRTOKEN")) + "\n" + requests[1].body));
  EXPECT_TRUE(file.ends_with(std::string(answer.data()) + "\n"));
  // The response file stores request texts, so the password given to the call must not be found in
  // it.
  EXPECT_EQ(file.find("pa$$word"), std::string::npos);
}

// Each case fails at the first exchange, so exactly one request may go out. Only the answer with
// code 5 is handed back to the caller; the two that return -1 must leave the buffer alone.
TEST_F(AfrTest, AccessTokenAnswersThatEndTheCall) {
  const struct {
    std::string answer;
    int result;
    bool handedBack;
  } cases[] = {
      {sb::AfrAccessTokenAnswerText("1", ""), -1, false},  // received, but no data-access token
      {sb::AfrStageAnswerText("1", "X"), -1, false},       // no access-token answer at all
      {sb::AfrAccessTokenAnswerText("5", "DAT"), -4, true},
  };
  for (const auto& c : cases) {
    // The fixture is shared by all cases of the loop, so without this the request count of the
    // second case would include the first.
    sandbox_.ClearRequests();
    sandbox_.Script(Path(), kxsandbox::Answer::Text(c.answer));
    // Filled with '#' so that an untouched buffer can be recognised by its first character. The
    // zero at the end keeps the later conversion to a string inside the buffer even if nothing is
    // written.
    std::vector<char> answer(4096, '#');
    answer.back() = '\0';
    EXPECT_EQ(DataChoices(answer), c.result) << c.answer;
    EXPECT_EQ(sandbox_.RequestCount(), 1u) << c.answer;
    if (c.handedBack) {
      EXPECT_EQ(std::string(answer.data()), Joined(c.answer));
    } else {
      EXPECT_EQ(answer[0], '#') << c.answer;
    }
  }
}

// The return value reports the data-choices fault, -2 or -3 depending on the form of the fault,
// even though the corporation request that follows is answered normally.
TEST_F(AfrTest, ADataChoicesFaultStillAsksForTheCorporationData) {
  const struct {
    std::string answer;
    int result;
  } cases[] = {{kxsandbox::cra::FaultText("no"), -2},
               {kxsandbox::cra::Envelope("<env:Fault><faultstring>no</faultstring></env:Fault>"), -3}};
  for (const auto& c : cases) {
    sandbox_.ClearRequests();
    sandbox_.Script(Path(), kxsandbox::Answer::Text(sb::AfrAccessTokenAnswerText("1", "DAT")));
    // Answers queued on the same path are used in order: the token first, then the fault. The
    // third request finds the queue empty and gets the sandbox's own answer.
    sandbox_.Script(Path(), kxsandbox::Answer::Text(c.answer));
    std::vector<char> answer(4096, '\0');
    EXPECT_EQ(DataChoices(answer), c.result);
    ASSERT_EQ(sandbox_.RequestCount(), 3u);
    EXPECT_NE(CorporationRequest().find("<T2ReturnDescription><TaxYearEndYearMonthDay></TaxYearEndYearMonthDay>"
                                        "<TaxYearEndHourMinute></TaxYearEndHourMinute>"),
              std::string::npos);
    // Without data choices the return's elements are still sent, only empty, whereas the notices
    // block is left out entirely.
    EXPECT_EQ(CorporationRequest().find("AvailableNOAs"), std::string::npos);
    EXPECT_NE(std::string(answer.data()).find("GetCorporationDataResponse"), std::string::npos);
  }
}

TEST_F(AfrTest, OnlyTheFirstTwentyReturnsCountAndAnArchiveIdBeforeItsDateIsIgnored) {
  std::vector<sb::AfrReturn> returns;
  // The year ends all lie in 2010, with months running from 01 to 09, so none matches the tax
  // year. The status texts S0 to S24 are distinct, which lets the request show which entry was
  // picked.
  for (int i = 0; i < 25; ++i) returns.push_back({"2010-0" + std::to_string(i % 9 + 1) + "-30", "T", "S" + std::to_string(i), "D"});
  returns[20].yearEnd = "2019-12-31";  // position 21: never read
  sandbox_.Script(Path(), kxsandbox::Answer::Text(sb::AfrAccessTokenAnswerText("1", "DAT")));
  // The flag on the first notice puts its ArchiveID ahead of its date. EARLY is passed over
  // because no matching date has been seen yet; then the 2019 date matches, and the next ArchiveID
  // met is LATE2018.
  sandbox_.Script(Path(), kxsandbox::Answer::Text(sb::AfrDataChoicesAnswerText(
                              "20", returns, {{"2019-12-31", "EARLY", true}, {"2018-12-31", "LATE2018"}})));
  std::vector<char> answer(4096, '\0');
  EXPECT_EQ(DataChoices(answer), 20);
  const std::string request = CorporationRequest();
  // No entry of the tax year among the first 20: the first entry's values go out.
  EXPECT_NE(request.find("<ReturnStatusTypeCode>S0</ReturnStatusTypeCode>"), std::string::npos);
  // The notice date of 2019 was found after its ArchiveID; the later notice's ArchiveID is taken.
  EXPECT_NE(request.find("<AvailableNOAs><T2NOADescription><TaxYearEndYearMonthDay>2019-12-31</TaxYearEndYearMonthDay>"
                         "<ArchiveID>LATE2018</ArchiveID>"),
            std::string::npos);
}

TEST_F(AfrTest, AnAnswerThatIsNotXmlEndsTheCallWithItsText) {
  sandbox_.Script(Path(), kxsandbox::Answer::Text(sb::AfrAccessTokenAnswerText("1", "DAT")));
  sandbox_.Script(Path(), kxsandbox::Answer::Text("<html>busy</html>", 503));
  std::vector<char> answer(4096, '\0');
  EXPECT_EQ(DataChoices(answer), -1);
  // The access token and the data choices were asked for; unlike after a fault, no corporation
  // request follows.
  EXPECT_EQ(sandbox_.RequestCount(), 2u);
  EXPECT_TRUE(Logged("[58738]"));
  EXPECT_TRUE(Logged("[312]"));
  EXPECT_NE(std::string(answer.data()).find("[58738]"), std::string::npos);
}

}  // namespace
}  // namespace autofilltest
