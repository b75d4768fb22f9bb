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
#include "provincial/quebec_fixture.h"
#include "provincial/quebec_tp1.h"
#include "reports/transmitter_outcome.h"
#include "transport/answer_text.h"
#include "sandbox/t3_answers.h"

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
