// `kxefile build DIR --client F:C --form N`: writes one client's return document to a file, as the
// module builds it for a transmission.
#pragma once

#include <string>

namespace kxefile {

struct BuildOptions {
  std::string folder;
  std::string client;      // "FAMILY:CLIENT"
  int form = 1;
  int jurisdiction = 1;    // 1 federal, 2 Quebec
  std::string out;         // empty: the client's return file in E_OUT
  bool mapped = false;     // the mapping wrapper's document (trust forms) instead of the print-queue XML
};

// Opens the data folder, starts the module, builds the document with the next interchange number and
// writes it. Prints the file's path. Returns 0 when written, 1 when the folder, the client or the
// file could not be had, 2 for a usage error, 4 when the client's print queue gives no document.
int Build(const BuildOptions& options);

// Splits "FAMILY:CLIENT" into two positive numbers; false when it is not that.
bool ParseClientPair(const std::string& text, long* familyId, long* clientId);

}  // namespace kxefile
