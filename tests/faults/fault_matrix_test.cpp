// Every service against every way an exchange can go wrong on the wire: the connection dropped, a
// stall, a slow drip, a body cut short or without end, HTTP 500 with and without a SOAP fault, an HTML
// page, an empty body, a server the CA file does not vouch for, and a trusted certificate for another
// host. Each run must end within the exchange's deadline, post the standard failure, leave the client
// as it was (status word, keywords and history, audit events, no accepted result file) and keep what
// was to be sent. The same table shows that no password outlives a run outside the setup store.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "autofill/afr.h"
#include "autofill/tdd.h"
#include "autofill/tdf.h"
#include "client_view.h"
#include "federal/broadcast.h"
#include "federal/cra_return.h"
#include "federal/edoc.h"
#include "federal/netfile.h"
#include "federal/pad.h"
#include "federal/t1013.h"
#include "federal/t2_return.h"
#include "federal/t2_submit.h"
#include "federal/t3_rest.h"
#include "frame/status_bits.h"
#include "host/famfile.h"
#include "host/flat_extras.h"
#include "host/host_ui.h"
#include "platform/xml.h"
#include "provincial/alberta_return.h"
#include "provincial/quebec_co17.h"
#include "provincial/quebec_fixture.h"
#include "service_fixtures.h"
#include "provincial/quebec_mandate.h"
#include "provincial/quebec_supporting.h"
#include "provincial/quebec_tp1.h"
#include "reports/result_recording.h"
#include "sandbox/alberta_answers.h"
#include "sandbox/autofill_answers.h"
#include "sandbox/certificate.h"
#include "sandbox/federal_filing_answers.h"
#include "sandbox/quebec_co17_answers.h"
#include "sandbox/t2_answers.h"
#include "sandbox/t2_submit_answers.h"
#include "sandbox/t3_answers.h"
#include "sandbox/web_bridge_answers.h"
#include "acks/web_bridge.h"

namespace faulttest {
namespace {

using kxsandbox::Answer;
namespace fed = kxsandbox::federal;

constexpr const char* kNumber = "P1234";
constexpr const char* kPassword = "s3cret-PW";
constexpr int kDeadlineSeconds = 2;

enum class Fault { Drop, Stall, Drip, Truncated, Endless, Status500Fault, Status500, Html, Empty, BadCa, WrongName };

struct FaultCase {
  Fault fault;
  const char* name;
  bool transport;  // the wire itself failed: message 314 (or its text alone)
};

const FaultCase kFaults[] = {
    {Fault::Drop, "dropped connection", true},
    {Fault::Stall, "stall", true},
    {Fault::Drip, "slow drip", true},
    {Fault::Truncated, "truncated body", true},
    {Fault::Endless, "endless body", true},
    {Fault::Status500Fault, "HTTP 500 with a SOAP fault", false},
    {Fault::Status500, "HTTP 500 without a SOAP fault", false},
    {Fault::Html, "HTML page", false},
    {Fault::Empty, "empty body", false},
    {Fault::BadCa, "certificate from a CA not trusted", true},
    {Fault::WrongName, "certificate for another host", true},
};

const char* const kSoapFault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><soapenv:Fault>"
    "<faultcode>soapenv:Server</faultcode><faultstring>Service unavailable</faultstring></soapenv:Fault>"
    "</soapenv:Body></soapenv:Envelope>";

Answer AnswerFor(Fault fault) {
  switch (fault) {
    case Fault::Drop: return Answer::FaultOf(Answer::Fault::DropConnection);
    case Fault::Stall: return Answer::FaultOf(Answer::Fault::Stall);
    case Fault::Drip: {
      Answer a = Answer::Text(std::string(kSoapFault) + std::string(64, ' '));
      a.fault = Answer::Fault::Drip;
      a.dripMs = 300;
      return a;
    }
    case Fault::Truncated: {
      Answer a = Answer::Text(kSoapFault);
      a.fault = Answer::Fault::Truncated;
      return a;
    }
    case Fault::Endless: return Answer::FaultOf(Answer::Fault::EndlessBody);
    case Fault::Status500Fault: return Answer::Text(kSoapFault, 500);
    case Fault::Status500: return Answer::Text("Internal Server Error", 500, "text/plain");
    case Fault::Html:
      return Answer::Text("<html><head><title>Maintenance</title></head><body><p>Back soon</p></body></html>", 200,
                          "text/html");
    case Fault::Empty: return Answer::Text("");
    case Fault::BadCa:
    case Fault::WrongName: break;
  }
  return Answer::Text(kSoapFault);
}

class FaultMatrixTest;

// One service: the path its request goes to, what it needs on the client first, and one call of it.
// `Run` returns whether the service reported success and leaves what it says (when it says it
// through a text rather than the window) in *text.
struct Service {
  const char* name;
  std::function<std::string(FaultMatrixTest&)> path;
  std::function<void(FaultMatrixTest&)> install;  // the service's normal answers
  std::function<void(FaultMatrixTest&)> setup;
  std::function<bool(FaultMatrixTest&, std::string* text)> run;
  std::function<std::vector<std::string>(FaultMatrixTest&)> outgoing = {};  // files that must stay
  bool windowless = false;  // reports through *text only
  // Whether what the call returned claims an acceptance (most services return whether the call ran
  // to its end, whatever the authority said: the client's state tells the outcome).
  std::function<bool(bool ok, const std::string& text)> claimsAcceptance = [](bool, const std::string&) { return false; };
  // Answers of HTTP 200 without the service's response that this service takes as an answer all the
  // same: kept as a rejection (an unaccepted result file and the rejection's audit event), or, for
  // the web bridge, whose answer body is the file itself, as the download.
  std::vector<Fault> keptAsRejection = {};
  bool silent = false;  // reports to neither the window nor a text: the host then finds no answer
  int exchanges = 1;    // attempts one call makes, each within the deadline
  // What a failed wire posts: the transport message, or for the services that read the failure's
  // text as their answer, the message of an answer that cannot be read.
  const char* transportMark = "[314]";
  bool json = false;  // the service's answers are JSON documents
};

class FaultMatrixTest : public quebectest::QuebecFixture, public ::testing::WithParamInterface<Service> {
 public:
  using SandboxFixture::Load;
  using SandboxFixture::sandbox_;
  using SandboxFixture::window_;
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    QuebecFixture::SetUp();
    if (HasFatalFailure()) return;
    // The federal services run outside a batch; the Quebec rows choose the provincial setup.
    kx::Context().activeSetup = nullptr;
    SetHostUi(&ui_);
    ASSERT_TRUE(Load(R"({"settings": {"HttpTimeoutSeconds": 1, "ExchangeDeadlineSeconds": )" +
                     std::to_string(kDeadlineSeconds) + R"(, "MaxAnswerBytes": 65536}})"));
    kx::ReloadModuleSettings();
    const std::string untrusted = temp_.Path() + "other-ca.pem";
    std::string error;
    ASSERT_TRUE(kxsandbox::WritePem(untrusted, kxsandbox::MakeSelfSignedCertificate().certPem, &error)) << error;
    untrustedCa_ = untrusted;
  }
  void TearDown() override {
    SetHostUi(nullptr);
    SandboxFixture::TearDown();
  }

