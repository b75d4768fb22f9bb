/*
 * Carries out two commands: one prints a signed sign-in link, the other retrieves tax data from a
 * federal or Quebec service. AddAutofillCommands binds the command line to two option structures,
 * which the Run functions read after parsing. RunAutofill starts the host, then picks a path by
 * kind. The t1 and t2 paths share their steps: Stage obtains a token or takes the given one,
 * AfterStage decides whether to go on, a fetch uses the token, and Finish completes the JSON
 * report and passes the exit code through. The tp1 path makes a single call, with no token and no
 * window.
 */
#include "autofill_command.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "autofill/afr.h"
#include "autofill/tdd.h"
#include "autofill/tdf.h"
#include "commands.h"
#include "frame/module_context.h"
#include "host/progress.h"
#include "interrupt.h"
#include "kxwefile.h"
#include "output.h"
#include "platform/files.h"
#include "platform/text.h"
#include "transport/soap_exchange.h"
#include "verbosity.h"

namespace kxefile {
namespace {

using nlohmann::json;

constexpr std::size_t kKeySize = 32;
// Size in bytes of the buffer handed to the link builders, terminator included.
constexpr int kLinkSize = 4096;
// 1,048,576 bytes for each token or answer buffer. Buffers of this size are kept in vectors, on
// the heap, because several on the stack could exhaust it.
constexpr int kAnswerSize = 1 << 20;

// Gives 0 to 15, or -1 for anything that is not a hexadecimal digit. Both cases are accepted: 'c'
// and 'C' give 2 + 10 = 12.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hexadecimal digits (blanks and line ends around them allowed) or exactly 32 raw bytes.
bool DecodeKey(std::string text, std::array<unsigned char, kKeySize>* key) {
  // The raw form is recognised by length alone and tested before any trimming, so a raw key whose
  // last byte happens to equal a blank or a line end keeps it. Text of any other length, 33 bytes
  // for instance, has to pass as hexadecimal digits.
  if (text.size() == kKeySize) {
    for (std::size_t i = 0; i < kKeySize; ++i) (*key)[i] = static_cast<unsigned char>(text[i]);
    return true;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Text that was empty or held nothing but blanks and line ends is empty by now and has no such
  // position. It is refused here, since substr would throw on npos.
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  text = text.substr(start);
  if (text.size() != 2 * kKeySize) return false;
  for (std::size_t i = 0; i < kKeySize; ++i) {
    // Two digits make one byte, the high one first: "3F" gives 3 * 16 + 15 = 63. A bad digit stops
    // the loop with the earlier bytes already stored, so the key must not be used after a false
    // return.
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*key)[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

// The parser keeps references to the option fields and fills them when the command line is parsed,
// so both structures must outlive the parse. The returned pointers refer to subcommands owned by
// the app. Needs that depend on the kind, such as a business number for t2, cannot be expressed
// with required() here and are checked in RunT2 and RunTp1.
AutofillCommands AddAutofillCommands(CLI::App& app, SignInUrlOptions& signIn, AutofillOptions& autofill) {
  AutofillCommands commands;
  commands.signInUrl = app.add_subcommand("signin-url", "print the signed link of the federal sign-in web application");
  commands.signInUrl->add_option("DIR", signIn.folder, "data folder")->required();
  commands.signInUrl->add_option("--kind", signIn.kind, "t1 (individuals, default) or t2 (corporations)")
      ->check(CLI::IsMember({"t1", "t2"}));
  commands.signInUrl->add_option("--sp-id", signIn.serviceProviderId, "the software's service-provider identifier")
      ->required();
  commands.signInUrl->add_option("--token", signIn.token, "the request's token text")->required();
  commands.signInUrl->add_option("--key-file", signIn.keyFile,
                                 "the signing key: 64 hexadecimal digits or 32 bytes (else KXEFILE_SIGNIN_KEY)");
  commands.signInUrl->add_flag("--json", signIn.json, "JSON instead of text");

  commands.autofill = app.add_subcommand("autofill", "retrieve an individual's tax data (stage, poll, fetch)");
  commands.autofill->add_option("DIR", autofill.folder, "data folder")->required();
  commands.autofill->add_option("--kind", autofill.kind, "t1 (individuals, default), t2 (corporations), tp1 (Quebec)")
      ->check(CLI::IsMember({"t1", "t2", "tp1"}));
  commands.autofill->add_option("--user", autofill.user, "user name (default: the federal preparer number)");
  commands.autofill->add_option("--fragment", autofill.fragment, "t1: the taxpayer-identifying XML of the request");
  commands.autofill->add_option("--token", autofill.token, "t1, t2: fetch with this token instead of staging first");
  commands.autofill->add_option("--bn", autofill.businessNumber, "t2: the corporation's business number");
  commands.autofill->add_option("--sin", autofill.sin, "tp1: the taxpayer's social insurance number");
  commands.autofill->add_option("--download-code", autofill.downloadCode, "tp1: the taxpayer's download code");
  commands.autofill->add_option("--test-case", autofill.testCase, "tp1: the certification test case number");
  commands.autofill->add_flag("--json", autofill.json, "JSON instead of text");
  AddVerbosityFlags(commands.autofill, &autofill.quiet, &autofill.verbose);
  return commands;
}

// The key is read and checked before the host is started, so a missing or malformed key is
// reported without touching the data folder.
int RunSignInUrl(const SignInUrlOptions& options) {
  std::string keyText;
  // A key file given on the command line wins, and the environment is consulted only without one.
  // If the named file cannot be opened the command ends, with no fallback to the variable.
  if (!options.keyFile.empty()) {
    // Binary mode keeps a raw 32-byte key exactly as stored, without line-end translation.
    std::ifstream in(options.keyFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kxefile: the key file %s cannot be read\n", options.keyFile.c_str());
      return kExitCannotOpen;
    }
    keyText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (const char* env = std::getenv("KXEFILE_SIGNIN_KEY")) {
    // An environment value ends at its first zero byte, so a raw key containing one can only be
    // given through a file. A variable that is set but empty reaches DecodeKey and is refused
    // there.
    keyText = env;
  } else {
    return UsageError("signin-url", "give the signing key with --key-file FILE or KXEFILE_SIGNIN_KEY");
  }
  std::array<unsigned char, kKeySize> key{};
  if (!DecodeKey(keyText, &key)) {
    return UsageError("signin-url", "the signing key must be 64 hexadecimal digits or 32 bytes");
  }
  if (!StartHostAndModule(options.folder)) return kExitCannotOpen;

  std::vector<char> link(kLinkSize, '\0');
  const bool corporation = options.kind == "t2";
  // The two builders take the same arguments in the same order, and the kind alone chooses between
  // them. The size passed must remain that of the link buffer.
  const bool built = corporation ? GenerateT2AFRWebAppURL(options.serviceProviderId.c_str(), key.data(),
                                                          options.token.c_str(), link.data(), kLinkSize)
                                 : GenerateTDDWebAppURL(options.serviceProviderId.c_str(), key.data(),
                                                        options.token.c_str(), link.data(), kLinkSize);
  key.fill(0);
  if (!built) {
    std::fprintf(stderr, "kxefile: no link: the identifier or token is empty, the key starts with a zero byte, or "
                         "the link would be too long\n");
    return kExitIncomplete;
  }
  if (options.json) {
    // The link is taken as a C string, up to its terminator, so the unused rest of the buffer does
    // not reach the output.
    std::printf("%s\n", json{{"kind", options.kind}, {"link", link.data()}}.dump(2).c_str());
  } else {
    std::printf("%s\n", link.data());
  }
  return kExitOk;
}

namespace {

// The window of a retrieval: echoing to the terminal for people (to standard error beside JSON, which
// keeps the log in its report), Ctrl-C as Cancel.
struct RetrievalWindow {
  explicit RetrievalWindow(const AutofillOptions& options) {
    window.Create();
    const Verbosity verbosity = VerbosityOf(options.quiet, options.verbose);
    // Text output gets the echo on standard output. Beside JSON the echo appears only when verbose
    // was asked for, and on standard error, so that the document on standard output stays
    // parseable.
    if (!options.json || verbosity == Verbosity::Verbose) window.EchoTo(LogStream(verbosity, options.json ? stderr : stdout));
    // Members are constructed before this body runs, so the interrupt handling is already in place
    // when the hook that relies on it is set.
    window.SetPumpHook(CancelOnInterrupt, nullptr);
  }
  CBatchProgressDlg window;
  InterruptAsCancel interrupt;
};

// The common ending of the t1 and t2 paths once their window exists. In text mode it prints
// nothing, as the callers have already shown their message, and it hands back the exit code
// unchanged, so callers can return its result directly.
int Finish(const AutofillOptions& options, json& report, const CBatchProgressDlg& window, bool cancelled,
           int exitCode) {
  if (options.json) {
    json log = json::array();
    for (const std::string& line : window.LogLines()) log.push_back(kx::platform::HostTextToUtf8(line));
    report["log"] = log;
    report["cancelled"] = cancelled;
    // Service answers may contain bytes that are not valid UTF-8. With the replace handler they
    // come out as replacement characters, where the default handling would throw and lose the
    // whole report.
    std::printf("%s\n", report.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  }
  return exitCode;
}

// Both services' stage entry points take the same arguments.
using StageEntry = int32_t (*)(void*, bool*, const char*, const char*, const char*, char*, int32_t);

// Stages with `request` unless a token was given; returns the token to go on with.
std::string Stage(StageEntry entry, CBatchProgressDlg& window, bool* cancelled, const std::string& user,
                  const std::string& password, const std::string& request, const std::string& given,
                  const char* responseFile, json& report, int* stage) {
  // With a given token no request is sent, *stage keeps the caller's 0 and the report gets no
  // "stage" entry. AfterStage then sees result 0 and a token that is not empty, and lets the
  // retrieval continue.
  if (!given.empty()) return given;
  // Filled with zeros, so an entry point that writes nothing yields an empty token, which
  // AfterStage treats as not accepted.
  std::vector<char> buffer(kAnswerSize, '\0');
  *stage = entry(&window, cancelled, user.c_str(), password.c_str(), request.c_str(), buffer.data(),
                 static_cast<int32_t>(buffer.size()));
  std::string token = buffer.data();
  report["stage"] = {{"result", *stage}, {"token", token}, {"file", kx::CapturePath(responseFile)}};
  return token;
}

// What follows the stage: an exit code when the retrieval ends there (cancelled, not accepted), else
// -1 after showing the token.
int AfterStage(const AutofillOptions& options, json& report, const CBatchProgressDlg& window, bool cancelled,
               int stage, const std::string& token) {
  // Tested before the result, since a cancelled stage may also have a nonzero result or no token
  // and would otherwise be reported as refused by the service.
  if (cancelled) return Finish(options, report, window, cancelled, kExitCancelled);
  // Going on takes both a result of 0 and a token: result 0 with an empty token still ends here
  // with kExitIncomplete.
  if (stage != 0 || token.empty()) {
    if (!options.json) std::printf("The stage request was not accepted (result %d); nothing was fetched.\n", stage);
    return Finish(options, report, window, cancelled, kExitIncomplete);
  }
  if (!options.json) std::printf("Token: %s\n", token.c_str());
  // Callers test for a value of 0 or more to know that the retrieval has ended, so -1 must never
  // become an exit code.
  return -1;
}

// Stages with the taxpayer fragment, then fetches with the token. The data itself is expected in
// the capture file, while the answer buffer holds text to show when the service did not deliver.
int RunT1(const AutofillOptions& options, const std::string& user, const std::string& password) {
  RetrievalWindow retrieval(options);
  CBatchProgressDlg& window = retrieval.window;
  bool cancelled = false;
  json report;
  int stage = 0;
  const std::string token = Stage(StageCRATDDSOAPTransaction, window, &cancelled, user, password, options.fragment,
                                  options.token, kx::kTddStageResponseFile, report, &stage);
  // The report is already printed when this returns an exit code, so calling Finish again here
  // would print a second document.
  if (const int ended = AfterStage(options, report, window, cancelled, stage, token); ended >= 0) return ended;
  std::vector<char> answer(kAnswerSize, '\0');
  const bool ran = ProcessCRATDDSOAPTransaction(&window, &cancelled, user.c_str(), password.c_str(), token.c_str(),
                                                answer.data(), static_cast<int32_t>(answer.size()));
  const std::string path = kx::CapturePath(kx::kTddResponseFile);
  // Delivery needs all of these: the exchange completed, the answer buffer stayed empty and the
  // response file exists with at least one byte. A completed exchange that left text in the buffer
  // therefore counts as not delivered, and that text is shown.
  const bool delivered =
      ran && answer[0] == '\0' && kx::platform::FileExists(path) && kx::platform::FileSize(path) > 0;
  // Recorded before the checks below, so the JSON report describes the fetch whether it was
  // cancelled, failed, refused or delivered.
  report["fetch"] = {{"completed", ran}, {"delivered", delivered}, {"file", path}, {"answer", answer.data()}};
  if (cancelled) return Finish(options, report, window, cancelled, kExitCancelled);
  if (!ran) {
    if (!options.json) std::printf("The exchange with the service failed; the log above says why.\n");
    return Finish(options, report, window, cancelled, kExitIncomplete);
  }
  if (!delivered) {
    if (!options.json) std::printf("The service did not deliver; its answer:\n%s\n", answer.data());
    return Finish(options, report, window, cancelled, kExitIncomplete);
  }
  if (!options.json) {
    std::printf("Delivered: %s (%lld bytes)\n", path.c_str(), static_cast<long long>(kx::platform::FileSize(path)));
  }
  return Finish(options, report, window, cancelled, kExitOk);
}

int RunT2(const AutofillOptions& options, const std::string& user, const std::string& password) {
  // Checked before the window is made and anything is sent. A token alone is enough, because the
  // business number is used only as the stage request.
  if (options.token.empty() && options.businessNumber.empty()) {
    return UsageError("autofill", "--kind t2 needs --bn BUSINESS_NUMBER (or --token TOKEN)");
  }
  RetrievalWindow retrieval(options);
  CBatchProgressDlg& window = retrieval.window;
  bool cancelled = false;
  json report;
  int stage = 0;
  const std::string token = Stage(StageCRAT2AFRSOAPTransaction, window, &cancelled, user, password,
                                  options.businessNumber, options.token, kx::kAfrStageResponseFile, report, &stage);
  if (const int ended = AfterStage(options, report, window, cancelled, stage, token); ended >= 0) return ended;
  std::vector<char> answer(kAnswerSize, '\0');
  const int result = DataChoicesCRAT2AFRSOAPTransaction(&window, &cancelled, user.c_str(), password.c_str(),
                                                        token.c_str(), answer.data(),
                                                        static_cast<int32_t>(answer.size()));
  const std::string path = kx::CapturePath(kx::kAfrDataChoicesResponseFile);
  report["dataChoices"] = {{"result", result}, {"file", path}, {"answer", answer.data()}};
  if (cancelled) return Finish(options, report, window, cancelled, kExitCancelled);
  // Unlike t1, the data comes back in the answer buffer, so result 20 counts as delivered only
  // with a text that is not empty. Any other result, or an empty answer, ends with
  // kExitIncomplete.
  const bool delivered = result == 20 && answer[0] != '\0';
  if (!options.json) {
    std::printf("%s (result %d); the exchanges are in %s:\n%s\n",
                delivered ? "Corporation data" : "The service did not deliver", result, path.c_str(), answer.data());
  }
  return Finish(options, report, window, cancelled, delivered ? kExitOk : kExitIncomplete);
}

// Makes one call and judges it by the text that comes back, since no result code is taken from it.
// It does not use the report helpers of the other two kinds, so its JSON has no log and no
// cancelled entry.
int RunTp1(const AutofillOptions& options) {
  if (options.sin.empty() || options.downloadCode.empty()) {
    return UsageError("autofill", "--kind tp1 needs --sin SIN and --download-code CODE");
  }
  // The retrieval has no window: only the exchanges' steps, when asked for, are shown before the answer.
  LogStream(VerbosityOf(options.quiet, options.verbose), options.json ? stderr : stdout);
  std::vector<char> answer(kAnswerSize, '\0');
  RetrieveRQTP1Data(options.sin.c_str(), options.downloadCode.c_str(), options.testCase.c_str(), answer.data(),
                    static_cast<int32_t>(answer.size()));
  const std::string text = answer.data();
  // An answer counts as delivered when it contains the response element's name anywhere. An empty
  // answer never does, and gets its own message in text mode.
  const bool delivered = text.find(kx::kTdfResponseElement) != std::string::npos;
  // Delivered data is the service's answer as it came (UTF-8); anything else was converted to
  // Windows-1252 for display, and goes out converted back.
  const std::string shown = delivered ? text : kx::platform::HostTextToUtf8(text);
  if (options.json) {
    const json report{{"delivered", delivered}, {"file", kx::CapturePath(kx::kTdfResponseFile)}, {"answer", shown}};
    std::printf("%s\n", report.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  } else if (text.empty()) {
    std::printf("No answer from the service (its address, the credentials or the connection failed).\n");
  } else {
    std::printf("%s:\n%s\n", delivered ? "Fiscal data" : "The service did not deliver; its answer",
                kx::platform::EscapeForTerminal(shown, true).c_str());
  }
  return delivered ? kExitOk : kExitIncomplete;
}

}  // namespace

int RunAutofill(const AutofillOptions& options) {
  if (!StartHostAndModule(options.folder)) return kExitCannotOpen;
  // Branches off before the user name and password are looked up, because RunTp1 takes neither.
  if (options.kind == "tp1") return RunTp1(options);
  // The context is read only after StartHostAndModule has succeeded above, as the stored preparer
  // number and password are taken from it.
  const kx::ModuleContext& context = kx::Context();
  const std::string user = options.user.empty() ? context.federalSetup.prepNumber : options.user;
  // The variable overrides the stored password whenever it is set, even to an empty value, because
  // only a null result falls back. The user name differs: an empty option does fall back to the
  // stored preparer number.
  const char* envPassword = std::getenv("KXEFILE_PASSWORD");
  const std::string password = envPassword ? envPassword : context.federalSetup.prepPassword;
  // The parser admits only t1, t2 and tp1, and tp1 has already returned, so whatever is not t2
  // here is t1.
  return options.kind == "t2" ? RunT2(options, user, password) : RunT1(options, user, password);
}

}  // namespace kxefile
