// The global setup file of a data folder as the host and the module read it, whatever a damaged disk
// or another program left in it: kxhost::ReadSetupValues and kxhost::SetupFileDataFolder on the input
// as the folder's setup file, kx::ReadModuleSetup with it as the open setup file, and kx::rwSetup at a
// position and length taken from the input. The data folder (made once per process in $TMPDIR) is
// the one the module reads its setup records from: the input's own data folder field goes through
// kx::SetContextDataFolder only, and is replaced before the module reads the file, so a fuzzed path
// never reaches the disk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/module_context.h"
#include "host/setup_io.h"
#include "host_session.h"
#include "platform/files.h"

namespace {

// Where the setup file keeps the data folder (64 bytes) and how long a whole file is.
constexpr std::size_t kDataFolderPos = 5042;
constexpr std::size_t kDataFolderLength = 64;
constexpr std::size_t kWholeFileSize = 8696;

const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfuzz-setup-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    pattern += "/";
    std::string error;
    if (!kxhost::InitDataFolder(pattern, kxhost::SetupValues{}, &error)) {
      std::fprintf(stderr, "fuzz_setup_file: %s\n", error.c_str());
      std::abort();
    }
    return pattern;
  }();
  return folder;
}

void CheckTerminated(const char* text, std::size_t size) {
  if (std::memchr(text, '\0', size) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  kx::ModuleContext& ctx = kx::Context();

  if (bytes.size() > kDataFolderPos) {
    const std::string field = bytes.substr(kDataFolderPos, kDataFolderLength);
    kx::SetContextDataFolder(field.substr(0, field.find('\0')));
    CheckTerminated(ctx.dataFolder, sizeof ctx.dataFolder);
    const std::size_t length = std::strlen(ctx.dataFolder);
    if (length > 0 && ctx.dataFolder[length - 1] != '/') std::abort();
    // Only the safe folder is ever opened.
    std::string safe = Folder();
    safe.resize(kDataFolderLength, '\0');
    bytes.replace(kDataFolderPos, std::min(kDataFolderLength, bytes.size() - kDataFolderPos), safe);
  }

  const std::string path = Folder() + kxhost::kSetupFileName;
  kx::platform::WriteFileAtomic(path, bytes);

  kxhost::SetupValues values;
  std::string error;
  const bool valuesRead = kxhost::ReadSetupValues(Folder(), &values, &error);
  if (valuesRead && bytes.size() < kxhost::kSetupFileSize) std::abort();
  if (!valuesRead && error.empty()) std::abort();
  std::string named;
  error.clear();
  if (!kxhost::SetupFileDataFolder(Folder(), &named, &error) && error.empty()) std::abort();
  if (named.size() > kDataFolderLength) std::abort();

  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) std::abort();
  ctx.setupFile = fd;
  const bool whole = kx::ReadModuleSetup();
  // Every field lies before the end of a whole file: a shorter one cannot have been read whole.
  if (whole && bytes.size() < kWholeFileSize) std::abort();
  CheckTerminated(ctx.userCode, sizeof ctx.userCode);
  CheckTerminated(ctx.transmissionPrefix, sizeof ctx.transmissionPrefix);
  CheckTerminated(ctx.dataFolder, sizeof ctx.dataFolder);
  if (whole && std::string(ctx.dataFolder) != Folder()) std::abort();
  ctx.setupFile = -1;
  ::close(fd);

  // A transfer is whole or refused: it succeeds exactly when it lies inside the file and its fixed size.
  long position = 0;
  std::memcpy(&position, data, std::min(sizeof position, size));
  position %= static_cast<long>(kxhost::kSetupFileSize + 16);
  unsigned char buffer[64];
  const std::size_t want = size > 8 ? data[8] % (sizeof buffer + 1) : 0;
  const bool read = rwSetup(position, buffer, want, false);
  const auto at = static_cast<std::size_t>(position);
  const bool inside = position >= 0 && (want == 0 ? at <= kxhost::kSetupFileSize
                                                  : at + want <= std::min(bytes.size(), kxhost::kSetupFileSize));
  if (read != inside) std::abort();
  return 0;
}