  // Restarts the sandbox on the same ports with a certificate for `name` (loopback names or not).
  // Once the ports are let go, another test process may take one of them for a connection of its
  // own for a moment (the settings name these ports, so they cannot change): the restart waits for
  // it to be free again.
  void RestartSandbox(const std::string& name, bool loopbackNames) {
    kxsandbox::SandboxOptions options;
    options.port = sandbox_.Port();
    options.plainPort = sandbox_.PlainPort();
    options.certificateName = name;
    options.loopbackNames = loopbackNames;
    sandbox_.Stop();
    std::string error;
    bool started = sandbox_.Start(options, &error);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !started && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      started = sandbox_.Start(options, &error);
    }
    ASSERT_TRUE(started) << error;
    SetCaFile(sandbox_.CaFilePath());
  }
  // The deadlines SetUp gives are short so that the fault table's waits end quickly. A test that needs
  // the authority's answer to arrive gets deadlines a busy machine cannot exceed (the whole suite at
  // once under a sanitizer makes one TLS exchange take longer than a second): with the short ones,
  // a slow exchange is given up and the test sees no answer at all.
  void PatientDeadlines() {
    ASSERT_TRUE(Load(R"({"settings": {"HttpTimeoutSeconds": 120, "ExchangeDeadlineSeconds": 240}})"));
    kx::ReloadModuleSettings();
  }
  void SetCaFile(const std::string& path) {
    ASSERT_TRUE(Load(R"({"settings": {"CaFile": ")" + path + R"("}})"));
    kx::ReloadModuleSettings();
  }

  std::string DataPath() const { return data_.Path(); }
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = temp_.Path() + name;
    kx::platform::WriteFileAtomic(path, content, 0600);
    return path;
  }

  struct ClientState {
    uint32_t status = 0;
    std::vector<std::string> entries;
    std::vector<std::string> events;
    bool operator==(const ClientState&) const = default;
  };
  ClientState State(long family, long client) const {
    ClientState s;
    s.status = kxhost::GetClientStatusWord(family, client);
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(family, client))
      s.entries.push_back(std::to_string(e.keyword) + "/" + std::to_string(e.groupKeyword) + "=" + e.value);
    // Building a document is logged for every attempt (event 7); only outcomes count here.
    for (const AuditEvent& e : Events(family, client))
      if (e.event != 7) s.events.push_back(std::to_string(e.event));
    return s;
  }
  int AcceptedResultFiles() const {
    int accepted = 0;
    for (const std::string& name : ResultFiles()) {
      kx::ResultFile file;
      std::string error;
      if (kx::DecodeResultFile(kx::platform::ReadFile(EIn() + name), &file, &error) && file.header.AcceptedCount() > 0)
        ++accepted;
    }
    return accepted;
  }

  // What the recording of the result files left in E_IN does, as the batch's end or the next run
  // would apply them; the files are gone afterwards.
  void ApplyResultFiles() {
    for (const std::string& name : ResultFiles()) {
      kx::ResultFile file;
      std::string error;
      if (kx::DecodeResultFile(kx::platform::ReadFile(EIn() + name), &file, &error)) {
        int err = 0;
        kx::RecordReturnResult(&file.result, &file.header, kx::Context().taxYear, &err);
      }
      kx::platform::RemoveFile(EIn() + name);
    }
  }
  // The client's entries that say a return was filed: history group 12502 and reference keyword 12346.
  std::size_t FilingEntries() const {
    std::size_t n = 0;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(family_, client_))
      if (e.keyword == 12346 || e.keyword == 12502 || e.groupKeyword == 12502) ++n;
    return n;
  }
  // No acceptance bit, no accepted status code (6) in record 30, no print-queue lock, no new filing
  // history.
  void ExpectNoAcceptance(std::size_t filingEntriesBefore) const {
    const uint32_t word = kxhost::GetClientStatusWord(family_, client_);
    for (const unsigned bit : {kx::FederalAcceptedBit, kx::AlbertaAcceptedBit, kx::QuebecAcceptedBit})
      EXPECT_EQ(word & kx::StatusBitMask(bit), 0u) << "bit " << bit << " of " << std::hex << word;
    int error = 0;
    FamHandle family = KXFlat_GetFamHandle(family_, 0, 0, &error);
    if (family) {
      std::vector<unsigned char> record(65535);
      std::size_t length = 0;
      if (KXFlat_GetRec(family, client_, 30, 0, record.data(), record.size(), &length, &error)) {
        for (std::size_t at = 74; at <= 75 && at < length; ++at) {
          EXPECT_NE(record[at] & 0x0F, 6) << "record 30 byte " << at;
          EXPECT_NE(record[at] >> 4, 6) << "record 30 byte " << at;
        }
      }
      for (const int jurisdiction : {1, 2})
        EXPECT_FALSE(KXFlat_IsPrintQLockedForJur(family, client_, jurisdiction)) << "jurisdiction " << jurisdiction;
      KXFlat_ReleaseFamHandle(family);
    }
    EXPECT_EQ(FilingEntries(), filingEntriesBefore);
  }

  // No text given back, no log line and no file in the data or temporary folder holds a password; the
  // setup store (host database, settings file) keeps them on purpose.
  void ExpectNoSecretLeft(const std::string& texts) const;

  long family_ = kFamily;
  long client_ = kClient;
  bool cancel_ = false;
  std::string untrustedCa_;
  kx::EDocSubmission edoc_;
  std::string outgoing_;
  std::vector<std::string> attachments_;
  RecordingHostUi ui_;
  kxsandbox::bridge::WebBridge bridge_;
};

