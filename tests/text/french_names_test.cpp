// French names and texts through every way into the host and every document that carries them to an
// authority: stored as Windows-1252 whatever the way in, and read by the authority as the name that
// went in (for TP-1 after the letters its conversion table sends without their accent). The oracle
// for both code pages is the C library's iconv, not the module's own conversion.
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "acks/result_records.h"
#include "client_view.h"
#include "documents/document_builder.h"
#include "federal/cra_return.h"
#include "federal/edoc.h"
#include "federal/t3_rest.h"
#include "host/kwupdater.h"
#include "host/host_ui.h"
#include "import/import_test_support.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "provincial/alberta_return.h"
#include "provincial/quebec_co17.h"
#include "provincial/quebec_mandate.h"
#include "provincial/quebec_fixture.h"
#include "provincial/quebec_tp1.h"
#include "reports/transmitter_outcome.h"
#include "transport/answer_text.h"
#include "transport/encoding.h"
#include "sandbox/t3_answers.h"
#include "sandbox/alberta_answers.h"
#include "sandbox/federal_filing_answers.h"
#include "sandbox/quebec_co17_answers.h"
#include "sandbox/t2_answers.h"
#include "federal/t2_return.h"

namespace texttest {
namespace {

using Json = nlohmann::ordered_json;

// `text` converted by iconv; the test fails when iconv cannot convert it.
std::string Iconv(const char* from, const char* to, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  EXPECT_NE(done, static_cast<std::size_t>(-1)) << "iconv " << from << " to " << to << ": " << text;
  out.resize(out.size() - outLeft);
  return out;
}
std::string Cp1252(const std::string& utf8) { return Iconv("UTF-8", "CP1252", utf8); }

struct French {
  std::string given, family, text;
};

// Every accented letter of French in both cases, œ, æ, ç, the apostrophe, '&', '<' and '>'.
const French kNames[] = {
    {"Hélène", "Côté", "Numéro d'entreprise non valide"},
    {"Jérôme", "Ça Ôtis", "Reçu & traité"},
    {"àâäçéèêëîïôöùûüÿ", "ÀÂÄÇÉÈÊËÎÏÔÖÙÛÜŸ", "Œuvre, æther, Æ, œ"},
    {"Zoé <l'aîné>", "Lætitia & Cœur", "a < b > c & d 'e'"},
};

// What the TP-1 service reads of a name: the letters the conversion table sends without their accent
// (à, Á, Ô) or in the other case (Ï) are the only changes.
std::string AsTp1Reads(std::string name) {
  const struct {
    const char* from;
    const char* to;
  } drops[] = {{"à", "a"}, {"Á", "A"}, {"Ô", "O"}, {"Ï", "ï"}};
  for (const auto& d : drops)
    for (std::size_t at = name.find(d.from); at != std::string::npos; at = name.find(d.from, at))
      name.replace(at, std::string(d.from).size(), d.to);
  return name;
}

// What the T2 service reads of a name: the return part is ISO-8859-1, which has no œ, Œ or Ÿ.
std::string AsT2Reads(std::string name) {
  const struct {
    const char* from;
    const char* to;
  } spelt[] = {{"œ", "oe"}, {"Œ", "OE"}, {"Ÿ", "Y"}};
  for (const auto& d : spelt)
    for (std::size_t at = name.find(d.from); at != std::string::npos; at = name.find(d.from, at))
      name.replace(at, std::string(d.from).size(), d.to);
  return name;
}

std::string TextOf(const kx::platform::XmlDocument& document, const char* element) {
  const std::vector<kx::platform::XmlNode> found = document.GetElementsByTagName(element);
  return found.empty() ? std::string("<no ") + element + ">" : found.front().Text();
}

std::string Value(long family, long client, int keyword) {
  for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(family, client))
    if (e.keyword == keyword) return e.value;
  return "<none>";
}

class FrenchNamesTest : public quebectest::QuebecFixture {
 protected:
  void SetUp() override {
    QuebecFixture::SetUp();
    if (HasFatalFailure()) return;
    SetHostUi(&ui_);
    ASSERT_TRUE(Load(R"({"mapping": {
        "kx3wef24": {"Year": "2024"},
        "kx1wef24": {"MapListEfile": "{T1}",
                     "EfileHeader": "<t1rq:EfileReturnRequest xmlns:t1rq={DQ}urn:t1{DQ} xmlns:comm={DQ}urn:c{DQ}>",
                     "[EFILET3]": "{\"given\": \"${field:GivenName}\", \"family\": \"${field:FamilyName}\"}"},
        "kx1weq24": {"MapListCO17": "{TP}", "MapListMR69": "{TP}"}}})"));
  }
  void TearDown() override {
    SetHostUi(nullptr);
    QuebecFixture::TearDown();
  }

