/*
 * Runs the Quebec CO-17 transmission end to end against a local sandbox and checks what was sent,
 * logged and stored. The fixture loads one corporate client with its mapping and print queue, and
 * each test then adjusts the shared setup block or scripts a service's answer before it starts the
 * run. A full run asks the directory for service addresses, the key service for a transmission key
 * and the reception service to take the return, then writes the outcome as a numbered result file.
 * Tests judge a run by the recorded requests, the window's log and that result file, because the
 * return value alone does not tell an accepted return from a refused one.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "acks/result_records.h"
#include "federal/federal_fixture.h"
#include "fixture.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/audit.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host_session.h"
#include "platform/files.h"
#include "provincial/quebec_co17.h"
#include "sandbox/quebec_co17_answers.h"
#include "sandbox/sandbox.h"
#include "support/started_module.h"
#include "support/temp_folder.h"

namespace {

namespace co17 = kxsandbox::co17;

// The base fixture supplies the sandbox, the window and the temporary folders; this class adds the
// CO-17 client, the default answers and a scripted user interface.
class Co17Test : public federaltest::SandboxFixture {
 protected:
  // Serves as both family and client number in the loaded JSON. Several literals depend on it: the
  // transmission number 240000015, the file names 15co17.pdf and 15.xml, and family 16 as the one
  // that was not loaded.
  static constexpr long kFamily = 15;

  void SetUp() override {
    federaltest::SandboxFixture::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // set-up would go on with a half-built sandbox.
    if (HasFatalFailure()) return;
    // Matches the programKind of the client loaded below.
    kx::Context().programKind = 2;
    SetHostUi(&ui_);
    co17::InstallCo17Answers(sandbox_);
    const std::string base = "https://" + sandbox_.HostPort();
    // The client's CO17PJ field names this file as its supporting document, so it has to exist
    // before a run starts.
    kx::platform::WriteFileAtomic(temp_.Path() + "scan.png", "PNGDATA");
    // The raw string is closed and reopened to splice in the sandbox address and the temporary
    // folder. The two directory entries share one path and differ by the suffix "?ted", which lets
    // a test tell from the request which one was used.
    ASSERT_TRUE(Load(R"({"mapping": {"kx2weq24": {"MRQ_VERSION": "MRQ 2011.11.11",
        "ANNUAIRE_URL": ")" +
                     base + co17::kDirectoryPath + R"(", "ANNUAIRE_IMPOTNET": ")" + base + co17::kDirectoryPath +
                     R"(?ted",
        "VersionSW1005": "V5", "VersionSW1006": "V6", "VersionSW1040": "V40", "VersionSW1041": "V41",
        "IdPartenaire": "PART", "IdLogiciel": "LOGI", "Formulaires": "DeclarationCO17",
        "FormulairesUrl": "http://co17.example/ns", "CleReperageEmetteur": "TRACK", "VersionSW1000": "V0",
        "noAutorisation": "AUT-9", "PDFCO17": "CO17", "PDFCO17ANNEX": "MRQGIFI"}},
      "clients": [{"familyId": 15, "clientId": 15, "programKind": 2, "taxYear": 2024,
        "printQueueFields": [{"form": "T2HDR", "field": 1, "value": "30/06/2024"},
                             {"form": "T2HDR", "field": 2, "value": "123456789RC0001"},
                             {"form": "T2HDR", "field": 3, "value": "Fromagerie Roy"},
                             {"form": "T2HDR", "field": 4, "value": "CO-17 2024 Fromagerie Roy"},
                             {"form": "T2HDR", "field": 5, "value": "1234567890"},
                             {"form": "T2HDR", "field": 6, "value": "SD"},
                             {"form": "T2HDR", "field": 7, "value": "0001"},
                             {"form": "CO17PJ", "field": 1, "value": ")" +
                     temp_.Path() + R"(scan.png"}],
        "printQueue": [{"file": "kx2weq24", "item": "CO17", "xml": "<Ligne1>Fromagerie Roy</Ligne1>"},
                       {"file": "kx2weq24", "item": "MRQGIFI", "xml": "<Gifi>100</Gifi>"}]}]})"));
    // Number and password are in lower case so that a test can see whether a run upper-cased them.
    // Carrier type 0 is the default here; the TED test switches to 1.
    kx::EfileSetupBlock& setup = kx::Context().provincialSetup;
    setup.transmitterNumber = "nt0042";
    setup.prepPassword = "secret<&>";
    setup.carrierType = 0;
  }

  void TearDown() override {
    // The host holds a plain pointer to ui_, so it is cleared before the fixture and its members
    // are destroyed.
    SetHostUi(nullptr);
    federaltest::SandboxFixture::TearDown();
  }

  bool Transmit() { return kx::TransmitQuebecCorporate(&window_, &cancel_, kFamily); }
  kx::ResultFile ReadResult(const std::string& name) const {
    kx::ResultFile file;
    std::string error;
    // This is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value. After a failed decode the test goes on, and its later checks may fail as well.
    EXPECT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(EIn() + name), &file, &error)) << error;
    return file;
  }
  void Script(const char* path, const std::string& answer) {
    // Callers pass only the inner answer; the SOAP envelope is added here.
    sandbox_.Script(path, kxsandbox::Answer::Text(co17::Envelope(answer)));
  }
  std::vector<kxsandbox::RecordedRequest> RequestsTo(const char* path) const {
    std::vector<kxsandbox::RecordedRequest> out;
    for (const kxsandbox::RecordedRequest& r : sandbox_.Requests())
      if (r.target.rfind(path, 0) == 0) out.push_back(r);
    return out;
  }

  RecordingHostUi ui_;
  bool cancel_ = false;
};

TEST_F(Co17Test, AcceptedReturnTravelsThroughTheThreeServicesAndLeavesAResultFile) {
  ASSERT_TRUE(Transmit()) << window_.LogText();
  EXPECT_FALSE(cancel_);
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 3u) << window_.LogText();
  const std::string& directory = requests[0].body;
  EXPECT_EQ(directory.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=", 0), 0u);
  // The credentials are upper-cased for the CodeUtilisateur services.
  EXPECT_NE(directory.find("<ContexteSession CodeUtilisateur=\"NT0042\" NoUsager=\"1234567890\" TypeSdu=\"SD\" "
                           "SeqSdu=\"0001\" CodeService=\"SW1000\" NoVersionService=\"V0\" IdPartenaire=\"PART\" "
                           "IdLogiciel=\"LOGI\" NoSerieLogiciel=\"1\" CodeFormulaire=\"032\" xmlns=\""),
            std::string::npos)
      << directory;
  // The upper-casing is written back to the shared setup block, so it outlasts the run.
  EXPECT_EQ(kx::Context().provincialSetup.prepPassword, "SECRET<&>");
  EXPECT_EQ(requests[0].Header("SOAPAction"),
            "\"" + kx::SettingText("RqNamespaceBase") + "/T1A/04111900/Annuaire/ObtenirUrlsServices\"");
  EXPECT_EQ(requests[1].target, co17::kKeyPath);
  // The period end comes from header field 1, turned from 30/06/2024 into 20240630.
  EXPECT_NE(requests[1].body.find("<PerFiscaleVisee>20240630</PerFiscaleVisee>"), std::string::npos);
  EXPECT_EQ(requests[2].target, co17::kReceptionPath);
  const std::string& reception = requests[2].body;
  // The key comes from the second service's answer and the authorisation number from the mapping.
  // The XML of the two print-queue items follows in queue order, inside the element that the
  // Formulaires setting names.
  EXPECT_NE(reception.find("<Entete><cleTransmission>CLE-2024-0001</cleTransmission><noAutorisation>AUT-9"
                           "</noAutorisation></Entete><Ligne1>Fromagerie Roy</Ligne1><Gifi>100</Gifi>"
                           "</DeclarationCO17></Document>"),
            std::string::npos)
      << reception;
  // JVBER is how the Base64 form of a file beginning with %PDF starts, so this shows that a real
  // PDF was attached.
  EXPECT_NE(reception.find("<PieceJointe Nom=\"co17.pdf\"><Contenu>JVBER"), std::string::npos);
  EXPECT_NE(reception.find("<PieceJointe Nom=\"form_annex.pdf\"><Contenu>JVBER"), std::string::npos);
  // The password is sent as the connection's credentials, never in a body.
  for (const auto& r : requests) EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
  // The PDFs stay, their Base64 copies go.
  const std::string out = data_.Path() + "E_OUT/";
  EXPECT_TRUE(kx::platform::FileExists(out + "15co17.pdf"));
  EXPECT_FALSE(kx::platform::FileExists(out + "15co17.b64"));

  // The numbering starts at 000 when the folder holds no earlier result file.
  const kx::ResultFile result = ReadResult("KX&&ACK.000");
  EXPECT_EQ(result.header.ReturnFamily(), 4);
  EXPECT_EQ(result.header.TransmissionNumber(), 240000015);
  EXPECT_EQ(result.header.SecondaryId(), "NT0042");
  EXPECT_EQ(result.header.AcceptedCount(), 1);
  EXPECT_EQ(result.header.SecondaryNumber(), 1000001);
  EXPECT_EQ(result.result.Reference(), "RQ800000001");
  EXPECT_EQ(result.result.ClientNumber(), kFamily);
  EXPECT_EQ(result.result.Name1(), "CO-17 2024 Fromagerie Roy");
  // Header fields 5, 6 and 7 joined without separators: 1234567890, SD and 0001.
  EXPECT_EQ(result.result.Name2(), "1234567890SD0001");
  EXPECT_EQ(result.result.ErrorCountField(), 0);
  std::tm tm{};
  // Years count from 1900 and months from 0, so this is 5 March 2024, 14:07:09. The value -1 lets
  // mktime work out daylight saving, and going through mktime keeps the expected value right in
  // any time zone.
  tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 7, tm.tm_sec = 9, tm.tm_isdst = -1;
  EXPECT_EQ(result.header.DocumentTime(), static_cast<int32_t>(std::mktime(&tm)));
  const std::vector<AuditEvent> events = KXAudit_ListEvents(kFamily, kFamily);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 31);
  EXPECT_EQ(events[0].text, "Ref=RQ800000001 Trans ID=1000001");

  // The raw answers are also kept in one capture file, each labelled with the service it came
  // from. SW1005 is the reception service for this carrier.
  const std::string capture = kx::platform::ReadFile(temp_.Path() + "responsefile");
  EXPECT_EQ(capture.rfind("Answer from Annuaire: [<?xml", 0), 0u);
  EXPECT_NE(capture.find("Answer from ObtenirCleTrans: ["), std::string::npos);
  EXPECT_NE(capture.find("Answer from SW1005: ["), std::string::npos);
}

TEST_F(Co17Test, TedCarrierKeepsTheCredentialsCaseAndUsesItsServices) {
  kx::Context().provincialSetup.carrierType = 1;
  ASSERT_TRUE(Transmit()) << window_.LogText();
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The whole target is compared, because the suffix is what separates this directory entry from
  // the default one.
  EXPECT_EQ(requests[0].target, std::string(co17::kDirectoryPath) + "?ted");
  EXPECT_NE(requests[0].body.find("<ContexteSession NoTed=\"nt0042\" "), std::string::npos);
  EXPECT_NE(requests[0].body.find("<ObtenirUrlService_IN CodeService=\"SW1040\" />"), std::string::npos);
  // For this carrier SW1041 issues the key, where the default carrier uses SW1006.
  EXPECT_NE(requests[1].body.find("CodeService=\"SW1041\" NoVersionService=\"V41\""), std::string::npos);
  EXPECT_EQ(kx::Context().provincialSetup.prepPassword, "secret<&>");
}

TEST_F(Co17Test, AServiceNotAvailableEndsTheRunWithoutAResultFile) {
  Script(co17::kDirectoryPath, co17::DirectoryAnswer("https://" + sandbox_.HostPort(), "true", "false"));
  // The run returns true although nothing was delivered; the log and the absence of a result file
  // carry the outcome.
  EXPECT_TRUE(Transmit());
  EXPECT_TRUE(LogContains("[834] SW1006"));
  EXPECT_TRUE(LogContains("[833] SW1005"));
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(Co17Test, RefusedCredentialsAndAMissingVersionStopTheRun) {
  sandbox_.Script(co17::kDirectoryPath, kxsandbox::Answer::Text("", 401));
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(LogContains("[835]"));
  EXPECT_TRUE(ResultFiles().empty());

  ASSERT_TRUE(Load(R"({"mapping": {"kx2weq24": {"MRQ_VERSION": ""}}})"));
  // The sandbox still holds the request of the refused run above, so the check compares with this
  // count and not with zero.
  const std::size_t before = sandbox_.RequestCount();
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(LogContains("[852] kx2weq24"));
  EXPECT_EQ(sandbox_.RequestCount(), before);
}

TEST_F(Co17Test, KeyRefusalIsKeptAsAnErrorEntryWithoutReception) {
  Script(co17::kKeyPath, co17::KeyAnswer("",
                                         "<Message Id=\"E-17\" DescriptionAn=\"Period closed\" "
                                         "DescriptionFr=\"Periode fermee\"/>"));
  // The next result file takes the next free number.
  ASSERT_TRUE(kx::platform::MakeDirectories(EIn()));
  // Only the name matters here: the content is no result file, yet the number counts as used and
  // the run moves on to 001.
  kx::platform::WriteFileAtomic(EIn() + "KX&&ACK.000", "taken");
  ASSERT_TRUE(Transmit()) << window_.LogText();
  EXPECT_TRUE(RequestsTo(co17::kReceptionPath).empty());
  const kx::ResultFile result = ReadResult("KX&&ACK.001");
  EXPECT_EQ(result.result.ErrorCountField(), 1);
  EXPECT_EQ(result.result.ErrorCode(0), "E-17");
  // The answer carries both languages, and the English description is the one stored.
  EXPECT_EQ(result.result.ErrorMessage(0), "Period closed");
  EXPECT_EQ(result.result.Reference(), "");
  // A refusal counts no acceptance.
  EXPECT_EQ(result.header.AcceptedCount(), 0);
  EXPECT_TRUE(LogContains("[839] E-17 Period closed"));

  // A description outside the log's code page is shown with a stand-in, not lost with the run.
  Script(co17::kKeyPath, co17::KeyAnswer("", "<Message Id=\"E-18\" DescriptionAn=\"Closed \u4e00\"/>"));
  ASSERT_TRUE(Transmit()) << window_.LogText();
  // Numbers 000 and 001 are now both in use, so the second run writes 002.
  EXPECT_EQ(ReadResult("KX&&ACK.002").result.ErrorCode(0), "E-18");
  EXPECT_TRUE(LogContains("[839] E-18 Closed ?"));
}

TEST_F(Co17Test, AKeyAnswerWithoutKeyOrReasonIsARejection) {
  for (const std::string& answer :
       {co17::KeyAnswer(""), std::string("<soap:Fault><faultstring>x</faultstring></soap:Fault>")}) {
    SCOPED_TRACE(answer);
    // Clearing the folder makes each round write number 000 again, the name read below.
    for (const std::string& f : ResultFiles()) kx::platform::RemoveFile(EIn() + f);
    Script(co17::kKeyPath, answer);
    ASSERT_TRUE(Transmit()) << window_.LogText();
    const kx::ResultFile result = ReadResult("KX&&ACK.000");
    EXPECT_EQ(result.header.AcceptedCount(), 0);
    // With no message from the service to store, the run counts the rejection itself and adds an
    // entry of its own. Neither scripted answer contains the text checked below.
    EXPECT_EQ(result.header.RejectedCount(), 1);
    EXPECT_EQ(result.result.ErrorCountField(), 1);
    EXPECT_EQ(result.result.ErrorMessage(0), "no transmission key");
  }
  EXPECT_TRUE(RequestsTo(co17::kReceptionPath).empty());
}

TEST_F(Co17Test, AReturnWithoutItsHeaderIsNotSent) {
  // Family 16 is not among the loaded clients, so it has no header fields. The return is skipped
  // with a log line, and the run still reports true.
  EXPECT_TRUE(kx::TransmitQuebecCorporate(&window_, &cancel_, 16));
  EXPECT_TRUE(LogContains("The CO-17 return of family 16 has no print-queue header; it was not sent."));
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(Co17Test, AStopRequestBeforeTheFirstExchangeSendsNothing) {
  // The stop request is already pending when the run first pumps the window's messages, ahead of
  // any exchange.
  window_.CancelAfterPumps(0);
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(cancel_);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(Co17Test, ReceptionCodesDecideSuccessAndRejection) {
  struct Case {
    const char* attributes;
    std::string content;
    int accepted, rejected, errors;
    // The code expected in the first error entry; an empty string also covers the row that expects
    // no entry.
    const char* code0;
  };
  const std::string good = co17::Reference("R1", "77", "2024-03-05T14:07:09", "abcdef123");
  // Row one is accepted with code 13971 and a complete reference. Row two has return code 0 but
  // only five characters in the reference's last value, and is rejected with code -1. The last row
  // has a code but an empty message list, so it gets one entry without a code and is counted as
  // rejected.
  const std::vector<Case> cases = {
      {"CodeRetour=\"13971\"", good, 1, 0, 0, ""},
      {"CodeRetour=\"0\"", co17::Reference("R1", "77", "2024-03-05T14:07:09", "abcde"), 0, 1, 1, "-1"},
      // A rejection with messages counts no acceptance; its entries make it one.
      {"", "<Messages><Message Id=\"X1\" DescriptionAn=\"Bad line\"/></Messages>", 0, 0, 1, "X1"},
      {"CodeRetour=\"25\"", "<Messages/>", 0, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes + std::string(" ") + c.content);
    for (const std::string& f : ResultFiles()) kx::platform::RemoveFile(EIn() + f);
    Script(co17::kReceptionPath, co17::ReceptionAnswer(c.attributes, c.content));
    ASSERT_TRUE(Transmit()) << window_.LogText();
    const kx::ResultFile result = ReadResult("KX&&ACK.000");
    EXPECT_EQ(result.header.AcceptedCount(), c.accepted);
    EXPECT_EQ(result.header.RejectedCount(), c.rejected);
    EXPECT_EQ(result.result.ErrorCountField(), c.errors);
    EXPECT_EQ(result.result.ErrorCode(0), c.code0);
  }
}

TEST_F(Co17Test, ASuccessWithoutReferenceIsReportedAndLeavesNoResultFile) {
  Script(co17::kReceptionPath, co17::ReceptionAnswer("CodeRetour=\"0\"", "<Autre/>"));
  // Unlike a rejection, which returns true and leaves a result file, a success that lacks its
  // reference fails the run.
  EXPECT_FALSE(Transmit());
  EXPECT_TRUE(LogContains("[843]"));
  EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(Co17Test, SupportingDocumentGoesUnderItsExtension) {
  const std::string png = temp_.Path() + "scan.png";
  ASSERT_TRUE(Transmit()) << window_.LogText();
  const std::vector<kxsandbox::RecordedRequest> reception = RequestsTo(co17::kReceptionPath);
  ASSERT_EQ(reception.size(), 1u);
  // UE5HREFUQQ== is the Base64 form of PNGDATA, the seven bytes the fixture wrote. The attachment
  // gets a fixed name and keeps only the extension of the source file.
  EXPECT_NE(reception[0].body.find("<PieceJointe Nom=\"piece_justf.png\"><Contenu>UE5HREFUQQ==</Contenu>"),
            std::string::npos);
  EXPECT_FALSE(kx::platform::FileExists(png + ".b64"));
  // The dot in the folder name b.c must not be taken for an extension; a file without one is named
  // as jpg.
  EXPECT_EQ(kx::Co17SupportingName("/a/b.c/scan"), "piece_justf.jpg");
}

TEST_F(Co17Test, TestCodeWritesTheDocumentLocallyAndSendsNothing) {
  // The mode is chosen by the password alone: when it equals this setting, the run builds the
  // document and the PDF but contacts no service.
  kx::Context().provincialSetup.prepPassword = kx::SettingText("Co17TestCode");
  ASSERT_TRUE(Transmit()) << window_.LogText();
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  const std::string xml = kx::platform::ReadFile(data_.Path() + "E_OUT/15.xml");
  // The namespace is the FormulairesUrl value of the mapping.
  EXPECT_EQ(xml.rfind("<AGGREGATED_CO17_DATA xmlns=\"http://co17.example/ns\"", 0), 0u);
  EXPECT_NE(xml.find("<Ligne1>Fromagerie Roy</Ligne1>"), std::string::npos);
  EXPECT_TRUE(kx::platform::FileExists(data_.Path() + "E_OUT/15co17.pdf"));
  EXPECT_TRUE(LogContains("Kelvo Test Mode only"));
}

TEST_F(Co17Test, AnEmptyPasswordIsAskedFor) {
  kx::Context().provincialSetup.prepPassword.clear();
  // The scripted user interface gives this answer when the run asks for a password.
  ui_.passwords = {"typed"};
  ASSERT_TRUE(Transmit());
  ASSERT_EQ(ui_.passwordPrompts.size(), 1u);
  EXPECT_EQ(ui_.passwordPrompts[0], 874);
  // The typed password is stored for later use and keeps its case, unlike the one preset in the
  // accepted-return test.
  EXPECT_EQ(kx::Context().provincialSetup.prepPassword, "typed");
}

TEST_F(Co17Test, FaultsOfTheDirectoryAndTheKeyServiceShowTheirMessage) {
  // A directory that answers with a fault names no service: its message is shown and nothing more is sent.
  Script(co17::kDirectoryPath,
         "<soap:Fault><faultcode>soap:Server</faultcode><detail><Message ID=\"D-1\" DescriptionAn=\"Directory "
         "closed\" DescriptionFr=\"Annuaire ferme\"/></detail></soap:Fault>");
  EXPECT_TRUE(Transmit()) << window_.LogText();
  // This message spells its attribute ID while the key answers use Id; the code is picked up from
  // both.
  EXPECT_TRUE(LogContains("[839] D-1 Directory closed"));
  EXPECT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_TRUE(ResultFiles().empty());

  // A key refused by a fault keeps the message of its detail as the return's error entry.
  Script(co17::kDirectoryPath, co17::DirectoryAnswer("https://" + sandbox_.HostPort(), "true", "true"));
  Script(co17::kKeyPath,
         "<soap:Fault><faultstring>refused</faultstring><detail><Messages><Message Id=\"E-20\" "
         "DescriptionAn=\"Key refused\" DescriptionFr=\"Cle refusee\"/></Messages></detail></soap:Fault>");
  ASSERT_TRUE(Transmit()) << window_.LogText();
  EXPECT_TRUE(RequestsTo(co17::kReceptionPath).empty());
  EXPECT_TRUE(LogContains("[839] E-20 Key refused"));
  // The directory fault above left no result file, so this run still gets number 000.
  const kx::ResultFile result = ReadResult("KX&&ACK.000");
  EXPECT_EQ(result.result.ErrorCountField(), 1);
  EXPECT_EQ(result.result.ErrorCode(0), "E-20");
  EXPECT_EQ(result.result.ErrorMessage(0), "Key refused");
}

}  // namespace
