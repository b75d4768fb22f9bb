// The suite's side of the C entry-point table. The suite has its client data open before it calls the
// module; a program that has only the public header has no call for that, so this function stands in
// for it (the embedded host's own C++ interface, as kxefile uses it).
#include <cstdio>
#include <string>

#include "host_session.h"

extern "C" int OpenHostDataFolder(const char* folder) {
  std::string error;
  if (kxhost::OpenDataFolder(folder, &error)) return 1;
  std::fprintf(stderr, "cannot open the data folder %s: %s\n", folder, error.c_str());
  return 0;
}