  // The name's client, loaded from a fixture: its keywords, a history row, record 30 and print-queue
  // items for the federal and the Quebec documents.
  void LoadClient(long client, const French& n) {
    const std::string given = kx::platform::EscapeXml(n.given), family = kx::platform::EscapeXml(n.family);
    Json fixture = {{"clients", Json::array({Json{
        {"familyId", client}, {"clientId", client}, {"firstName", n.given}, {"lastName", n.family},
        {"keywords", Json::array({Json::array({400, n.text}),
                                  Json{{"group", 12502}, {"row", 8}, {"text", n.text},
                                       {"keywords", Json::array({Json::array({12346, n.given})})}}})},
        {"printQueueData", {{"givenName", n.given}, {"familyName", n.family}, {"sin", "046-454-286"}}},
        {"printQueue", Json::array({Json{{"file", "kx1weq24"}, {"item", "TP"},
                                         {"xml", "<NoPrep>Q77</NoPrep><TP2>" + given + "</TP2><TP1>" + family + "</TP1>"}},
                                    Json{{"file", "kx1wef24"}, {"item", "T1"},
                                         {"xml", "<T1><comm:GivenName>" + given + "</comm:GivenName><comm:FamilyName>" +
                                                     family + "</comm:FamilyName></T1>"}}})}}})}};
    ASSERT_TRUE(Load(fixture.dump()));
  }

  // The TP-1 request as the service reads it: the envelope parsed, its document text read back as
  // Windows-1252 bytes, those decoded as UTF-8 and parsed as XML.
  void ExpectTp1Reads(long client, const French& n) {
    const std::string outgoing = data_.Path() + "E_OUT/" + std::to_string(client) + ".MRQ";
    kx::platform::WriteFileAtomic(outgoing, "the return as written");
    sandbox_.ClearRequests();
    bool cancel = false;
    kx::TransmitQuebecTp1(&window_, &cancel, client, client, outgoing, "046454286", Cp1252(n.given + " " + n.family),
                          "TED123", "pw");
    const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(kx::platform::IsUtf8(requests[0].body));
    kx::platform::XmlDocument envelope;
    ASSERT_TRUE(envelope.LoadXml(requests[0].body)) << envelope.ParseError();
    const std::string asBytes = Iconv("UTF-8", "CP1252", TextOf(envelope, "strFichierXml"));
    EXPECT_TRUE(kx::platform::IsUtf8(asBytes)) << asBytes;
    kx::platform::XmlDocument document;
    ASSERT_TRUE(document.LoadXml(asBytes)) << document.ParseError() << "\n" << asBytes;
    EXPECT_EQ(TextOf(document, "TP2"), AsTp1Reads(n.given));
    EXPECT_EQ(TextOf(document, "TP1"), AsTp1Reads(n.family));
  }

  RecordingHostUi ui_;
};

