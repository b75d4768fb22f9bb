// The embedded host's built-in string table, shared by the string service and its tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kxhost {

// One numbered message: its English and French texts, printf-style, written in UTF-8 in the source
// (the string service hands them out in the suite's Windows-1252 code page).
struct StringEntry {
  int number;
  const char* english;
  const char* french;
};

// Every built-in message, sorted by number, each number once.
std::span<const StringEntry> BuiltInStringTable();

// The printf conversions of `format` in order, each as written ("%s", "%-5ld"); "%%" is none.
std::vector<std::string> ListConversions(const std::string& format);

// Converts a table text from UTF-8 to Windows-1252; false when a character has no byte there.
bool ConvertTableText(std::string_view utf8, std::string* cp1252);

}  // namespace kxhost
