#include "output.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/text.h"

namespace kxefile {

int UsageError(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "kxefile %s: %s\nRun with --help for more information.\n", command.c_str(), text.c_str());
  return kExitUsage;
}

std::string IsoTime(std::time_t t) {
  if (t == 0) return "";
  // strftime's %z has no colon ("+0100"); ISO 8601's extended form wants "+01:00".
  const std::string dateTime = kx::platform::FormatLocal(t, "%Y-%m-%dT%H:%M:%S");
  const std::string offset = kx::platform::FormatLocal(t, "%z");
  if (offset.size() != 5) return dateTime;
  return dateTime + offset.substr(0, 3) + ":" + offset.substr(3);
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

const char* AuditEventName(int event, bool system) {
  if (system) return event == 115 ? "batch completed" : nullptr;
  switch (event) {
    case 7: return "return built";
    case 31: return "return accepted";
    case 32: return "return rejected";
    case 35: return "authorisation request accepted";
    case 45: return "T1135 accepted";
    case 50: return "T1134 accepted";
    case 51: return "T106 accepted";
    case 52: return "RC59 consent accepted";
    case 53: return "RC59X consent accepted";
    default: return nullptr;
  }
}

const char* ArchiveStatusName(int status) {
  switch (status) {
    case 0: return "archived";
    case 10: return "outgoing 813";
    case 20: return "report with status text";
    case 30: return "report without status text";
    case 60: return "none accepted";
    case 70: return "final acknowledgement";
    default: return nullptr;
  }
}

const char* HistoryGroupName(int group) {
  switch (group) {
    case 12502: return "e-file history";
    case 15039: return "acknowledgement dates";
    case 12704: return "federal and Quebec acknowledgements";
    case 28475: return "federal corporate acknowledgements";
    case 27528: return "Quebec corporate acknowledgements";
    case 28393: return "Alberta acknowledgements";
    case 30875: return "federal trust acknowledgements";
    case 25704: return "other acknowledgements";
    default: return nullptr;
  }
}

const char* HistoryRowName(int group, int row) {
  if (group != 12502) return nullptr;
  switch (row) {
    case 8: return "return accepted";
    case 20: return "Quebec return accepted";
    case 23: return "Alberta return accepted";
    case 33: return "authorisation request accepted";
    case 40: return "T1135 filed";
    case 42: return "T1135 filed again";
    case 43: return "T2 return confirmed";
    case 51: return "notice of assessment retrieval authorised";
    case 54: return "T106 filed";
    case 55: return "T106 filed again";
    case 56: return "T1134 filed";
    case 57: return "T1134 filed again";
    case 58: return "RC59 consent";
    case 59: return "RC59X consent";
    case 60: return "MR-69 mandate";
    default: return nullptr;
  }
}

std::string Named(int number, const char* name) {
  return name ? std::to_string(number) + " (" + name + ")" : std::to_string(number);
}

void PrintColumns(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  // Cells may hold texts from authorities' answers: their control characters are shown escaped, and
  // columns are as wide as their characters, not their bytes.
  std::vector<std::vector<std::string>> shown;
  shown.reserve(rows.size());
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    shown.emplace_back();
    for (std::size_t i = 0; i < row.size(); ++i) {
      shown.back().push_back(kx::platform::EscapeForTerminal(row[i]));
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], kx::platform::Utf8Width(shown.back().back()));
    }
  }
  for (const auto& row : shown) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - kx::platform::Utf8Width(row[i]) + 2, ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace kxefile