TEST_F(FrenchNamesTest, StoredAsWindows1252AndReadByTheAuthorityAsTheyWentIn) {
  long client = 100;
  for (const French& n : kNames) {
    ++client;
    SCOPED_TRACE(n.given + " " + n.family);
    ASSERT_NO_FATAL_FAILURE(LoadClient(client, n));

    // The fixture's ways in: keywords, the history row and its line, the names, record 30.
    EXPECT_EQ(Value(client, client, 105), Cp1252(n.given));
    EXPECT_EQ(Value(client, client, 106), Cp1252(n.family));
    EXPECT_EQ(Value(client, client, 400), Cp1252(n.text));
    EXPECT_EQ(Value(client, client, 12502), Cp1252(n.text) + " 8");  // a history row reads "text row"
    EXPECT_EQ(Value(client, client, 12346), Cp1252(n.given));
    std::string sin, name;
    ASSERT_TRUE(kx::ReadClientIdentification(client, client, &sin, &name));
    EXPECT_EQ(name, Cp1252(n.given + " " + n.family));

    // The keyword updater keeps what it is given: the host's text.
    kwUpdater updater;
    ASSERT_TRUE(updater.StartClientUpdate(1, 2024, client, client, 0, nullptr));
    updater.SetKeywordData(401, Cp1252(n.text).c_str(), 0);
    updater.CommitClientUpdate();
    EXPECT_EQ(Value(client, client, 401), Cp1252(n.text));
    // An authority's answer texts come back through the transmitters' one conversion and one
    // recording step: the confirmation and an error text land in history and keywords as Windows-1252.
    const std::optional<kx::Confirmation> answered = kx::Confirmation::FromAnswer(nullptr, n.given);
    ASSERT_TRUE(answered);
    const kx::KeywordTarget target{nullptr, 1, 2024, client, client, "the capture file"};
    ASSERT_TRUE(kx::RecordConfirmedKeywords(target, *answered,
                                            {{true, 12502, 58, "05-03-2024"},
                                             {false, 12346, 0, "REF:" + answered->Text()},
                                             {false, 28394, 0, kx::AnswerText(nullptr, n.text)}}));
    EXPECT_EQ(Value(client, client, 28394), Cp1252(n.text));
    bool referenced = false;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(client, client))
      referenced = referenced || (e.keyword == 12346 && e.value == "REF:" + Cp1252(n.given));
    EXPECT_TRUE(referenced);

    // Every way out gives the UTF-8 back.
    EXPECT_EQ(kx::platform::HostTextToUtf8(Value(client, client, 400)), n.text);

    // T1 (and every federal document built from the print queue): ASCII with character references.
    std::string body, prep;
    int count = 0;
    ASSERT_EQ(kx::BuildReturnBody(nullptr, client, client, 1, 1, body, count, prep), 0);
    for (const unsigned char c : body) ASSERT_LT(c, 0x80) << body;
    kx::platform::XmlDocument t1;
    ASSERT_TRUE(t1.LoadXml("<r xmlns:comm=\"urn:c\">" + body + "</r>")) << body;
    EXPECT_EQ(TextOf(t1, "comm:GivenName"), n.given);
    EXPECT_EQ(TextOf(t1, "comm:FamilyName"), n.family);

    // The return filing service receives that document inside its envelope, built as the batch builds it.
    std::string header, closing, confirmation;
    kx::BuildDocumentHeader(header, 1, 'P', 1, false, 5);
    kx::BuildDocumentClosing(closing, 1, 1);
    const std::string document = header + body + closing;
    sandbox_.ClearRequests();
    bool cancel = false;
    kx::TransmitCraReturn(&window_, &cancel, client, client, 1, document, Cp1252(n.given + " " + n.family), "P1234",
                          "pw", &confirmation);
    ASSERT_EQ(sandbox_.Requests().size(), 1u);
    kx::platform::XmlDocument filed;
    ASSERT_TRUE(filed.LoadXml(sandbox_.Requests()[0].body)) << sandbox_.Requests()[0].body;
    EXPECT_EQ(TextOf(filed, "comm:GivenName"), n.given);
    EXPECT_EQ(TextOf(filed, "comm:FamilyName"), n.family);

    // CO-17 and MR-69 documents from the same print queue, without the TP-1 table.
    for (const int form : {6, 25}) {
      SCOPED_TRACE(form);
      body.clear(), prep.clear();
      ASSERT_EQ(kx::BuildReturnBody(nullptr, client, client, 2, form, body, count, prep), 0);
      kx::platform::XmlDocument quebec;
      ASSERT_TRUE(quebec.LoadXml("<r>" + body + "</r>")) << body;
      EXPECT_EQ(TextOf(quebec, "TP2"), n.given);
      EXPECT_EQ(TextOf(quebec, "TP1"), n.family);
    }

    // T3: the mapped JSON body is UTF-8.
    std::string t3;
    ASSERT_TRUE(kx::BuildMappedDocument(client, client, 2024, false, 1, 15, 5, t3));
    const Json parsed = Json::parse(t3);
    EXPECT_EQ(parsed["given"], n.given);
    EXPECT_EQ(parsed["family"], n.family);
    // ... and the T3 service receives it as it was made.
    kxsandbox::t3::InstallT3Answers(sandbox_);
    sandbox_.ClearRequests();
    std::string answer;
    kx::TransmitT3Rest(&window_, &cancel, kx::kT3ReturnKind, client, client, false, false, "PREP-1234567890123", t3,
                       Cp1252(n.family), "T12345678", "SECOND-ID", &answer);
    ASSERT_EQ(sandbox_.Requests().size(), 1u);
    const Json received = Json::parse(sandbox_.Requests()[0].body);
    EXPECT_EQ(received["given"], n.given);
    EXPECT_EQ(received["family"], n.family);

    // Alberta: the stored return, host text, inside a UTF-8 envelope.
    kx::platform::XmlDocument alberta;
    ASSERT_TRUE(alberta.LoadXml(kx::BuildAlbertaRequest(Cp1252(n.text))));
    EXPECT_EQ(TextOf(alberta, "arg0"), n.text);

    // EDoc: names as character references.
    kx::platform::XmlDocument edoc;
    ASSERT_TRUE(edoc.LoadXml("<n>" + kx::EncodeCharacterReferences(Cp1252(n.given)) + "</n>"));
    EXPECT_EQ(edoc.DocumentElement().Text(), n.given);

    // TP-1, sent to the sandbox and read as the service reads it.
    ASSERT_NO_FATAL_FAILURE(ExpectTp1Reads(client, n));
  }
}

