#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "client_model.h"
#include "commands.h"
#include "fixture.h"
#include "host_session.h"
#include "output.h"
#include "platform/text.h"

namespace kxefile {
namespace {

// Removes what `init` makes in a data folder, so the next init starts afresh. Only a data folder is
// reset (a folder that is not one may hold anything and is never emptied); files of its own that the
// host did not make stay. False with the reason on standard error.
bool ResetDataFolder(const std::string& given) {
  namespace fs = std::filesystem;
  const std::string folder = kxhost::model::NormalizeFolder(given);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return true;
  if (!kxhost::IsDataFolder(folder)) {
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) return true;
    std::fprintf(stderr, "kxefile: --force resets only a data folder, and %s is not one; nothing was changed\n",
                 folder.c_str());
    return false;
  }
  for (const char* name : {"kxhost.db", "kxhost.db-journal", "kxhost.db-wal", "kxhost.db-shm", "kxsetup.gbl",
                           "kxwefile.conf", "E_OUT", "E_IN", "T1", "T2", "T3", "T5013"}) {
    fs::remove_all(fs::path(folder) / name, ec);
    if (ec) {
      std::fprintf(stderr, "kxefile: cannot remove %s%s: %s\n", folder.c_str(), name, ec.message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int Init(const InitOptions& options) {
  if (options.force && !ResetDataFolder(options.folder)) return kExitCannotOpen;
  kxhost::SetupValues values;
  values.programKind = options.programKind;
  values.taxYear = options.taxYear;
  values.secondaryYear = options.secondaryYear ? options.secondaryYear : options.taxYear;
  values.language = options.language.empty() ? 'E' : options.language[0];
  // The command line is UTF-8; the setup file holds the host's Windows-1252 text.
  std::string why;
  if (!kx::platform::Utf8ToHostText(options.userCode, &values.userCode, &why))
    return UsageError("init", "--user-code: " + why);
  std::string error;
  if (!kxhost::InitDataFolder(options.folder, values, &error)) {
    std::fprintf(stderr, "kxefile: %s\n", error.c_str());
    return 1;
  }
  std::printf("Data folder ready: %s\n", kxhost::CurrentDataFolder().c_str());
  kxhost::CloseDataFolder();
  return 0;
}

int Load(const std::string& folder, const std::string& fixture) {
  if (!OpenFolderOrSay(folder)) return 1;
  std::string error;
  if (!kxhost::LoadFixtureFile(fixture, &error)) {
    // The loader's message names the file already.
    std::fprintf(stderr, "kxefile: %s\n", error.c_str());
    kxhost::CloseDataFolder();
    return 1;
  }
  std::printf("Loaded %s into %s\n", fixture.c_str(), kxhost::CurrentDataFolder().c_str());
  kxhost::CloseDataFolder();
  return 0;
}

}  // namespace kxefile
