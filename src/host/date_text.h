// The host's short date text, used at the head of logs.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The local date of `when` as "DD-MMM-YY": a two-digit day, the month's three-letter abbreviation in
// upper case and the last two digits of the year ("05-MAR-24"). With `french` the French
// abbreviation in the suite's Windows-1252 text ("05-F\xC9V-24" for February).
std::string DateDDMMMYY(std::time_t when, bool french);

// The same text into `buffer` of `size` bytes, always terminated when size > 0 (cut when too small).
void DateDDMMMYY(char* buffer, std::size_t size, std::time_t when, bool french);
