// The T1 tax-data delivery over the sandbox: staging, polling and the fetch's return codes.
#include <cstring>

#include "autofill/tdd.h"
#include "autofill_fixture.h"
#include "kxwefile.h"
#include "sandbox/cra_answers.h"

namespace autofilltest {
namespace {

namespace sb = kxsandbox::autofill;

// Wraps the two entry points with fixed credentials and a shared cancel flag. Staging and fetching
// post to the same sandbox path, so an answer scripted there goes to whichever call comes next.
// Scripted answers are used in order, and after them the sandbox gives its default answer.
class TddTest : public AutofillTest {
 protected:
  std::string StagePath() const { return sb::TddPath(2019, false); }

  int Stage(char* token, int size) {
    return StageCRATDDSOAPTransaction(&window_, &cancelled_, "RP1234", "pa$$word", "<SIN>046454286</SIN>", token,
                                      size);
  }
  bool Fetch(const char* token, char* answer, int size) {
    return ProcessCRATDDSOAPTransaction(&window_, &cancelled_, "RP1234", "pa$$word", token, answer, size);
  }

  // Both calls get its address and may set it; only the cancel test expects it to become true.
  bool cancelled_ = false;
};

TEST_F(TddTest, StageSendsTheYearsRequestAndKeepsTheToken) {
  // The text "untouched" in the output buffers of these tests marks a result that was not written,
  // which an empty string could not tell from an empty answer.
  char token[64] = "untouched";
  EXPECT_EQ(Stage(token, sizeof token), 0);
  EXPECT_STREQ(token, "TDDSBX0000001");
  EXPECT_TRUE(Logged("REQUEST_ACCEPTED"));
  EXPECT_TRUE(Logged("[304] https://" + sandbox_.HostPort()));
  EXPECT_TRUE(Logged("[312]"));

  const auto requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.requestLine, "POST " + StagePath() + " HTTP/1.1");
  EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(request.Header("SOAPAction"), "\"http://www.cra-arc.gc.ca/xmlns/tdd/stageTDDEFile\"");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
  // The tax year comes from the module context, while the SIN element is the caller's XML, placed
  // in the body as given.
  EXPECT_NE(request.body.find("<soap-env:Body><StageTDDEFile xmlns=\"http://www.cra-arc.gc.ca/xmlns/tdd/2-4-0\" "
                              "xmlns:ns2=\"http://www.cra-arc.gc.ca/xmlns/ccms/1-0-0\"><TaxYear>2019</TaxYear>"
                              "<SIN>046454286</SIN></StageTDDEFile></soap-env:Body></soap-env:Envelope>"),
            std::string::npos);
  EXPECT_TRUE(request.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap-env:Envelope"));
  // The password goes into the request as a digest, so its plain text must appear nowhere in the
  // body.
  EXPECT_EQ(request.body.find("pa$$word"), std::string::npos);
  // The response file holds the answer as a single line: its own line ends are removed and one is
  // added at the end.
  EXPECT_EQ(ReadTemp(kx::kTddStageResponseFile), Joined(sb::StageAnswerText("0", "TDDSBX0000001")) + "\n");
}

// A numeric service code such as 7 is returned as the result itself. Anything else maps to a
// constant: "x7" is not read as 7 or as 0, and a reply that is empty or is no SOAP answer counts
// as no answer.
TEST_F(TddTest, StageAnswersGiveTheirResults) {
  const struct {
    std::string answer;
    int result;
    const char* logged;
  } cases[] = {
      {sb::StageAnswerText("7", ""), 7, "NOT_READY"},
      {sb::StageAnswerText("x7", "T"), kx::kTddOtherAnswer, "NOT_READY"},  // never read as accepted
      {kxsandbox::cra::FaultText("bad"), kx::kTddSoapFault, nullptr},
      {kxsandbox::cra::Envelope("<env:Fault><faultstring>x</faultstring></env:Fault>"), kx::kTddOtherAnswer, nullptr},
      {"<html>busy</html>", kx::kTddNoAnswer, "[847]"},
      {"", kx::kTddNoAnswer, "[849]"},
  };
  for (const auto& c : cases) {
    // The log grows through the whole loop, so each row searches only from here. Otherwise the
    // second NOT_READY row would pass on the first row's line.
    const std::size_t mark = window_.LogLines().size();
    sandbox_.Script(StagePath(), kxsandbox::Answer::Text(c.answer));
    char token[16] = "untouched";
    EXPECT_EQ(Stage(token, sizeof token), c.result) << c.answer;
    // The buffer is checked only for answers without a token element; for the others this test
    // does not say what the token becomes.
    if (c.answer.find("TokenIdentifier") == std::string::npos) {
      EXPECT_STREQ(token, "untouched") << c.answer;
    }
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged, mark)) << c.answer;
    }
  }
}

