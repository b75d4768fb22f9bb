// The host's string table service: loading a numbered text in the interface language, the test
// tables that replace it, and printf-style formatting that checks every argument against its
// conversion.
#include "host/strings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "string_table.h"

namespace {

// --- Conversion parsing -------------------------------------------------------------------------

// Width and precision are capped so that a format such as "%999999999d" cannot ask for gigabytes.
constexpr int kMaxField = 4096;

struct Conversion {
  std::string_view text;  // the whole conversion as written, from '%' on
  std::string flags;      // any of "-+ #0"
  int width = -1;         // -1: none
  bool widthFromArg = false;
  int precision = -1;     // -1: none
  bool precisionFromArg = false;
  std::string length;     // "", "hh", "h", "l", "ll", "z", "j", "t", "L", "q"
  char conversion = 0;    // 0 when the format ends inside the conversion
};

bool IsConversionChar(char c) {
  return std::string_view("diuxXocsfFeEgGaAn%").find(c) != std::string_view::npos;
}

int ReadNumber(std::string_view format, std::size_t& at) {
  long long value = 0;
  while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
    if (value <= kMaxField) value = value * 10 + (format[at] - '0');
    ++at;
  }
  return static_cast<int>(std::min<long long>(value, kMaxField));
}

// Parses the conversion that starts at format[start] == '%'. Sets `next` to the first character
// after it. A conversion character outside the supported set ends the conversion too; the caller
// then prints the conversion as it stands.
Conversion ParseConversion(std::string_view format, std::size_t start, std::size_t& next) {
  Conversion conv;
  std::size_t at = start + 1;
  while (at < format.size() && std::string_view("-+ #0").find(format[at]) != std::string_view::npos)
    conv.flags += format[at++];
  if (at < format.size() && format[at] == '*') {
    conv.widthFromArg = true;
    ++at;
  } else if (at < format.size() && format[at] >= '0' && format[at] <= '9') {
    conv.width = ReadNumber(format, at);
  }
  if (at < format.size() && format[at] == '.') {
    ++at;
    if (at < format.size() && format[at] == '*') {
      conv.precisionFromArg = true;
      ++at;
    } else {
      conv.precision = ReadNumber(format, at);
    }
  }
  while (at < format.size() && std::string_view("hlzjtLq").find(format[at]) != std::string_view::npos &&
         conv.length.size() < 2)
    conv.length += format[at++];
  if (at < format.size()) conv.conversion = format[at++];
  next = at;
  conv.text = format.substr(start, at - start);
  return conv;
}

// --- Formatting pieces --------------------------------------------------------------------------

std::string Pad(std::string text, int width, bool left) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    const std::size_t fill = static_cast<std::size_t>(width) - text.size();
    if (left)
      text.append(fill, ' ');
    else
      text.insert(0, fill, ' ');
  }
  return text;
}

// snprintf into a string; `format` is one conversion this file built itself.
template <typename T>
std::string Printf(const std::string& format, T value) {
  char small[128];
  const int needed = std::snprintf(small, sizeof small, format.c_str(), value);
  if (needed < 0) return {};
  if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, static_cast<std::size_t>(needed));
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

std::string Directive(const Conversion& conv, const char* length, char conversion) {
  std::string out = "%" + conv.flags;
  if (conv.width >= 0) out += std::to_string(conv.width);
  if (conv.precision >= 0) out += "." + std::to_string(conv.precision);
  out += length;
  out += conversion;
  return out;
}

bool IsIntegerConversion(char c) { return std::string_view("diuxXo").find(c) != std::string_view::npos; }
bool IsFloatConversion(char c) { return std::string_view("fFeEgGaA").find(c) != std::string_view::npos; }

// An integer under an integer conversion. The argument's real value is known, so a length modifier
// never cuts a number short; it only gives a negative number its width for the unsigned conversions
// (an HRESULT passed as a negative int shows as 80004005 under %X, not as 64 bits).
std::string FormatInteger(const Conversion& conv, long long value) {
  if (conv.conversion == 'd' || conv.conversion == 'i')
    return Printf(Directive(conv, "ll", conv.conversion), value);
  unsigned long long v = static_cast<unsigned long long>(value);
  if (value < 0) {
    const std::string& len = conv.length;
    if (len == "hh") v = static_cast<unsigned char>(value);
    else if (len == "h") v = static_cast<unsigned short>(value);
    else if (len.empty()) v = static_cast<unsigned int>(value);
    else if (len == "l" || len == "z" || len == "t") v = static_cast<unsigned long>(value);
  }
  return Printf(Directive(conv, "ll", conv.conversion), v);
}

