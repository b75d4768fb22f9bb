/*
 * Makes a uniquely named folder with mkdtemp, which rewrites the X's in the pattern itself, and
 * deletes it recursively without throwing from the destructor.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kxtest {

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxtest-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern + "/";
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kxtest
