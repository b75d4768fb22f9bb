// Starting another program: always an argument vector through posix_spawn, never a shell, so no
// argument can change what runs.
#pragma once

#include <string>
#include <vector>

namespace kx::platform {

struct SpawnResult {
  bool started = false;  // false when the program could not be started
  int exitCode = -1;     // the program's exit status when it ended normally; -1 otherwise
  int error = 0;         // errno of a failed start
};

// Runs `argv[0]` (searched on PATH when it has no '/') with `argv`, waits for it to end.
// `workingFolder`, when not empty, is the child's current folder; when it cannot be entered the
// program is not started (started false, error set). The child inherits the environment.
SpawnResult SpawnAndWait(const std::vector<std::string>& argv, const std::string& workingFolder = "");

}  // namespace kx::platform
