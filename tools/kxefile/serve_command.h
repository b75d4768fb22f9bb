// `kxefile serve DIR [--port N]`: the office's e-file desk in the browser. A web application on
// 127.0.0.1 only, answering only requests that carry the random token of the address it prints
// (so no other local user or web page can drive it), with the clients, the archive's documents,
// batches and the incoming processing of one data folder.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kxefile {

struct ServeOptions {
  std::string folder;
  int port = 0;  // 0: a free port
};

CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);

// Serves until interrupted (SIGINT or SIGTERM), after printing "desk: http://127.0.0.1:PORT/?t=TOKEN"
// on standard output. 0 after an interrupt; 1 when the folder is not a data folder or the port cannot
// be had.
int RunServe(const ServeOptions& options);

}  // namespace kxefile