// A 40-character token cannot fit in 16 bytes. A cut token would name no delivery, so the call
// reports no answer even though the service's code was 0, and the buffer stays as it was.
TEST_F(TddTest, TokenThatDoesNotFitIsNotCut) {
  sandbox_.Script(StagePath(), kxsandbox::Answer::Text(sb::StageAnswerText("0", std::string(40, 'K'))));
  char token[16] = "untouched";
  EXPECT_EQ(Stage(token, sizeof token), kx::kTddNoAnswer);
  EXPECT_STREQ(token, "untouched");
}

TEST_F(TddTest, From2020TheNamespaceComesFromTheMappingFile) {
  kx::Context().taxYear = 2021;
  char token[64] = "untouched";
  // For 2021 no namespace is configured yet, so the call ends before anything is sent. Once the
  // mapping entry for that year is loaded, the same call succeeds.
  EXPECT_EQ(Stage(token, sizeof token), kx::kTddNoAnswer);  // no namespace: nothing is asked
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  ASSERT_TRUE(LoadFixture(R"({"mapping": {"kx1wef21": {"TDDNamespace": "urn:tdd:2021"}}})"));
  EXPECT_EQ(Stage(token, sizeof token), 0);
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_NE(sandbox_.Requests()[0].body.find("<StageTDDEFile xmlns=\"urn:tdd:2021\""), std::string::npos);
  EXPECT_EQ(sandbox_.Requests()[0].path, sb::TddPath(2021, false));
}

TEST_F(TddTest, FetchPollsWhilePendingThenTakesTheDelivery) {
  // Each pending answer carries the token for the next request, so the polling must replace its
  // token every round.
  sandbox_.Script(StagePath(), kxsandbox::Answer::Text(sb::FetchCodeAnswerText("0", "TOKEN-2")));
  sandbox_.Script(StagePath(), kxsandbox::Answer::Text(sb::FetchCodeAnswerText("0", "TOKEN&amp;3")));
  char answer[64] = "untouched";
  EXPECT_TRUE(Fetch("TOKEN-1", answer, sizeof answer));
  // A successful delivery does not go into the caller's buffer; it is written to the response
  // file, checked below.
  EXPECT_STREQ(answer, "untouched");
  EXPECT_FALSE(cancelled_);

  // Two pending answers, then the delivery, fetched once more to make up the three attempts.
  const auto requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // A token goes back as the service wrote it.
  const char* tokens[] = {"TOKEN-1", "TOKEN-2", "TOKEN&amp;3", "TOKEN&amp;3"};
  // The third token shows the rule: "TOKEN&amp;3" is neither unescaped nor escaped a second time
  // on its way back.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].body.find(std::string("<TokenIdentifier>") + tokens[i] + "</TokenIdentifier>"),
              std::string::npos);
    EXPECT_NE(requests[i].body.find(" xmlns:ns2 = \"http://www.cra-arc.gc.ca/xmlns/ccms/1-0-0\">"), std::string::npos);
    EXPECT_EQ(requests[i].Header("Content-Type"), "text/xml; charset=iso-8859-1");
    EXPECT_EQ(requests[i].Header("SOAPAction"), "\"http://www.cra-arc.gc.ca/xmlns/tdd/getTDDEFile\"");
  }
  EXPECT_EQ(std::count(window_.LogLines().begin(), window_.LogLines().end(), "[1128]"), 2);
  EXPECT_EQ(std::count(window_.LogLines().begin(), window_.LogLines().end(), "Client 046454286 Data delivered"), 2);
  // The service address is logged once for the whole fetch, not once for each of the four
  // requests.
  EXPECT_EQ(std::count(window_.LogLines().begin(), window_.LogLines().end(), "[304] https://" + sandbox_.HostPort()),
            1);
  const std::string delivery = Joined(sb::DeliveryAnswerText("046454286", "Data delivered"));
  // The answers are appended in the order they came, one line each, pending ones included, so the
  // file shows the whole exchange.
  EXPECT_EQ(ReadTemp(kx::kTddResponseFile), Joined(sb::FetchCodeAnswerText("0", "TOKEN-2")) + "\n" +
                                                Joined(sb::FetchCodeAnswerText("0", "TOKEN&amp;3")) + "\n" + delivery + "\n" +
                                                delivery + "\n");
}

