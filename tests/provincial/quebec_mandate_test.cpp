// The MR-69 mandate against the in-process sandbox: the file rules, the envelope with and without a
// supporting document, the answers (success, fault, 401, unreadable) and what each leaves.
#include "provincial/quebec_mandate.h"

#include <string>
#include <vector>

#include "client_view.h"
#include "host/setup_io.h"
#include "quebec_fixture.h"
#include "transport/encoding.h"

namespace quebectest {
namespace {

using kxsandbox::Answer;
namespace qc = kxsandbox::quebec;

// A client separate from the base fixture's 702, with its own print-queue item MR.
constexpr long kMandateClient = 703;
constexpr const char* kPrep = "REP42";
// The angle brackets make a missing XML escape visible, and the unusual text makes a leak into the
// log easy to detect.
constexpr const char* kPassword = "mr69<pw>";

// Adds a client with a mandate item and a mandate file on top of the Quebec fixture. Tests go
// through Send, then check the recorded request, the log and the keywords saved for the client.
class MandateTest : public QuebecFixture {
 protected:
  void SetUp() override {
    QuebecFixture::SetUp();
    if (HasFatalFailure()) return;
    // This second Load supplies only the mandate template and its client. The addresses and
    // partner values, such as CERT-P, come from the base fixture's Load and must still be in place
    // afterwards.
    ASSERT_TRUE(Load(R"({"mapping": {"kx1weq24": {"MapListMR69": "<tran:Mandat>{MR}</tran:Mandat>"}}, "clients": [
        {"familyId": 7, "clientId": 703, "printQueue": [{"file": "kx1weq24", "item": "MR",
          "xml": "<tran:NoDossier>D-1</tran:NoDossier>"}]}]})"));
    // The blank in the name is deliberate: the transmitted name must come out as mandatsigne.pdf.
    mandate_ = temp_.Path() + "mandat signe.pdf";
    kx::platform::WriteFileAtomic(mandate_, "MANDATE-BYTES");
  }

  // Clears answer_ first so that a check cannot pass on the text of an earlier call. The case
  // number CAS-3 is passed every time, but it is expected in the request only in test mode.
  bool Send(const std::string& mandate, const std::string& supporting = "") {
    answer_.clear();
    return kx::TransmitQuebecMandate(&window_, &cancel_, kFamily, kMandateClient, kPrep, kPassword, "CAS-3", mandate,
                                     supporting, &answer_);
  }
  std::vector<std::string> Values(int keyword) const { return KeywordValues(kFamily, kMandateClient, keyword); }

  std::string mandate_;
  std::string answer_;
  bool cancel_ = false;
};

TEST_F(MandateTest, MandateAloneIsSentUnderItsNameWithoutBlanksAndRecorded) {
  // A supporting path that does not exist counts as no supporting document, and the mandate goes
  // out alone. A missing mandate, by contrast, is refused.
  EXPECT_TRUE(Send(mandate_, temp_.Path() + "missing.pdf"));
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.target, qc::kMandatePath);
  EXPECT_EQ(r.Header("Action"), "TransmettreMandat");
  EXPECT_EQ(r.Header("Content-Type"), "application/soap+xml; charset=utf-8");
  EXPECT_FALSE(r.Header("Authorization").empty());
  // Compared as one unbroken string, so it fixes the order of the header elements as well as their
  // values. The three empty elements must be present, and no NoCasEssai may appear outside test
  // mode.
  const std::string expected =
      "<o:Username>REP42</o:Username><o:Password Type=\"PasswordText\">mr69&lt;pw&gt;</o:Password></o:UsernameToken>"
      "</o:Security><a:Action s:mustUnderstand=\"1\">TransmettreMandat</a:Action><AutorisationProduit "
      "xmlns=\"http://services.revenuquebec.ca/I199/012.005.018\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<CodeCertification>CERT-P</CodeCertification><CodeService>SXRED02CB</CodeService><IdPartenaire>PART-P"
      "</IdPartenaire><IdProduit>LOG-P</IdProduit><NoFormulaire /><NoVersionFormulaire /><NoVersionProduit />"
      "</AutorisationProduit><tran:NomFichierMandat>mandatsigne.pdf</tran:NomFichierMandat>";
  EXPECT_NE(r.body.find(expected), std::string::npos) << r.body;
  // The client's XML takes the place of {MR} in the template and closes the header; the file
  // itself goes in the body as Base64.
  EXPECT_NE(r.body.find("<tran:Mandat><tran:NoDossier>D-1</tran:NoDossier></tran:Mandat></s:Header><s:Body>"
                        "<tran:EnvReqTransmettreMandat><tran:DocumentMandat>" +
                        kx::Base64Encode(std::string("MANDATE-BYTES")) +
                        "</tran:DocumentMandat></tran:EnvReqTransmettreMandat></s:Body></s:Envelope>"),
            std::string::npos);
  EXPECT_EQ(r.body.find("DocumentPJ"), std::string::npos);

