/*
 * Gathers what the desk's transmission pages show: the list's lines as JSON, one document's parsed
 * report pages, or a written report together with its PDF bytes. TransmissionRows, DocumentReport
 * and MakeReport each open a list of their own through OpenList, and on failure leave a sentence
 * in *problem. Pages and PDFs come out of code that writes to a descriptor or a path, so they pass
 * through a short-lived file that ReadAll turns back into bytes.
 */
#include "serve_transmissions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "reports/transmission_list.h"

namespace kxefile::desk {
namespace {

bool OpenList(kx::TransmissionList& list, std::string* problem) {
  if (list.Open()) return true;
  *problem = list.OpenProblem().empty() ? "The year's archive cannot be opened." : list.OpenProblem();
  return false;
}

bool ReadAll(int fd, std::string* bytes) {
  // A descriptor that was just written through stands at the end of its data; without the rewind
  // the first read would return 0 and an empty result would pass as success.
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
}

// The PDF layout goes through a private file (cairo writes to a path), read back and removed.
bool PdfBytes(const kxhost::ReportDocument& doc, std::string* pdf, std::string* problem) {
  std::error_code ec;
  std::string path = (std::filesystem::temp_directory_path(ec) / "kxdesk-report-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    *problem = "No private file for the report's PDF could be made.";
    return false;
  }
  std::string error;
  // The renderer opens the file by its path while fd stays open on the same file. Reading through
  // fd works because the file is filled in place; a renderer that renamed a new file over the path
  // would leave fd on the empty one.
  const bool rendered = kxhost::RenderReportPdf(doc, "Transmission report", path, &error);
  bool read = false;
  if (rendered) {
    pdf->clear();
    read = ReadAll(fd, pdf);
  }
  ::close(fd);
  ::unlink(path.c_str());
  if (!rendered || !read) {
    *problem = rendered ? "The report's PDF could not be read back." : error;
    return false;
  }
  return true;
}

}  // namespace

bool TransmissionRows(nlohmann::json* rows, std::string* problem) {
  kx::TransmissionList list;
  if (!OpenList(list, problem)) return false;
  *rows = nlohmann::json::array();
  for (int i = 0; i < list.RowCount(); ++i) rows->push_back(ListRowJson(list, i));
  return true;
}

int DocumentReport(int id, nlohmann::json* row, kxhost::ReportDocument* doc, std::string* problem) {
  kx::TransmissionList list;
  if (!OpenList(list, problem)) return 1;
  int index = -1;
  for (int i = 0; i < list.RowCount(); ++i)
    if (list.Row(i)->record.id == id) index = i;
  if (index < 0) {
    *problem = "The archive holds no document " + std::to_string(id) + ".";
    return 3;
  }
  *row = ListRowJson(list, index);
  const int fd = ::memfd_create("kxdesk-page", MFD_CLOEXEC);
  if (fd < 0) {
    *problem = "No room for the document's report pages.";
    return 4;
  }
  int written = 0;
  std::string bytes;
  const bool ok = list.GenerateReport({index}, fd, &written, false) && ReadAll(fd, &bytes);
  ::close(fd);
  if (!ok || written != 1) {
    *problem = "The report pages of document " + std::to_string(id) + " could not be made: its archived bytes cannot be read.";
    return 4;
  }
  *doc = kxhost::ParseReport(bytes);
  return 0;
}

int MakeReport(const std::vector<int>& ids, ReportWritten* written, std::string* pdf, std::string* problem) {
  kx::TransmissionList list;
  if (!OpenList(list, problem)) return 1;
  const int rc = WriteReport(list, ids, "", written, problem);
  // A nonzero rc does not end the work by itself: once a report file exists its PDF is still made,
  // and rc is returned at the end unless a later step fails with 4.
  if (!written->fileWritten) return rc;
  kxhost::ReportDocument doc;
  std::string error;
  if (!kxhost::LoadReport(written->path, &doc, &error)) {
    *problem = error;
    return 4;
  }
  std::string pdfProblem;
  if (!PdfBytes(doc, pdf, &pdfProblem)) {
    *problem = pdfProblem;
    return 4;
  }
  return rc;
}

}  // namespace kxefile::desk
