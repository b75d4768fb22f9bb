// The embedded host's report viewer, standing in for the suite's: it reads a report file (the block
// stream of pages that the transmission list writes) and lays each page out as its form, each tag
// with its label, as text for the terminal, as HTML, and as a PDF.
#pragma once

#include <string>
#include <vector>

namespace kxhost {

struct ReportElement {
  int type = 0;
  int tag = 0;
  bool flagged = false;
  long long number = 0;  // numeric types
  std::string text;      // text elements (the suite's 8-bit code page)
};

struct ReportItemView {
  int id = 0;
  std::vector<ReportElement> elements;
};

struct ReportPageView {
  std::string form;
  std::vector<ReportElement> elements;  // the page's own
  std::vector<ReportItemView> items;
  bool complete = false;                // its end mark was read
};

struct ReportDocument {
  std::vector<ReportPageView> pages;
  int blocks = 0;
  bool ended = false;                   // the end byte was read
  // What was wrong with the file, one sentence each; empty for a whole report.
  std::vector<std::string> problems;
};

// Reads a report file's bytes. Never fails: what cannot be read is named in `problems` and the pages
// read before it are kept. At most 10 blocks are read.
ReportDocument ParseReport(const std::string& bytes);
// Reads the file at `path` (at most 16 MiB); false with *error when it cannot be read.
bool LoadReport(const std::string& path, ReportDocument* out, std::string* error);

// The names the viewer gives a form and a tag on it.
std::string FormTitle(const std::string& form);
std::string TagLabel(const std::string& form, int tag);

// Layouts, in UTF-8.
std::string RenderReportText(const ReportDocument& doc);
std::string RenderReportHtml(const ReportDocument& doc, const std::string& title);
// The pages alone (no head or style), for a page of another host's making; its classes: td.l a
// label, tr.gap a line after a gap, p.note a problem with the file.
std::string RenderReportHtmlBody(const ReportDocument& doc);
// Writes the report as a PDF (A4; report pages follow one another, each kept on one sheet when it fits). False with *error when the
// file cannot be written.
bool RenderReportPdf(const ReportDocument& doc, const std::string& title, const std::string& path,
                     std::string* error);

}  // namespace kxhost
