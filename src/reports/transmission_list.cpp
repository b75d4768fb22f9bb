/*
 * Holds the archive's index records as list rows, turns them into cell texts, and copies out or
 * reports the documents behind the selected ones. Open fills the rows through Refresh, and the
 * calls that take a selection treat its numbers as positions in those rows. Both extraction and
 * reporting reach a document through OpenDocument, which skips rows it cannot open. A report runs
 * in two steps: the pages are written to the stream first, and only then are the index records of
 * the finished documents marked. CreateReportFile supplies a descriptor of the kind GenerateReport
 * writes to.
 */
#include "reports/transmission_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "acks/dispatch.h"
#include "acks/efile_rdr.h"
#include "acks/readers.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "host/apply_unit.h"
#include "host/strings.h"
#include "reports/report_format.h"
#include "reports/report_pages.h"
#include "reports/report_stream.h"

namespace kx {

namespace {

// Selects a second numbering of document kinds: 10 alone gets text 58718, while 10 with this bit
// gets 58719.
constexpr uint32_t kBit28 = 0x10000000u;
// Where the setup file keeps the folder the report file goes to (64 characters).
constexpr long kReportFolderPosition = 8561;
constexpr std::size_t kReportFolderSize = 64;
// Archive copies move pieces of this size.
constexpr int kExtractPiece = 1028;

std::string Message(int number) { return LoadHostString(number); }

// An empty folder gives the bare name, which the system then resolves against the current
// directory.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A file name taken from a document may only name a file inside the folder.
bool SafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// The position in this table is the column number that Cell and HeaderClick test, so all three
// must change together. A heading of 0 means the fixed text is shown instead of a host string.
const std::array<ListColumn, TransmissionList::kColumnCount>& TransmissionList::Columns() {
  static const std::array<ListColumn, kColumnCount> columns = {{
      {58703, nullptr, false, 86},
      {58704, nullptr, false, 56},
      {58705, nullptr, false, 220},
      {58706, nullptr, false, 150},
      {58707, nullptr, false, 149},
      {58709, nullptr, true, 58},
      {0, "Offset", true, 60},
  }};
  return columns;
}

std::string TransmissionList::Heading(int column) {
  if (column < 0 || column >= kColumnCount) return "";
  const ListColumn& c = Columns()[static_cast<std::size_t>(column)];
  return c.heading ? Message(c.heading) : std::string(c.fixed);
}

bool TransmissionList::Open() { return Open(ArchiveDataPath(), ArchiveIndexPath()); }

bool TransmissionList::Open(const std::string& dataPath, const std::string& indexPath) {
  if (!archive_.Open(dataPath.c_str(), indexPath.c_str())) return false;
  Refresh();
  return true;
}

// Rebuilds rows_ from the index, so row pointers obtained earlier become invalid and a selection
// made before may point at other documents.
void TransmissionList::Refresh() {
  rows_.clear();
  if (!archive_.IsArchiveOpen()) return;
  long count = 0;
  archive_.GetRecordCount(&count);
  // The count only sizes the reservation; the loop ends when a read returns something other than
  // 0.
  rows_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  ListRow row;
  int status = 0;
  for (int rc = archive_.GetFixedFirst(false, row.raw.data(), 0, &status); rc == 0;
       rc = archive_.GetFixedNext(true, row.raw.data(), 0, &status)) {
    row.record = ArchiveIndexRecord::Decode(row.raw.data());
    row.readable = true;
    rows_.push_back(row);
    // Starts the next read from a fresh row, so nothing of the previous record carries over.
    row = ListRow();
  }
}

const ListRow* TransmissionList::Row(int row) const {
  return row >= 0 && row < RowCount() ? &rows_[static_cast<std::size_t>(row)] : nullptr;
}

// Decides which kinds can carry the "New" marker. The excluded numbers depend on bit 28: plain 14
// is excluded, but 14 with the bit counts as reportable, and 0 is excluded only with the bit.
bool IsReportedKind(uint32_t kindWord) {
  const uint32_t kind = kindWord & 0xffu;
  if (kindWord & kBit28) return kind != 0 && kind != 10;
  return kind != 10 && kind != 14;
}

std::string ListDateText(int32_t documentTime) {
  uint32_t t = static_cast<uint32_t>(documentTime);
  if (t == 0) return "";
  // Only negative stored values get this high once read as unsigned. For example, -1 becomes
  // 4294967295 and, after the subtraction, 2085867295.
  if (t > 2209100000u) t -= 2209100000u;
  const std::time_t when = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[32];
  if (!localtime_r(&when, &tm) || std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm) == 0)
    return "*******";
  // The ctime text "Thu Jan  5 10:00:00 2024": day of the month, month, year's last two digits.
  const std::string c = text;
  // Guards the fixed positions below, since substr throws when its start lies beyond the end of
  // the text.
  if (c.size() < 24) return "*******";
  // The sample text above gives " 5Jan24"; a one-digit day keeps its leading space, so the width
  // stays at seven.
  return c.substr(8, 2) + c.substr(4, 3) + c.substr(c.size() - 2);
}

// Compares the whole word apart from bit 28, not just the low byte as IsReportedKind does. An
// unknown kind is shown as its full decimal value, flag included: 0x10000001 reads "268435457".
std::string ListKindText(uint32_t kindWord) {
  int number = 0;
  if (kindWord & kBit28) {
    switch (kindWord & ~kBit28) {
      case 0: number = 58710; break;
      case 4: number = 58716; break;
      case 10: number = 58719; break;
      case 12: number = 58722; break;
      default: break;
    }
  } else {
    switch (kindWord) {
      case 1: case 11: number = 58720; break;
      case 2: case 4: case 6: case 7: number = 58715; break;
      case 3: number = 58714; break;
      case 5: number = 58717; break;
      case 10: number = 58718; break;
      case 12: number = 58721; break;
      case 13: number = 58723; break;
      case 14: number = 58724; break;
      case 15: number = 58725; break;
      default: break;
    }
  }
  return number ? Message(number) : std::to_string(kindWord);
}

std::string ListPartnerText(int32_t family) {
  switch (family) {
    case 0: return "";
    case 1: case 3: case 8: return Message(58726);
    case 2: case 4: return Message(58727);
    case 5: return Message(336);
    case 6: return Message(337);
    case 7: return Message(338);
    default: return FormatChecked("Trade Partner %d", {family});
  }
}

std::string ListStatusText(int status) {
  if (status == 0) return "";
  // Maps the tens from 10 to 80 onto consecutive strings: 30 gives 58733 + 3 - 1 = 58735. A value
  // such as 45 falls through to "Status 45".
  if (status % 10 == 0 && status >= 10 && status <= 80) return Message(58733 + status / 10 - 1);
  return FormatChecked("Status %d", {status});
}

std::string TransmissionList::Cell(int row, int column) const {
  const ListRow* r = Row(row);
  if (!r || !r->readable) return "";
  const ArchiveIndexRecord& rec = r->record;
  switch (column) {
    case 0: {
      const char* marker = HostLanguage() == 'F' ? "***" : "New";
      const bool fresh = !r->Reported() && IsReportedKind(rec.kindWord);
      // A row without the marker gets as many spaces as the marker has letters, so the numbers
      // stay aligned.
      return FormatChecked("%s %d", {fresh ? std::string(marker) : std::string(std::strlen(marker), ' '),
                                     rec.transmissionNumber});
    }
    case 1: return ListDateText(rec.documentTime);
    case 2: return ListKindText(rec.kindWord);
    case 3: return ListPartnerText(rec.returnFamily);
    case 4: return ListStatusText(rec.status);
    case 5: return std::to_string(rec.id);
    case 6: return std::to_string(rec.recordOffset);
    default: return "";
  }
}

TransmissionList::HeaderAction TransmissionList::HeaderClick(int column, const std::vector<int>& selected,
                                                             const std::string& folder) {
  if (column == 6) {
    // The third click on the offset column extracts the selection, as does every third one after
    // it. Clicks on columns 2 and 3 leave the count alone; a click on another column resets it.
    if (++headerClicks_ % 3 == 0) {
      int count = 0;
      ExtractSelected(selected, folder, &count);
      return HeaderAction::Extracted;
    }
    return HeaderAction::Beep;
  }
  if (column == 2 || column == 3) return HeaderAction::Beep;
  headerClicks_ = 0;
  Refresh();
  return HeaderAction::Refreshed;
}

// The caller owns the returned reader, already positioned on the row's document. Null covers a
// missing or unreadable row as well as a failed open or select.
std::unique_ptr<CArchFileRdr> TransmissionList::OpenDocument(const ListRow* row) {
  if (!row || !row->readable) return nullptr;
  CArchFileRdr* raw = nullptr;
  archive_.OpenReader(&raw);
  std::unique_ptr<CArchFileRdr> source(raw);
  if (!source || !source->Select(row->record.recordOffset)) return nullptr;
  return source;
}

// True means only that the archive was open; documents that fail are skipped, and *count tells how
// many were copied.
bool TransmissionList::ExtractSelected(const std::vector<int>& selected, const std::string& folder, int* count) {
  if (count) *count = 0;
  if (!archive_.IsArchiveOpen()) return false;
  int running = 0;
  for (const int index : selected) {
    const ListRow* row = Row(index);
    std::unique_ptr<CArchFileRdr> source = OpenDocument(row);
    if (!source) continue;
    // Counts opened documents, not selection positions, so a fallback name for the third one
    // opened is "temp003".
    ++running;
    std::string name = source->Name();
    if (!SafeFileName(name)) {
      char temp[16];
      std::snprintf(temp, sizeof temp, "temp%.3d", running);
      name = temp;
    }
    const std::string path = JoinPath(folder, name);
    // An existing file of that name is overwritten, but O_NOFOLLOW makes the open fail if the name
    // is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    char buffer[kExtractPiece];
    int got = 0;
    int err = 0;
    bool written = true;
    // A short write counts as a failure: copying stops, the partial file stays in the folder and
    // is not counted.
    while (written && source->Read(buffer, kExtractPiece, &got, &err))
      written = ::write(fd, buffer, static_cast<std::size_t>(got)) == got;
    ::close(fd);
    if (written && count) ++*count;
  }
  return true;
}

// With clearMarkers, *reported is the number of markers written; without it, the number of
// documents completed. The two can differ when an index write fails.
bool TransmissionList::GenerateReport(const std::vector<int>& selected, int fd, int* reported, bool clearMarkers) {
  if (reported) *reported = 0;
  if (!archive_.IsArchiveOpen()) return false;
  report::ReportStream stream;
  if (!stream.Open(fd, 0, 0, report::kListStreamKind)) return false;
  std::vector<const ListRow*> done;
  for (const int index : selected) {
    const ListRow* row = Row(index);
    std::unique_ptr<CArchFileRdr> source = OpenDocument(row);
    if (!source) continue;
    int err = 0;
    // Declared after source, so it is destroyed first, while the archive reader it was built on
    // still exists.
    std::unique_ptr<CEfileRdr> reader(CreateReader(source.get(), false, &err));
    if (!reader) continue;
    if (!WriteDocumentReport(&stream, reader.get(), &archive_, row->record.id, &err)) continue;
    // A report that filled its blocks dropped this document's pages (or some of them): it keeps its
    // marker, so the user sees it still has to be reported.
    if (stream.Full()) continue;
    // These pointers lead into rows_, so Refresh must not run before ClearMarkers has used them.
    done.push_back(row);
  }
  stream.Close();
  if (!clearMarkers) {
    if (reported) *reported = static_cast<int>(done.size());
    return true;
  }
  if (reported) *reported = ClearMarkers(done);
  return true;
}

int TransmissionList::ClearMarkers(const std::vector<const ListRow*>& rows) {
  if (rows.empty()) return 0;
  // The markers of one report are one durable commit, not one per document; and they are written
  // once the report is made, so the host's write lock is not held while the pages are.
  CHostUnit unit;
  std::string error;
  CBtrv* files[] = {&archive_};
  // If the unit cannot begin, the records are still written, each on its own, and no commit
  // follows.
  const bool inUnit = unit.Begin(files, 1, &error);
  int cleared = 0;
  for (const ListRow* row : rows) {
    // Changes a copy of the raw record; the row in memory keeps its old byte until Refresh reads
    // the index again.
    auto record = row->raw;
    record[archive::kIdxZero1Offset] = 1;
    if (archive_.Write(record.data(), static_cast<int>(record.size()), row->record.id) == 0) ++cleared;
  }
  if (inUnit && !unit.Commit(&error)) {
    std::fprintf(stderr, "The \"New\" markers of the report could not be cleared: %s\n", error.c_str());
    return 0;
  }
  return cleared;
}

std::string ReportFileName() {
  // The bounded length covers a user code that fills its array without a terminating zero.
  std::string user(Context().userCode, strnlen(Context().userCode, sizeof Context().userCode));
  if (user.size() > 9) user.resize(9);
  while (!user.empty() && user.back() == ' ') user.pop_back();
  return "KX#E" + user;
}

// Tries the folder from the setup file first, then the data folder. The caller must close the
// returned descriptor; on -1, *path is left untouched.
int CreateReportFile(std::string* path) {
  const std::string name = ReportFileName();
  std::vector<std::string> folders;
  // One byte longer than the setup field, so a folder using all 64 characters still ends in a
  // zero.
  char field[kReportFolderSize + 1] = {};
  if (ReadSetupField(kReportFolderPosition, field, kReportFolderSize) && field[0] != '\0') folders.emplace_back(field);
  folders.emplace_back(Context().dataFolder);
  for (const std::string& folder : folders) {
    const std::string candidate = JoinPath(folder, name);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (path) *path = candidate;
      return fd;
    }
  }
  return -1;
}

}  // namespace kx
