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
  std::string kind = "0";            // otherwise: a batch made from these options; a number or a name
  bool internet = false;             // bit 1 of the word at position 52
  bool preFiling = false;            // bit 0 of the byte at position 56
  std::vector<std::string> clients;  // FAMILY:CLIENT[:FLAGS]
  // The flags of every --client given without FLAGS; none of them: federal.
  bool federal = false, quebec = false, alberta = false, countedOnly = false;
  bool json = false;                 // the summary as JSON
  bool resend = false;               // also take returns the authority accepted already
  bool quiet = false, verbose = false;
  std::string startedBy;             // who asked for the batch (the desk's account), named in its log
};

// Adds the `transmit` subcommand with its options to `app`; returns it.
CLI::App* AddTransmitCommand(CLI::App& app, TransmitOptions& options);

// Runs the batch and ends with one summary of its returns (one per client and jurisdiction it is filed
// in): what the authority answered this run (accepted, rejected, answered for NETFILE, which records
// nothing on the client), else what the run recorded on the client (awaiting the authority's answer),
// else not sent; a return the host left out as accepted already is named as such and counts as none
// of these. Exit codes (output.h): 0 every return taken was sent and none rejected (also when every
// return was left out as accepted already); 1 the folder, its setup or the batch file could not be
// had, or the batch could not start; 2 usage (neither a batch nor a client); 3 cancelled; 4 a return
// was rejected; 5 a return was not sent; 6 no such batch or client (nothing is stored or sent).
int RunTransmit(const TransmitOptions& options);

}  // namespace kxefile
