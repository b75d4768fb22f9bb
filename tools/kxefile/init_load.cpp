#include <cstdio>
#include <string>

#include "commands.h"
#include "fixture.h"
#include "host_session.h"

namespace kxefile {

int Init(const InitOptions& options) {
  kxhost::SetupValues values;
  values.programKind = options.programKind;
  values.taxYear = options.taxYear;
  values.secondaryYear = options.secondaryYear ? options.secondaryYear : options.taxYear;
  values.language = options.language.empty() ? 'E' : options.language[0];
  values.userCode = options.userCode;
  std::string error;
  if (!kxhost::InitDataFolder(options.folder, values, &error)) {
    std::fprintf(stderr, "kxefile init: %s\n", error.c_str());
    return 1;
  }
  std::printf("Data folder ready: %s\n", kxhost::CurrentDataFolder().c_str());
  kxhost::CloseDataFolder();
  return 0;
}

int Load(const std::string& folder, const std::string& fixture) {
  std::string error;
  if (!OpenFolderOrSay(folder)) return 1;
  if (!kxhost::LoadFixtureFile(fixture, &error)) {
    std::fprintf(stderr, "kxefile load: %s: %s\n", fixture.c_str(), error.c_str());
    kxhost::CloseDataFolder();
    return 1;
  }
  std::printf("Loaded %s into %s\n", fixture.c_str(), kxhost::CurrentDataFolder().c_str());
  kxhost::CloseDataFolder();
  return 0;
}

}  // namespace kxefile
