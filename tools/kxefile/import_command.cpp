#include "import_command.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "output.h"
#include "frame/module_context.h"
#include "host/progress.h"
#include "import/client_import.h"
#include "kxwefile.h"
#include "terminal_ui.h"

namespace kxefile {

namespace {

// Waits for one key on the terminal `fd`, without echo and without waiting for the end of a line.
void WaitForKey(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    return;
  }
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  char key;
  while (read(fd, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(fd, TCSANOW, &saved);
}

// The window's user: closes it when asked to (a key press on a terminal; at once in a script).
void CloseOnUserRequest(CBatchProgressDlg* window, void*) {
  if (isatty(STDIN_FILENO) == 1) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nPress a key to close the import window.\n");
    WaitForKey(STDIN_FILENO);
  }
  window->Destroy();
}

// Where the import window's log goes; the window is made inside the import.
std::FILE* importLog = stdout;

}  // namespace

int Import(const std::string& folder, const std::vector<std::string>& files, Verbosity verbosity) {
  if (!StartHostAndModule(folder)) return kExitCannotOpen;
  std::vector<std::string> selection;
  for (const std::string& file : files) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    selection.push_back(ec ? file : full.lexically_normal().string());
  }
  TheTerminalUi().preselectedFiles = selection;

  kx::ImportWindowHooks hooks;
  importLog = LogStream(verbosity, stdout);
  hooks.created = [](CBatchProgressDlg& window, void*) { window.EchoTo(importLog); };
  hooks.closingWait = [](CBatchProgressDlg& window, void*) { window.SetPumpHook(CloseOnUserRequest, nullptr); };
  kx::SetImportWindowHooks(hooks);
  const bool completed = OstvaleClientImport(kx::Context().setupFile);
  kx::SetImportWindowHooks(kx::ImportWindowHooks{});
  std::fflush(stdout);
  std::size_t takenIn = 0;
  for (const std::string& file : selection) takenIn += std::filesystem::exists(file) ? 0 : 1;
  std::printf("%s%zu of %zu client file%s taken in.\n", completed ? "" : "Cancelled: ", takenIn, selection.size(),
              selection.size() == 1 ? "" : "s");
  return completed ? kExitOk : kExitCancelled;
}

}  // namespace kxefile
