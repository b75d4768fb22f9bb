// What the command-line host's commands share in their output: the exit codes, one date and time
// format, one way of printing booleans, names beside the numbers people read, and aligned columns.
#pragma once

#include <cstdio>
#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kxefile {

// Exit codes. Each command documents which it uses (docs/kxefile.md); 2 is always a usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotOpen = 1;   // the folder, batch, client, archive or file could not be had
inline constexpr int kExitUsage = 2;        // the command line is wrong; nothing was done
inline constexpr int kExitStopped = 3;      // cancelled, or the batch could not run to its end
inline constexpr int kExitIncomplete = 4;   // it ran, but not everything asked for happened
inline constexpr int kExitNotSent = 5;      // transmit: at least one return was not sent

// Prints "kxefile COMMAND: TEXT" and the hint to --help on standard error; returns kExitUsage.
int UsageError(const std::string& command, const std::string& text);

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

// Prints rows as columns, each as wide as its widest cell (the last one is not padded), two blanks
// apart, each line starting with `indent`.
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
