// The local test page of the tax-data services: the T1 data fetch (chosen by the token) and the
// Quebec TP-1 data retrieval (chosen by the preparer password) ask it at "localhost" over TLS, as
// they would ask the service, and never on another computer.
#include <string>
#include <vector>

#include "autofill_fixture.h"
#include "kxwefile.h"

namespace autofilltest {
namespace {

class LocalPageTest : public AutofillTest {
 protected:
  void SetUp() override {
    AutofillTest::SetUp();
    if (HasFatalFailure()) return;
    // The Quebec service has an address of its own; the local test code as the preparer password.
    ASSERT_TRUE(LoadFixture(R"({"efileSetup": [{"programKind": 1, "record": 1, "prepNumber": "QP77",
        "prepPassword": "R513862"}], "mapping": {"kx1weq19": {"TDF_Namespace_Prep": "urn:rq:tdf",
        "TDF_URL_Prod_Prep": "https://)" + sandbox_.HostPort() + R"(/sx40/tdf.svc"}}})"));
  }

  // The answer text the entry point gives back, "#" when it left it alone.
  std::string Run(bool quebec) {
    std::vector<char> answer(4096, '\0');
    answer[0] = '#';
    if (quebec) {
      EXPECT_TRUE(RetrieveRQTP1Data("046454286", "DL1", "", answer.data(), static_cast<int>(answer.size())));
    } else {
      bool cancelled = false;
      EXPECT_TRUE(ProcessCRATDDSOAPTransaction(&window_, &cancelled, "RP1", "pw", "R513862", answer.data(),
                                               static_cast<int>(answer.size())));
    }
    return answer.data();
  }
};

TEST_F(LocalPageTest, AskedOverTlsAtLocalhostAndOnlyOnThisComputer) {
  const std::string local = "localhost:" + std::to_string(sandbox_.Port());
  struct Case {
    bool quebec;
    std::string secureHost;  // the setting LocalTestSecureHost
    bool sent;
  } cases[] = {
      {false, local, true},
      {true, local, true},
      {false, "127.0.0.1:" + std::to_string(sandbox_.Port()), true},
      // Another computer gets nothing, whatever port: the page would receive the taxpayer's data.
      {false, "192.0.2.7:443", false},
      {true, "192.0.2.7:443", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.quebec ? "TP-1 data, " : "T1 data, ") + c.secureHost);
    SetSettings({{"LocalTestSecureHost", c.secureHost}});
    sandbox_.ClearRequests();
    const std::string answer = Run(c.quebec);
    if (!c.sent) {
      EXPECT_EQ(sandbox_.RequestCount(), 0u);
      if (c.quebec) {
        EXPECT_EQ(answer, "#");
      } else {
        EXPECT_TRUE(LogMentions("local test mode sends only to this computer, and LocalTestSecureHost names"));
      }
      continue;
    }
    // The T1 fetch makes its three attempts; the Quebec retrieval one.
    ASSERT_EQ(sandbox_.RequestCount(), c.quebec ? 1u : 3u);
    for (const auto& request : sandbox_.Requests()) {
      EXPECT_TRUE(request.secure);
      EXPECT_EQ(request.path, "/sendfilexml.asp");
    }
    if (c.quebec) {
      EXPECT_EQ(sandbox_.Requests()[0].Header("Host"), "localhost");
    }
    EXPECT_NE(answer.find("LocalTestResponse"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace autofilltest
