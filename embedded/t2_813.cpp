/*
 * Builds one 813 transaction set per client in memory and writes it to a file the caller has
 * opened. StartClient clears the pending segments, DoRecord fills them from the print header and
 * the queued form fields, and EndClient frames them with ST and SE and writes them out.
 * StartRecordSetNoEnv must supply the file before EndClient; EndRecordSet flushes it and drops the
 * pointer without closing it. GetGlobalData stands apart: it draws the next value of a counter
 * kept in the current database.
 */
#include "host/t2_813.h"

#include <cstring>
#include <ctime>

#include "database.h"
#include "host/print_queue.h"
#include "host/t2_print_header.h"
#include "host_session.h"
#include "platform/clock.h"

namespace {

constexpr char kElementSeparator = '\x1d';
constexpr char kSegmentTerminator = '\n';
// The print-queue form whose fields the set's TIA lines carry, field by field.
constexpr const char* kReturnForm = "T2";

// A value that fills its whole width has no terminating null, so the length is bounded by the
// width as well.
std::string HeaderText(const char* record, std::size_t offset, std::size_t width) {
  return std::string(record + offset, strnlen(record + offset, width));
}

// "DD/MM/YYYY" as CCYYMMDD; empty when it is not such a date.
std::string YearEndDate(const std::string& text) {
  // Only the length and the slashes are checked, not the digits: "31/12/2023" gives "20231231".
  if (text.size() < 10 || text[2] != '/' || text[5] != '/') return std::string();
  return text.substr(6, 4) + text.substr(3, 2) + text.substr(0, 2);
}

// Empty elements at the end are dropped with their separators, while inner ones keep theirs so
// later elements hold their position.
bool WriteSegment(std::FILE* file, const std::vector<std::string>& elements) {
  std::string text;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) text += kElementSeparator;
    text += elements[i];
  }
  while (!text.empty() && text.back() == kElementSeparator) text.pop_back();
  text += kSegmentTerminator;
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

bool CEfileT2::Init(const char*) { return true; }

bool CEfileT2::StartClient(long familyId, long clientId) {
  familyId_ = familyId;
  clientId_ = clientId;
  started_ = true;
  segments_.clear();
  return true;
}

bool CEfileT2::StartRecordSetNoEnv(std::FILE* file) {
  file_ = file;
  return file != nullptr;
}

bool CEfileT2::DoRecord(const char* text) {
  if (!started_) return false;
  namespace h = t2_print_header;
  char record[h::kSize + 1] = {};
  char label[64] = {};
  // Any non-zero result, such as a missing year end, stops here before a segment is added.
  if (GetPrintQ_HdrEx_T2(familyId_, clientId_, record, h::kSize, label, sizeof label) != 0) return false;
  const std::string businessNumber = HeaderText(record, h::kBusinessNumberOffset, h::kBusinessNumberSize);
  char today[16];
  const std::time_t now = kx::platform::Now();
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  segments_.push_back({"BTI", "T6", "T2", "47", "T2NETFILE", today});
  segments_.push_back({"DTM", "194", YearEndDate(HeaderText(record, h::kYearEndOffset, 10))});
  segments_.push_back({"N1", "TP", HeaderText(record, h::kNameOffset, h::kSize - h::kNameOffset)});
  segments_.push_back({"REF", "BN", businessNumber});
  if (sqlite3* db = kxhost::CurrentDatabase()) {
    try {
      kxhost::Statement q(db,
                          "SELECT field, value FROM print_queue_fields WHERE family_id = ?1 AND client_id = ?2 "
                          "AND form = ?3 ORDER BY field, seq");
      // The field number goes in the first element and the value in the sixth; the four empty ones
      // between hold the places.
      q.Bind(1, familyId_).Bind(2, clientId_).Bind(3, kReturnForm);
      while (q.Step()) segments_.push_back({"TIA", std::to_string(q.ColumnInt(0)), "", "", "", "", q.ColumnText(1)});
    } catch (const kxhost::DbError&) {
      return false;
    }
  }
  if (text) segments_.push_back({"TIA", "", "", "", "", "", text});
  return true;
}

bool CEfileT2::EndClient() {
  if (!started_ || !file_ || segments_.empty()) return false;
  char control[8];
  // The control number runs on across clients in four digits; 9999 is followed by 0000.
  std::snprintf(control, sizeof control, "%04d", ++sets_ % 10000);
  bool ok = WriteSegment(file_, {"ST", "813", control});
  for (const std::vector<std::string>& segment : segments_) ok = ok && WriteSegment(file_, segment);
  // The count includes ST and SE themselves: seven gathered segments give 9. The control number
  // repeats the one in ST.
  ok = ok && WriteSegment(file_, {"SE", std::to_string(segments_.size() + 2), control});
  started_ = false;
  segments_.clear();
  return ok;
}

bool CEfileT2::EndRecordSet() {
  const bool ok = file_ && std::fflush(file_) == 0;
  file_ = nullptr;
  return ok;
}

// The caller owns the generator and hands it back to ReleaseT2EfileGenerator; any kind but 1 gives
// null.
CEfileT2* GetT2Efile813Generator(int kind) { return kind == 1 ? new CEfileT2() : nullptr; }

void ReleaseT2EfileGenerator(CEfileT2* generator) { delete generator; }

bool GetGlobalData(char* buffer, int size) {
  // Ten bytes are the least that hold nine digits and the null.
  if (!buffer || size < 10) return false;
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return false;
  long long number = 0;
  try {
    // The single row is created at 0 and advanced on each call, so the first number is 1; after
    // 999999999 the remainder is 0 and the count restarts at 1.
    kxhost::Exec(db, "CREATE TABLE IF NOT EXISTS t2_global_data (id INTEGER PRIMARY KEY CHECK (id = 1), counter INTEGER NOT NULL);"
                     "INSERT OR IGNORE INTO t2_global_data (id, counter) VALUES (1, 0);"
                     "UPDATE t2_global_data SET counter = (counter % 999999999) + 1 WHERE id = 1;");
    kxhost::Statement q(db, "SELECT counter FROM t2_global_data WHERE id = 1");
    if (!q.Step()) return false;
    number = q.ColumnInt(0);
  } catch (const kxhost::DbError&) {
    return false;
  }
  // The digits are left-aligned and blank-padded: size 12 gives nine digits, two blanks and the
  // null.
  std::memset(buffer, ' ', static_cast<std::size_t>(size - 1));
  buffer[size - 1] = '\0';
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09lld", number);
  std::memcpy(buffer, digits, 9);
  return true;
}
