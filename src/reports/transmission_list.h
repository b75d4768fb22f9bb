// The transmission list: the year's e-file archive as the user browses it, one line per archived
// document, newest first, and the report of the documents selected. This is the list's logic without
// any window: the embedded host's list window and the command line both drive it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/readers.h"

namespace kx {

// One line: the index record as stored and decoded.
struct ListRow {
  std::array<unsigned char, archive::kIndexRecordSize> raw{};
  ArchiveIndexRecord record;
  bool readable = false;  // false: the record could not be read and the line is empty
  bool Reported() const { return raw[archive::kIdxZero1Offset] != 0; }
};

struct ListColumn {
  int heading;          // host message, 0 for a fixed heading
  const char* fixed;    // the fixed heading when heading is 0
  bool rightAligned;
  int width;            // in the window's units
};

class TransmissionList {
 public:
  static constexpr int kColumnCount = 7;
  static const std::array<ListColumn, kColumnCount>& Columns();
  static std::string Heading(int column);

  // Opens the archive of the context's program kind and tax year. False, with OpenProblem(), when it
  // cannot be opened.
  bool Open();
  bool Open(const std::string& dataPath, const std::string& indexPath);
  const std::string& OpenProblem() const { return archive_.OpenProblem(); }
  bool IsOpen() const { return archive_.IsArchiveOpen(); }
  CEfileArchive& Archive() { return archive_; }

  // Reads the index records again; the lines run from the highest id down.
  void Refresh();
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const ListRow* Row(int row) const;
  // The text of a cell as the list shows it ("" for a line whose record cannot be read).
  std::string Cell(int row, int column) const;

  // A click on a column heading. 0, 1, 4, 5: the click count restarts and the list is refreshed;
  // 2, 3: a beep only; 6 (the offset): a beep, and every third click copies the selected documents
  // into `folder`.
  enum class HeaderAction { Refreshed, Beep, Extracted };
  HeaderAction HeaderClick(int column, const std::vector<int>& selected, const std::string& folder);

  // Copies the selected documents out of the archive into `folder`, each under its display name or
  // "tempNNN". *count the number of files written. False when the list is not open.
  bool ExtractSelected(const std::vector<int>& selected, const std::string& folder, int* count);

  // Writes the report pages of the selected documents into a report stream on `fd` (which stays
  // open), and clears the "New" marker of each document whose pages were written whole. A document
  // that cannot be read, or whose pages did not fit the report's 10 blocks, keeps its marker.
  // *reported the number of documents reported. False when the list is not open or the stream cannot
  // be started. With `clearMarkers` false the pages are only shown (a preview): every marker stays and
  // *reported counts the documents whose pages were written whole.
  bool GenerateReport(const std::vector<int>& selected, int fd, int* reported, bool clearMarkers = true);

 private:
  // Sets the index records' "reported" byte of `rows` in one unit; the number set (0 when the unit's
  // commit failed, and every marker then stays).
  int ClearMarkers(const std::vector<const ListRow*>& rows);
  // A source on the line's archived document, or null when it cannot be selected.
  std::unique_ptr<CArchFileRdr> OpenDocument(const ListRow* row);

  CEfileArchive archive_;
  std::vector<ListRow> rows_;
  int headerClicks_ = 0;
};

// Cell texts, one column each.
std::string ListDateText(int32_t documentTime);
std::string ListKindText(uint32_t kindWord);
std::string ListPartnerText(int32_t returnFamily);
std::string ListStatusText(int status);
// Whether report pages are made for documents of this kind word (those get the "New" marker).
bool IsReportedKind(uint32_t kindWord);

// "KX#E" and the user code without its trailing blanks.
std::string ReportFileName();
// Creates the report file in the report folder of the setup file, or in the data folder when that
// fails; the descriptor (read-write, at its start) and *path, or -1 when neither could be created.
int CreateReportFile(std::string* path);

}  // namespace kx
