#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/files.h"

namespace kx::platform {
namespace {

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Editors write a UTF-8 byte order mark at the start of a file, and pasting files together can leave
// more of them at the start of a line, mixed with blanks and stray carriage returns; none belongs to
// a key. Marks and blanks are taken off together until neither is left, so no order of them leaves a
// mark or a blank at the front.
std::string WithoutLeadingMarksAndBlanks(const std::string& text) {
  static const std::string kMark = "\xEF\xBB\xBF";
  static const char* kBlanks = " \t\r\n\f\v";
  std::size_t start = 0;
  for (;;) {
    if (text.compare(start, kMark.size(), kMark) == 0) {
      start += kMark.size();
    } else if (start < text.size() && std::strchr(kBlanks, text[start]) != nullptr) {
      ++start;
    } else {
      break;
    }
  }
  return Trim(text.substr(start));
}

}  // namespace

Settings Settings::Parse(const std::string& text) {
  Settings settings;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = WithoutLeadingMarksAndBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    // Values are taken whole: ';' and '#' may be part of a value (a path, a password).
    settings.values_[key] = Trim(line.substr(eq + 1));
  }
  return settings;
}

Settings Settings::LoadFromFolder(const std::string& dataFolder) {
  std::string path = JoinPath(dataFolder, kSettingsFileName);
  if (!FileExists(path)) return {};
  try {
    return Parse(ReadFile(path));
  } catch (const FileError&) {
    return {};
  }
}

bool Settings::LoadPrivate(const std::string& dataFolder, Settings* out, std::string* why) {
  *out = Settings();
  if ((!dataFolder.empty() && !CheckPrivatePath(dataFolder, why)) ||
      !CheckPrivatePath(JoinPath(dataFolder, kSettingsFileName), why))
    return false;
  *out = LoadFromFolder(dataFolder);
  return true;
}

std::string Settings::Get(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

long long Settings::GetInt(const std::string& key, long long fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return fallback;
  const char* begin = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  if (errno != 0 || end == begin || *end != '\0') return fallback;
  return value;
}

bool Settings::Has(const std::string& key) const { return values_.count(key) != 0; }

void Settings::Set(const std::string& key, const std::string& value) {
  std::string k = Trim(key);
  if (k.empty() || k != WithoutLeadingMarksAndBlanks(k) || k.find_first_of("=\r\n") != std::string::npos || k[0] == ';' ||
      k[0] == '#' || k[0] == '[' ||
      value.find_first_of("\r\n") != std::string::npos) {
    // Such a pair could not be read back from the file as the same pair.
    throw std::invalid_argument("setting cannot be stored: " + k);
  }
  values_[k] = Trim(value);
}

std::string Settings::ToText() const {
  std::string text;
  for (const auto& [key, value] : values_) text += key + " = " + value + "\n";
  return text;
}

}  // namespace kx::platform