TEST_P(FaultMatrixTest, EndsInTimeRecordsNothingAndKeepsWhatWasToBeSent) {
  const Service& service = GetParam();
  service.setup(*this);
  ASSERT_FALSE(HasFatalFailure());
  const std::string path = service.path(*this);
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(std::string(service.name) + ": " + c.name);
    sandbox_.ClearAnswers();
    service.install(*this);
    if (c.fault == Fault::WrongName) {
      ASSERT_NO_FATAL_FAILURE(RestartSandbox("other.test", false));
      service.install(*this);
    } else if (c.fault == Fault::BadCa) {
      ASSERT_NO_FATAL_FAILURE(SetCaFile(untrustedCa_));
    } else {
      sandbox_.SetDefault(path, AnswerFor(c.fault));
    }
    const ClientState before = State(family_, client_);
    const std::size_t firstLine = window_.LogLines().size();
    cancel_ = false;
    window_.SetCancelled(false);

    std::string text;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = service.run(*this, &text);
    const auto took = std::chrono::steady_clock::now() - start;
    sandbox_.ReleaseStalled();

    const bool rejection = c.fault == Fault::Status500Fault || std::find(service.keptAsRejection.begin(),
                                                                         service.keptAsRejection.end(),
                                                                         c.fault) != service.keptAsRejection.end();
    if (!rejection) {
      EXPECT_FALSE(service.claimsAcceptance(ok, text)) << text;
    }
    EXPECT_LT(took, std::chrono::seconds(kDeadlineSeconds * service.exchanges + 3));
    std::string posted = text;
    for (std::size_t i = firstLine; i < window_.LogLines().size(); ++i) posted += window_.LogLines()[i] + "\n";
    if (service.silent) {
      // What the service answered goes to the host as it came; a failed wire gives it nothing.
      if (c.transport) {
        EXPECT_TRUE(text.empty()) << text;
      }
    } else if (service.windowless) {
      // A failed wire is told in the text; an answer of no known shape may be told by the result alone.
      if (c.transport) {
        EXPECT_FALSE(text.empty()) << ok;
      }
    } else if (c.transport) {
      EXPECT_NE(posted.find(service.transportMark), std::string::npos) << posted;
    } else if (!rejection) {
      EXPECT_FALSE(posted.empty());
    }
    // A SOAP fault is the authority's answer: a service may keep it as a rejection, never as more.
    const ClientState after = State(family_, client_);
    if (!rejection) {
      EXPECT_EQ(after.status, before.status);
      EXPECT_EQ(after.entries, before.entries);
      EXPECT_EQ(after.events, before.events);
    }
    EXPECT_EQ(AcceptedResultFiles(), 0);
    if (service.outgoing) {
      for (const std::string& file : service.outgoing(*this)) EXPECT_TRUE(kx::platform::FileExists(file)) << file;
    }
    if (c.fault == Fault::WrongName) {
      ASSERT_NO_FATAL_FAILURE(RestartSandbox("127.0.0.1", true));
    }
    if (c.fault == Fault::BadCa) {
      ASSERT_NO_FATAL_FAILURE(SetCaFile(sandbox_.CaFilePath()));
    }
  }
}

// Answers that carry no confirmation: the authority's fault, an empty answer, an HTTP error without a
// body, a web page, and for a JSON service a status without its confirmation number or no status.
struct NonAnswer {
  const char* name;
  Answer answer;
  bool json;                  // only for the services that speak JSON
  std::optional<Fault> fault;  // the row of the wire table it is, when it is one
};

std::vector<NonAnswer> NonAnswers() {
  const char* json = "application/json";
  return {
      {"SOAP fault with HTTP 500", Answer::Text(kSoapFault, 500), false, Fault::Status500Fault},
      {"empty 200", Answer::Text(""), false, Fault::Empty},
      {"404 with an empty body", Answer::Text("", 404, "text/plain"), false, std::nullopt},
      {"HTML page", AnswerFor(Fault::Html), false, Fault::Html},
      {"ACCEPTED without a confirmation number", Answer::Text(R"({"status":"ACCEPTED"})", 200, json), true,
       std::nullopt},
      {"PENDING", Answer::Text(R"({"status":"PENDING"})", 200, json), true, std::nullopt},
      {"empty JSON object", Answer::Text("{}", 200, json), true, std::nullopt},
  };
}

// Only an answer that carries the authority's confirmation is an acceptance: for every service, none
// of these sets an acceptance bit, the accepted status code, the print-queue lock or a filing's
// history, neither at once nor once what the run left in E_IN is applied.
TEST_P(FaultMatrixTest, AnswersWithoutAConfirmationRecordNoAcceptance) {
  const Service& service = GetParam();
  service.setup(*this);
  ASSERT_NO_FATAL_FAILURE(PatientDeadlines());
  ASSERT_FALSE(HasFatalFailure());
  const std::string path = service.path(*this);
  for (const NonAnswer& n : NonAnswers()) {
    if (n.json && !service.json) continue;
    SCOPED_TRACE(std::string(service.name) + ": " + n.name);
    sandbox_.ClearAnswers();
    service.install(*this);
    sandbox_.SetDefault(path, n.answer);
    const std::size_t filing = FilingEntries();
    cancel_ = false;
    window_.SetCancelled(false);
    std::string text;
    const bool ok = service.run(*this, &text);
    // The authority's fault, and what a service keeps as its answer all the same, may end a run
    // normally; the client's state says what was recorded.
    const bool kept = n.fault && (*n.fault == Fault::Status500Fault ||
                                  std::find(service.keptAsRejection.begin(), service.keptAsRejection.end(),
                                            *n.fault) != service.keptAsRejection.end());
    if (!kept) {
      EXPECT_FALSE(service.claimsAcceptance(ok, text)) << text;
    }
    EXPECT_EQ(AcceptedResultFiles(), 0);
    ExpectNoAcceptance(filing);
    ApplyResultFiles();
    ExpectNoAcceptance(filing);
  }
}