// The corporate and provincial transmitters and EDoc, each sent to the sandbox: what the service
// parses out of the request it received is the name that went in.
TEST_F(FrenchNamesTest, EveryTransmitterThatSendsNamesDeliversThem) {
  kxsandbox::alberta::InstallAlbertaAnswers(sandbox_);
  kxsandbox::co17::InstallCo17Answers(sandbox_);
  kxsandbox::federal::InstallFederalFilingAnswers(sandbox_);
  kxsandbox::t2::InstallT2Answers(sandbox_);
  const std::string base = "https://" + sandbox_.HostPort();
  ASSERT_TRUE(Load(R"({"settings": {"AlbertaProductionHost": ")" + sandbox_.HostPort() + R"("},
      "mapping": {"kx1wef24": {"EDocKey_Prod": "prod-key"},
                  "kx2weq24": {"MRQ_VERSION": "MRQ 2011.11.11", "ANNUAIRE_URL": ")" +
                   base + kxsandbox::co17::kDirectoryPath + R"(",
                  "VersionSW1005": "V5", "VersionSW1006": "V6", "IdPartenaire": "PART", "IdLogiciel": "LOGI",
                  "Formulaires": "DeclarationCO17", "FormulairesUrl": "http://co17.example/ns",
                  "CleReperageEmetteur": "TRACK", "VersionSW1000": "V0", "noAutorisation": "AUT-9",
                  "PDFCO17": "CO17", "PDFCO17ANNEX": "MRQGIFI"}}})"));
  kx::ReloadModuleSettings();
  kx::EfileSetupBlock& setup = kx::Context().provincialSetup;
  setup.transmitterNumber = "nt0042";
  setup.prepPassword = "secret";
  setup.carrierType = 0;
  const std::string mandate = temp_.Path() + "mandat.pdf";
  kx::platform::WriteFileAtomic(mandate, "MANDATE-BYTES");

  long client = 200;
  for (const French& n : kNames) {
    client += 10;
    SCOPED_TRACE(n.given + " " + n.family);
    const long alberta = client + 1, co17 = client + 2, t2 = client + 3;
    const std::string given = kx::platform::EscapeXml(n.given), family = kx::platform::EscapeXml(n.family);
    const auto header = [&](const std::string& yearEnd) {
      return Json::array({Json{{"form", "T2HDR"}, {"field", 1}, {"value", yearEnd}},
                          Json{{"form", "T2HDR"}, {"field", 2}, {"value", "123456789RC0001"}},
                          Json{{"form", "T2HDR"}, {"field", 3}, {"value", n.family}},
                          Json{{"form", "T2HDR"}, {"field", 4}, {"value", n.family + " 2024"}}});
    };
    const std::string albertaId = std::to_string(alberta), t2Id = std::to_string(t2);
    const Json corporations = {
        {"clients",
         Json::array(
             {Json{{"familyId", alberta}, {"clientId", alberta}, {"programKind", 2}, {"taxYear", 2024},
                   {"firstName", n.given}, {"lastName", n.family}, {"printQueueFields", header("31/12/2023")},
                   {"records", Json::array({Json{{"record", 16},
                                                 {"text", "123456<AT1><G><~E" + albertaId + "." + albertaId +
                                                              ".105></G><F><~E" + albertaId + "." + albertaId +
                                                              ".106></F></AT1>"}}})}},
              Json{{"familyId", co17}, {"clientId", co17}, {"programKind", 2}, {"taxYear", 2024},
                   {"printQueueFields", header("30/06/2024")},
                   {"printQueue",
                    Json::array({Json{{"file", "kx2weq24"}, {"item", "CO17"},
                                      {"xml", "<TP2>" + given + "</TP2><TP1>" + family + "</TP1>"}},
                                 Json{{"file", "kx2weq24"}, {"item", "MRQGIFI"}, {"xml", "<Gifi>100</Gifi>"}}})}},
              Json{{"familyId", t2}, {"clientId", t2}, {"programKind", 2}, {"taxYear", 2024},
                   {"firstName", n.given}, {"lastName", n.family}, {"printQueueFields", header("31-12-2024")},
                   {"records", Json::array({Json{{"record", 20},
                                                 {"text", "HDR!<G><~E" + t2Id + "." + t2Id + ".105></G><F><~E" +
                                                              t2Id + "." + t2Id + ".106></F>"}}})}}})}};
    ASSERT_NO_FATAL_FAILURE(LoadClient(client, n));
    ASSERT_TRUE(Load(corporations.dump()));
    bool cancel = false;

    // Alberta: the expanded record (host text, its marks' values escaped) inside the SOAP envelope.
    kx::Context().programKind = 2;
    sandbox_.ClearRequests();
    ASSERT_TRUE(kx::TransmitAlbertaReturn(&window_, &cancel, alberta)) << window_.LogText();
    ASSERT_EQ(sandbox_.Requests().size(), 1u);
    kx::platform::XmlDocument albertaRequest;
    ASSERT_TRUE(albertaRequest.LoadXml(sandbox_.Requests()[0].body)) << sandbox_.Requests()[0].body;
    kx::platform::XmlDocument albertaReturn;  // the return document the service reads out of arg0
    ASSERT_TRUE(albertaReturn.LoadXml(TextOf(albertaRequest, "arg0"))) << TextOf(albertaRequest, "arg0");
    EXPECT_EQ(TextOf(albertaReturn, "G"), n.given);
    EXPECT_EQ(TextOf(albertaReturn, "F"), n.family);

    // CO-17: the return document inside the reception request.
    sandbox_.ClearRequests();
    ASSERT_TRUE(kx::TransmitQuebecCorporate(&window_, &cancel, co17)) << window_.LogText();
    const std::vector<kxsandbox::RecordedRequest> co17Requests = sandbox_.Requests();
    ASSERT_EQ(co17Requests.size(), 3u) << window_.LogText();
    kx::platform::XmlDocument reception;
    ASSERT_TRUE(reception.LoadXml(co17Requests[2].body)) << co17Requests[2].body;
    EXPECT_EQ(TextOf(reception, "TP2"), n.given);
    EXPECT_EQ(TextOf(reception, "TP1"), n.family);

    // T2: the return part, declared ISO-8859-1 and read so.
    sandbox_.ClearRequests();
    std::string confirmation;
    ASSERT_TRUE(kx::TransmitT2Return(&window_, &cancel, t2, t2, "T1234567", "pw", &confirmation)) << window_.LogText();
    ASSERT_EQ(sandbox_.Requests().size(), 1u);
    const std::string t2Body = sandbox_.Requests()[0].body;
    const std::string partHead = "Content-Type: text/plain;charset=iso-8859-1\r\n\r\n";
    const std::size_t part = t2Body.find(partHead);
    ASSERT_NE(part, std::string::npos) << t2Body;
    const std::size_t partStart = part + partHead.size();
    const std::string t2Return = t2Body.substr(partStart, t2Body.find("\r\n------=_Part", partStart) - partStart);
    kx::platform::XmlDocument t2Read;
    ASSERT_TRUE(t2Read.LoadXml("<r>" + Iconv("ISO-8859-1", "UTF-8", t2Return) + "</r>")) << t2Return;
    EXPECT_EQ(TextOf(t2Read, "G"), AsT2Reads(n.given));
    EXPECT_EQ(TextOf(t2Read, "F"), AsT2Reads(n.family));
    // The preparer is told when a name went out spelt otherwise.
    const bool spelt = AsT2Reads(n.given + n.family) != n.given + n.family;
    EXPECT_EQ(window_.LogText().find("The T2 return of client " + t2Id + " holds characters ISO-8859-1 lacks") !=
                  std::string::npos,
              spelt)
        << window_.LogText();
    kx::Context().programKind = 1;

    // MR-69: the mandate's data travels in the envelope's header.
    sandbox_.ClearRequests();
    std::string answer;
    ASSERT_TRUE(kx::TransmitQuebecMandate(&window_, &cancel, client, client, "REP42", "pw", "CAS-3", mandate, "",
                                          &answer))
        << window_.LogText();
    ASSERT_EQ(sandbox_.Requests().size(), 1u);
    kx::platform::XmlDocument mandateRequest;
    ASSERT_TRUE(mandateRequest.LoadXml(sandbox_.Requests()[0].body)) << sandbox_.Requests()[0].body;
    EXPECT_EQ(TextOf(mandateRequest, "TP2"), n.given);
    EXPECT_EQ(TextOf(mandateRequest, "TP1"), n.family);

    // EDoc: a document named after the client; its name is a property of the SOAP part.
    kx::EDocSubmission submission;
    submission.form = 20;
    submission.formConfirmation = "FORM1234";
    submission.number = "P1234";
    submission.password = "pw";
    submission.clientId = "C-20030";
    submission.periodStart = "2023-01-01";
    submission.periodEnd = "2023-12-31";
    kx::EDocDocument document;
    document.path = temp_.Path() + Cp1252(n.given) + ".pdf";
    kx::platform::WriteFileAtomic(document.path, "the statement", 0600);
    document.supplement = "00";
    document.hexDigest = kx::Sha256FileHex(document.path);
    document.base64Digest = "B64";
    document.type = 1;
    document.size = 13;
    submission.documents.push_back(document);
    sandbox_.ClearRequests();
    ASSERT_TRUE(kx::TransmitEDoc(&window_, &cancel, client, client, submission)) << window_.LogText();
    ASSERT_EQ(sandbox_.Requests().size(), 1u);
    const std::string edoc = sandbox_.Requests()[0].body;
    const std::string nameTag = "document-name</ns0:PropertyName><ns0:PropertyValue>";
    const std::size_t at = edoc.find(nameTag);
    ASSERT_NE(at, std::string::npos) << edoc;
    const std::size_t start = at + nameTag.size();
    kx::platform::XmlDocument edocName;
    ASSERT_TRUE(edocName.LoadXml("<n>" + edoc.substr(start, edoc.find('<', start) - start) + "</n>"));
    EXPECT_EQ(edocName.DocumentElement().Text(), n.given + ".pdf");
  }
}

