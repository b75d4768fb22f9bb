// `kxefile list DIR`: the transmission list (the year's archive, newest first, with the "New" marker
// of documents not yet put in a report); `kxefile report DIR ID...`: the report file of the selected
// documents; `kxefile view REPORT`: a report file shown as text, or written as HTML or PDF.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace CLI {
class App;
}
namespace kx {
class TransmissionList;
struct ListRow;
}

namespace kxefile {

struct ReportCommandOptions {
  std::string folder;
  std::vector<int> ids;   // report: the documents' index ids
  std::string out;        // report: the file to write (default: the report file's own place)
  std::string report;     // view: the report file
  std::string html, pdf;  // view: the layouts to write instead of the text
  bool json = false;
};

struct ReportCommands {
  CLI::App* list;
  CLI::App* report;
  CLI::App* view;
};

// Adds the three subcommands to `app`.
ReportCommands AddReportCommands(CLI::App& app, ReportCommandOptions& options);

// Exit codes (output.h): 0 success; 1 the folder, archive or report file cannot be opened, or (view)
// a layout file cannot be written; 2 usage; 4 (report) a document whose pages could not be written,
// (view) a report file that is damaged or cut short (what could be read is still shown); 6 (report) an
// id that is not in the archive.
int RunList(const ReportCommandOptions& options);

// One line of an open list as `kxefile list --json` shows it.
nlohmann::json ListRowJson(const kx::TransmissionList& list, int row);
nlohmann::json ListRowJson(const kx::ListRow& row);

// `kxefile report`'s work on an open list: the documents of `ids` (index ids) into the report file
// `out`, or the report file's own place when it is empty; their "New" markers go. 0, 1 or 4 as above,
// or 3 for an id not in the archive, with *problem for anything but 0; *written says what was written.
struct ReportWritten {
  std::string path;
  int documents = 0;
  int reported = 0;
  bool fileWritten = false;  // the report file was written whole (some documents may still be missing)
};
int WriteReport(kx::TransmissionList& list, const std::vector<int>& ids, const std::string& out, ReportWritten* written,
                std::string* problem);
int RunReport(const ReportCommandOptions& options);
int RunView(const ReportCommandOptions& options);

}  // namespace kxefile