  EXPECT_TRUE(LogHas("[1489]"));
  EXPECT_TRUE(LogHas("[1490]"));
  EXPECT_TRUE(LogHas("[1544] 700000001"));
  EXPECT_EQ(Values(12346), std::vector<std::string>{"[1544] 700000001"});
  // Looks for the history row among the client's entries: group 12502, row 60. It is a group
  // occurrence, which Values skips, hence the separate loop.
  bool history = false;
  for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(kFamily, kMandateClient))
    history |= e.isGroupOccurrence && e.groupKeyword == 12502 && e.groupRow == 60;
  EXPECT_TRUE(history);
  // Compared for equality, so the capture must hold this single exchange and the same text handed
  // back to the caller.
  EXPECT_EQ(kx::platform::ReadFile(temp_.Path() + "mr69responsefile"), "Answer from MR69: [" + answer_ + "]\n");
  EXPECT_NE(answer_.find("EnvRepMandat"), std::string::npos);
  EXPECT_FALSE(LogContains("mr69<pw>"));
}

TEST_F(MandateTest, SupportingDocumentRidesInTheHeaderUpToTheLimit) {
  // A file of exactly the limit is accepted and one byte more is refused, so the bound is
  // inclusive.
  const std::string exact = SparseFile("piece.pdf", kx::kMandateFileLimit);
  EXPECT_TRUE(Send(mandate_, exact));
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.Header("Action"), "TransmettreMandatAvecPJ");
  // With a supporting document the attachment comes before the action element, and both the action
  // and the body element take the AvecPJ form.
  EXPECT_NE(r.body.find("</tran:DocumentPJ><tran:NomFichierPJ>piece.pdf</tran:NomFichierPJ><a:Action "
                        "s:mustUnderstand=\"1\">TransmettreMandatAvecPJ</a:Action>"),
            std::string::npos);
  EXPECT_NE(r.body.find("</tran:DocumentMandat></tran:EnvReqTransmettreMandatAvecPJ></s:Body>"), std::string::npos);

  // Drops the first request so that the empty list below proves the oversized file was not sent.
  sandbox_.ClearRequests();
  const std::string over = SparseFile("over.pdf", kx::kMandateFileLimit + 1);
  EXPECT_FALSE(Send(mandate_, over));
  EXPECT_TRUE(LogHas("[1534] " + over + " " + std::to_string(kx::kMandateFileLimit + 1)));
  EXPECT_TRUE(sandbox_.Requests().empty());
}

