// `kxefile sandbox`: runs the local authority sandbox in the foreground until interrupted.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kxefile {

struct SandboxCommandOptions {
  int port = 8443;     // HTTPS
  int plainPort = 0;   // the local test page; 0: any free port
  std::string scenario;    // folder with scenario.json; empty: default answers only
  std::string record;      // folder for the received requests; empty: not recorded
  std::string dataFolder;  // when given: the CA file goes there and its settings file is updated
  std::string caFolder;    // where the CA file goes without a data folder; default: current folder
};

// Adds the `sandbox` subcommand with its options to `app`; returns it.
CLI::App* AddSandboxCommand(CLI::App& app, SandboxCommandOptions& options);

// Starts the sandbox, writes the CA file, prints (and with a data folder, stores) the settings that
// point a data folder at it, and serves until SIGINT or SIGTERM. Returns the exit code.
int RunSandbox(const SandboxCommandOptions& options);

}  // namespace kxefile
