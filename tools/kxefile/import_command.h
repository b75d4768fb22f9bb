// `kxefile import DIR FILE.xml...`: the client import as the suite runs it, with the command line's
// files as the user's selection and the import's window on the terminal.
#pragma once

#include <string>
#include <vector>

#include "verbosity.h"

namespace kxefile {

// Opens the data folder, starts the module and runs the import over `files` (taken as full paths).
// The import's log is written to standard output as it grows. When the import is done its window
// waits for a key press if standard input is a terminal, and closes at once otherwise.
// It ends with how many of the files were taken in. Quiet: that line only; verbose: as normal (the
// import makes no network exchange). Returns 0 when the import ran to its end, 1 when the folder could
// not be opened, 3 when the import was cancelled.
int Import(const std::string& folder, const std::vector<std::string>& files, Verbosity verbosity = Verbosity::Normal);

}  // namespace kxefile