// The services that keep an authority's texts on the client (result files, keywords): an answer of
// each that carries `utf8` where its texts go. `strict`: a character Windows-1252 cannot hold ends
// the reading of the answer, so nothing of it is stored; otherwise that character is kept as '?'.
struct TextRow {
  const char* service;
  std::function<Answer(const std::string& utf8)> answer;
  bool strict;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const std::vector<TextRow>& TextRows() {
  namespace quebec = kxsandbox::quebec;
  namespace co17 = kxsandbox::co17;
  auto messageList = [](const std::string& t) {
    return quebec::MessageListText({{"M-1", "Erreur", {{"En", t}, {"Fr", t}}}});
  };
  static const std::vector<TextRow> rows = {
      {"return filing",
       [](const std::string& t) {
         kxsandbox::cra::ReturnAnswer a;
         a.resultCode = "200";
         a.errors = {{"E1", t}};
         return Answer::Text(kxsandbox::cra::ReturnAnswerText(a));
       },
       true},
      {"T3 REST",
       [](const std::string& t) {
         return kxsandbox::t3::JsonAnswer(kxsandbox::t3::T3AnswerText(kxsandbox::t3::Rejection({t})));
       },
       false},
      {"T2 return",
       [](const std::string& t) { return Answer::Text(kxsandbox::t2::FileReturnAnswerText({"", {}, {{"A1", t}}})); },
       false},
      {"T2 attachments",
       [](const std::string& t) { return Answer::Text(kxsandbox::t2::AttachFilesAnswerText({"", {}, {{"A1", t}}})); },
       false},
      {"EDoc", [](const std::string& t) { return Answer::Text(fed::EDocAnswerText({{"ReturnCode", "1043"}, {"ErrorReason", t}})); },
       false},
      {"T1013",
       [](const std::string& t) {
         fed::T1013Answer a;
         a.formCodes = {t};
         return Answer::Text(fed::T1013AnswerText(a));
       },
       false},
      {"PAD",
       [](const std::string& t) {
         fed::PadAnswer a;
         a.outcome = "Rejection";
         a.descriptions = {{"P1", t, t}};
         return Answer::Text(fed::PadAnswerText(a));
       },
       false},
      {"Quebec TP-1", [](const std::string& t) { return Answer::Text(quebec::Tp1AnswerText("Refus", "0", {t})); },
       true},
      {"supporting documents",
       [messageList](const std::string& t) {
         return Answer::Text(quebec::MultipartAnswerText(quebec::OpeningAnswer("", messageList(t))), 200,
                             "multipart/related; type=\"application/xop+xml\"");
       },
       false},
      {"MR-69 mandate",
       [messageList](const std::string& t) {
         return Answer::Text(quebec::Soap12Envelope(quebec::MandateAnswer("Echec", "", messageList(t))), 200,
                             "application/soap+xml; charset=utf-8");
       },
       false},
      {"CO-17 key",
       [](const std::string& t) {
         return Answer::Text(co17::Envelope(co17::KeyAnswer("", "<Message Id=\"K1\" DescriptionAn=\"" + t + "\"/>")));
       },
       false},
      // The reception's answers name French letters as HTML does.
      {"CO-17 reception",
       [](const std::string& t) {
         return Answer::Text(co17::Envelope(co17::ReceptionAnswer(
             "CodeRetour=\"25\"", "<Messages><Message Id=\"X1\" DescriptionAn=\"" + Replaced(t, "\xC3\xA9", "&eacute;") +
                                      "\"/></Messages>")));
       },
       false},
      {"Alberta", [](const std::string& t) { return Answer::Text(kxsandbox::alberta::AnswerText({{"40001", t}})); },
       false},
  };
  return rows;
}

// The authority's texts reach the client's records in the host's Windows-1252, from every service.
TEST_P(FaultMatrixTest, AnswerTextsAreStoredInWindows1252) {
  const Service& service = GetParam();
  const auto row = std::find_if(TextRows().begin(), TextRows().end(),
                                [&](const TextRow& r) { return std::string(r.service) == service.name; });
  if (row == TextRows().end()) GTEST_SKIP() << "keeps no answer text on the client";
  service.setup(*this);
  ASSERT_NO_FATAL_FAILURE(PatientDeadlines());
  ASSERT_FALSE(HasFatalFailure());
  const std::string path = service.path(*this);
  // What the client's records hold: the result files in E_IN and every keyword of the client.
  auto stored = [this] {
    std::string text;
    for (const std::string& name : ResultFiles()) {
      kx::ResultFile file;
      std::string error;
      if (!kx::DecodeResultFile(kx::platform::ReadFile(EIn() + name), &file, &error)) continue;
      text += file.result.Reference() + "\n";
      for (int i = 0; i < kx::ReturnResult::kMaxErrors; ++i)
        text += file.result.ErrorCode(i) + "\n" + file.result.ErrorMessage(i) + "\n";
    }
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(family_, client_)) text += e.value + "\n";
    return text;
  };
  struct Round {
    std::string utf8;
    std::string held;  // what Windows-1252 holds of it
    bool unheld;       // it has a character Windows-1252 cannot hold
  };
  const Round rounds[] = {
      {"Num\xC3\xA9ro \xC3\xA0 \xC3\x87", "Num\xE9ro \xE0 \xC7", false},
      {"Cl\xC3\xB4tur\xC3\xA9 \xE4\xB8\xAD", "Cl\xF4tur\xE9 ?", true},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(std::string(service.name) + ": " + round.held);
    for (const std::string& name : ResultFiles()) kx::platform::RemoveFile(EIn() + name);
    sandbox_.ClearAnswers();
    service.install(*this);
    sandbox_.SetDefault(path, row->answer(round.utf8));
    cancel_ = false;
    window_.SetCancelled(false);
    const std::size_t firstLine = window_.LogLines().size();
    std::string text;
    service.run(*this, &text);
    std::string posted;
    for (std::size_t i = firstLine; i < window_.LogLines().size(); ++i) posted += window_.LogLines()[i];
    const std::string now = stored();
    EXPECT_EQ(now.find("\xC3"), std::string::npos) << now;
    EXPECT_EQ(now.find("\xE4\xB8\xAD"), std::string::npos) << now;
    EXPECT_EQ(posted.find("\xC3"), std::string::npos) << posted;
    if (!round.unheld) {
      EXPECT_NE(now.find(round.held), std::string::npos) << now << "\nposted: " << posted << "\ntext: " << text;
    } else if (row->strict) {
      EXPECT_EQ(now.find("Cl\xF4tur"), std::string::npos) << now;
    } else {
      EXPECT_NE(now.find(round.held), std::string::npos) << now;
      EXPECT_NE(posted.find("kept as '?'"), std::string::npos) << posted;
    }
  }
}

