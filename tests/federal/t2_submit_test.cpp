/*
 * Checks how a corporate return is written to a file, handed to an external submit program and
 * reported back to the user and the client. The fixture installs a shell script as that program;
 * it saves its arguments and the file it was given, so tests can read back exactly what was
 * passed. A test loads a client, prepares an exit status and perhaps a confirmation, submits, and
 * then looks at the log, the files and the stored reference. The status mapping is also tested
 * directly, and builds that define KX_SUBMIT_PROGRAM run the real program, once against the
 * sandbox.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "client_view.h"
#include "federal/t2_submit.h"
#include "host/batch_ctrl.h"
#include "kxwefile.h"
#include "fixture.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/host_context.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host_session.h"
#include "import/base64_decode.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "sandbox/sandbox.h"
#include "sandbox/t2_submit_answers.h"
#include "support/started_module.h"
#include "support/temp_folder.h"

namespace {

// Used as family and client id alike, and it is the 21 in the file name 21.COR and in the record's
// expansion mark.
constexpr long kClient = 21;
// Quotes, blanks and shell characters: each must arrive as the one argument it is in and run nothing.
const std::string kPassword = "pa ss\"'$(touch PWNED);`touch PWNED2` && rm -rf ~ |x";
// The double quotes also make this value unfit for JSON as it stands, so AddClient passes it
// through Escaped.
const std::string kLabel = "Smith & \"Sons\" Ltd; $(touch PWNED3) 'x'";

// A stand-in for the submit program: records its arguments (NUL-separated) and the file it was
// given, writes the confirmation file when one is prepared, and exits with the prepared status.
constexpr const char* kRecorder = R"(#!/bin/sh
dir=$(dirname "$0")
: > "$dir/args"
for a in "$@"; do
  printf '%s\0' "$a" >> "$dir/args"
  case "$a" in /f=*) f=${a#/f=} ;; esac
done
cp "$f" "$dir/submitted"
if [ -f "$dir/confirmation" ]; then cp "$dir/confirmation" "${f%???}CFM"; fi
exit $(cat "$dir/status")
)";

// Keeps two folders: data_ belongs to the module and receives the return in E_OUT, while tools_
// holds the script, the files that steer it and what it records.
class T2SubmitTest : public ::testing::Test {
 protected:
  // The module has to be running before settings are loaded, and the script, its status file and
  // the sender data must be in place before a test submits.
  void SetUp() override {
    kxhost::SetupValues values;
    values.language = 'E';
    values.programKind = 2;
    values.taxYear = 2024;
    ASSERT_NO_FATAL_FAILURE(module_.Start(data_.Path(), 1709647629, values, &host_));
    InstallNumberedStringTable();
    ASSERT_TRUE(Load(R"({"settings": {"SubmitProgram": ")" + tools_.Path() + R"(submit", "TempFolder": ")" +
                     tools_.Path() + R"("}})"));
    // Loading a fixture alone is not enough: the settings are read again here so that the new
    // program path takes effect. Tests that change a setting later do the same.
    kx::ReloadModuleSettings();
    // Mode 0700 makes the script executable; without it the program could not be started.
    kx::platform::WriteFileAtomic(tools_.Path() + "submit", kRecorder, 0700);
    // The script reads its exit status from this file on every run, so a default of 0 must exist
    // even for tests that set none.
    SetStatus(0);
    kx::ModuleContext& ctx = kx::Context();
    ctx.federalSetup.transmitterNumber = "T1234567";
    ctx.federalSetup.prepPassword = kPassword;
    // The size passed includes the terminator: 3 leaves room for two characters, 16 for fifteen
    // and 7 for six. Longer values would be cut without an error.
    std::snprintf(ctx.federalSetup.senderQualifier, 3, "ZZ");
    std::snprintf(ctx.federalSetup.receiverQualifier, 3, "ZZ");
    std::snprintf(ctx.federalSetup.receiverId, 16, "CRA-T2NETFILE");
    std::snprintf(ctx.federalSetup.ediVersion, 7, "004010");
    // Points into the shared context, not at a copy, so it is reset in TearDown and does not carry
    // over to another test.
    ctx.activeSetup = &ctx.federalSetup;
    path_ = data_.Path() + "E_OUT/21.COR";
  }

  void TearDown() override {
    InstallStringTable({});
    kx::Context().activeSetup = nullptr;
    module_.Stop();
    kx::ReloadModuleSettings();
  }

  // Reports the parse error itself and returns the outcome, so that callers can stop with
  // ASSERT_TRUE without repeating the message.
  bool Load(const std::string& fixture) {
    std::string error;
    const bool ok = kxhost::LoadFixtureText(fixture, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  // Takes the year end as day/month/year. Both records begin with four characters that are not
  // submitted, and their different texts show which one was chosen: record 20 expands to the first
  // name Maple, record 15 is just <OLD/>. Field 300 is there for the amount in the older format.
  void AddClient(const std::string& yearEnd, const std::string& label = kLabel) {
    ASSERT_TRUE(Load(R"({"clients": [{"familyId": 21, "clientId": 21, "programKind": 2, "taxYear": 2024,
        "firstName": "Maple", "lastName": "Works",
        "printQueueFields": [{"form": "T2HDR", "field": 1, "value": ")" + yearEnd + R"("},
                             {"form": "T2HDR", "field": 2, "value": "123456789RC0001"},
                             {"form": "T2HDR", "field": 3, "value": "Maple Works Inc"},
                             {"form": "T2HDR", "field": 4, "value": ")" + Escaped(label) + R"("},
                             {"form": "T2", "field": 300, "value": "150000"}],
        "records": [{"record": 20, "text": "1234<T2><Name><~E21.21.105></Name></T2>"},
                    {"record": 15, "text": "1234<OLD/>"}]}]})"));
  }

  // Puts a backslash before quotes and backslashes only, so "Sons" in the label becomes \"Sons\".
  // Control characters are not handled and must not appear in a label.
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  void SetStatus(int status) { kx::platform::WriteFileAtomic(tools_.Path() + "status", std::to_string(status) + "\n"); }
  // The presence of this file makes the script write a .CFM file next to the return. It stays for
  // later submissions in the same test.
  void SetConfirmation(const std::string& text) { kx::platform::WriteFileAtomic(tools_.Path() + "confirmation", text); }
  // Mode 2 gives the switch /a=1 and mode 1 gives /a=0; mode 0 only writes the file.
  bool Submit(int mode = 2) { return kx::SubmitT2Netfile(&window_, &cancel_, kClient, kClient, path_, mode); }

  // Splits the recorded text at the NUL that ends each argument, so blanks, quotes and empty
  // arguments survive: "a", NUL, "b", NUL gives two entries. Text after the last NUL would be
  // dropped. The script empties the file on each start, so only the latest run is seen.
  std::vector<std::string> Arguments() const {
    const std::string text = kx::platform::ReadFile(tools_.Path() + "args");
    std::vector<std::string> args;
    std::size_t from = 0;
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', from)) {
      args.push_back(text.substr(from, at - from));
      from = at + 1;
    }
    return args;
  }
  std::string Submitted() const { return kx::platform::ReadFile(tools_.Path() + "submitted"); }
  // The reference counts only when stored under keyword 12346 in row 8 of group 12502; the same
  // keyword elsewhere is ignored.
  std::string Reference() const {
    std::string value;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(kClient, kClient))
      if (e.keyword == 12346 && e.groupKeyword == 12502 && e.groupRow == 8) value = e.value;
    return value;
  }
  bool LogHas(const std::string& text) const { return window_.LogText().find(text) != std::string::npos; }

  kxtest::TempFolder data_;
  kxtest::TempFolder tools_;
  HostContext host_;
  kxtest::StartedModule module_;
  CBatchProgressDlg window_;
  bool cancel_ = false;
  std::string path_;
};

TEST_F(T2SubmitTest, EveryValueReachesTheProgramAsOneArgument) {
  AddClient("31/12/2023");
  SetConfirmation("T2CONF01\n");
  EXPECT_TRUE(Submit());
  // The program's own name aside, the switches in order.
  const std::vector<std::string> expected = {"/e=T1234567", "/p=" + kPassword,
                                             "/f=" + path_, "/a=1", "/b=123456789RC0001", "/c=" + kLabel,
                                             "/y=2023", "/m=12", "/d=31", "/l=e", "/t=0"};
  EXPECT_EQ(Arguments(), expected);
  // A shell that expanded one of the values would create these files in its working directory, so
  // both the script's folder and the test's own are checked.
  for (const char* name : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(kx::platform::FileExists(tools_.Path() + name)) << name;
    EXPECT_FALSE(kx::platform::FileExists(std::string(name))) << name;
  }
  EXPECT_FALSE(LogHas("pa ss")) << window_.LogText();
  // Not forced by the batch, in test mode and in French.
  kx::Context().testMode = true;
  kx::Context().language = 'F';
  ASSERT_TRUE(Submit(1));
  const std::vector<std::string> second = Arguments();
  // Stops here if an argument was split or lost, since the checks below index up to 10.
  ASSERT_EQ(second.size(), 11u);
  EXPECT_EQ(second[3], "/a=0");
  EXPECT_EQ(second[9], "/l=f");
  EXPECT_EQ(second[10], "/t=1");
}

TEST_F(T2SubmitTest, AcceptedReturnStoresTheConfirmation) {
  AddClient("31/12/2023");
  SetConfirmation("T2CONF01\n");
  EXPECT_TRUE(Submit());
  EXPECT_TRUE(LogHas("[59417]"));
  EXPECT_TRUE(LogHas("[59418] T2CONF01"));
  EXPECT_EQ(Reference(), "T2CONF01");
  // After acceptance the return file is gone, while the confirmation file next to it stays.
  EXPECT_FALSE(kx::platform::FileExists(path_));
  EXPECT_TRUE(kx::platform::FileExists(data_.Path() + "E_OUT/21.CFM"));
  // 2009 on: the stored record after its first 4 bytes, expanded; record 20 from program year 2016.
  EXPECT_EQ(Submitted(), "<T2><Name>Maple</Name></T2>");
}

TEST_F(T2SubmitTest, ProgramYearsBefore2016SendRecord15) {
  AddClient("31/12/2014");
  // Lowered after loading, because the client itself is loaded with tax year 2024 and the context
  // starts at 2024 too.
  kx::Context().taxYear = 2015;
  EXPECT_TRUE(Submit());
  EXPECT_EQ(Submitted(), "<OLD/>");
}

TEST_F(T2SubmitTest, OlderYearsGoAsAnX12Interchange) {
  AddClient("30/06/2008");
  // A failing status does not spoil the check of the contents: the script copies the file before
  // it exits.
  SetStatus(119);
  EXPECT_FALSE(Submit());
  std::string text = Submitted();
  // The ISA segment of X12 has a fixed length of 106 characters with its terminator. This guards
  // the fixed positions read below: the terminator at 105 and the receiver id at 54.
  ASSERT_GE(text.size(), 106u);
  // The literal is split because a hex escape takes in all hex digits that follow; written
  // together, the two zeros would become part of it.
  EXPECT_EQ(text.rfind("ISA\x1d" "00\x1d", 0), 0u);
  EXPECT_EQ(text[105], '\n');
  // The receiver id fills a 15-character field, so its 13 characters are followed by two blanks.
  EXPECT_EQ(text.substr(54, 15), "CRA-T2NETFILE  ");
  // Swaps the separator for a readable one, character for character, once the raw form has been
  // checked.
  for (char& c : text) if (c == '\x1d') c = '|';
  EXPECT_NE(text.find("\nGS|TF|T2NETFILE|GCRCT2NETFILE|"), std::string::npos) << text;
  EXPECT_NE(text.find("\nST|813|0001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nDTM|194|20080630\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTIA|300|||||150000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nGE|1|000000001\nIEA|1|000000001\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(LogHas("[59425]"));
  EXPECT_TRUE(LogHas("[59426]"));
}

TEST_F(T2SubmitTest, WriteOnlyModeLeavesTheFileAndStartsNothing) {
  AddClient("31/12/2023");
  // Writing the file without submitting it also returns false, so the result alone does not tell
  // this mode from a failure.
  EXPECT_FALSE(Submit(0));
  EXPECT_TRUE(kx::platform::FileExists(path_));
  EXPECT_FALSE(kx::platform::FileExists(tools_.Path() + "args"));
  EXPECT_TRUE(LogHas("[491]"));
  EXPECT_TRUE(LogHas("[58875] " + path_));
}

TEST_F(T2SubmitTest, ExitCodesAreReported) {
  AddClient("31/12/2023");
  struct Case {
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {5, {"Return code: 5"}},
      // Statuses that no code of the table stands for are logged as themselves, not as their bits:
      // 101 is no code 2, 124 to 130 no huge numbers. The cancel code 1 fits a status as it is.
      {1, {"[59421]", "[59422]"}},
      {101, {"Return code: 101"}},
      {117, {"Return code: 117"}},
      {124, {"Return code: 124"}},
      {130, {"Return code: 130"}},
      {131, {"Return code: 131"}},
      {255, {"Return code: 255"}},
      {100, {"[59421]", "[59422]"}},
      {116, {"[59421]", "[59422]"}},
      {119, {"[59425]", "[59426]"}},
      {120, {"[59427]", "[59428]"}},
      {114, {"[59419]", "[59420]"}},
      {118, {"[59423]", "[59424]"}},
      {121, {"[59429]"}},
      {122, {"[59430]", "[59431]"}},
      {123, {"[59432]", "[59433]"}},
      // Accepted without a confirmation file: nothing is said and no keyword changes.
      {0, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a window of its own, so the lines compared come from that run alone.
    CBatchProgressDlg window;
    SetStatus(c.status);
    kx::SubmitT2Netfile(&window, &cancel_, kClient, kClient, path_, 2);
    EXPECT_EQ(window.LogLines(), c.lines) << c.status;
  }
  // None of the cases may leave a reference, including status 0, which here comes without a
  // confirmation file.
  EXPECT_EQ(Reference(), "");
}

TEST_F(T2SubmitTest, MissingProgramKeepsTheFile) {
  AddClient("31/12/2023");
  ASSERT_TRUE(Load(R"({"settings": {"SubmitProgram": "/nonexistent/kxsubmit"}})"));
  kx::ReloadModuleSettings();
  EXPECT_FALSE(Submit());
  EXPECT_TRUE(kx::platform::FileExists(path_));
  EXPECT_TRUE(LogHas("could not be started"));
}

// A corporate batch in certification-test mode routes the return to the submit program.
TEST_F(T2SubmitTest, CorporateBatchInTestModeRunsTheSubmitProgram) {
  AddClient("31/12/2023");
  // The setup loaded here must replace the credentials from SetUp: the arguments below show
  // T7654321 and "batch pw" in place of T1234567 and kPassword.
  ASSERT_TRUE(Load(R"({"config": {"EfileTestMode": true},
      "efileSetup": [{"programKind": 2, "record": 0, "prepNumber": "K1", "prepPassword": "batch pw", "transmitterNumber": "T7654321",
                      "carrierType": 10, "correctSetup": 1, "auto": 1}],
      "batches": [{"batch": 1, "kind": 0, "internetFlags": 0, "clients": [{"familyId": 21, "clientId": 21, "flags": 1}]}]})"));
  SetConfirmation("T2CONF02\n");
  kxhost::AttachBatchWindow(1, &window_);
  bool cancel = false;
  EfileTransmitBatch(1, &cancel);
  // Detached again because the window belongs to the fixture and is destroyed with it.
  kxhost::AttachBatchWindow(1, nullptr);
  ASSERT_TRUE(kx::platform::FileExists(tools_.Path() + "args")) << window_.LogText();
  const std::vector<std::string> args = Arguments();
  ASSERT_EQ(args.size(), 11u) << window_.LogText();
  EXPECT_EQ(args[0], "/e=T7654321");
  EXPECT_EQ(args[1], "/p=batch pw");
  EXPECT_EQ(args[2], "/f=" + path_);
  EXPECT_EQ(args[3], "/a=0");
  EXPECT_EQ(args[10], "/t=1");
  EXPECT_EQ(Reference(), "T2CONF02");
  EXPECT_FALSE(LogHas("batch pw"));
}

TEST(T2SubmitCodes, StatusesMapToTheSuiteCodes) {
  EXPECT_EQ(kx::T2SubmitResultCode(0), kx::kT2SubmitAccepted);
  // 115 counts as accepted just like 0, although it lies among the failure statuses.
  EXPECT_EQ(kx::T2SubmitResultCode(115), kx::kT2SubmitAccepted);
  EXPECT_EQ(kx::T2SubmitResultCode(100), 0x1);
  // In the mapped cases shown, status 100 + n stands for bit n: 100 gives 1, 116 gives 1 shifted
  // by 16, and 123 gives 1 shifted by 23, which is 0x800000.
  EXPECT_EQ(kx::T2SubmitResultCode(116), 0x10000);
  EXPECT_EQ(kx::T2SubmitResultCode(123), 0x800000);
  EXPECT_EQ(kx::T2SubmitResultCode(5), kx::kT2SubmitNoCode);
  // Values in the gaps of the table, just past its end and outside the range of an exit status
  // must give no code, not a shifted bit.
  for (int status : {2, 101, 113, 117, 124, 130, -1, 256})
    EXPECT_EQ(kx::T2SubmitResultCode(status), kx::kT2SubmitNoCode) << status;
  EXPECT_EQ(kx::T2ConfirmationPath("/d/E_OUT/21.COR"), "/d/E_OUT/21.CFM");
  EXPECT_EQ(kx::T2ConfirmationText("T2SB0001\r\n"), "T2SB0001");
  // The length is given so that the NUL and the text after it are really part of the input; the
  // confirmation ends at the NUL.
  EXPECT_EQ(kx::T2ConfirmationText(std::string("AB\0CD", 5)), "AB");
  EXPECT_EQ(kx::T2ConfirmationText(" \n"), "");
}

#ifdef KX_SUBMIT_PROGRAM
// The embedded host's submit program against the sandbox's T2 submission service.
TEST_F(T2SubmitTest, SubmitProgramFilesOverTheSandbox) {
  kxsandbox::Sandbox sandbox;
  std::string error;
  kxsandbox::SandboxOptions options;
  options.caFolder = tools_.Path();  // kept after the sandbox stops, for the offline case
  ASSERT_TRUE(sandbox.Start(options, &error)) << error;
  kxsandbox::t2submit::InstallT2SubmitAnswers(sandbox);
  // KX_SUBMIT_PROGRAM is joined to the neighbouring pieces by the compiler, so it must be defined
  // as a string literal. The sandbox has to be started already, since its address and CA file go
  // into these settings.
  ASSERT_TRUE(Load(R"({"settings": {"SubmitProgram": ")" KX_SUBMIT_PROGRAM R"(", "CraProductionHost": ")" +
                   sandbox.HostPort() + R"(", "CaFile": ")" + sandbox.CaFilePath() + R"(", "HttpTimeoutSeconds": 20}})"));
  kx::ReloadModuleSettings();
  AddClient("31/12/2023");
  EXPECT_TRUE(Submit()) << window_.LogText();
  EXPECT_EQ(Reference(), "T2SB0001");
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kxsandbox::t2submit::kPath);
  EXPECT_EQ(requests[0].body, "<T2><Name>Maple</Name></T2>");
  EXPECT_EQ(requests[0].Header("X-Business-Number"), "123456789RC0001");
  EXPECT_EQ(requests[0].Header("X-Label"), kLabel);
  const std::string authorization = requests[0].Header("Authorization");
  // Asserted before the value is cut: "Basic " is six characters, and substr(6) needs at least
  // that many.
  ASSERT_EQ(authorization.rfind("Basic ", 0), 0u);
  EXPECT_EQ(kx::Base64DecodeSkipping(authorization.substr(6)), "T1234567:" + kPassword);
  EXPECT_FALSE(LogHas("pa ss"));

  // The same return again: the service has it already.
  CBatchProgressDlg again;
  EXPECT_FALSE(kx::SubmitT2Netfile(&again, &cancel_, kClient, kClient, path_, 2));
  // The same two lines as for status 122 in the exit code test, reached here through the real
  // program.
  EXPECT_EQ(again.LogLines(), (std::vector<std::string>{"[59430]", "[59431]"}));
  sandbox.Stop();

  // Nobody listening: no connection.
  CBatchProgressDlg offline;
  EXPECT_FALSE(kx::SubmitT2Netfile(&offline, &cancel_, kClient, kClient, path_, 2));
  EXPECT_EQ(offline.LogLines(), (std::vector<std::string>{"[59419]", "[59420]"}));
}

// Starts the program directly, without the module, to check its own exit statuses. The incomplete
// list drops the last switch, /t=0, and the unknown one adds /q=1 to a full list, so each case
// differs from the full list in one respect. The full list gets past the switch check and fails on
// the file, hence 120 and not 123.
TEST(KxSubmit, BadSwitchesAndUnreadableFilesHaveTheirCodes) {
  const std::vector<std::string> all = {"/e=T1", "/p=x", "/f=/nonexistent/E_OUT/1.COR", "/a=0", "/b=1", "/c=l",
                                        "/y=2023", "/m=12", "/d=31", "/l=e", "/t=0"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  std::vector<std::string> missing(all.begin(), all.end() - 1);
  std::vector<std::string> unknown = all;
  unknown.push_back("/q=1");
  const Case cases[] = {
      {"no switches", {}, 123},
      {"one missing", missing, 123},
      {"unknown switch", unknown, 123},
      {"file unreadable", all, 120},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {KX_SUBMIT_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const kx::platform::SpawnResult result = kx::platform::SpawnAndWait(argv);
    // The exit code means something only if the program was started, so a failed start ends the
    // test here.
    ASSERT_TRUE(result.started) << c.name;
    EXPECT_EQ(result.exitCode, c.status) << c.name;
  }
}
#endif

}  // namespace
