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
  // ADDR:PORT: the office network, over TLS, with accounts; empty: loopback with the printed token.
  std::string listen;
  std::string certFile, keyFile;  // the office's certificate and key; empty: the desk's own
};

CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);

// Serves until interrupted (SIGINT or SIGTERM), after printing "desk: http://127.0.0.1:PORT/?t=TOKEN"
// on standard output. 0 after an interrupt; 1 when the folder is not a data folder or the port cannot
// be had. With `listen`, prints "desk: https://ADDR:PORT/" and the certificate's SHA-256 fingerprint
// instead, and needs an administrator account (kxefile user add).
int RunServe(const ServeOptions& options);

}  // namespace kxefile
