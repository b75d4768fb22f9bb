// One corporate return attachment of 30 MB and of 300 MB sent to the sandbox: the time of the whole
// transmission and, as counters, the process's resident memory after it (rss_mb) and at its peak
// since the start (peak_rss_mb). The file is streamed from disk, so the peak after the 300 MB file is
// the one after the 30 MB file, not ten times it. received_bytes and announced_bytes are what the
// sandbox counted and what the request's Content-Length said; the run fails when they differ.
//
// The sandbox runs in a child process, so the copy of each request it keeps does not count here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "federal/t2_return.h"
#include "fixture.h"
#include "frame/module_settings.h"
#include "host/host_context.h"
#include "host/progress.h"
#include "host_session.h"
#include "kxwefile.h"
#include "sandbox/sandbox.h"

namespace {

std::string MakeTempFolder() {
  std::string pattern = "/tmp/kxbench-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern + "/";
}

double RssMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The sandbox in a child process: started on an ephemeral port with its CA file in `caFolder`; it
// stops when the parent closes its end of the pipe.
class ChildSandbox {
 public:
  explicit ChildSandbox(const std::string& caFolder) {
    int toParent[2];
    int toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(toParent[0]);
      close(toChild[1]);
      kxsandbox::Sandbox sandbox;
      kxsandbox::SandboxOptions options;
      options.caFolder = caFolder;
      options.plainPort = -1;
      int port = 0;
      if (sandbox.Start(options)) {
        kxsandbox::InstallDefaultServices(sandbox);
        port = sandbox.Port();
      }
      (void)!write(toParent[1], &port, sizeof port);
      char byte;
      while (read(toChild[0], &byte, 1) > 0) {
      }
      sandbox.Stop();
      _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    stop_ = toChild[1];
    if (read(toParent[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(toParent[0]);
  }
  ~ChildSandbox() {
    close(stop_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  int port_ = 0;
};

void BM_T2Attachment(benchmark::State& state) {
  const std::string root = MakeTempFolder();
  const std::string data = root + "data/";
  const std::string temp = root + "temp/";
  std::filesystem::create_directories(temp);
  ChildSandbox sandbox(root);
  if (sandbox.Port() == 0) {
    state.SkipWithError("the sandbox did not start");
    return;
  }
  kxhost::SetupValues values;
  values.programKind = 2;
  std::string error;
  if (!kxhost::InitDataFolder(data, values, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int fd = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  HostContext host;
  InitEfileDLL(fd, &host);
  const std::string hostPort = "127.0.0.1:" + std::to_string(sandbox.Port());
  if (!kxhost::LoadFixtureText(R"({"settings": {"CraProductionHost": ")" + hostPort + R"(", "CraTestHost": ")" +
                                   hostPort + R"(", "CaFile": ")" + root + R"(sandbox-ca.pem", "TempFolder": ")" +
                                   temp + R"(", "ExchangePauseMs": 0}})",
                               &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  kx::ReloadModuleSettings();

  // A sparse file: its size on disk is nothing, its reading gives every byte.
  const std::string file = root + "statement.pdf";
  {
    const int out = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (out < 0 || ftruncate(out, state.range(0) * 1024 * 1024) != 0) {
      state.SkipWithError("cannot make the attachment");
      return;
    }
    close(out);
  }

  long long received = 0;
  long long announced = 0;
  for (auto _ : state) {
    CBatchProgressDlg window;
    bool cancel = false;
    kx::TransmitT2Attachments(&window, &cancel, 1, 1, "T1234567", "secret", "SBT00001", {file});
    std::smatch match;
    const std::string log = window.LogText();
    if (std::regex_search(log, match, std::regex("(\\d+)\\s+bytes\\s+arrived,\\s+(\\d+)\\s+were\\s+announced"))) {
      received = std::stoll(match[1]);
      announced = std::stoll(match[2]);
    } else {
      std::fprintf(stderr, "%s\n", log.c_str());
    }
  }
  state.counters["rss_mb"] = RssMb();
  state.counters["peak_rss_mb"] = PeakRssMb();
  state.counters["received_bytes"] = static_cast<double>(received);
  state.counters["announced_bytes"] = static_cast<double>(announced);
  if (received == 0 || received != announced) state.SkipWithError("the sandbox did not receive the announced length");

  close(fd);
  kxhost::CloseDataFolder();
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_T2Attachment)->Arg(30)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
