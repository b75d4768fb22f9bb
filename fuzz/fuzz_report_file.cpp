// Report files read by the host's viewer: blocks, pages, items and elements, then the text and HTML
// layouts of what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report_view.h"
#include "reports/report_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const kxhost::ReportDocument doc = kxhost::ParseReport(bytes);
  // Never more than the format's blocks, and a report that did not end says why.
  if (doc.blocks > kx::report::kMaxBlocks) std::abort();
  if (!doc.ended && doc.problems.empty()) std::abort();
  // Every element came out of the file's bytes: the texts together cannot be longer.
  std::size_t held = 0;
  for (const auto& page : doc.pages) {
    if (page.form.size() != kx::report::kFormNameSize) std::abort();
    if (!page.complete && doc.problems.empty()) std::abort();
    for (const auto& e : page.elements) held += e.text.size() + kx::report::kElementHead;
    for (const auto& item : page.items)
      for (const auto& e : item.elements) held += e.text.size() + kx::report::kElementHead;
  }
  if (held > size) std::abort();
  const std::string text = kxhost::RenderReportText(doc);
  const std::string html = kxhost::RenderReportHtml(doc, "fuzz");
  if (text.empty() || html.find("</html>") == std::string::npos) std::abort();
  return 0;
}
