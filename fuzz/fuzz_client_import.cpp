// The client import of a whole file, as the suite runs it: the input is the one file the user chose
// (through a scripted host UI), taken in by OstvaleClientImport on a data folder made once per process
// in $TMPDIR with the module started on it. Each input runs inside an outer transaction that is rolled
// back afterwards, and the attachments it stored are removed, so every input starts from the same
// folder. The import's window is closed as soon as it waits for its user.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frame/module_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host_session.h"
#include "import/client_import.h"
#include "kxwefile.h"
#include "platform/files.h"

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "fuzz_client_import: %s\n", why.c_str());
  std::abort();
}

void Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(kxhost::CurrentDatabase(), sql, nullptr, nullptr, &message) != SQLITE_OK)
    Die(std::string(sql) + ": " + (message ? message : "?"));
}

struct Started {
  std::string folder;
  std::string inbox;
  int setupFd = -1;
  RecordingHostUi ui;

  Started() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfuzz-import-XXXXXX";
    if (!::mkdtemp(pattern.data())) Die("cannot create a temporary folder");
    folder = pattern + "/";
    inbox = folder + "inbox/";
    std::string error;
    if (!kxhost::InitDataFolder(folder, kxhost::SetupValues{}, &error)) Die(error);
    kx::platform::MakeDirectories(inbox);
    setupFd = ::open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (setupFd < 0) Die("cannot open the setup file");
    SetHostUi(&ui);
    InitEfileDLL(setupFd, nullptr);
    kx::ImportWindowHooks hooks;
    hooks.closingWait = [](CBatchProgressDlg& window, void*) {
      window.SetPumpHook([](CBatchProgressDlg* w, void*) { w->Destroy(); }, nullptr);
    };
    kx::SetImportWindowHooks(hooks);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Started started;
  const std::string path = started.inbox + "import.xml";
  kx::platform::WriteFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size));
  started.ui.boxes.clear();
  started.ui.fileSelections = {{path}};

  Exec("BEGIN IMMEDIATE;");
  const bool completed = OstvaleClientImport(started.setupFd);
  // Nothing cancels the window here; the import's own transactions nest inside ours and have ended.
  if (!completed) Die("an import that nobody cancelled reported a cancel");
  if (sqlite3_get_autocommit(kxhost::CurrentDatabase()) != 0) Die("the import ended the outer transaction");
  Exec("ROLLBACK;");

  // A file taken in is gone; one that was not stays where it was.
  kx::platform::RemoveFile(path);
  std::error_code ignored;
  std::filesystem::remove_all(kx::ImportAttachmentFolder(kx::Context()), ignored);
  return 0;
}