// The natural text of a value whose type does not fit its conversion: integers in decimal, numbers
// with a fraction in the shortest usual form, texts as they are; only the field width applies.
std::string Natural(const Conversion& conv, const std::variant<long long, double, std::string>& value) {
  std::string text;
  if (const auto* i = std::get_if<long long>(&value))
    text = std::to_string(*i);
  else if (const auto* d = std::get_if<double>(&value))
    text = Printf(std::string("%g"), *d);
  else
    text = std::get<std::string>(value);
  return Pad(std::move(text), conv.width, conv.flags.find('-') != std::string::npos);
}

std::string FormatOne(const Conversion& conv, const MsgArg& arg) {
  const auto& value = arg.Value();
  const bool left = conv.flags.find('-') != std::string::npos;
  const char c = conv.conversion;
  if (IsIntegerConversion(c)) {
    if (const auto* i = std::get_if<long long>(&value)) return FormatInteger(conv, *i);
    return Natural(conv, value);
  }
  if (IsFloatConversion(c)) {
    if (const auto* d = std::get_if<double>(&value)) return Printf(Directive(conv, "", c), *d);
    return Natural(conv, value);
  }
  if (c == 's') {
    if (const auto* s = std::get_if<std::string>(&value)) {
      std::string text = *s;
      if (conv.precision >= 0 && text.size() > static_cast<std::size_t>(conv.precision))
        text.resize(static_cast<std::size_t>(conv.precision));
      return Pad(std::move(text), conv.width, left);
    }
    return Natural(conv, value);
  }
  if (c == 'c') {
    if (const auto* i = std::get_if<long long>(&value)) {
      const char ch = static_cast<char>(static_cast<unsigned char>(*i));
      // A zero character would end the text for every C caller that receives it.
      return Pad(ch == '\0' ? std::string() : std::string(1, ch), conv.width, left);
    }
    return Natural(conv, value);
  }
  return {};
}

// --- The table in use ---------------------------------------------------------------------------

// The built-in French texts are written in UTF-8 in the source; the suite's texts are Windows-1252.
bool Utf8ToCp1252(std::string_view in, std::string* out) { return kx::platform::Utf8ToHostText(in, out, nullptr); }

struct BuiltIn {
  std::vector<std::string> english, french;  // parallel to kxhost::BuiltInStringTable()
};

const BuiltIn& BuiltInTexts() {
  static const BuiltIn texts = [] {
    BuiltIn t;
    t.english.reserve(kxhost::BuiltInStringTable().size());
    t.french.reserve(kxhost::BuiltInStringTable().size());
    for (const kxhost::StringEntry& e : kxhost::BuiltInStringTable()) {
      std::string converted;
      t.english.emplace_back(Utf8ToCp1252(e.english, &converted) ? converted : std::string(e.english));
      t.french.emplace_back(Utf8ToCp1252(e.french, &converted) ? converted : std::string(e.french));
    }
    return t;
  }();
  return texts;
}

const kxhost::StringEntry* FindBuiltIn(int number) {
  const std::span<const kxhost::StringEntry> table = kxhost::BuiltInStringTable();
  const auto it = std::lower_bound(table.begin(), table.end(), number,
                                   [](const kxhost::StringEntry& e, int n) { return e.number < n; });
  return (it != table.end() && it->number == number) ? &*it : nullptr;
}

std::atomic<char> gLanguage{'E'};
std::mutex gInstalledMutex;
std::shared_ptr<const std::map<int, std::string>> gInstalled;  // null: the built-in table

bool IsFrench(char language) { return language == 'F' || language == 'f'; }

}  // namespace

namespace kxhost {

bool ConvertTableText(std::string_view utf8, std::string* cp1252) { return Utf8ToCp1252(utf8, cp1252); }

std::vector<std::string> ListConversions(const std::string& format) {
  std::vector<std::string> out;
  const std::string_view f(format);
  for (std::size_t at = 0; at < f.size();) {
    if (f[at] != '%') { ++at; continue; }
    std::size_t next = at;
    const Conversion conv = ParseConversion(f, at, next);
    if (conv.conversion != '%' && conv.conversion != 0 && IsConversionChar(conv.conversion))
      out.emplace_back(conv.text);
    at = next;
  }
  return out;
}

}  // namespace kxhost

