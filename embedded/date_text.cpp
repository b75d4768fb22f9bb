// The host's short date text.
#include "host/date_text.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace {

// Windows-1252 text, as every log line of the suite.
constexpr const char* kEnglishMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// The last literal is in two pieces because a hex escape takes in every hex digit after it:
// written as one, the final C would become part of the escape.
constexpr const char* kFrenchMonths[12] = {"JAN", "F\xC9V", "MAR", "AVR", "MAI", "JUN",
                                           "JUL", "AO\xDB", "SEP", "OCT", "NOV", "D\xC9" "C"};

}  // namespace

std::string DateDDMMMYY(std::time_t when, bool french) {
  const std::tm local = kx::platform::LocalTime(when);
  const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  // Gives 0 to 99 even for a negative year: tm_year 126 is 2026 and gives 26, while a remainder of
  // -5 becomes 95.
  const int year = ((local.tm_year + 1900) % 100 + 100) % 100;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%s-%02d", local.tm_mday,
                french ? kFrenchMonths[month] : kEnglishMonths[month], year);
  return text;
}

void DateDDMMMYY(char* buffer, std::size_t size, std::time_t when, bool french) {
  if (!buffer || size == 0) return;
  const std::string text = DateDDMMMYY(when, french);
  // Keeps one byte for the terminator, so size 1 yields an empty text.
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
