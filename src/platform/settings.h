// The data folder's settings file, kxwefile.conf: INI text of "Key = value" lines. Section headers
// ("[Hosts]") only group lines for the reader; keys are unique across the file. Lines starting with
// ';' or '#' are comments; a value is taken whole (it may hold ';' or '#'). Key names are
// case-sensitive; when a key appears twice the later line wins. A missing file means every setting
// has its default.
#pragma once

#include <map>
#include <string>

namespace kx::platform {

class Settings {
 public:
  Settings() = default;

  // Parses the settings file of `dataFolder`. A missing or unreadable file gives empty settings;
  // malformed lines are skipped.
  static Settings LoadFromFolder(const std::string& dataFolder);
  // The same, for a program that acts on what the file says (where returns and credentials go): the
  // file and its data folder must be writable by their owner only (CheckPrivatePath), or another
  // local user could have named a host of their own. False with *why naming the path and its mode;
  // *out then holds no value of the file (every setting has its default).
  static bool LoadPrivate(const std::string& dataFolder, Settings* out, std::string* why);
  static Settings Parse(const std::string& text);

  // The value of `key` (leading and trailing blanks trimmed), or `fallback` when it is absent.
  std::string Get(const std::string& key, const std::string& fallback = "") const;
  // A decimal value; `fallback` when absent or not a number.
  long long GetInt(const std::string& key, long long fallback) const;
  bool Has(const std::string& key) const;
  // Stores `value` (trimmed) under `key`. Throws std::invalid_argument for a pair that could not be
  // read back from the file: an empty key, a key with '=' or starting with ';', '#' or '[', or a line
  // break in either.
  void Set(const std::string& key, const std::string& value);

  // INI text of all values, one "Key = value" line each, sorted by key.
  std::string ToText() const;

  const std::map<std::string, std::string>& Values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

inline constexpr const char* kSettingsFileName = "kxwefile.conf";

}  // namespace kx::platform
