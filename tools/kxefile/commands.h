// The command-line host's commands. Each returns the process exit code (0 success) and writes its
// report to standard output, errors to standard error.
#pragma once

#include <string>
#include <vector>

namespace kxefile {

struct InitOptions {
  std::string folder;
  int programKind = 1;
  int taxYear = 2024;
  int secondaryYear = 0;  // 0: the tax year
  std::string language = "E";
  std::string userCode = "DEMO";
  bool force = false;  // reset an existing data folder to a new one
};

int Init(const InitOptions& options);
int Load(const std::string& folder, const std::string& fixture);

enum class Format { Text, Json };

// What `show` can display.
int ShowContext(const std::string& folder, Format format);
int ShowSetup(const std::string& folder, Format format);
int ShowClient(const std::string& folder, long familyId, long clientId, Format format);
int ShowAudit(const std::string& folder, Format format);

// Opens the data folder as the host (saying so on standard error when its setup file had to be
// repointed to it). False, with the reason on standard error, when it is not a data folder.
bool OpenFolderOrSay(const std::string& folder);
// Opens the data folder as the host and starts the module on it, as the suite does at start-up.
// Returns false (with a message on standard error) when the folder cannot be opened.
bool StartHostAndModule(const std::string& folder);

}  // namespace kxefile
