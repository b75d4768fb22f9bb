/*
 * Turns a client's stored print queue items into a plain A4 text PDF. The item list is split into
 * names, each item's text is joined from its rows and parsed as XML, and its leaf elements become
 * "Name: text" lines. Those lines are wrapped by byte count, gathered under a heading per item and
 * only then drawn with cairo, so nothing touches the disk when there is nothing to show. The
 * drawing goes to a side file that replaces the target once it is complete.
 */
#include "host/export_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "database.h"
#include "host_session.h"
#include "host/print_queue.h"
#include "platform/text.h"
#include "platform/xml.h"

namespace {

constexpr double kPageWidth = 595.0;  // A4 in points
constexpr double kPageHeight = 842.0;
constexpr double kMargin = 56.0;
constexpr double kFontSize = 10.0;
constexpr double kLineHeight = 14.0;
// Counted in bytes of UTF-8, not in characters or measured width, so text with accents wraps a
// little earlier.
constexpr std::size_t kLineWidth = 90;

std::vector<std::string> SplitItems(const std::string& text) {
  std::vector<std::string> items;
  std::string current;
  // The added comma closes the last item, so " A, B C ,," gives "A" and "B C": outer blanks and
  // empty items go, inner blanks stay.
  for (char c : text + ",") {
    if (c == ',') {
      while (!current.empty() && current.back() == ' ') current.pop_back();
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else if (c != ' ' || !current.empty()) {
      current += c;
    }
  }
  return items;
}

// "Name: text" for every element whose own children are all text (the leaves of the return).
void CollectLines(const kx::platform::XmlNode& node, std::vector<std::string>& lines) {
  bool hasElement = false;
  for (kx::platform::XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
    if (!child.IsElement()) continue;
    hasElement = true;
    CollectLines(child, lines);
  }
  // Text standing beside child elements is left out: <a>x<b>1</b></a> yields only "b: 1".
  if (!hasElement && node.IsElement()) {
    const std::string text = node.Text();
    if (!text.empty()) lines.push_back(node.NodeName() + ": " + text);
  }
}

// Lines longer than the page takes continue on the next line.
void AddWrapped(std::vector<std::string>& out, const std::string& line) {
  if (line.empty()) {
    out.push_back(line);
    return;
  }
  std::size_t from = 0;
  while (from < line.size()) {
    // A 200-byte ASCII line gives pieces of 90, 90 and 20. If byte 90 continues a character, the
    // cut moves back to that character's first byte; it stays above from, so the loop ends.
    std::size_t cut = from + kLineWidth < line.size() ? from + kLineWidth : line.size();
    // Never inside a UTF-8 character.
    while (cut > from + 1 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.push_back(line.substr(from, cut - from));
    from = cut;
  }
}

bool Render(const std::string& path, const std::vector<std::string>& lines) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
  double y = kMargin;
  for (const std::string& line : lines) {
    // Tested before drawing, so a page that is exactly full is not followed by an empty one. From
    // y = 56 in steps of 14, the 53rd line sits at 784 and the next, at 798, passes 786 and opens
    // a new page.
    if (y > kPageHeight - kMargin) {
      cairo_show_page(cr);
      y = kMargin;
    }
    cairo_move_to(cr, kMargin, y);
    cairo_show_text(cr, line.c_str());
    y += kLineHeight;
  }
  cairo_show_page(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  // Finishing writes out the rest of the PDF, so a write error may show only now; the status has
  // to be read after it and before the destroy.
  const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return drawn && written;
}

}  // namespace

int ExportSinglePDF(const ClientFileIdentity& client, const char* path, const char* items, char language, bool,
                    const char*, const char*) {
  if (!path || !items || !*path) return KXP_BAD_ARGUMENT;
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return KXP_DB;
  const std::vector<std::string> names = SplitItems(items);
  std::vector<std::string> body;
  try {
    for (const std::string& name : names) {
      kxhost::Statement q(db,
                          "SELECT text FROM print_queue_items WHERE family_id = ?1 AND client_id = ?2 AND item = ?3 "
                          "ORDER BY file, seq");
      q.Bind(1, client.familyId).Bind(2, client.clientId).Bind(3, name);
      std::string stored;
      while (q.Step()) stored += q.ColumnText(0);
      // An item without stored text is skipped without a heading; if that happens to every name,
      // body stays empty and the call ends in KXP_NOTHING_TO_RENDER.
      if (stored.empty()) continue;
      // As the generator hands it out the text is ASCII with character references, so the parsed
      // document's texts are UTF-8, which is what cairo draws.
      kx::platform::XmlDocument document;
      std::vector<std::string> lines;
      if (document.LoadXml(PrintQueueGeneratorText(stored)) && document.DocumentElement()) {
        CollectLines(document.DocumentElement(), lines);
      } else {
        // Text that is not one XML document is shown as it is.
        lines.push_back(kx::platform::HostTextToUtf8(stored));
      }
      body.push_back("");
      body.push_back(name);
      for (const std::string& line : lines) AddWrapped(body, line);
    }
  } catch (const kxhost::DbError&) {
    return KXP_DB;
  }
  if (body.empty()) return KXP_NOTHING_TO_RENDER;
  std::vector<std::string> lines;
  char title[160];
  std::snprintf(title, sizeof title, "%s %s - client %ld/%ld", language == 'F' ? "Formulaire" : "Form", items,
                client.familyId, client.clientId);
  AddWrapped(lines, kx::platform::HostTextToUtf8(title));
  lines.insert(lines.end(), body.begin(), body.end());
  // The side file lies in the same folder, so the rename replaces the target in one step and a
  // failed run leaves an earlier PDF as it was.
  const std::string partial = std::string(path) + ".partial";
  if (!Render(partial, lines) || std::rename(partial.c_str(), path) != 0) {
    std::remove(partial.c_str());
    return KXP_WRITE_FAILED;
  }
  return KXP_OK;
}
