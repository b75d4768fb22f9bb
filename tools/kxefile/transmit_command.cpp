#include "transmit_command.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "frame/module_context.h"
#include "host/batch_ctrl.h"
#include "host/progress.h"
#include "kxwefile.h"
#include "platform/files.h"

namespace kxefile {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// The window's message pump: a Ctrl-C since the last pump is the user pressing Cancel.
void CancelOnInterrupt(CBatchProgressDlg* window, void*) {
  if (gInterrupted) window->SetCancelled(true);
}

// Ctrl-C sets the flag once; a second Ctrl-C ends the program as usual.
class InterruptAsCancel {
 public:
  InterruptAsCancel() {
    gInterrupted = 0;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptAsCancel() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptAsCancel(const InterruptAsCancel&) = delete;
  InterruptAsCancel& operator=(const InterruptAsCancel&) = delete;

 private:
  struct sigaction previous_ = {};
};

// FAMILY:CLIENT or FAMILY:CLIENT:FLAGS.
bool ParseClient(const std::string& text, kxhost::BatchClient* client) {
  long values[3] = {0, 0, 1};
  std::size_t start = 0;
  int count = 0;
  while (count < 3) {
    const std::size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    values[count++] = std::atol(part.c_str());
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (count < 2 || (count == 3 && text.find(':', start) != std::string::npos)) return false;
  if (values[0] <= 0 || values[1] <= 0 || values[2] > 255) return false;
  *client = {values[0], values[1], static_cast<unsigned char>(values[2])};
  return true;
}

// The batch to run: the stored one, or one stored now from the batch file or the options.
bool PrepareBatch(const TransmitOptions& options, int* batch) {
  if (options.batch > 0) {
    kxhost::BatchDefinition stored;
    if (!kxhost::LoadBatch(options.batch, &stored)) {
      std::fprintf(stderr, "kxefile transmit: no batch %d in %s\n", options.batch, options.folder.c_str());
      return false;
    }
    *batch = options.batch;
    return true;
  }
  kxhost::BatchDefinition definition;
  std::string error;
  if (!options.batchFile.empty()) {
    std::string text;
    try {
      text = kx::platform::ReadFile(options.batchFile);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kxefile transmit: %s\n", e.what());
      return false;
    }
    if (!kxhost::ParseBatchDefinition(text, &definition, &error)) {
      std::fprintf(stderr, "kxefile transmit: %s: %s\n", options.batchFile.c_str(), error.c_str());
      return false;
    }
  } else {
    definition.kind = options.kind;
    definition.internetFlags = options.internet ? 2u : 0u;
    definition.preFilingFlags = options.preFiling ? 1 : 0;
    for (const std::string& text : options.clients) {
      kxhost::BatchClient client;
      if (!ParseClient(text, &client)) {
        std::fprintf(stderr, "kxefile transmit: --client takes FAMILY:CLIENT[:FLAGS], not \"%s\"\n", text.c_str());
        return false;
      }
      definition.clients.push_back(client);
    }
  }
  if (!kxhost::CreateBatch(definition, batch, &error)) {
    std::fprintf(stderr, "kxefile transmit: the batch cannot be stored: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

CLI::App* AddTransmitCommand(CLI::App& app, TransmitOptions& options) {
  auto* cmd = app.add_subcommand("transmit", "run a batch transmission and show its progress and log");
  cmd->add_option("DIR", options.folder, "data folder")->required();
  auto* batch = cmd->add_option("--batch", options.batch, "a batch stored in the data folder")->check(CLI::PositiveNumber);
  auto* file = cmd->add_option("--batch-file", options.batchFile, "a batch in the fixture's batch format (JSON)")
                   ->check(CLI::ExistingFile);
  auto* kind = cmd->add_option("--kind", options.kind, "the batch kind (host command); 0: an ordinary return batch");
  auto* internet = cmd->add_flag("--internet", options.internet, "internet transmission (bit 1 of position 52)");
  auto* preFiling = cmd->add_flag("--pre-filing", options.preFiling, "pre-filing batch (bit 0 of position 56)");
  auto* clients = cmd->add_option("--client", options.clients,
                                  "FAMILY:CLIENT[:FLAGS]; flags 1 federal, 2 Quebec, 4 counted only, 8 Alberta "
                                  "(default 1)");
  batch->excludes(file);
  for (CLI::Option* o : {kind, internet, preFiling, clients}) {
    batch->excludes(o);
    file->excludes(o);
  }
  return cmd;
}

int RunTransmit(const TransmitOptions& options) {
  if (!StartHostAndModule(options.folder)) return 1;
  int batch = 0;
  if (!PrepareBatch(options, &batch)) return 1;

  CBatchProgressDlg window;
  window.Create();
  window.EchoTo(stdout);
  window.SetPumpHook(CancelOnInterrupt, nullptr);
  kxhost::AttachBatchWindow(batch, &window);
  bool cancelFlag = false;
  bool completed = false;
  {
    InterruptAsCancel interrupt;
    completed = EfileTransmitBatch(batch, &cancelFlag);
  }
  kxhost::AttachBatchWindow(batch, nullptr);
  window.Destroy();
  std::fflush(stdout);
  if (!completed) {
    std::fprintf(stderr, "kxefile transmit: batch %d %s\n", batch,
                 cancelFlag ? "was cancelled" : "did not complete");
    return 2;
  }
  std::fprintf(stderr, "kxefile transmit: batch %d completed\n", batch);
  return 0;
}

}  // namespace kxefile
