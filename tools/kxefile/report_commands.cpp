/*
 * Lists the archived documents, writes chosen ones to a report file, and shows a report file as
 * text, HTML, PDF or JSON. AddReportCommands binds the three commands to one options struct, which
 * the matching Run function reads after the parse. Listing and reporting start the host and module
 * on the data folder first; viewing needs only the report file. WriteReport does the work of
 * `report` without printing, handing back a code, a result and a problem text that RunReport turns
 * into output. Module text is converted to UTF-8 before it is printed.
 */
#include "report_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "host/strings.h"
#include "output.h"
#include "platform/text.h"
#include "report_view.h"
#include "frame/outgoing_files.h"
#include "reports/transmission_list.h"

namespace kxefile {

using json = nlohmann::json;

// The parser fills `o` later, so it must outlive the parse. The returned pointers belong to `app`.
// The folder and the JSON flag are shared between commands, which is possible because one command
// runs at a time.
ReportCommands AddReportCommands(CLI::App& app, ReportCommandOptions& o) {
  ReportCommands c{};
  c.list = app.add_subcommand("list", "the transmission list: the year's archived documents, newest first");
  c.list->add_option("DIR", o.folder, "data folder")->required();
  c.list->add_flag("--json", o.json, "JSON instead of a table");

  c.report = app.add_subcommand("report", "write the report file of archived documents (their \"New\" marker goes)");
  c.report->add_option("DIR", o.folder, "data folder")->required();
  c.report->add_option("ID", o.ids, "the documents' ids, as `kxefile list` shows them")
      ->required()
      ->check(CLI::PositiveNumber);
  c.report->add_option("--out", o.out, "the file to write (default: KX#E<user code> in the report folder)");
  c.report->add_flag("--json", o.json, "what was written as JSON");

  c.view = app.add_subcommand("view", "show a report file as text, or write it as HTML or PDF");
  c.view->add_option("REPORT", o.report, "report file")->required();
  auto* html = c.view->add_option("--html", o.html, "write the report as HTML to this file");
  // With both options the parser refuses the line; RunView would otherwise write the PDF and pass
  // over the HTML.
  c.view->add_option("--pdf", o.pdf, "write the report as PDF to this file")->excludes(html);
  c.view->add_flag("--json", o.json, "the pages and their tags as JSON");
  return c;
}

namespace {

std::string Utf8(const std::string& cp1252) { return kx::platform::HostTextToUtf8(cp1252); }

// The list window pads its cells for a fixed-width font (" 2Jan27"); the columns here align by
// themselves, and a script wants the date without the blank.
std::string Trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(' ');
  // A cell of blanks alone becomes "", which the table in RunList shows as "-".
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

bool OpenList(kx::TransmissionList& list, const std::string& folder) {
  if (!StartHostAndModule(folder)) return false;
  if (!list.Open()) {
    std::fprintf(stderr, "kxefile: %s\n", list.OpenProblem().c_str());
    return false;
  }
  return true;
}

}  // namespace

json ListRowJson(const kx::ListRow& r) {
  // "new" needs both conditions: a document of a kind that reports do not take is never new, even
  // though it was not reported. A document time of 0 or below is passed as 0, for which IsoTime
  // gives "".
  return {{"id", r.record.id},
          {"transmissionNumber", r.record.transmissionNumber},
          {"new", !r.Reported() && kx::IsReportedKind(r.record.kindWord)},
          {"date", Trimmed(Utf8(kx::ListDateText(r.record.documentTime)))},
          {"documentTime", IsoTime(r.record.documentTime > 0 ? r.record.documentTime : 0)},
          {"kind", r.record.kindWord},
          {"kindText", Utf8(kx::ListKindText(r.record.kindWord))},
          {"partner", Utf8(kx::ListPartnerText(r.record.returnFamily))},
          {"status", r.record.status},
          {"statusText", Utf8(kx::ListStatusText(r.record.status))},
          {"offset", r.record.recordOffset}};
}

json ListRowJson(const kx::TransmissionList& list, int i) { return ListRowJson(*list.Row(i)); }

// Looks up every id before it touches a file, so an unknown id returns 3 with nothing created or
// emptied. `problem` is set whenever the result is not 0. A result of 4 has two cases, told apart
// by written->fileWritten: false when the file could not be written, true when it was written but
// lacks some of the documents.
int WriteReport(kx::TransmissionList& list, const std::vector<int>& ids, const std::string& out, ReportWritten* written,
                std::string* problem) {
  std::vector<int> selected;
  for (const int id : ids) {
    int row = -1;
    for (int i = 0; i < list.RowCount(); ++i)
      if (list.Row(i)->record.id == id) row = i;
    if (row < 0) {
      *problem = "no archived document " + std::to_string(id) + " (see kxefile list)";
      return 3;
    }
    selected.push_back(row);
  }
  std::string path = out;
  int fd = -1;
  if (path.empty()) {
    fd = kx::CreateReportFile(&path);
  } else {
    // Empties an existing file, but fails if the last part of the path is a symbolic link. Mode
    // 0600 applies only to a newly created file: readable and writable by its owner alone.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    *problem = "the report file " + (path.empty() ? kx::ReportFileName() : path) + " cannot be created";
    return kExitCannotOpen;
  }
  int reported = 0;
  const bool ok = list.GenerateReport(selected, fd, &reported);
  // Waits for the data to reach the disk, so that a late write error still counts as "could not be
  // written" rather than success.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  written->path = path;
  written->documents = static_cast<int>(selected.size());
  written->reported = reported;
  if (!ok || !synced) {
    *problem = path + " could not be written";
    return 4;
  }
  written->fileWritten = true;
  // With three documents chosen and two reported, missing is 1: the file stands, the message
  // speaks of "1 document" and "its" marker, and the result is 4.
  const int missing = written->documents - reported;
  if (missing > 0) {
    *problem = std::to_string(missing) + " document" + (missing == 1 ? "" : "s") +
               " could not be read or did not fit the report's 10 blocks; " + (missing == 1 ? "its" : "their") +
               " \"New\" marker stays";
    return 4;
  }
  return kExitOk;
}

int RunList(const ReportCommandOptions& o) {
  if (o.json) {
    // Written as the index is walked, newest first: the listing is never held whole.
    if (!StartHostAndModule(o.folder)) return kExitCannotOpen;
    kx::CEfileArchive archive;
    if (!archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str())) {
      std::fprintf(stderr, "kxefile: %s\n", archive.OpenProblem().c_str());
      return kExitCannotOpen;
    }
    JsonArrayPrinter printer;
    kx::ListRow row;
    int status = 0;
    // Walks the index one record at a time into the same row, which is printed before the next
    // read overwrites it. Any result other than 0 ends the listing.
    for (int rc = archive.GetFixedFirst(false, row.raw.data(), 0, &status); rc == 0;
         rc = archive.GetFixedNext(true, row.raw.data(), 0, &status)) {
      row.record = kx::ArchiveIndexRecord::Decode(row.raw.data());
      row.readable = true;
      printer.Add(ListRowJson(row));
    }
    // The printer's destructor ends the array here, so an empty archive gives "[]" where the table
    // prints a sentence.
    return kExitOk;
  }
  kx::TransmissionList list;
  if (!OpenList(list, o.folder)) return kExitCannotOpen;
  if (list.RowCount() == 0) {
    std::printf("The transmission list is empty: nothing is archived for this year yet.\n");
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows(1);
  for (int c = 0; c < kx::TransmissionList::kColumnCount; ++c) rows[0].push_back(Utf8(kx::TransmissionList::Heading(c)));
  for (int i = 0; i < list.RowCount(); ++i) {
    std::vector<std::string> cells;
    for (int c = 0; c < kx::TransmissionList::kColumnCount; ++c) {
      const std::string cell = Trimmed(Utf8(list.Cell(i, c)));
      cells.push_back(cell.empty() ? "-" : cell);
    }
    rows.push_back(std::move(cells));
  }
  PrintColumns(rows);
  return kExitOk;
}

int RunReport(const ReportCommandOptions& o) {
  kx::TransmissionList list;
  if (!OpenList(list, o.folder)) return kExitCannotOpen;
  ReportWritten written;
  std::string problem;
  const int rc = WriteReport(list, o.ids, o.out, &written, &problem);
  // An id that is not in the archive is "not found", whatever code the desk's report writer uses for it.
  const int exitCode = rc == 3 ? kExitNotFound : rc;
  // Without a file there is nothing to describe: only the problem is printed and standard output
  // stays empty. An incomplete report goes on, printing its result first and then the problem, and
  // exits with 4.
  if (!written.fileWritten) {
    std::fprintf(stderr, "kxefile: %s\n", problem.c_str());
    return exitCode;
  }
  if (o.json) {
    std::printf("%s\n", json{{"file", written.path}, {"documents", written.documents}, {"reported", written.reported}}
                            .dump(2).c_str());
  } else {
    std::printf("Report of %d document%s written to %s\n", written.reported, written.reported == 1 ? "" : "s",
                written.path.c_str());
  }
  if (exitCode != kExitOk) {
    std::fprintf(stderr, "kxefile: %s\n", problem.c_str());
    return exitCode;
  }
  return kExitOk;
}

int RunView(const ReportCommandOptions& o) {
  kxhost::ReportDocument doc;
  std::string error;
  if (!kxhost::LoadReport(o.report, &doc, &error)) {
    std::fprintf(stderr, "kxefile: %s\n", error.c_str());
    return kExitCannotOpen;
  }
  // Problems inside a report that could be loaded do not stop the output; they go to standard
  // error and make the exit code 4 at the end.
  for (const auto& problem : doc.problems) std::fprintf(stderr, "kxefile: %s: %s\n", o.report.c_str(), problem.c_str());
  const std::string title = "Transmission report";
  if (!o.pdf.empty()) {
    if (!kxhost::RenderReportPdf(doc, title, o.pdf, &error)) {
      std::fprintf(stderr, "kxefile: %s\n", error.c_str());
      return kExitCannotOpen;
    }
    if (!o.json) std::printf("%zu page%s written to %s\n", doc.pages.size(), doc.pages.size() == 1 ? "" : "s", o.pdf.c_str());
  } else if (!o.html.empty()) {
    std::FILE* f = std::fopen(o.html.c_str(), "wb");
    const std::string page = kxhost::RenderReportHtml(doc, title);
    const bool written = f && std::fwrite(page.data(), 1, page.size(), f) == page.size();
    // fwrite may only have filled the buffer, so a full disk can show up first at fclose. `error`
    // serves as the mark of that failure; its text is not printed.
    if (f && std::fclose(f) != 0) error = "close";
    if (!written || !error.empty()) {
      std::fprintf(stderr, "kxefile: %s cannot be written\n", o.html.c_str());
      return kExitCannotOpen;
    }
    if (!o.json) std::printf("%zu page%s written to %s\n", doc.pages.size(), doc.pages.size() == 1 ? "" : "s", o.html.c_str());
  }
  // JSON can be asked for together with --html or --pdf. The "written to" lines above are left out
  // then, so standard output holds the JSON alone.
  if (o.json) {
    json pages = json::array();
    for (const auto& p : doc.pages) {
      json tags = json::array();
      // Item 0 marks an element of the page itself; the others carry the id of their item.
      // Elements of type 4 get a "text" key, the rest a "number" key, so a reader must look for
      // which one is there.
      const auto add = [&](const kxhost::ReportElement& e, int item) {
        json t{{"tag", e.tag}, {"label", kxhost::TagLabel(p.form, e.tag)}, {"item", item}};
        if (e.type == 4) t["text"] = Utf8(e.text); else t["number"] = e.number;
        tags.push_back(std::move(t));
      };
      for (const auto& e : p.elements) add(e, 0);
      for (const auto& item : p.items)
        for (const auto& e : item.elements) add(e, item.id);
      pages.push_back({{"form", p.form}, {"title", kxhost::FormTitle(p.form)}, {"complete", p.complete}, {"tags", tags}});
    }
    std::printf("%s\n", json{{"pages", pages}, {"blocks", doc.blocks}, {"ended", doc.ended}, {"problems", doc.problems}}
                            .dump(2).c_str());
  } else if (o.pdf.empty() && o.html.empty()) {
    // The report's texts came from authorities' answers: shown with their control characters escaped.
    std::fputs(kx::platform::EscapeForTerminal(kxhost::RenderReportText(doc), true).c_str(), stdout);
  }
  return doc.problems.empty() ? kExitOk : 4;
}

}  // namespace kxefile
