#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

namespace kx::platform {
namespace {

std::function<std::time_t()>& ClockFunction() {
  static std::function<std::time_t()> clock;
  return clock;
}

}  // namespace

std::time_t Now() {
  const auto& clock = ClockFunction();
  return clock ? clock() : std::time(nullptr);
}

void SetClock(std::function<std::time_t()> clock) { ClockFunction() = std::move(clock); }

std::tm LocalTime(std::time_t t) {
  // localtime_r need not notice a changed TZ; tzset makes a test's or user's TZ take effect.
  tzset();
  std::tm result{};
  if (!localtime_r(&t, &result)) result = std::tm{};
  return result;
}

std::tm UtcTime(std::time_t t) {
  std::tm result{};
  if (!gmtime_r(&t, &result)) result = std::tm{};
  return result;
}

std::string FormatLocal(std::time_t t, const char* format) {
  if (format == nullptr || *format == '\0') return {};
  std::tm local = LocalTime(t);
  // strftime returns 0 both for "too small" and for an empty result, so grow a few times and stop.
  std::vector<char> buffer(128);
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &local);
    if (n > 0) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

std::string FormatLocalNow(const char* format) { return FormatLocal(Now(), format); }

void PauseMs(int ms) {
  if (ms <= 0) return;
  timespec remaining{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace kx::platform