TEST_F(MandateTest, FilesThatAreRefusedBeforeAnythingIsSent) {
  kx::platform::WriteFileAtomic(temp_.Path() + "bad#name.pdf", "x");
  struct Case {
    std::string mandate, supporting, logged;
  };
  // Covers the same file given twice, a missing mandate, an empty mandate, and a name containing #
  // in either position. Each reason has its own message number, except that the bad name gives
  // 1488 in both positions.
  const std::vector<Case> cases = {
      {mandate_, mandate_, "[1487]"},
      {temp_.Path() + "none.pdf", "", "[1536] " + temp_.Path() + "none.pdf"},
      {SparseFile("empty.pdf", 0), "", "[1535] " + temp_.Path() + "empty.pdf"},
      {temp_.Path() + "bad#name.pdf", "", "[1488]"},
      {mandate_, temp_.Path() + "bad#name.pdf", "[1488]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_FALSE(Send(c.mandate, c.supporting));
    EXPECT_TRUE(LogHas(c.logged));
  }
  // Checked once after the loop, since requests accumulate: any one of the cases sending something
  // would fail it.
  EXPECT_TRUE(sandbox_.Requests().empty());
}

TEST_F(MandateTest, TestModeUsesTheTestKeysAndSendsTheCase) {
  SetZarvoInternalConfig("EfileTestMode", true);
  EXPECT_TRUE(Send(mandate_));
  // Test mode is a global setting, so it is switched off before the first ASSERT, which could
  // otherwise leave the test early with it still on.
  SetZarvoInternalConfig("EfileTestMode", false);
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const kxsandbox::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.target, std::string(qc::kMandatePath) + "?test");
  EXPECT_NE(r.body.find("<CodeCertification>CERT-T</CodeCertification>"), std::string::npos);
  EXPECT_NE(r.body.find("<IdProduit>LOG-T</IdProduit><NoCasEssai>CAS-3</NoCasEssai>"), std::string::npos);
}

TEST_F(MandateTest, AnswersOtherThanSuccess) {
  const std::string messages =
      qc::MessageListText({{"W1", "Erreur", {{"En", "Mandate unreadable"}, {"Fr", "Mandat illisible"}}}});
  struct Case {
    const char* name;
    Answer answer;
    bool result;
    const char* logged;
  };
  // Only the 401 makes the call return false; a fault, a refusal and an answer starting with an
  // XML declaration all return true with a logged message. The declaration row carries a success
  // and a number, yet nothing is recorded for it.
  const std::vector<Case> cases = {
      {"fault",
       Answer::Text("<soap:Envelope xmlns:soap=\"urn:s\"><soap:Header/><soap:Body><soap:Fault><Detail><Message "
                    "Id=\"E12\" DescriptionAN=\"Bad mandate\" DescriptionFr=\"Mauvais\"/></Detail></soap:Fault>"
                    "</soap:Body></soap:Envelope>"),
       true, "[839] E12 Bad mandate"},
      {"refused", Answer::Text(qc::Soap12Envelope(qc::MandateAnswer("Echec", "", messages))), true,
       "Mandate unreadable"},
      {"declaration", Answer::Text("<?xml version=\"1.0\"?>" + qc::Soap12Envelope(qc::MandateAnswer("Succes", "9"))),
       true, "[849]"},
      {"credentials", Answer::Text("denied", 401), false, "[835]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.Script(qc::kMandatePath, c.answer);
    EXPECT_EQ(Send(mandate_), c.result);
    EXPECT_TRUE(LogContains(c.logged));
    // Checked after each case, as a confirmation saved by one would remain on the client for the
    // next.
    EXPECT_TRUE(Values(12346).empty());
  }
  // Only the refused case leaves a saved message: date, identifier, type and the English text.
  // Exact equality also shows that the other three add nothing under this keyword.
  EXPECT_EQ(Values(16592), std::vector<std::string>{"05-03-2024 W1 - Erreur - Mandate unreadable"});
  EXPECT_FALSE(LogContains("Mandat illisible"));
  EXPECT_FALSE(LogContains("[1490]"));
}

TEST_F(MandateTest, CancelBeforeSendingSendsNothing) {
  // The stop is seen before the exchange starts, so the call returns false, reports the
  // cancellation through cancel_ and leaves no request behind.
  window_.CancelAfterPumps(0);
  EXPECT_FALSE(Send(mandate_));
  EXPECT_TRUE(cancel_);
  EXPECT_TRUE(sandbox_.Requests().empty());
}

}  // namespace
}  // namespace quebectest
