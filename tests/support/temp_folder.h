// Test support: a fresh temporary folder per test, removed afterwards, and a fresh embedded-host data
// folder opened in it.
#pragma once

#include <string>

namespace kxtest {

// A new empty folder below the temporary folder, removed (with its contents) on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder's path, ending with '/'.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace kxtest
