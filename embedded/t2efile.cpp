// The corporate e-file library's initialisation in the embedded host.
#include "host/t2efile.h"

#include <fcntl.h>

#include <cerrno>

namespace {

// Entry points run one at a time on the host's interface thread; no lock is needed.
int gSetupFile = -1;

}  // namespace

int InitT2EfileDLL(int setupFile) {
  // F_GETFD touches only the descriptor table: nothing of the file is read or moved (its offset is
  // shared with the module's own setup reads).
  if (setupFile < 0 || ::fcntl(setupFile, F_GETFD) == -1) {
    gSetupFile = -1;
    return 0;
  }
  gSetupFile = setupFile;
  return 1;
}

int T2EfileSetupFile() { return gSetupFile; }
