// The Quebec fiscal-data retrieval over the sandbox: the SOAP 1.2 request with its authorisation
// header, the answer handed back raw or converted, and the failures that leave the host's text alone.
#include <cstring>

#include "autofill/tdf.h"
#include "autofill_fixture.h"
#include "host/setup_io.h"
#include "kxwefile.h"

namespace autofilltest {
namespace {

namespace sb = kxsandbox::autofill;

// Sets up a preparer and two complete sets of values, production and test, that differ in every
// entry, so a value taken from the wrong set shows in the request. The two addresses share one
// path, and only the "?test" query tells them apart. The password holds a '<' so that missing
// escaping would be visible.
class TdfTest : public AutofillTest {
 protected:
  void SetUp() override {
    AutofillTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string url = "https://" + sandbox_.HostPort() + sb::kTdfPath;
    ASSERT_TRUE(LoadFixture(R"({"efileSetup": [{"programKind": 1, "record": 1, "prepNumber": "QP77",
        "prepPassword": "s3<cret"}], "mapping": {"kx1weq19": {"IdLogiciel_Prod": "SOFTP", "IdLogiciel_Test": "SOFTT",
        "IdPartenaire_Prod": "PARTP", "IdPartenaire_Test": "PARTT", "TDF_CodeCert_Prod_KELVO": "CERTP",
        "TDF_CodeCert_Test_Prep": "CERTT", "TDF_Namespace_Prep": "urn:rq:tdf", "TDF_URL_Prod_Prep": ")" +
                            url + R"(", "TDF_URL_Test_Prep": ")" + url + R"(?test"}}})"));
  }

  // The default test case is passed in production mode as well, which lets the production test
  // prove that it is left out there.
  std::string Retrieve(const char* testCase = "CAS-12") {
    std::vector<char> answer(8192, '#');
    // Filled with '#' and closed by one terminator, the buffer reads as a string of 8191 '#' when
    // the call writes nothing. The call is expected to return true even then, so the failure tests
    // must look at the text.
    answer.back() = '\0';
    EXPECT_TRUE(RetrieveRQTP1Data("046454286", "DL-999", testCase, answer.data(), static_cast<int>(answer.size())));
    return answer.data();
  }
};

TEST_F(TdfTest, ProductionRequestCarriesTheAuthorisationAndTheAnswerComesBackAsItCame) {
  // An answer that holds the response element comes back byte for byte in UTF-8, only with its
  // line ends removed; other answers are converted, as a later test shows.
  EXPECT_EQ(Retrieve(), Joined(sb::TdfAnswerText("046454286")));  // UTF-8 bytes kept
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  const auto request = sandbox_.Requests()[0];
  EXPECT_EQ(request.path, sb::kTdfPath);
  EXPECT_EQ(request.Header("Content-Type"), "application/soap+xml; charset=UTF-8");
  EXPECT_EQ(request.Header("SOAPAction"), "\"ObtenirDonnFiscalesCitPrep\"");
  EXPECT_EQ(request.Header("Host"), sandbox_.HostPort());
  const std::string& body = request.body;
  // The body is checked in pieces, so the text between them is not pinned. Within a piece
  // everything counts: the escaped password, the production codes, and the empty NoCasEssai
  // although a test case was passed.
  for (const char* piece : {
           "<soap:Envelope xmlns:obt=\"urn:rq:tdf\" xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Header xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><wsse:Security "
           "soap:mustUnderstand=\"true\" xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\"",
           "<wsse:UsernameToken><wsse:Username>QP77</wsse:Username><wsse:Password Type=\"PasswordText\">s3&lt;cret"
           "</wsse:Password></wsse:UsernameToken></wsse:Security>"
           "<wsa:Action soap:mustUnderstand = \"1\">ObtenirDonnFiscalesCitPrep</wsa:Action>",
           "<h:CodeCertification>CERTP</h:CodeCertification><h:IdPartenaire>PARTP</h:IdPartenaire><h:IdProduit>SOFTP"
           "</h:IdProduit><h:NoVersionProduit></h:NoVersionProduit><h:CodeService>SX40A01E2</h:CodeService>"
           "<h:NoFormulaire></h:NoFormulaire><h:NoVersionFormulaire i:nil=\"true\"></h:NoVersionFormulaire>"
           "<h:NoCasEssai i:nil=\"true\"></h:NoCasEssai></h:AutorisationProduit></soap:Header>",
           "<soap:Body><ObtenirDonneesFiscalesCitoyenPrep xmlns=\"urn:rq:tdf\"><pEnvRequete xmlns:b=\"SX40.ITSV.Contrat\">"
           "<b:NAS>046454286</b:NAS><b:CodeTelechargement>DL-999</b:CodeTelechargement></pEnvRequete>"
           "</ObtenirDonneesFiscalesCitoyenPrep></soap:Body></soap:Envelope>"}) {
    EXPECT_NE(body.find(piece), std::string::npos) << piece;
  }
  // Unlike the T1 response file, this one has no line end after the answer. The password must not
  // reach it either.
  EXPECT_EQ(ReadTemp(kx::kTdfResponseFile), Joined(sb::TdfAnswerText("046454286")));
  EXPECT_EQ(ReadTemp(kx::kTdfResponseFile).find("cret"), std::string::npos);
}

