// The client import of one file of 1,000 members (each with its names, SIN and a few keywords; with
// Arg 1 also a 4 KiB attachment), into a fresh data folder each time. The time is the import's
// alone: writing the file and making the folder are left out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "frame/module_context.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host_session.h"
#include "import/client_import.h"
#include "kxwefile.h"
#include "platform/files.h"
#include "transport/encoding.h"

namespace {

constexpr int kMembers = 1000;

std::string ImportDocument(bool withAttachment) {
  std::string attachment;
  if (withAttachment) {
    std::string bytes(4096, '\0');
    // The pattern repeats every 256 bytes (7, 38, 69, ...). As 31 is odd, each byte value occurs
    // equally often, 16 times in the 4096.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    attachment = "<AttachmentPair><Name>C:\\scans\\slip.pdf</Name><Value>" + kx::Base64Encode(bytes) +
                 "</Value></AttachmentPair>";
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZarvoXMLInterface><Family TaxYear=\"2024\">\n";
  for (int m = 0; m < kMembers; ++m) {
    const std::string n = std::to_string(m);
    xml += "<ClientInfo><KeyWordUpdates>";
    xml += "<KeyWordPair><Name>105</Name><Value>First" + n + "</Value></KeyWordPair>";
    xml += "<KeyWordPair><Name>106</Name><Value>Last" + n + "</Value></KeyWordPair>";
    // Adding the index to 100000000 keeps the number at nine digits and different for each member:
    // 100000000 to 100000999.
    xml += "<KeyWordPair><Name>107</Name><Value>" + std::to_string(100000000 + m) + "</Value></KeyWordPair>";
    for (int k = 0; k < 5; ++k)
      xml += "<KeyWordPair><Name>" + std::to_string(2000 + k) + "</Name><Value>value " + n + "</Value></KeyWordPair>";
    xml += attachment + "</KeyWordUpdates></ClientInfo>\n";
  }
  return xml + "</Family></ZarvoXMLInterface>\n";
}

std::string MakeTempFolder() {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string. The slash
  // added on return lets callers append names directly.
  std::string pattern = "/tmp/kxbench-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern + "/";
}

void BM_ImportThousandMembers(benchmark::State& state) {
  const std::string document = ImportDocument(state.range(0) != 0);
  RecordingHostUi ui;
  SetHostUi(&ui);
  kx::ImportWindowHooks hooks;
  // Destroys the progress window at the closing wait, so that no iteration depends on someone
  // dismissing it.
  hooks.closingWait = [](CBatchProgressDlg& window, void*) { window.Destroy(); };
  kx::SetImportWindowHooks(hooks);
  HostContext host;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string root = MakeTempFolder();
    const std::string data = root + "data/";
    std::string error;
    if (!kxhost::InitDataFolder(data, kxhost::SetupValues{}, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const int fd = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    InitEfileDLL(fd, &host);
    const std::string file = root + "family.xml";
    kx::platform::WriteFileAtomic(file, document);
    // The import call receives only the setup file's descriptor, so the path has to be queued in
    // the UI beforehand, one selection for each iteration.
    ui.fileSelections.push_back({file});
    state.ResumeTiming();

    benchmark::DoNotOptimize(OstvaleClientImport(fd));

    state.PauseTiming();
    // The descriptor and the data folder are closed before the tree under them is deleted, and the
    // next iteration opens its own.
    close(fd);
    kxhost::CloseDataFolder();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
  // Bytes are those of the XML text, so with the attachment the rate counts its Base64 form, not
  // the 4096 raw bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
  // The hooks and the UI pointer outlive this function, while `ui` is a local: leaving it set
  // would leave a dangling pointer.
  kx::SetImportWindowHooks(kx::ImportWindowHooks{});
  SetHostUi(nullptr);
}

// Real time makes waits on the disk count, which CPU time would leave out.
BENCHMARK(BM_ImportThousandMembers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
