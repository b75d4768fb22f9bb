// `kxefile clients DIR`: the data folder's clients, one a line, with each jurisdiction's e-file state in
// words and the latest confirmation number.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kxefile {

struct ClientsOptions {
  std::string folder;
  std::string status;        // "", accepted, rejected, awaiting, not-sent
  std::string jurisdiction;  // "", federal, quebec, alberta
  bool json = false;
};

CLI::App* AddClientsCommand(CLI::App& app, ClientsOptions& options);

// Exit codes (output.h): 0 listed (also when no client matches), 1 the folder cannot be opened, 2 usage.
int RunClients(const ClientsOptions& options);

}  // namespace kxefile
