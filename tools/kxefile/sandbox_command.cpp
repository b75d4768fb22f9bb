#include "sandbox_command.h"

#include <CLI/CLI.hpp>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host_session.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "sandbox/sandbox.h"
#include "sandbox/web_bridge_answers.h"

namespace kxefile {
namespace {

using Setting = std::pair<std::string, std::string>;

// The settings that send every service of a data folder to the sandbox.
std::vector<Setting> SandboxSettings(const kxsandbox::Sandbox& sandbox, const std::string& caFile) {
  std::vector<Setting> settings;
  for (const char* key : {"CraProductionHost", "CraTestHost", "CraSignInHost", "AlbertaProductionHost",
                          "AlbertaTestHost", "RevenuQuebecProductionHost", "RevenuQuebecTestHost", "WebBridgeHost"}) {
    settings.emplace_back(key, sandbox.HostPort());
  }
  settings.emplace_back("LocalTestHost", sandbox.PlainHostPort());
  // The tax-data services ask the local test page over TLS, at "localhost" (the certificate names it).
  settings.emplace_back("LocalTestSecureHost", "localhost:" + std::to_string(sandbox.Port()));
  settings.emplace_back("CaFile", caFile);
  return settings;
}

// Carriage returns count as blanks, so files with CRLF line ends work too. A text of blanks alone
// gives an empty string, which MergeSettings takes as "no key".
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Replaces the lines of these keys in the settings file (comments and other lines stay as they are)
// and appends the keys it did not have.
void MergeSettings(const std::string& folder, const std::vector<Setting>& settings) {
  const std::string path = kx::platform::JoinPath(folder, kx::platform::kSettingsFileName);
  std::string text;
  // Without a settings file the text stays empty, the loop below does nothing and the whole list
  // is appended, which creates the file.
  if (kx::platform::FileExists(path)) text = kx::platform::ReadFile(path);
  std::vector<bool> done(settings.size(), false);
  std::string merged;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then lies past the end and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t equals = line.find('=');
    // The key is whatever stands before the first equals sign. "; CaFile = x" gives the key ";
    // CaFile", which matches nothing, so a commented-out setting is kept as it is.
    const std::string key = equals == std::string::npos ? std::string() : Trim(line.substr(0, equals));
    for (std::size_t i = 0; i < settings.size(); ++i) {
      if (!key.empty() && key == settings[i].first) {
        // The line is rewritten whole but stays at its place in the file. A key found on two lines
        // is replaced on both.
        line = settings[i].first + " = " + settings[i].second;
        done[i] = true;
      }
    }
    merged += line + "\n";
  }
  // The section header is written once, and only if some key was missing. A second run finds its
  // keys from the first, so it adds no second section.
  bool header = false;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (done[i]) continue;
    if (!header) merged += "[Sandbox]\n; written by kxefile sandbox\n";
    header = true;
    merged += settings[i].first + " = " + settings[i].second + "\n";
  }
  kx::platform::WriteFileAtomic(path, merged, kxhost::kSettingsFileMode);
}

void PrintNewRequests(const kxsandbox::Sandbox& sandbox, std::size_t& shown) {
  // `shown` is the caller's cursor into the request list. The cheap count spares an idle tick from
  // fetching the whole list.
  if (sandbox.RequestCount() == shown) return;
  const std::vector<kxsandbox::RecordedRequest> requests = sandbox.Requests();
  for (; shown < requests.size(); ++shown) {
    const kxsandbox::RecordedRequest& r = requests[shown];
    // The web bridge carries its passwords in the query; the console shows them masked.
    std::printf("%04d %s %s (%s, %zu bytes)\n", r.sequence, r.method.c_str(),
                kxsandbox::bridge::MaskedTarget(r.target).c_str(),
                r.secure ? "https" : "plain", r.body.size());
  }
  std::fflush(stdout);
}

}  // namespace