// The office's local test code, which a preparer types instead of the password for a rehearsal.
constexpr const char* kLocalTestCode = "lt<c0de>";

// Every password the table's services are given, as the preparer typed it.
const char* const kSecrets[] = {"s3cret-PW", "p<w&d", "pj-s3cret", "mr69<pw>", "co17<pw>", "CO17<PW>", "pa$$word",
                                "s3<cret", kLocalTestCode};

// Where a password is found in `text`, in its typed or its XML-escaped form; empty when nowhere.
std::string SecretIn(const std::string& text) {
  for (const char* secret : kSecrets)
    for (const std::string& form : {std::string(secret), kx::platform::EscapeXml(secret)})
      if (text.find(form) != std::string::npos) return form;
  return {};
}

void FaultMatrixTest::ExpectNoSecretLeft(const std::string& texts) const {
  EXPECT_EQ(SecretIn(texts), "") << texts;
  EXPECT_EQ(SecretIn(window_.LogText()), "") << window_.LogText();
  for (const std::string& root : {DataPath(), temp_.Path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      // The setup store: the host database, and the module's settings file (the local test code is a
      // setting), both readable by their owner only.
      if (name.rfind("kxhost.db", 0) == 0 || name == "kxwefile.conf") continue;
      EXPECT_EQ(SecretIn(kx::platform::ReadFile(entry.path().string())), "") << entry.path();
    }
  }
}

// After an accepted run, a failed one and a fault answer, no file the service left (captures,
// result files, E_OUT, archive, temporary files), no log line and no text it gave holds a password.
// The host database is the setup store, where passwords are kept on purpose.
TEST_P(FaultMatrixTest, NoPasswordLeftOutsideTheSetupStore) {
  const Service& service = GetParam();
  service.setup(*this);
  ASSERT_NO_FATAL_FAILURE(PatientDeadlines());
  ASSERT_FALSE(HasFatalFailure());
  std::string texts;
  for (const Fault fault : {Fault::Empty, Fault::Drop, Fault::Status500Fault}) {
    sandbox_.ClearAnswers();
    service.install(*this);
    // The first run gets the service's own answers.
    if (fault != Fault::Empty) sandbox_.SetDefault(service.path(*this), AnswerFor(fault));
    cancel_ = false;
    window_.SetCancelled(false);
    std::string text;
    service.run(*this, &text);
    texts += text + "\n";
  }
  ExpectNoSecretLeft(texts);
}