// The authorities' answers carry French texts back: a SOAP answer (the T2 attachments service) and a
// JSON answer (the T3 service), scripted in the sandbox, leave them in the client's keywords and
// result files as Windows-1252 and show them in the log as such.
TEST_F(FrenchNamesTest, AnswerTextsComeBackIntoKeywordsAndResultFilesAsWindows1252) {
  kxsandbox::t2::InstallT2Answers(sandbox_);
  kxsandbox::t3::InstallT3Answers(sandbox_);
  const std::string attachment = temp_.Path() + "statement.pdf";
  kx::platform::WriteFileAtomic(attachment, "%PDF-1.4 statement");
  const std::string code = "Numéro-Ça";  // an error code the T3 service names in French
  long client = 300;
  for (const French& n : kNames) {
    ++client;
    SCOPED_TRACE(n.text);
    ASSERT_NO_FATAL_FAILURE(LoadClient(client, n));
    bool cancel = false;

    // SOAP: an error message of the attachments service lands in the client's error keyword.
    kx::Context().programKind = 2;
    sandbox_.Script("/ebci/tgif/t2ws/services/T2FileReturnService",
                    kxsandbox::Answer::Text(kxsandbox::t2::AttachFilesAnswerText({"", {}, {{"A1", n.text}}})));
    const std::size_t firstLine = window_.LogLines().size();
    ASSERT_TRUE(kx::TransmitT2Attachments(&window_, &cancel, client, client, "T1234567", "pw", "SBT00042",
                                          {attachment, ""}))
        << window_.LogText();
    kx::Context().programKind = 1;
    const std::string keyword = Value(client, client, 28765);
    EXPECT_NE(keyword.find(" Err=A1 " + Cp1252(n.text)), std::string::npos) << keyword;
    std::string posted;
    for (std::size_t i = firstLine; i < window_.LogLines().size(); ++i) posted += window_.LogLines()[i];
    EXPECT_NE(posted.find(Cp1252(n.text).substr(0, 20)), std::string::npos) << posted;

    // JSON: a rejection's code goes into the result file, its message into the answer shown.
    for (const std::string& name : ResultFiles()) kx::platform::RemoveFile(EIn() + name);
    kxsandbox::t3::T3Answer rejection;
    rejection.status = "REJECTED";
    rejection.errors = {{code, {{n.text}, {}}}};
    sandbox_.Script(kxsandbox::t3::Path(2024),
                    kxsandbox::t3::JsonAnswer(kxsandbox::t3::T3AnswerText(rejection)));
    std::string answer;
    kx::TransmitT3Rest(&window_, &cancel, kx::kT3ReturnKind, client, client, false, false, "PREP-1234567890123",
                       "{}", Cp1252(n.family), "T12345678", "SECOND-ID", &answer);
    EXPECT_NE(answer.find(Cp1252(n.text)), std::string::npos) << answer;
    EXPECT_EQ(answer.find('\xC3'), std::string::npos) << answer;
    const std::vector<std::string> files = ResultFiles();
    ASSERT_EQ(files.size(), 1u);
    kx::ResultFile file;
    std::string error;
    ASSERT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(EIn() + files[0]), &file, &error)) << error;
    EXPECT_EQ(file.result.ErrorCode(0), Cp1252(code));
    EXPECT_EQ(file.result.ErrorMessage(19), Cp1252(n.family));
  }
}