CLI::App* AddSandboxCommand(CLI::App& app, SandboxCommandOptions& options) {
  CLI::App* command = app.add_subcommand("sandbox", "run the local authority sandbox (HTTPS on 127.0.0.1)");
  command->add_option("--port", options.port, "HTTPS port (0: any free port)")->check(CLI::Range(0, 65535));
  command->add_option("--plain-port", options.plainPort, "plain HTTP port of the local test page (0: any free port)")
      ->check(CLI::Range(0, 65535));
  command->add_option("--scenario", options.scenario, "folder with scenario.json (scripted answers)")
      ->check(CLI::ExistingDirectory);
  // Unlike the other folders this one need not exist yet: RunSandbox has it made and gives up if
  // that fails.
  command->add_option("--record", options.record, "folder that receives every request as a file");
  command->add_option("--data-folder", options.dataFolder,
                      "data folder to point at the sandbox (CA file and settings written there)")
      ->check(CLI::ExistingDirectory);
  command->add_option("--ca-dir", options.caFolder, "folder for the CA file when no data folder is given");
  return command;
}

int RunSandbox(const SandboxCommandOptions& options) {
  // Signals are taken synchronously below; blocked before the sandbox starts its threads, which
  // inherit the mask, so no thread of the server is interrupted by them. A shell starts a background
  // job with SIGINT ignored, and an ignored signal may be discarded rather than left pending: each stop
  // signal gets a handler of its own first, so Ctrl-C and kill -INT stop the sandbox however it started.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  struct sigaction caught = {};
  caught.sa_handler = [](int) {};
  sigemptyset(&caught.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&stopSignals, s);
    sigaction(s, &caught, nullptr);
  }
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  kxsandbox::SandboxOptions sandboxOptions;
  sandboxOptions.port = options.port;
  sandboxOptions.plainPort = options.plainPort;
  std::string caFolder = !options.dataFolder.empty() ? options.dataFolder
                         : !options.caFolder.empty() ? options.caFolder
                                                     : std::string(".");
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(caFolder, ignored);
  if (!absolute.empty()) caFolder = absolute.lexically_normal().string();
  sandboxOptions.caFolder = caFolder;

  kxsandbox::Sandbox sandbox;
  std::string error;
  if (!sandbox.Start(sandboxOptions, &error)) {
    std::fprintf(stderr, "kxefile: %s\n", error.c_str());
    return 1;
  }
  kxsandbox::InstallDefaultServices(sandbox);
  if (!options.scenario.empty() && !kxsandbox::LoadScenario(options.scenario, sandbox, &error)) {
    std::fprintf(stderr, "kxefile: %s\n", error.c_str());
    return 1;
  }
  if (!options.record.empty() && !sandbox.RecordTo(options.record)) {
    std::fprintf(stderr, "kxefile: cannot create the folder %s\n", options.record.c_str());
    return 1;
  }

  const std::vector<Setting> settings = SandboxSettings(sandbox, sandbox.CaFilePath());
  if (!options.dataFolder.empty()) {
    try {
      MergeSettings(options.dataFolder, settings);
    } catch (const kx::platform::FileError& e) {
      std::fprintf(stderr, "kxefile: %s\n", e.what());
      return 1;
    }
  }
  std::printf("sandbox: HTTPS on %s, local test page on %s, CA file %s\n", sandbox.HostPort().c_str(),
              sandbox.PlainHostPort().c_str(), sandbox.CaFilePath().c_str());
  std::printf(options.dataFolder.empty() ? "settings for a data folder (kxwefile.conf):\n"
                                         : "settings written to the data folder:\n");
  for (const Setting& s : settings) std::printf("  %s = %s\n", s.first.c_str(), s.second.c_str());
  std::printf("serving; stop with Ctrl-C\n");
  std::fflush(stdout);

  std::size_t shown = 0;
  for (;;) {
    const timespec tick{0, 200 * 1000 * 1000};
    const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
    PrintNewRequests(sandbox, shown);
    if (signal > 0) break;
    if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  sandbox.Stop();
  std::printf("sandbox stopped after %zu requests\n", shown);
  return 0;
}

}  // namespace kxefile
