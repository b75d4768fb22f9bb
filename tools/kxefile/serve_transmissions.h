// The desk's Transmissions work: the transmission list as `kxefile list` shows it, a document's report
// pages shown without touching its "New" marker, and "make report" as `kxefile report` does it, with
// the report's PDF. Callers hold the desk's host lock: all of it runs on the host session.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report_commands.h"
#include "report_view.h"

namespace kxefile::desk {

// The list's lines, newest first (ListRowJson each). False with *problem when the archive cannot be opened.
bool TransmissionRows(nlohmann::json* rows, std::string* problem);

// The report pages of document `id` and its line (*row), as a preview: the marker stays. 0; 1 the archive
// cannot be opened; 3 no such document; 4 its pages could not be made. *problem for anything but 0.
int DocumentReport(int id, nlohmann::json* row, kxhost::ReportDocument* doc, std::string* problem);

// The report file of the documents `ids` (their markers go) and its PDF in *pdf. The exit codes of
// WriteReport, and 4 as well when the report file cannot be read back or the PDF cannot be made.
int MakeReport(const std::vector<int>& ids, ReportWritten* written, std::string* pdf, std::string* problem);

}  // namespace kxefile::desk