// The client import: its values stored as Windows-1252, as the fixture's.
TEST_F(FrenchNamesTest, TheImportStoresTheSameBytes) {
  std::string members;
  for (const French& n : kNames)
    members += importtest::Member(importtest::Keyword("105", kx::platform::EscapeXml(n.given)) +
                                  importtest::Keyword("106", kx::platform::EscapeXml(n.family)) +
                                  importtest::Keyword("410", kx::platform::EscapeXml(n.text)));
  const std::string file = temp_.Path() + "family.xml";
  kx::platform::WriteFileAtomic(file, importtest::Document(" TaxYear=\"2024\"", members));
  const int setup = ::open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(setup, 0);
  ui_.fileSelections.push_back({file});
  EXPECT_TRUE(OstvaleClientImport(setup));
  ::close(setup);
  EXPECT_FALSE(kx::platform::FileExists(file));

  std::vector<std::string> imported;
  for (const kxhost::ClientSummary& c : kxhost::ListClients()) {
    const std::string text = Value(c.familyId, c.clientId, 410);
    if (text == "<none>") continue;
    imported.push_back(Value(c.familyId, c.clientId, 105) + "|" + Value(c.familyId, c.clientId, 106) + "|" + text);
  }
  std::vector<std::string> expected;
  for (const French& n : kNames) expected.push_back(Cp1252(n.given) + "|" + Cp1252(n.family) + "|" + Cp1252(n.text));
  EXPECT_EQ(imported, expected);
}

}  // namespace
}  // namespace texttest
