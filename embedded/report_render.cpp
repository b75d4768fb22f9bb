// The viewer's layouts of a report: text for the terminal, HTML, and PDF (cairo).
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/strings.h"
#include "platform/text.h"
#include "report_view.h"
#include "reports/report_format.h"

namespace kxhost {

namespace {

// One laid-out line of a report page.
struct Line {
  std::string label;
  std::string value;  // UTF-8
  bool gap = false;   // a blank line goes before it (a new return)
  int tag = 0;        // of an item's line
};

// Layout fills one of these per report page, and the text, HTML and PDF renderers differ only in
// how they draw it. An empty footer is not drawn at all.
struct Laid {
  std::string heading;
  std::string footer;
  std::vector<Line> lines;
};

std::string Value(const ReportElement& e) {
  if (e.type == kx::report::kText) return kx::platform::HostTextToUtf8(e.text);
  return std::to_string(e.number);
}

// The page's reference (tag 20, the first return's), to tell a transmission field cut from it.
std::string FirstReference(const ReportPageView& page) {
  for (const ReportItemView& item : page.items)
    for (const ReportElement& e : item.elements)
      if (e.tag == 20 && e.type == kx::report::kText) return e.text;
  return "";
}

bool HasTag(const ReportPageView& page, int tag) {
  for (const ReportElement& e : page.elements)
    if (e.tag == tag) return true;
  for (const ReportItemView& item : page.items)
    for (const ReportElement& e : item.elements)
      if (e.tag == tag) return true;
  return false;
}

// A tag's label on this page, where the page says more than the form's table: a result file's page
// names the web service in tag 51 beside the sender's number in tag 2 (two "Sender" lines otherwise),
// and its transmission field holds the reference's first characters only, which must not read as a
// transmission number gone wrong.
std::string LabelOn(const ReportPageView& page, const ReportElement& e, const std::string& reference) {
  if (e.tag == 51 && HasTag(page, 2) && page.form != "T68") return "Service";
  if (e.tag == 5 && e.type == kx::report::kText && !reference.empty() && e.text.size() < reference.size() &&
      reference.compare(0, e.text.size(), e.text) == 0)
    return "Reference (first " + std::to_string(e.text.size()) + " characters)";
  return TagLabel(page.form, e.tag);
}

std::vector<Laid> Layout(const ReportDocument& doc) {
  std::vector<Laid> out;
  int n = 0;
  for (const ReportPageView& page : doc.pages) {
    Laid laid;
    laid.heading = "Page " + std::to_string(++n) + ": " + FormTitle(page.form) + " (" + page.form + ")";
    if (!page.complete) laid.heading += " - incomplete";
    const std::string reference = FirstReference(page);
    std::string document, printed;
    for (const ReportElement& e : page.elements) {
      if (e.tag == kx::report::kPageNumberTag) document = Value(e);
      else if (e.tag == kx::report::kPageDateTag) printed = Value(e);
      else laid.lines.push_back({LabelOn(page, e, reference), Value(e)});
    }
    for (const ReportItemView& item : page.items) {
      bool first = true;
      for (const ReportElement& e : item.elements) {
        // The two name fields of a return are its name in two parts (given and family names): one line.
        if (e.tag == 22 && !laid.lines.empty() && !first && laid.lines.back().tag == 21) {
          const std::string rest = Value(e);
          if (!rest.empty()) laid.lines.back().value += (laid.lines.back().value.empty() ? "" : " ") + rest;
          continue;
        }
        Line line{LabelOn(page, e, reference), Value(e)};
        line.tag = e.tag;
        // Each return starts with its reference; the header tags before it stand alone.
        line.gap = e.tag == 20 && !first;
        laid.lines.push_back(std::move(line));
        first = false;
      }
    }
    if (!document.empty()) laid.footer = TagLabel(page.form, kx::report::kPageNumberTag) + " " + document;
    if (!printed.empty())
      laid.footer += (laid.footer.empty() ? "" : " - ") + TagLabel(page.form, kx::report::kPageDateTag) + " " + printed;
    out.push_back(std::move(laid));
  }
  return out;
}

// Measured over all pages, so the values line up through the whole text. It counts bytes, which
// equal columns because the labels are plain ASCII.
std::size_t LabelWidth(const std::vector<Laid>& pages) {
  std::size_t w = 0;
  for (const auto& p : pages)
    for (const auto& l : p.lines) w = std::max(w, l.label.size());
  return w;
}

// Works on single bytes, which suits UTF-8: the bytes of a multi-byte character are all above 0x7F
// and never match a case. Single quotes pass through, so the result fits element text but not a
// single-quoted attribute.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string RenderReportText(const ReportDocument& doc) {
  const auto pages = Layout(doc);
  const std::size_t width = LabelWidth(pages);
  std::string out;
  for (const auto& p : pages) {
    out += p.heading + "\n" + std::string(p.heading.size(), '=') + "\n";
    for (const auto& l : p.lines) {
      if (l.gap) out += "\n";
      // `width` is the largest label size in these same pages, so the subtraction cannot wrap.
      // With a width of 14, "Date" is followed by 10 spaces of padding and then the fixed 2.
      out += "  " + l.label + std::string(width - l.label.size(), ' ') + "  " + l.value + "\n";
    }
    if (!p.footer.empty()) out += "  (" + p.footer + ")\n";
    out += "\n";
  }
  if (pages.empty()) out += "The report holds no page.\n";
  for (const auto& problem : doc.problems) out += "Note: " + problem + "\n";
  return out;
}

std::string RenderReportHtmlBody(const ReportDocument& doc) {
  std::string out;
  for (const auto& problem : doc.problems) out += "<p class=\"note\">" + Escape(problem) + "</p>\n";
  for (const auto& p : Layout(doc)) {
    out += "<section>\n<h2>" + Escape(p.heading) + "</h2>\n<table>\n";
    for (const auto& l : p.lines)
      out += std::string(l.gap ? "<tr class=\"gap\">" : "<tr>") + "<td class=\"l\">" + Escape(l.label) + "</td><td>" +
             Escape(l.value) + "</td></tr>\n";
    out += "</table>\n";
    if (!p.footer.empty()) out += "<p><small>" + Escape(p.footer) + "</small></p>\n";
    out += "</section>\n";
  }
  return out;
}

// The style's selectors must match the class names that RenderReportHtmlBody writes.
std::string RenderReportHtml(const ReportDocument& doc, const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Escape(title) +
         "</title>\n<style>body{font-family:sans-serif}table{border-collapse:collapse}"
         "td{padding:1px 8px}td.l{color:#555}tr.gap td{padding-top:10px}"
         "p.note{color:#a00}</style></head><body>\n<h1>" +
         Escape(title) + "</h1>\n" + RenderReportHtmlBody(doc) + "</body></html>\n";
}

bool RenderReportPdf(const ReportDocument& doc, const std::string& title, const std::string& path,
                     std::string* error) {
  constexpr double kWidth = 595.0, kHeight = 842.0, kMargin = 50.0, kLine = 14.0, kLabelColumn = 210.0;
  constexpr std::size_t kWrap = 60;  // characters of a value per line
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kWidth, kHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = std::string("cannot write ") + path + ": " + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_t* cr = cairo_create(surface);
  double y = kMargin;
  const auto font = [&](bool bold, double size) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
  };
  const auto text = [&](double x, const std::string& t) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, t.c_str());
  };
  const auto newLine = [&](double step) {
    y += step;
    if (y > kHeight - kMargin) {
      cairo_show_page(cr);
      y = kMargin;
    }
  };
  // Cuts a UTF-8 text into pieces of about `n` characters, never inside a character.
  const auto pieces = [](const std::string& t, std::size_t n) {
    std::vector<std::string> out;
    std::string piece;
    std::size_t chars = 0;
    for (const char c : t) {
      const bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (lead && chars == n) {
        out.push_back(piece);
        piece.clear();
        chars = 0;
      }
      piece.push_back(c);
      if (lead) ++chars;
    }
    if (!piece.empty() || out.empty()) out.push_back(piece);
    return out;
  };
  cairo_set_source_rgb(cr, 0, 0, 0);
  font(true, 14);
  text(kMargin, title);
  newLine(2 * kLine);
  font(false, 9);
  for (const auto& problem : doc.problems) {
    for (const auto& piece : pieces("Note: " + problem, 95)) {
      text(kMargin, piece);
      newLine(kLine);
    }
  }
  // Report pages follow one another on a sheet, each kept whole on one sheet when it fits on one: an
  // acknowledgement is a dozen lines, and one to a sheet made a long report mostly blank paper.
  const auto height = [&](const Laid& p) {
    double h = 1.5 * kLine;
    for (const auto& l : p.lines) h += (l.gap ? kLine / 2 : 0) + kLine * static_cast<double>(pieces(l.value, kWrap).size());
    if (!p.footer.empty()) h += kLine / 2 + kLine;
    return h;
  };
  bool firstPage = true;
  for (const auto& p : Layout(doc)) {
    if (!firstPage) {
      const double room = kHeight - kMargin - y;
      const double whole = kHeight - 2 * kMargin;
      if (height(p) + kLine > room && height(p) <= whole) {
        cairo_show_page(cr);
        y = kMargin;
      } else if (y > kMargin + kLine) {
        // A rule between two report pages on one sheet.
        cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
        cairo_set_line_width(cr, 0.5);
        cairo_move_to(cr, kMargin, y - kLine / 2);
        cairo_line_to(cr, kWidth - kMargin, y - kLine / 2);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        newLine(kLine / 2);
      }
    }
    firstPage = false;
    cairo_set_source_rgb(cr, 0, 0, 0);
    font(true, 12);
    text(kMargin, p.heading);
    newLine(1.5 * kLine);
    for (const auto& l : p.lines) {
      if (l.gap) newLine(kLine / 2);
      font(false, 10);
      cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
      text(kMargin, l.label);
      cairo_set_source_rgb(cr, 0, 0, 0);
      for (const auto& piece : pieces(l.value, kWrap)) {
        text(kLabelColumn, piece);
        newLine(kLine);
      }
    }
    if (!p.footer.empty()) {
      newLine(kLine / 2);
      font(false, 8);
      text(kMargin, p.footer);
      newLine(kLine);
    }
    newLine(kLine);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    if (error) *error = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace kxhost
