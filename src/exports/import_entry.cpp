// The exported client import: a C-linkage shell over the import routine.
#include "import/client_import.h"
#include "kxwefile.h"

extern "C" {

bool OstvaleClientImport(int setupFile) { return kx::ImportClients(setupFile); }

}  // extern "C"
