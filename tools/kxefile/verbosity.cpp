/*
 * Turns the two flags into a verbosity and that into the log's stream; a verbose log also sends
 * HTTP trace lines there, through a stream pointer shared with the hook.
 */
#include "verbosity.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <string>

#include "platform/http.h"

namespace kxefile {
namespace {

// The hook receives only the line, so its stream is kept here; while null, steps are dropped.
std::atomic<std::FILE*> traceStream{nullptr};

void TraceStep(const std::string& line) {
  if (std::FILE* stream = traceStream.load()) {
    std::fprintf(stream, "  [exchange] %s\n", line.c_str());
    std::fflush(stream);
  }
}

}  // namespace

void AddVerbosityFlags(CLI::App* command, bool* quiet, bool* verbose) {
  auto* q = command->add_flag("--quiet,-q", *quiet, "only the summary line and errors, no log");
  auto* v = command->add_flag("--verbose,-v", *verbose, "the log and each network exchange's steps");
  q->excludes(v);
}

Verbosity VerbosityOf(bool quiet, bool verbose) {
  // Quiet wins if both are set.
  return quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
}

std::FILE* LogStream(Verbosity verbosity, std::FILE* stream) {
  if (verbosity == Verbosity::Quiet) return nullptr;
  if (verbosity == Verbosity::Verbose) {
    // Stored before the hook is installed, so the first step already finds its stream.
    traceStream.store(stream);
    kx::platform::SetHttpTraceHook(TraceStep);
  }
  return stream;
}

}  // namespace kxefile
