// The host suite's string table: an English and a French text for every message number the module
// names, loaded by number in the host's interface language and formatted printf-style.
//
// Formatting checks each conversion of the text against the argument actually given, so a text whose
// conversions do not fit its arguments can never read a wrong type or a missing argument: a missing
// argument formats as an empty text, an integer given for %s prints as its decimal value, a text given
// for %d prints as the text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <variant>

// One argument of a formatted message.
class MsgArg {
 public:
  MsgArg(int v) : value_(static_cast<long long>(v)) {}
  MsgArg(long v) : value_(static_cast<long long>(v)) {}
  MsgArg(long long v) : value_(v) {}
  MsgArg(unsigned v) : value_(static_cast<long long>(v)) {}
  MsgArg(unsigned long v) : value_(static_cast<long long>(v)) {}
  MsgArg(double v) : value_(v) {}
  MsgArg(const char* v) : value_(std::string(v ? v : "")) {}
  MsgArg(const std::string& v) : value_(v) {}
  const std::variant<long long, double, std::string>& Value() const { return value_; }

 private:
  std::variant<long long, double, std::string> value_;
};

// printf-style formatting with checked arguments (see above). Supports flags, width, precision and
// the length modifiers h, l, ll, z; conversions d i u x X o c s f e g %.
std::string FormatChecked(const std::string& format, std::initializer_list<MsgArg> args);

// The text of message `number` in the host's current language ('E' or 'F'); "" when the table has
// none (the caller's line then shows only what it adds itself).
std::string LoadHostString(int number);
// LoadHostString(number) formatted with `args`.
std::string FormatHostMessage(int number, std::initializer_list<MsgArg> args = {});

// The host's interface language for messages ('E' default).
char HostLanguage();
void SetHostLanguage(char language);

// Replaces the table (tests): number -> text, used for both languages. Empty map restores the
// built-in table.
void InstallStringTable(const std::map<int, std::string>& table);
// Installs a table whose text for every number N is "[N]" followed by the conversions of the built-in
// English text of N, each after a blank ("[851] %s" for a text with one %s), so tests can check which
// message was posted with which arguments without depending on wording.
void InstallNumberedStringTable();
// Gives message `number` the host program's own wording in both languages (UTF-8, as the table), in
// place of the built-in text; a table installed for tests still wins. False when a text cannot be held
// in the 8-bit code page (nothing changes then).
bool OverrideHostString(int number, const char* english, const char* french);

// Whether the built-in table has a text for `number` in `language`.
bool HasBuiltInString(int number, char language);
