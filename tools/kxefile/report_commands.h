// `kxefile list DIR`: the transmission list (the year's archive, newest first, with the "New" marker
// of documents not yet put in a report); `kxefile report DIR ID...`: the report file of the selected
// documents; `kxefile view REPORT`: a report file shown as text, or written as HTML or PDF.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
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

// Exit codes (output.h): 0 success; 1 the folder, archive or report file cannot be opened; 2 usage;
// 3 (report) an id that is not in the archive; 4 (report) a document whose pages could not be
// written, (view) a report file that is damaged or cut short (what could be read is still shown),
// or a layout file that cannot be written.
int RunList(const ReportCommandOptions& options);
int RunReport(const ReportCommandOptions& options);
int RunView(const ReportCommandOptions& options);

}  // namespace kxefile