// A rehearsal against the local test page: the code that stands for the password is left nowhere
// either, though the request goes in plain HTTP to this computer.
using LocalTestSecretTest = FaultMatrixTest;
TEST_F(LocalTestSecretTest, TheLocalTestCodeIsLeftNowhere) {
  ASSERT_TRUE(Load(std::string(R"({"settings": {"LocalTestCode": ")") + kLocalTestCode + R"("}})"));
  kxsandbox::InstallDefaultServices(sandbox_);
  std::string text;
  EXPECT_FALSE(kx::TransmitCraReturn(&window_, &cancel_, family_, client_, 1, "<ef:Return>DOC</ef:Return>",
                                     "Jean Tremblay", kNumber, kLocalTestCode, &text));
  ASSERT_EQ(sandbox_.RequestCount(), 1u);
  EXPECT_FALSE(sandbox_.Requests()[0].secure);
  EXPECT_NE(window_.LogText().find("Test message successful"), std::string::npos) << window_.LogText();
  ExpectNoSecretLeft(text);
}

void Nothing(FaultMatrixTest&) {}
std::string Fixed(const char* path) { return path; }

const char* const kPadRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap-env:Envelope "
    "xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body><pad>1</pad>"
    "</soap-env:Body></soap-env:Envelope>";

std::vector<Service> Services() {
  auto fedAnswers = [](FaultMatrixTest& t) { fed::InstallFederalFilingAnswers(t.sandbox_); };
  auto craAnswers = [](FaultMatrixTest& t) { kxsandbox::cra::InstallCraAnswers(t.sandbox_); };
  auto t2Answers = [](FaultMatrixTest& t) { kxsandbox::t2::InstallT2Answers(t.sandbox_); };
  // The tax-data services of the year whose mapping names them.
  auto year2019 = [](FaultMatrixTest&) {
    kx::Context().taxYear = 2019;
    kx::Context().secondaryYear = 2019;
  };
  auto defaults = [](FaultMatrixTest& t) { kxsandbox::InstallDefaultServices(t.sandbox_); };
  auto afrPath = [](FaultMatrixTest&) { return kxsandbox::autofill::AfrPath("2019", false); };
  auto afrSetup = [year2019](FaultMatrixTest& t) {
    year2019(t);
    kx::Context().programKind = 2;
    ASSERT_TRUE(t.Load(R"({"mapping": {"kx2wef19": {"AFRReleaseDate": "2019"}}})"));
  };
  auto t2Client = [](FaultMatrixTest& t) {
    kx::Context().programKind = 2;
    t.client_ = 704;
    ASSERT_TRUE(t.Load(R"({"clients": [{"familyId": 7, "clientId": 704, "programKind": 2, "taxYear": 2024,
        "firstName": "Acme", "lastName": "Ltd",
        "records": [{"record": 20, "text": "HDR!T2 RETURN <~E7.704.106> END"}],
        "printQueueFields": [{"form": "T2HDR", "field": 1, "value": "31-12-2024 123456789RC0001 ACME"},
                             {"form": "T2HDR", "field": 2, "value": "Acme Ltd, year ending 2024-12-31"}]}]})"));
    t.attachments_ = {t.File("schedule.pdf", "%PDF-1.4 schedule")};
  };
  // The CO-17 return goes through three services in turn (directory, key, reception); each is a row
  // of its own, so that a fault on any of them is seen, with the two before it answering normally.
  auto co17Row = [](const char* name, const char* faulted) {
    namespace co17 = kxsandbox::co17;
    return Service{
        name, [faulted](FaultMatrixTest&) { return Fixed(faulted); },
        [](FaultMatrixTest& t) { co17::InstallCo17Answers(t.sandbox_); },
        [](FaultMatrixTest& t) {
          kx::ModuleContext& ctx = kx::Context();
          ctx.programKind = 2;
          ctx.activeSetup = &ctx.provincialSetup;
          ctx.provincialSetup.transmitterNumber = "nt0042";
          ctx.provincialSetup.prepPassword = "co17<pw>";
          ctx.provincialSetup.carrierType = 0;
          const std::string url = "https://" + t.sandbox_.HostPort() + co17::kDirectoryPath;
          const std::string scan = t.File("scan.png", "PNGDATA");
          ASSERT_TRUE(t.Load(Co17Fixture(url, scan)));
          t.family_ = 15;
          t.client_ = 15;
          t.attachments_ = {scan};
        },
        [](FaultMatrixTest& t, std::string*) { return kx::TransmitQuebecCorporate(&t.window_, &t.cancel_, t.family_); },
        [](FaultMatrixTest& t) { return t.attachments_; }, false, [](bool ok, const std::string&) { return ok; }};
  };
  return {
      {"return filing", [](FaultMatrixTest&) { return Fixed(kxsandbox::cra::kFileReturnPath); }, craAnswers, Nothing,
       [](FaultMatrixTest& t, std::string* text) {
         return kx::TransmitCraReturn(&t.window_, &t.cancel_, t.family_, t.client_, 1, "<ef:Return>DOC</ef:Return>",
                                      "Jean Tremblay", kNumber, kPassword, text);
       },
       nullptr, false, [](bool ok, const std::string&) { return ok; }},
      {"NETFILE", [](FaultMatrixTest&) { return Fixed(fed::kNetfilePath); }, fedAnswers, Nothing,
       [](FaultMatrixTest&, std::string* text) {
         return kx::TransmitNetfile("046454286", "1970-02-01", "<t1rq:Return>R</t1rq:Return>", 'E', 2024, false, "k103",
                                    "", "k102", "", text);
       },
       nullptr, true, [](bool, const std::string& text) { return text.find("SBF") != std::string::npos; }},
      {"T3 REST", [](FaultMatrixTest&) { return kxsandbox::t3::Path(2024); },
       [](FaultMatrixTest& t) { kxsandbox::t3::InstallT3Answers(t.sandbox_); },
       [](FaultMatrixTest& t) { ASSERT_TRUE(t.Load(R"({"mapping": {"kx3wef24": {"Year": "2024"}}})")); },
       [](FaultMatrixTest& t, std::string* text) {
         return kx::TransmitT3Rest(&t.window_, &t.cancel_, kx::kT3ReturnKind, t.family_, t.client_, false, false,
                                   "PREP-1234567890123", "{\"trust\": 1}", "The Tremblay Family Trust", "T12345678",
                                   "SECOND-ID", text);
       },
       nullptr, true, [](bool ok, const std::string& text) { return ok && text.find("T3SBX0") != std::string::npos; },
       {}, false, 1, "[314]", true},
      {"T2 return", [](FaultMatrixTest&) { return Fixed(kxsandbox::t2::kT2Path); }, t2Answers, t2Client,
       [](FaultMatrixTest& t, std::string* text) {
         return kx::TransmitT2Return(&t.window_, &t.cancel_, t.family_, t.client_, "T1234567", kPassword, text);
       },
       nullptr, false, [](bool, const std::string& text) { return !text.empty(); }},
      {"T2 attachments", [](FaultMatrixTest&) { return Fixed(kxsandbox::t2::kT2Path); }, t2Answers, t2Client,
       [](FaultMatrixTest& t, std::string*) {
         return kx::TransmitT2Attachments(&t.window_, &t.cancel_, t.family_, t.client_, "T1234567", kPassword,
                                          "SBT00042", t.attachments_);
       },
       [](FaultMatrixTest& t) { return t.attachments_; }, false, [](bool, const std::string&) { return false; },
       {Fault::Html, Fault::Empty}},
      {"broadcast", [](FaultMatrixTest&) { return Fixed(kxsandbox::t2::kT2Path); }, t2Answers,
       [](FaultMatrixTest&) { kx::Context().programKind = 2; },
       [](FaultMatrixTest& t, std::string*) {
         return kx::TransmitBroadcast(&t.window_, &t.cancel_, 0, "T1234567", kPassword);
       }},
      {"EDoc", [](FaultMatrixTest&) { return Fixed(fed::kEDocPath); }, fedAnswers,
       [](FaultMatrixTest& t) {
         ASSERT_TRUE(t.Load(R"({"mapping": {"kx1wef24": {"EDocKey_Prod": "prod-key", "EDocKey_Test": "test-key"}}})"));
         t.edoc_.form = 20;
         t.edoc_.formConfirmation = "FORM1234";
         t.edoc_.number = kNumber;
         t.edoc_.password = kPassword;
         t.edoc_.clientId = "C-20030";
         t.edoc_.periodStart = "2023-01-01";
         t.edoc_.periodEnd = "2023-12-31";
         kx::EDocDocument d;
         d.path = t.File("statement.pdf", "first document");
         d.supplement = "00";
         d.hexDigest = std::string(64, 'a');
         d.base64Digest = "B64-1";
         d.type = 1;
         d.size = 14;
         t.edoc_.documents = {d};
         t.attachments_ = {d.path};
       },
       [](FaultMatrixTest& t, std::string*) {
         return kx::TransmitEDoc(&t.window_, &t.cancel_, t.family_, t.client_, t.edoc_);
       },
       [](FaultMatrixTest& t) { return t.attachments_; }},
      {"T1013", [](FaultMatrixTest&) { return Fixed(fed::kT1013Path); }, fedAnswers,
       [](FaultMatrixTest& t) {
         ASSERT_TRUE(t.Load(R"({"mapping": {"kx1wef24": {"T1013Year": "T1013-2024"}},
            "clients": [{"familyId": 9, "clientId": 901, "firstName": "Jean", "lastName": "Tremblay",
                         "printQueue": [{"file": "kx1wef24", "item": "T1013", "xml": "<T1013>form</T1013>"}]}]})"));
         t.family_ = 9;
         t.client_ = 901;
       },
       [](FaultMatrixTest& t, std::string*) {
         return kx::TransmitT1013(&t.window_, &t.cancel_, t.family_, t.client_, "Jean", "Tremblay", kNumber, kPassword);
       }},
      {"PAD", [](FaultMatrixTest&) { return Fixed(fed::kPadPath); }, fedAnswers, Nothing,
       [](FaultMatrixTest& t, std::string*) {
         return kx::TransmitPad(&t.window_, &t.cancel_, t.family_, t.client_, kPadRequest, "Jean", "Tremblay", kNumber,
                                kPassword);
       }},
      {"Quebec TP-1", [](FaultMatrixTest&) { return Fixed(kxsandbox::quebec::kTp1Path); },
       [](FaultMatrixTest& t) { kxsandbox::quebec::InstallQuebecAnswers(t.sandbox_); },
       [](FaultMatrixTest& t) {
         kx::Context().activeSetup = &kx::Context().provincialSetup;
         t.client_ = 702;
         t.outgoing_ = t.DataPath() + "E_OUT/702.MRQ";
         kx::platform::WriteFileAtomic(t.outgoing_, "the return as written");
       },
       [](FaultMatrixTest& t, std::string*) {
         return kx::TransmitQuebecTp1(&t.window_, &t.cancel_, t.family_, t.client_, t.outgoing_, "046454286",
                                      "Marie Claire Roy", "TED123", "p<w&d");
       },
       // The return's outgoing file is removed after every attempt but a cancel (it is made anew from
       // the client for the next batch), so it is not among what must stay.
       nullptr, false, [](bool ok, const std::string&) { return ok; }, {Fault::Html}},
      {"supporting documents", [](FaultMatrixTest&) { return Fixed(kxsandbox::quebec::kSupportingPath); },
       [](FaultMatrixTest& t) { kxsandbox::quebec::InstallQuebecAnswers(t.sandbox_); },
       [](FaultMatrixTest& t) {
         kx::Context().activeSetup = &kx::Context().provincialSetup;
         t.attachments_ = {t.File("releve.pdf", "%PDF-1.4 releve")};
       },
       [](FaultMatrixTest& t, std::string*) {
         return kx::SendSupportingDocuments(&t.window_, &t.cancel_, t.family_, t.client_, "PREP77", "pj-s3cret",
                                            "046454286", "1970-01-31", "", t.attachments_, 16487, 53);
       },
       [](FaultMatrixTest& t) { return t.attachments_; }},
      {"MR-69 mandate", [](FaultMatrixTest&) { return Fixed(kxsandbox::quebec::kMandatePath); },
       [](FaultMatrixTest& t) { kxsandbox::quebec::InstallQuebecAnswers(t.sandbox_); },
       [](FaultMatrixTest& t) {
         kx::Context().activeSetup = &kx::Context().provincialSetup;
         ASSERT_TRUE(t.Load(R"({"mapping": {"kx1weq24": {"MapListMR69": "<tran:Mandat>{MR}</tran:Mandat>"}},
            "clients": [{"familyId": 7, "clientId": 703, "printQueue": [{"file": "kx1weq24", "item": "MR",
              "xml": "<tran:NoDossier>D-1</tran:NoDossier>"}]}]})"));
         t.client_ = 703;
         t.attachments_ = {t.File("mandat signe.pdf", "MANDATE-BYTES")};
       },
       [](FaultMatrixTest& t, std::string* text) {
         return kx::TransmitQuebecMandate(&t.window_, &t.cancel_, t.family_, t.client_, "REP42", "mr69<pw>", "CAS-3",
                                          t.attachments_[0], "", text);
       },
       [](FaultMatrixTest& t) { return t.attachments_; }},
      co17Row("CO-17 directory", kxsandbox::co17::kDirectoryPath),
      co17Row("CO-17 key", kxsandbox::co17::kKeyPath),
      co17Row("CO-17 reception", kxsandbox::co17::kReceptionPath),
      {"Alberta", [](FaultMatrixTest&) { return Fixed(kxsandbox::alberta::kPath); },
       [](FaultMatrixTest& t) { kxsandbox::alberta::InstallAlbertaAnswers(t.sandbox_); },
       [](FaultMatrixTest& t) {
         kx::Context().programKind = 2;
         ASSERT_TRUE(t.Load(R"({"settings": {"AlbertaProductionHost": ")" + t.sandbox_.HostPort() +
                            R"(", "AlbertaTestHost": ")" + t.sandbox_.HostPort() + R"("},
            "clients": [{"familyId": 12, "clientId": 12, "programKind": 2, "taxYear": 2024, "firstName": "Prairie",
              "lastName": "Grain Ltd",
              "printQueueFields": [{"form": "T2HDR", "field": 1, "value": "31/12/2023"},
                                   {"form": "T2HDR", "field": 2, "value": "123456789RC0001"},
                                   {"form": "T2HDR", "field": 3, "value": "Prairie Grain Ltd"},
                                   {"form": "T2HDR", "field": 4, "value": "AT1 2023 Prairie Grain Ltd"}],
              "records": [{"record": 16, "text": "123456<AT1><Name><~E12.12.105></Name></AT1>"}]}]})"));
         kx::ReloadModuleSettings();
         t.family_ = 12;
         t.client_ = 12;
       },
       [](FaultMatrixTest& t, std::string*) { return kx::TransmitAlbertaReturn(&t.window_, &t.cancel_, t.family_); },
       nullptr, false, [](bool, const std::string&) { return false; }},
