// Fixture files over one data folder, created once per process in a temporary folder. Each input
// runs inside an outer transaction that is rolled back afterwards, and the two files a fixture may
// write (settings, setup) are put back, so every input starts from the same fresh folder.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "host_session.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace {

// A name of this target's own: the other targets keep their folders in $TMPDIR as well
// ("kxfuzz-archive-...", "kxfuzz-import-..."), and a shorter prefix took theirs for folders of
// runs that were gone and removed them while those targets ran.
constexpr const char* kFolderPrefix = "kxfuzz-fixture-";

// A run that crashes cannot remove its folder, so each run removes the folders of runs whose
// process is gone (the name carries the process id). A name without a process id is not ours.
void RemoveStaleFolders(const std::string& tmp) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(kFolderPrefix), &end, 10);
    if (pid <= 0 || *end != '-') continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

class FreshFolder {
 public:
  FreshFolder() {
    const char* env = std::getenv("TMPDIR");
    const std::string tmp = env && *env ? env : "/tmp";
    RemoveStaleFolders(tmp);
    std::string pattern = tmp + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data())) Die("cannot create a temporary folder");
    root_ = pattern;
    folder_ = root_ + "/";
    std::string error;
    if (!kxhost::InitDataFolder(folder_, kxhost::SetupValues{}, &error)) Die(error);
    settingsPath_ = folder_ + kx::platform::kSettingsFileName;
    setupPath_ = folder_ + kxhost::kSetupFileName;
    settings_ = kx::platform::ReadFile(settingsPath_);
    setup_ = kx::platform::ReadFile(setupPath_);
  }
  ~FreshFolder() {
    kxhost::CloseDataFolder();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FreshFolder(const FreshFolder&) = delete;
  FreshFolder& operator=(const FreshFolder&) = delete;

  // Puts the files back as they were when the folder was made.
  void RestoreFiles() const {
    kx::platform::WriteFileAtomic(settingsPath_, settings_);
    kx::platform::WriteFileAtomic(setupPath_, setup_);
  }

 private:
  [[noreturn]] static void Die(const std::string& why) {
    std::fprintf(stderr, "fuzz_fixture: %s\n", why.c_str());
    std::abort();
  }
  std::string root_, folder_, settingsPath_, setupPath_, settings_, setup_;
};

void Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(kxhost::CurrentDatabase(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "fuzz_fixture: %s: %s\n", sql, message ? message : "?");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FreshFolder folder;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Exec("BEGIN IMMEDIATE;");
  std::string error;
  const bool loaded = kxhost::LoadFixtureText(text, &error);
  // The fixture's own transaction nests inside ours and must have ended, whatever happened.
  if (sqlite3_get_autocommit(kxhost::CurrentDatabase()) != 0) std::abort();
  Exec("ROLLBACK;");
  if (!loaded && error.empty()) std::abort();
  if (loaded) folder.RestoreFiles();
  return 0;
}
