#include "autofill_command.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "autofill/tdd.h"
#include "commands.h"
#include "frame/module_context.h"
#include "host/progress.h"
#include "interrupt.h"
#include "kxwefile.h"
#include "output.h"
#include "platform/files.h"
#include "transport/soap_exchange.h"

namespace kxefile {
namespace {

using nlohmann::json;

constexpr std::size_t kKeySize = 32;
constexpr int kLinkSize = 4096;
constexpr int kAnswerSize = 1 << 20;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hexadecimal digits (blanks and line ends around them allowed) or exactly 32 raw bytes.
bool DecodeKey(std::string text, std::array<unsigned char, kKeySize>* key) {
  if (text.size() == kKeySize) {
    for (std::size_t i = 0; i < kKeySize; ++i) (*key)[i] = static_cast<unsigned char>(text[i]);
    return true;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  text = text.substr(start);
  if (text.size() != 2 * kKeySize) return false;
  for (std::size_t i = 0; i < kKeySize; ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*key)[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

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
  commands.autofill->add_option("--user", autofill.user, "user name (default: the federal preparer number)");
  commands.autofill->add_option("--fragment", autofill.fragment, "the taxpayer-identifying XML of the request");
  commands.autofill->add_option("--token", autofill.token, "fetch with this token instead of staging first");
  commands.autofill->add_flag("--json", autofill.json, "JSON instead of text");
  return commands;
}

int RunSignInUrl(const SignInUrlOptions& options) {
  std::string keyText;
  if (!options.keyFile.empty()) {
    std::ifstream in(options.keyFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kxefile: the key file %s cannot be read\n", options.keyFile.c_str());
      return kExitCannotOpen;
    }
    keyText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (const char* env = std::getenv("KXEFILE_SIGNIN_KEY")) {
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
    std::printf("%s\n", json{{"kind", options.kind}, {"link", link.data()}}.dump(2).c_str());
  } else {
    std::printf("%s\n", link.data());
  }
  return kExitOk;
}

int RunAutofill(const AutofillOptions& options) {
  if (!StartHostAndModule(options.folder)) return kExitCannotOpen;
  const kx::ModuleContext& context = kx::Context();
  const std::string user = options.user.empty() ? context.federalSetup.prepNumber : options.user;
  const char* envPassword = std::getenv("KXEFILE_PASSWORD");
  const std::string password = envPassword ? envPassword : context.federalSetup.prepPassword;

  CBatchProgressDlg window;
  window.Create();
  if (!options.json) window.EchoTo(stdout);
  window.SetPumpHook(CancelOnInterrupt, nullptr);
  InterruptAsCancel interrupt;
  bool cancelled = false;

  json report;
  std::string token = options.token;
  int stage = 0;
  if (token.empty()) {
    std::vector<char> buffer(kAnswerSize, '\0');
    stage = StageCRATDDSOAPTransaction(&window, &cancelled, user.c_str(), password.c_str(), options.fragment.c_str(),
                                       buffer.data(), static_cast<int32_t>(buffer.size()));
    token = buffer.data();
    report["stage"] = {{"result", stage}, {"token", token}, {"file", kx::CapturePath(kx::kTddStageResponseFile)}};
  }
  int exitCode = kExitOk;
  if (cancelled) {
    exitCode = kExitStopped;
  } else if (stage != 0 || token.empty()) {
    exitCode = kExitIncomplete;
    if (!options.json) std::printf("The stage request was not accepted (result %d); nothing was fetched.\n", stage);
  } else {
    if (!options.json) std::printf("Token: %s\n", token.c_str());
    std::vector<char> answer(kAnswerSize, '\0');
    const bool ran = ProcessCRATDDSOAPTransaction(&window, &cancelled, user.c_str(), password.c_str(), token.c_str(),
                                                  answer.data(), static_cast<int32_t>(answer.size()));
    const std::string path = kx::CapturePath(kx::kTddResponseFile);
    const bool delivered = ran && answer[0] == '\0' && kx::platform::FileExists(path) &&
                           kx::platform::FileSize(path) > 0;
    report["fetch"] = {{"completed", ran}, {"delivered", delivered}, {"file", path}, {"answer", answer.data()}};
    if (!ran || cancelled) {
      exitCode = kExitStopped;
    } else if (!delivered) {
      exitCode = kExitIncomplete;
      if (!options.json) std::printf("The service did not deliver; its answer:\n%s\n", answer.data());
    } else if (!options.json) {
      std::printf("Delivered: %s (%lld bytes)\n", path.c_str(), static_cast<long long>(kx::platform::FileSize(path)));
    }
  }
  if (options.json) {
    report["log"] = window.LogLines();
    report["cancelled"] = cancelled;
    std::printf("%s\n", report.dump(2).c_str());
  }
  return exitCode;
}

}  // namespace kxefile
