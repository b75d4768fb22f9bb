// The module's side of the whole-process comparisons scripts/bench runs against other programs: one
// job a run, so the operating system's accounting of the process (time, peak resident size) is the
// job's, and what the job prints is its own measurement where only part of the process is compared.
//
//   kxbench_driver base64 SOURCE TARGET   encode a file as an attachment is encoded
//   kxbench_driver sha256 FILE            print the file's SHA-256 as the transport computes it
//   kxbench_driver write151 FILE RETURNS  write an individual-channel 151 of RETURNS returns
//   kxbench_driver process151 FILE clients|noclients
//                                         process a copy of FILE in a fresh data folder, with the
//                                         1,000 clients its returns name or none; prints
//                                         "seconds=S peak_growth_kib=K", the processing's own time
//                                         and the rise of the peak resident size during it
//   kxbench_driver clientlist DIR CLIENTS  make DIR a data folder of CLIENTS clients for the desk's
//                                         client list (bench/client_list_fixture.h)
//
// Exit status: 0 when the job was done, 1 when it failed, 2 for a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client_list_fixture.h"
#include "edi151_fixture.h"
#include "transport/encoding.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kxbench_driver base64 SOURCE TARGET | sha256 FILE | write151 FILE RETURNS | "
               "process151 FILE clients|noclients | clientlist DIR CLIENTS\n");
  return 2;
}

int Process151(const std::string& file, bool withClients) {
  kxbench::StartedFolder folder;
  std::string error;
  int err = 0;
  if (!folder.Start(kxbench::ClientsFixture(withClients), &error)) {
    std::fprintf(stderr, "process151: %s\n", error.c_str());
    return 1;
  }
  // The first processing in a process sets up what every later one reuses; it is measured apart.
  const std::string warmUp = folder.Root() + "warmup.151";
  kxbench::Write151(warmUp, 20, 1);
  if (!folder.ProcessCopy(warmUp, &err) || !kxbench::ResetPeak()) {
    std::fprintf(stderr, "process151: the warm-up failed (error %d)\n", err);
    return 1;
  }
  const long rssBefore = kxbench::StatusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const bool ok = folder.ProcessCopy(file, &err);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const long peak = kxbench::StatusKiB("VmHWM");
  if (!ok) {
    std::fprintf(stderr, "process151: processing failed (error %d)\n", err);
    return 1;
  }
  std::printf("seconds=%.6f peak_growth_kib=%ld\n", took.count(), peak - rssBefore);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string job = argv[1];
  if (job == "base64" && argc == 4) return kx::Base64EncodeFile(argv[2], argv[3]) == kx::kBase64FileOk ? 0 : 1;
  if (job == "sha256" && argc == 3) {
    const std::string hex = kx::Sha256FileHex(argv[2]);
    if (hex.empty()) return 1;
    std::printf("%s\n", hex.c_str());
    return 0;
  }
  if (job == "write151" && argc == 4) {
    const int returns = std::atoi(argv[3]);
    if (returns <= 0) return Usage();
    kxbench::Write151(argv[2], returns, 1);
    return 0;
  }
  if (job == "process151" && argc == 4) {
    const std::string mode = argv[3];
    if (mode != "clients" && mode != "noclients") return Usage();
    return Process151(argv[2], mode == "clients");
  }
  if (job == "clientlist" && argc == 4) {
    const int clients = std::atoi(argv[3]);
    if (clients <= 0) return Usage();
    std::string error;
    if (!kxbench::MakeClientListFolder(argv[2], clients, &error)) {
      std::fprintf(stderr, "clientlist: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return Usage();
}
