#include "autofill/autofill_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/mapping.h"
#include "host/setup_io.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace kx {

std::string FederalMappingValue(int sectionKind, int year, const char* variable, std::size_t width) {
  char section[32];
  std::snprintf(section, sizeof section, "kx%dwef%02d", sectionKind, GetProgramYear(year, Context().programKind) % 100);
  std::vector<char> buffer(width + 1, '\0');
  int error = 0;
  GetMappingVariable_FileLevel(section, variable, buffer.data(), static_cast<int>(buffer.size()), &error);
  buffer.back() = '\0';
  return buffer.data();
}

void AutofillPause() { platform::PauseMs(static_cast<int>(SettingInt("ExchangePauseMs"))); }

std::string CraServiceHost(bool testMode) { return SettingText(testMode ? "CraTestHost" : "CraProductionHost"); }

void AppendToFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw platform::FileError(path, errno, "cannot open " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      throw platform::FileError(path, saved, "cannot write " + path + ": " + std::strerror(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw platform::FileError(path, errno, "cannot write " + path + ": " + std::strerror(errno));
}

bool CopyToCallerBuffer(std::string_view text, char* buffer, long size) {
  if (!buffer || size < 1) return false;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return true;
}

bool ParseReturnCode(const std::string& text, int* value) {
  const char* start = text.c_str();
  while (*start == ' ') ++start;
  if (*start == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || parsed < -2147483647L || parsed > 2147483647L) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace kx