std::string FormatChecked(const std::string& format, std::initializer_list<MsgArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  const std::string_view f(format);
  const MsgArg* arg = args.begin();
  const MsgArg* const end = args.end();
  // A width or precision given as an argument ("%*d"): a negative width aligns left, a negative
  // precision counts as none, anything but an integer leaves the field unset.
  auto takeField = [&](int* target, bool* left) {
    if (arg == end) return;
    const MsgArg& a = *arg++;
    const auto* i = std::get_if<long long>(&a.Value());
    if (!i) return;
    if (*i >= 0) {
      *target = static_cast<int>(std::min<long long>(*i, kMaxField));
    } else if (left) {
      *left = true;
      *target = *i < -kMaxField ? kMaxField : static_cast<int>(-*i);
    }
  };

  for (std::size_t at = 0; at < f.size();) {
    const std::size_t percent = f.find('%', at);
    if (percent == std::string_view::npos) {
      out.append(f.substr(at));
      break;
    }
    out.append(f.substr(at, percent - at));
    std::size_t next = percent;
    Conversion conv = ParseConversion(f, percent, next);
    at = next;
    if (conv.conversion == '%') {
      out += '%';
      continue;
    }
    if (conv.conversion == 0 || !IsConversionChar(conv.conversion)) {
      // Not a conversion this formatter knows (or the text ends inside one): shown as written,
      // and no argument is taken for it.
      out.append(conv.text);
      continue;
    }
    if (conv.widthFromArg) {
      bool left = false;
      takeField(&conv.width, &left);
      if (left && conv.flags.find('-') == std::string::npos) conv.flags += '-';
    }
    if (conv.precisionFromArg) takeField(&conv.precision, nullptr);
    if (arg == end) continue;  // a missing argument formats as nothing
    const MsgArg& value = *arg++;
    if (conv.conversion == 'n') continue;  // never writes anywhere, prints nothing
    out += FormatOne(conv, value);
  }
  return out;
}

char HostLanguage() { return gLanguage.load(); }

void SetHostLanguage(char language) { gLanguage.store(IsFrench(language) ? 'F' : 'E'); }

namespace {

// The host program's own wording of some messages (English, French; already in the 8-bit code page).
std::map<int, std::pair<std::string, std::string>>& Overrides() {
  static std::map<int, std::pair<std::string, std::string>> overrides;
  return overrides;
}

}  // namespace

bool OverrideHostString(int number, const char* english, const char* french) {
  std::string en, fr;
  if (!english || !french || !kxhost::ConvertTableText(english, &en) || !kxhost::ConvertTableText(french, &fr))
    return false;
  std::lock_guard<std::mutex> lock(gInstalledMutex);
  Overrides()[number] = {std::move(en), std::move(fr)};
  return true;
}

std::string LoadHostString(int number) {
  std::shared_ptr<const std::map<int, std::string>> installed;
  {
    std::lock_guard<std::mutex> lock(gInstalledMutex);
    installed = gInstalled;
    if (!installed) {
      const auto it = Overrides().find(number);
      if (it != Overrides().end()) return IsFrench(HostLanguage()) ? it->second.second : it->second.first;
    }
  }
  if (installed) {
    const auto it = installed->find(number);
    return it == installed->end() ? std::string() : it->second;
  }
  const kxhost::StringEntry* entry = FindBuiltIn(number);
  if (!entry) return {};
  const std::size_t index = static_cast<std::size_t>(entry - kxhost::BuiltInStringTable().data());
  const BuiltIn& texts = BuiltInTexts();
  return IsFrench(HostLanguage()) ? texts.french[index] : texts.english[index];
}

std::string FormatHostMessage(int number, std::initializer_list<MsgArg> args) {
  return FormatChecked(LoadHostString(number), args);
}

void InstallStringTable(const std::map<int, std::string>& table) {
  std::shared_ptr<const std::map<int, std::string>> replacement;
  if (!table.empty()) replacement = std::make_shared<const std::map<int, std::string>>(table);
  std::lock_guard<std::mutex> lock(gInstalledMutex);
  gInstalled = std::move(replacement);
}

void InstallNumberedStringTable() {
  std::map<int, std::string> table;
  for (const kxhost::StringEntry& e : kxhost::BuiltInStringTable()) {
    std::string text = "[" + std::to_string(e.number) + "]";
    for (const std::string& conversion : kxhost::ListConversions(e.english)) text += " " + conversion;
    table.emplace(e.number, std::move(text));
  }
  InstallStringTable(table);
}

bool HasBuiltInString(int number, char language) {
  const kxhost::StringEntry* entry = FindBuiltIn(number);
  if (!entry) return false;
  const char* text = IsFrench(language) ? entry->french : entry->english;
  return text && *text;
}
