// What the command-line host's commands share in their output: the exit codes, one date and time
// format, one way of printing booleans, names beside the numbers people read, and aligned columns.
#pragma once

#include <cstdio>
#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kxefile {

// Exit codes: one meaning each, the same for every command (docs/kxefile.md, `kxefile help exit-codes`,
// whose table is kExitCodes below). A script tells "no such client" from "cancelled" by the code alone.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotOpen = 1;   // the data folder, its setup or archive, or a file could not be opened, read or written
inline constexpr int kExitUsage = 2;        // the command line is wrong; nothing was done
inline constexpr int kExitCancelled = 3;    // cancelled (Ctrl-C, the window's cancel)
inline constexpr int kExitIncomplete = 4;   // it ran, but not everything asked for happened
inline constexpr int kExitNotSent = 5;      // transmit: at least one return was not sent
inline constexpr int kExitNotFound = 6;     // no such client, batch or archived document; nothing was done

struct ExitCodeMeaning {
  int code;
  const char* meaning;
};
extern const ExitCodeMeaning kExitCodes[7];

// Prints "kxefile: TEXT" and where the command's usage is on standard error; returns kExitUsage.
int UsageError(const std::string& command, const std::string& text);
// Prints "kxefile: TEXT" on standard error: every error line of the program starts the same way, so a
// script or a person finds them among the log lines.
void ErrorLine(const std::string& text);
// ErrorLine, then returns `code`.
int Fail(int code, const std::string& text);
// "no client 1/99 in DIR" on standard error; returns kExitNotFound.
int NoClient(long familyId, long clientId, const std::string& folder);

// Local time in ISO 8601 with its offset ("2026-12-24T11:16:17+01:00"); "" for a time of 0.
std::string IsoTime(std::time_t t);
// Booleans in text output.
const char* YesNo(bool value);

// Names printed beside numbers; nullptr when the number has no name here.
const char* AuditEventName(int event, bool system);
const char* ArchiveStatusName(int status);
const char* HistoryGroupName(int group);
const char* HistoryRowName(int group, int row);
// "7 (return built)", or "7" when the number has no name.
std::string Named(int number, const char* name);

// The number of characters (UTF-8 code points) in `text`: what a terminal shows, where the byte count
// of "Revenu Québec" is one more.
std::size_t DisplayWidth(const std::string& text);

// `text` without the JSON library's internal tag ("[json.exception.parse_error.101] "): its message
// says the line, the column and what was expected.
std::string WithoutJsonTag(const std::string& text);

// A date as people read it: "2 Jan 2027"; "" for a time of 0.
std::string DayText(std::time_t t);
// The module's history dates ("02-01-2027", day-month-year) inside `text` as "2 Jan 2027"; the
// unfilled date "  -  -    " as "no date". Other text is left as it is.
std::string ReadableHistoryDates(const std::string& text);

// Prints rows of UTF-8 cells as columns, each as wide as its widest cell in characters (the last one
// is not padded), two blanks apart, each line starting with `indent`; control characters in cells are
// shown escaped.
void PrintColumns(const std::vector<std::vector<std::string>>& rows, const std::string& indent = "");

// PrintColumns for rows that are made twice rather than held: every row is measured first, then
// each printed, so a listing of any length needs the memory of one row.
class ColumnLayout {
 public:
  void Measure(const std::vector<std::string>& row);
  void Print(const std::vector<std::string>& row, const std::string& indent = "") const;

 private:
  std::vector<std::size_t> widths_;
};

// A JSON array written element by element, as dump(2) of the whole array would write it ("[]" when
// empty), so a listing is never held whole. Close (or the destructor) ends it.
class JsonArrayPrinter {
 public:
  explicit JsonArrayPrinter(std::FILE* out = stdout) : out_(out) {}
  ~JsonArrayPrinter();
  JsonArrayPrinter(const JsonArrayPrinter&) = delete;
  JsonArrayPrinter& operator=(const JsonArrayPrinter&) = delete;
  void Add(const nlohmann::json& element);
  void Close();

 private:
  std::FILE* out_;
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace kxefile