#ifdef KX_SUBMIT_PROGRAM
      {"T2 submit program", [](FaultMatrixTest&) { return Fixed(kxsandbox::t2submit::kPath); },
       [](FaultMatrixTest& t) { kxsandbox::t2submit::InstallT2SubmitAnswers(t.sandbox_); },
       [](FaultMatrixTest& t) {
         kx::ModuleContext& ctx = kx::Context();
         ctx.programKind = 2;
         ctx.federalSetup.transmitterNumber = "T1234567";
         ctx.federalSetup.prepPassword = kPassword;
         std::snprintf(ctx.federalSetup.senderQualifier, 3, "ZZ");
         std::snprintf(ctx.federalSetup.receiverQualifier, 3, "ZZ");
         std::snprintf(ctx.federalSetup.receiverId, 16, "CRA-T2NETFILE");
         std::snprintf(ctx.federalSetup.ediVersion, 7, "004010");
         ctx.activeSetup = &ctx.federalSetup;
         ASSERT_TRUE(t.Load(R"({"settings": {"SubmitProgram": ")" KX_SUBMIT_PROGRAM R"("},
            "clients": [{"familyId": 21, "clientId": 21, "programKind": 2, "taxYear": 2024,
              "firstName": "Maple", "lastName": "Works",
              "printQueueFields": [{"form": "T2HDR", "field": 1, "value": "31/12/2023"},
                                   {"form": "T2HDR", "field": 2, "value": "123456789RC0001"},
                                   {"form": "T2HDR", "field": 3, "value": "Maple Works Inc"},
                                   {"form": "T2HDR", "field": 4, "value": "T2 2023 Maple Works Inc"}],
              "records": [{"record": 20, "text": "1234<T2><Name><~E21.21.105></Name></T2>"}]}]})"));
         kx::ReloadModuleSettings();
         t.family_ = 21;
         t.client_ = 21;
         t.outgoing_ = t.DataPath() + "E_OUT/21.COR";
       },
       [](FaultMatrixTest& t, std::string*) {
         return kx::SubmitT2Netfile(&t.window_, &t.cancel_, t.family_, t.client_, t.outgoing_, 2);
       },
       // The program's own exit status tells a failed wire: "no connection".
       nullptr, false, [](bool ok, const std::string&) { return ok; }, {}, false, 1, "[59419]"},
