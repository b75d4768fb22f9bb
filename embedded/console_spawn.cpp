/*
 * Runs a program, waits for it and reports the outcome; the unnamed parameters are ignored.
 */
#include "host/console_spawn.h"

#include <cstring>

#include "platform/spawn.h"

bool ConsoleSpawn(const std::vector<std::string>& argv, int, bool, int* exitCode, const char*, std::string* error) {
  const kx::platform::SpawnResult result = kx::platform::SpawnAndWait(argv);
  // An exit code of -1 is set when the program never started.
  if (exitCode) *exitCode = result.started ? result.exitCode : -1;
  if (!result.started && error) {
    *error = argv.empty() ? "no program named" : argv[0] + ": " + std::strerror(result.error);
  }
  return result.started;
}
