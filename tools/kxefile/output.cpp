/*
 * Turns results and failures into the text, JSON and exit codes that the commands share. The error
 * helpers write to standard error and return a code, which the caller must pass on, since none of
 * them ends the program. Names for numbers come from switches that give null for an unknown
 * number, and Named accepts that null. Columns take two passes: ColumnLayout collects widths from
 * the rows first and then prints with them. JsonArrayPrinter keeps a count and a closed flag
 * between calls, from which it chooses brackets and commas.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/text.h"

namespace kxefile {

// The rows stand in the order of the codes, 0 to 6. A new code needs its constant in the header, a
// row here, and a larger array size in both files.
const ExitCodeMeaning kExitCodes[7] = {
    {kExitOk, "what was asked happened"},
    {kExitCannotOpen, "the data folder, its setup or archive, or a file could not be opened, read or written"},
    {kExitUsage, "usage error: a wrong command line; nothing was done"},
    {kExitCancelled, "cancelled (Ctrl-C); what was done before the cancel stays recorded"},
    {kExitIncomplete, "it ran, but not everything asked for happened (a rejection, files left, nothing delivered)"},
    {kExitNotSent, "transmit: at least one return was not sent"},
    {kExitNotFound, "no such client, batch or archived document; nothing was done"},
};

int UsageError(const std::string& command, const std::string& text) {
  const std::string help = command.empty() ? "kxefile --help" : "kxefile " + command + " --help";
  std::fprintf(stderr, "kxefile: %s (see '%s')\n", text.c_str(), help.c_str());
  return kExitUsage;
}

void ErrorLine(const std::string& text) {
  // Standard output is usually buffered and standard error is not. Without the flush an error
  // could appear ahead of lines printed before it when both go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "kxefile: %s\n", text.c_str());
}

int Fail(int code, const std::string& text) {
  ErrorLine(text);
  return code;
}

int NoClient(long familyId, long clientId, const std::string& folder) {
  return Fail(kExitNotFound, "no client " + std::to_string(familyId) + "/" + std::to_string(clientId) + " in " + folder);
}

std::string WithoutJsonTag(const std::string& text) {
  const std::size_t at = text.find("[json.exception.");
  // Cuts from the tag through "] " and keeps what stands before it: "a.json:
  // [json.exception.parse_error.101] parse error" becomes "a.json: parse error". A tag without its
  // end leaves the text unchanged.
  if (at == std::string::npos) return text;
  const std::size_t end = text.find("] ", at);
  return end == std::string::npos ? text : text.substr(0, at) + text.substr(end + 2);
}

std::size_t DisplayWidth(const std::string& text) { return kx::platform::Utf8Width(text); }

std::string DayText(std::time_t t) {
  if (t == 0) return "";
  std::string text = kx::platform::FormatLocal(t, "%d %b %Y");
  if (text.size() > 1 && text[0] == '0') text.erase(0, 1);
  return text;
}

std::string ReadableHistoryDates(const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Running past the end of the text counts as "not digits", so callers may ask about any
  // position.
  const auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A date stands alone: not inside a longer run of digits.
    const bool starts = i == 0 || text[i - 1] < '0' || text[i - 1] > '9';
    // The order of the tests matters: the length is checked before text[i + 2] and text[i + 5] are
    // read. "02-01-2027" passes; "02-01-20271" does not, because another digit follows the year.
    if (starts && digits(i, 2) && text.size() >= i + 10 && text[i + 2] == '-' && digits(i + 3, 2) &&
        text[i + 5] == '-' && digits(i + 6, 4) && !digits(i + 10, 1)) {
      const int day = std::stoi(text.substr(i, 2)), month = std::stoi(text.substr(i + 3, 2));
      // Digits that cannot be a date, such as 45-13-2027, are copied unchanged. The test also
      // keeps month - 1 within the twelve entries of kMonths.
      if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
        out += std::to_string(day) + " " + kMonths[month - 1] + " " + text.substr(i + 6, 4);
        i += 10;
        continue;
      }
    }
    // Near the end fewer than ten characters are left to compare, which counts as a difference, so
    // a short tail is copied as it is.
    if (text.compare(i, 10, "  -  -    ") == 0) {
      out += "no date";
      i += 10;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string IsoTime(std::time_t t) {
  if (t == 0) return "";
  // strftime's %z has no colon ("+0100"); ISO 8601's extended form wants "+01:00".
  const std::string dateTime = kx::platform::FormatLocal(t, "%Y-%m-%dT%H:%M:%S");
  const std::string offset = kx::platform::FormatLocal(t, "%z");
  // "+0100" is cut into "+01" and "00". An offset of another length cannot be cut this way, and
  // the time is given without one.
  if (offset.size() != 5) return dateTime;
  return dateTime + offset.substr(0, 3) + ":" + offset.substr(3);
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

const char* AuditEventName(int event, bool system) {
  // System events have names of their own: 115 is named only here, and 7 has no name when system
  // is set.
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
  // A row number is looked up only within this group: row 8 of any other group has no name.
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

void ColumnLayout::Measure(const std::vector<std::string>& row) {
  // Cells may hold texts from authorities' answers: their control characters are shown escaped, and
  // columns are as wide as their characters, not their bytes.
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (widths_.size() <= i) widths_.push_back(0);
    widths_[i] = std::max(widths_[i], DisplayWidth(kx::platform::EscapeForTerminal(row[i])));
  }
}

void ColumnLayout::Print(const std::vector<std::string>& row, const std::string& indent) const {
  std::string line = indent;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::string cell = kx::platform::EscapeForTerminal(row[i]);
    line += cell;
    const std::size_t width = i < widths_.size() ? widths_[i] : 0;
    const std::size_t shown = DisplayWidth(cell);
    // A cell 5 wide in a column of 8 gets 3 + 2 = 5 blanks. The comparison guards the unsigned
    // subtraction: a cell wider than its measured column, as in a row that was never measured, is
    // followed by two blanks.
    if (i + 1 < row.size()) line += std::string(width > shown ? width - shown + 2 : 2, ' ');
  }
  // In a line of blanks alone nothing is found, npos + 1 wraps to 0, and the whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  std::printf("%s\n", line.c_str());
}

void PrintColumns(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  ColumnLayout layout;
  for (const auto& row : rows) layout.Measure(row);
  for (const auto& row : rows) layout.Print(row, indent);
}

JsonArrayPrinter::~JsonArrayPrinter() { Close(); }

void JsonArrayPrinter::Add(const nlohmann::json& element) {
  // What dump(2) of the whole array gives: each element on its own lines, two blanks further in.
  // A byte that is not UTF-8 is shown replaced rather than ending the listing half written.
  const std::string text = element.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string indented = "  ";
  // dump writes a newline inside a string value as an escape, so each '\n' met here is layout, and
  // the added blanks cannot change a value.
  for (const char c : text) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  // The separator goes before an element, never after it, since a later one is not known yet. The
  // line of the last element is left open for Close to finish.
  std::fputs(count_++ == 0 ? "[\n" : ",\n", out_);
  std::fputs(indented.c_str(), out_);
}

// The flag makes a second call harmless, so the destructor can follow an explicit Close without
// writing a second bracket. Add does not look at the flag and must not be called afterwards.
void JsonArrayPrinter::Close() {
  if (closed_) return;
  closed_ = true;
  std::fputs(count_ == 0 ? "[]\n" : "\n]\n", out_);
}

}  // namespace kxefile