#endif
      {"web-bridge download", [](FaultMatrixTest&) { return Fixed(kxsandbox::bridge::kDownloadPath); },
       [](FaultMatrixTest& t) { t.bridge_.Install(t.sandbox_); },
       [](FaultMatrixTest& t) {
         ASSERT_TRUE(t.Load(R"({"settings": {"WebBridgeHost": ")" + t.sandbox_.HostPort() + R"("}})"));
         kx::ReloadModuleSettings();
         t.outgoing_ = t.DataPath() + "E_IN/ack.000";
       },
       [](FaultMatrixTest& t, std::string* text) {
         kx::bridge::DownloadRequest r;
         r.request = '2';
         r.serial = "12345";
         r.userId = "office7";
         r.password = kPassword;
         r.hostText = "127.0.0.1 150";
         r.taxYear = 2024;
         r.downloadPath = t.outgoing_;
         const std::vector<unsigned char> block = kx::bridge::MakeDownloadBlock(r);
         kx::platform::RemoveFile(t.outgoing_);
         t.ui_.boxes.clear();
         const int code = kx::bridge::WebBridgeExchange(block.data());
         for (const RecordingHostUi::Box& box : t.ui_.boxes) *text += box.text + "\n";
         return code >= 0 || kx::platform::FileExists(t.outgoing_);
       },
       nullptr, true, [](bool ok, const std::string&) { return ok; }, {Fault::Html, Fault::Empty}},
      {"TDD stage", [](FaultMatrixTest&) { return kxsandbox::autofill::TddPath(2019, false); },
       defaults, year2019,
       [](FaultMatrixTest& t, std::string* text) {
         std::optional<std::string> token;
         const int code = kx::StageTdd(&t.window_, &t.cancel_, "RP1234", "pa$$word", "<SIN>046454286</SIN>", &token);
         *text = token.value_or("");
         return code == 0;
       },
       nullptr, false, [](bool ok, const std::string&) { return ok; }},
      {"TDD process", [](FaultMatrixTest&) { return kxsandbox::autofill::TddPath(2019, false); },
       defaults, year2019,
       [](FaultMatrixTest& t, std::string* text) {
         std::optional<std::string> answer;
         const bool ok = kx::FetchTdd(&t.window_, &t.cancel_, "RP1234", "pa$$word", "TDDSBX0000001", &answer);
         *text = answer.value_or("delivered");
         return ok;
       },
       nullptr, false, [](bool ok, const std::string& text) { return ok && text == "delivered"; }, {}, false, 3},
      {"AFR stage", afrPath, defaults, afrSetup,
       [](FaultMatrixTest& t, std::string* text) {
         std::optional<std::string> token;
         const int code = kx::StageAfr(&t.window_, &t.cancel_, "RP1234", "pa$$word", "123456789RC0001", &token);
         *text = token.value_or("");
         return code == 0;
       },
       nullptr, false, [](bool ok, const std::string&) { return ok; }, {}, false, 1, "[58738]"},
      {"AFR data choices", afrPath, defaults, afrSetup,
       [](FaultMatrixTest& t, std::string* text) {
         std::optional<std::string> answer;
         const int code = kx::DataChoicesAfr(&t.window_, &t.cancel_, "RP1234", "pa$$word", "AFRTOKEN", &answer);
         *text = answer.value_or("");
         return code == 20;
       },
       nullptr, true, [](bool ok, const std::string&) { return ok; }},
      {"TP-1 data retrieval", [](FaultMatrixTest&) { return Fixed(kxsandbox::autofill::kTdfPath); },
       defaults,
       [](FaultMatrixTest& t) {
         const std::string url = "https://" + t.sandbox_.HostPort() + kxsandbox::autofill::kTdfPath;
         ASSERT_TRUE(t.Load(R"({"efileSetup": [{"programKind": 1, "record": 1, "prepNumber": "QP77",
            "prepPassword": "s3<cret"}], "mapping": {"kx1weq24": {"TDF_CodeCert_Prod_KELVO": "CERTP",
            "TDF_CodeCert_Test_Prep": "CERTT", "TDF_Namespace_Prep": "urn:rq:tdf", "TDF_URL_Prod_Prep": ")" +
                            url + R"(", "TDF_URL_Test_Prep": ")" + url + R"(?test"}}})"));
       },
       [](FaultMatrixTest&, std::string* text) {
         std::optional<std::string> answer;
         kx::RetrieveTdf("046454286", "DL-999", "CAS-12", &answer);
         *text = answer.value_or("");
         return answer.has_value();
       },
       nullptr, false,
       [](bool, const std::string& text) { return text.find("046454286") != std::string::npos; }, {}, true},
  };
}

// gtest names each test's parameter when it lists or runs it: the service's name, not a dump of the
// record's bytes.
void PrintTo(const Service& service, std::ostream* out) { *out << service.name; }

INSTANTIATE_TEST_SUITE_P(Services, FaultMatrixTest, ::testing::ValuesIn(Services()),
                         [](const ::testing::TestParamInfo<Service>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace faulttest
