/*
 * Runs one program to its end: the argument array and the optional folder change are prepared, the
 * child is spawned and waited for, and a failing step returns early with its error code.
 */
#include "platform/spawn.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace kx::platform {

SpawnResult SpawnAndWait(const std::vector<std::string>& argv, const std::string& workingFolder) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The array borrows the strings' own buffers, so `argv` must stay unchanged until the spawn call
  // returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    result.error = rc;
    return result;
  }
  if (!workingFolder.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str()); rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      result.error = rc;
      return result;
    }
  }
  pid_t pid = -1;
  // posix_spawnp searches PATH only for a name without '/', as execvp does; no shell is involved.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.started = true;

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    result.error = errno;
    return result;
  }
  // A child ended by a signal has no exit status: exitCode stays -1 while started is true.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace kx::platform