// With these codes a single request is made and the answer text itself is handed to the caller,
// unlike a delivery, which leaves the buffer alone.
TEST_F(TddTest, FetchErrorCodesEndThePollingAndHandBackTheAnswer) {
  const struct {
    const char* code;
    const char* logged;
  } cases[] = {{"20", "[1130]"}, {"201", "[1124]"}, {"204", "[1127]"}, {"501", "[1121]"}, {"503", "[1123]"},
               {"999", "Message:"}};
  for (const auto& c : cases) {
    sandbox_.ClearRequests();
    const std::size_t mark = window_.LogLines().size();
    const std::string text = Joined(sb::FetchCodeAnswerText(c.code));
    sandbox_.Script(StagePath(), kxsandbox::Answer::Text(sb::FetchCodeAnswerText(c.code)));
    // The buffer has exactly the room the joined answer and its terminator need, so a result cut
    // one character short would fail the comparison.
    std::vector<char> answer(text.size() + 1, '#');
    EXPECT_TRUE(Fetch("T", answer.data(), static_cast<int>(answer.size())));
    EXPECT_EQ(sandbox_.RequestCount(), 1u) << c.code;
    EXPECT_STREQ(answer.data(), text.c_str());
    EXPECT_TRUE(Logged(c.logged, mark)) << c.code;
  }
  // Code 10 keeps the counter: three attempts in all; a cut answer stays inside its buffer.
  sandbox_.ClearRequests();
  for (int i = 0; i < 3; ++i) sandbox_.Script(StagePath(), kxsandbox::Answer::Text(sb::FetchCodeAnswerText("10")));
  char small[8];
  EXPECT_TRUE(Fetch("T", small, sizeof small));
  EXPECT_EQ(sandbox_.RequestCount(), 3u);
  sandbox_.ClearRequests();
  sandbox_.Script(StagePath(), kxsandbox::Answer::Text(sb::FetchCodeAnswerText("20")));
  EXPECT_TRUE(Fetch("T", small, sizeof small));
  // Eight bytes leave room for seven characters and the terminator.
  EXPECT_EQ(std::strlen(small), 7u);
}

// Three dropped connections use up the three attempts, and the call still returns true. The caller
// learns of the failure only from the buffer, which started empty and now holds text, so the
// return value alone does not mean a delivery.
TEST_F(TddTest, FailuresAreNotTakenForADelivery) {
  for (int i = 0; i < 3; ++i) sandbox_.Script(StagePath(), kxsandbox::Answer::FaultOf(kxsandbox::Answer::Fault::DropConnection));
  char answer[128] = "";
  EXPECT_TRUE(Fetch("T", answer, sizeof answer));
  EXPECT_EQ(sandbox_.RequestCount(), 3u);
  EXPECT_STRNE(answer, "");
  EXPECT_TRUE(LogMentions("[314]"));
  // A delivery after a failed attempt is a delivery.
  sandbox_.Script(StagePath(), kxsandbox::Answer::FaultOf(kxsandbox::Answer::Fault::DropConnection));
  char delivered[16] = "untouched";
  EXPECT_TRUE(Fetch("T", delivered, sizeof delivered));
  EXPECT_STREQ(delivered, "untouched");
}

TEST_F(TddTest, LocalTestTokenNeverReachesTheService) {
  char answer[512] = "";
  EXPECT_TRUE(Fetch("R513862", answer, sizeof answer));
  // The local page's reply is no delivery, so all three attempts are made.
  EXPECT_EQ(sandbox_.RequestCount(), 3u);
  for (const auto& request : sandbox_.Requests()) {
    EXPECT_TRUE(request.secure);  // the local page is asked over TLS, as the service would be
    EXPECT_EQ(request.path, "/sendfilexml.asp");
  }
  EXPECT_NE(std::string(answer).find("LocalTestResponse"), std::string::npos);
}

// Five pending answers are scripted, more than the polling gets to use, so it is the cancellation
// that ends it. This is the one case here where the fetch returns false. The request count has an
// upper limit only, as the cancel need not fall at a fixed point between requests.
TEST_F(TddTest, CancelDuringPollingEndsTheFetch) {
  window_.CancelAfterPumps(2);
  for (int i = 0; i < 5; ++i) sandbox_.Script(StagePath(), kxsandbox::Answer::Text(sb::PendingFetchAnswer()));
  char answer[16] = "untouched";
  EXPECT_FALSE(Fetch("T", answer, sizeof answer));
  EXPECT_TRUE(cancelled_);
  EXPECT_LE(sandbox_.RequestCount(), 2u);
}

}  // namespace
}  // namespace autofilltest
