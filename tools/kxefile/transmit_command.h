// `kxefile transmit`: runs one batch through the module's EfileTransmitBatch, as the suite's menu
// command does, with a progress bar and the log on the terminal. Ctrl-C is the window's cancel button.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kxefile {

struct TransmitOptions {
  std::string folder;
  int batch = 0;                     // a batch stored in the data folder (fixture section "batches")
  std::string batchFile;             // a batch in the fixture's batch format (JSON)
  int kind = 0;                      // otherwise: a batch made from these options
  bool internet = false;             // bit 1 of the word at position 52
  bool preFiling = false;            // bit 0 of the byte at position 56
  std::vector<std::string> clients;  // FAMILY:CLIENT[:FLAGS], flags default 1 (federal)
};

// Adds the `transmit` subcommand with its options to `app`; returns it.
CLI::App* AddTransmitCommand(CLI::App& app, TransmitOptions& options);

// Runs the batch. Exit code 0 when the batch reported success, 2 when it returned false (cancelled,
// no window, or it could not start), 1 when the folder or the batch could not be set up.
int RunTransmit(const TransmitOptions& options);

}  // namespace kxefile
