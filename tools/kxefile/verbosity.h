// --quiet and --verbose of the commands that show a log (transmit, acks, import, autofill): quiet
// keeps the summary line and the errors, verbose adds each network exchange's steps to the log.
#pragma once

#include <cstdio>

namespace CLI {
class App;
}

namespace kxefile {

enum class Verbosity { Quiet, Normal, Verbose };

// Adds the two flags (they exclude each other) to `command`; `*quiet` and `*verbose` receive them.
void AddVerbosityFlags(CLI::App* command, bool* quiet, bool* verbose);
Verbosity VerbosityOf(bool quiet, bool verbose);

// Where the log goes: `stream`, or nowhere (null) when quiet. When verbose, the exchanges' steps are
// written to `stream` too, from now until the process ends.
std::FILE* LogStream(Verbosity verbosity, std::FILE* stream);

}  // namespace kxefile