TEST_F(TdfTest, CertificationTestSendsTheTestValuesAndTheTestCase) {
  SetZarvoInternalConfig("EfileTestMode", true);
  Retrieve();
  // Switched off before the first assertion that could leave the test, so a failure below does not
  // keep test mode on.
  SetZarvoInternalConfig("EfileTestMode", false);
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  const auto request = sandbox_.Requests()[0];
  // The target includes the query, which is what shows that the test address was used.
  EXPECT_EQ(request.target, std::string(sb::kTdfPath) + "?test");
  EXPECT_NE(request.body.find("<h:CodeCertification>CERTT</h:CodeCertification><h:IdPartenaire>PARTT"
                              "</h:IdPartenaire><h:IdProduit>SOFTT</h:IdProduit>"),
            std::string::npos);
  EXPECT_NE(request.body.find("<h:NoCasEssai i:nil=\"true\">CAS-12</h:NoCasEssai>"), std::string::npos);
}

TEST_F(TdfTest, AnswersWithoutTheResponseElementAreConvertedForDisplay) {
  // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
  // and the 'e' of "es" would be read as one.
  sandbox_.Script(sb::kTdfPath, kxsandbox::Answer::Text("<s:Envelope xmlns:s=\"x\"><s:Body><s:Fault>Donn\xC3\xA9"
                                                        "es absentes</s:Fault></s:Body></s:Envelope>"));
  // The two UTF-8 bytes C3 A9 become the single Windows-1252 byte E9. The same holds for the next
  // answer, which is not XML at all.
  EXPECT_EQ(Retrieve(), "<s:Envelope xmlns:s=\"x\"><s:Body><s:Fault>Donn\xE9" "es absentes</s:Fault></s:Body></s:Envelope>");
  sandbox_.Script(sb::kTdfPath, kxsandbox::Answer::Text("busy \xC3\xA9"));
  EXPECT_EQ(Retrieve(), "busy \xE9");
}

TEST_F(TdfTest, FailuresLeaveTheHostsTextUntouched) {
  // This is what Retrieve returns when nothing was written: its 8192 bytes less the terminator.
  const std::string untouched(8191, '#');
  // A character Windows-1252 cannot hold, outside a response element.
  sandbox_.Script(sb::kTdfPath, kxsandbox::Answer::Text("<x>\xE2\x9C\x93</x>"));
  // One character that cannot be converted drops the whole answer; neither a part of it nor a
  // substitute character is handed over.
  EXPECT_EQ(Retrieve(), untouched);
  sandbox_.Script(sb::kTdfPath, kxsandbox::Answer::FaultOf(kxsandbox::Answer::Fault::DropConnection));
  EXPECT_EQ(Retrieve(), untouched);
  ASSERT_TRUE(LoadFixture(R"({"mapping": {"kx1weq19": {"TDF_URL_Prod_Prep": ""}}})"));
  // Clears the requests of the two cases above, so the zero below speaks only for the call with an
  // empty address.
  sandbox_.ClearRequests();
  EXPECT_EQ(Retrieve(), untouched);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
}

TEST_F(TdfTest, TheLocalTestCodeSendsToTheLocalTestPage) {
  // Only the preparer password changes the destination here; Retrieve passes the same arguments as
  // before.
  ASSERT_TRUE(LoadFixture(R"({"efileSetup": [{"programKind": 1, "record": 1, "prepNumber": "QP77",
      "prepPassword": "R513862"}]})"));
  const std::string answer = Retrieve();
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_TRUE(sandbox_.Requests()[0].secure);
  // The sandbox plays both the service and the local page, so the path is what tells which of them
  // was asked.
  EXPECT_EQ(sandbox_.Requests()[0].path, "/sendfilexml.asp");
  EXPECT_NE(answer.find("LocalTestResponse"), std::string::npos);
}

}  // namespace
}  // namespace autofilltest
