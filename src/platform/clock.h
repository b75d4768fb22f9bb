// The one clock of the process. Module and host read time only through it, so tests can fix it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace kx::platform {

// Seconds since 1970 (UTC). The real clock unless a test has replaced it.
std::time_t Now();

// Replaces the clock; an empty function restores the real one. Not thread-safe: tests set it up front.
void SetClock(std::function<std::time_t()> clock);

// Local time of `t` through the C library (honours TZ).
std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);

// strftime over local time of Now(), e.g. FormatLocalNow("%Y-%m-%d %H:%M").
std::string FormatLocalNow(const char* format);
std::string FormatLocal(std::time_t t, const char* format);

// Sleeps for `ms` milliseconds; 0 returns at once.
void PauseMs(int ms);

}  // namespace kx::platform
