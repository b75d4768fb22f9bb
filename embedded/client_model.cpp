/*
 * Stores a client's data as numbered rows of table `entries` and keeps the name and SIN columns of
 * `clients` in step with them. The plain writers end in SyncIdentity, which copies the first
 * stored value back to the client row, while InsertNewClient works out the same columns in memory
 * and writes client and entries in bulk. The row writers open no transaction of their own: a new
 * seq is read and then used in a second statement, so the caller must hold the write lock across
 * both. FolderDatabase supplies the connection, borrowed or its own.
 */
#include "client_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "host_session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "schema.h"

namespace kxhost::model {

// The row number is joined on at reading time and is not part of the stored value: value "Slip" in
// row 2 reads as "Slip 2".
std::string Entry::ReadText() const {
  if (kind == kOccurrence) return value + " " + std::to_string(groupRow);
  return value;
}

std::vector<Entry> LoadEntries(sqlite3* db, long familyId, long clientId) {
  // The ColumnInt and ColumnText indexes below follow the order of this column list, so change
  // both together.
  Statement q(db,
              "SELECT seq, kind, keyword, group_keyword, group_row, occurrence, value FROM entries "
              "WHERE family_id = ?1 AND client_id = ?2 ORDER BY seq");
  q.Bind(1, familyId).Bind(2, clientId);
  std::vector<Entry> result;
  while (q.Step()) {
    Entry e;
    e.seq = q.ColumnInt(0);
    e.kind = static_cast<int>(q.ColumnInt(1));
    e.keyword = static_cast<int>(q.ColumnInt(2));
    e.groupKeyword = static_cast<int>(q.ColumnInt(3));
    e.groupRow = static_cast<int>(q.ColumnInt(4));
    e.occurrence = q.ColumnInt(5);
    e.value = q.ColumnText(6);
    result.push_back(std::move(e));
  }
  return result;
}

bool ClientExists(sqlite3* db, long familyId, long clientId) {
  Statement q(db, "SELECT 1 FROM clients WHERE family_id = ?1 AND client_id = ?2");
  q.Bind(1, familyId).Bind(2, clientId);
  return q.Step();
}

bool FamilyExists(sqlite3* db, long familyId) {
  Statement q(db, "SELECT 1 FROM families WHERE family_id = ?1");
  q.Bind(1, familyId);
  return q.Step();
}

// One more than the highest seq, so gaps are not filled: 1, 2, 5 gives 6. MAX without GROUP BY
// yields a row even when nothing matches, and COALESCE turns its NULL into 0, hence 1 for a client
// without entries and no need to test Step.
int64_t NextSeq(sqlite3* db, long familyId, long clientId) {
  Statement q(db, "SELECT COALESCE(MAX(seq), 0) + 1 FROM entries WHERE family_id = ?1 AND client_id = ?2");
  q.Bind(1, familyId).Bind(2, clientId);
  q.Step();
  return q.ColumnInt(0);
}

namespace {

int64_t Insert(sqlite3* db, long familyId, long clientId, int kind, int keyword, int groupKeyword, int row,
               int64_t occurrence, const std::string& value, bool ownOccurrence) {
  int64_t seq = NextSeq(db, familyId, clientId);
  Statement q(db,
              "INSERT INTO entries (family_id, client_id, seq, kind, keyword, group_keyword, group_row, "
              "occurrence, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  q.Bind(1, familyId).Bind(2, clientId).Bind(3, seq).Bind(4, kind).Bind(5, keyword).Bind(6, groupKeyword);
  // An occurrence is identified by its own seq, known only here: inserted as seq 7, it stores
  // occurrence 7, and its in-group entries are later written with that 7.
  q.Bind(7, row).Bind(8, ownOccurrence ? seq : occurrence).Bind(9, value);
  q.Run();
  return seq;
}

}  // namespace

int64_t AppendPlain(sqlite3* db, long familyId, long clientId, int keyword, const std::string& value) {
  int64_t seq = Insert(db, familyId, clientId, kPlain, keyword, 0, 0, 0, value, false);
  // An appended value becomes the identity only when no earlier plain entry of the keyword exists;
  // SyncIdentity finds that out by reading the entries back.
  SyncIdentity(db, familyId, clientId, keyword);
  return seq;
}

// The returned seq is what AppendInGroup expects as `occurrence` for the keywords that belong to
// this row.
int64_t AppendOccurrence(sqlite3* db, long familyId, long clientId, int groupKeyword, int row,
                         const std::string& rowText) {
  return Insert(db, familyId, clientId, kOccurrence, groupKeyword, groupKeyword, row, 0, rowText, true);
}

// No SyncIdentity here: it reads plain entries alone, so a name or SIN keyword inside a group does
// not touch the client row.
int64_t AppendInGroup(sqlite3* db, long familyId, long clientId, int64_t occurrence, int groupKeyword, int row,
                      int keyword, const std::string& value) {
  return Insert(db, familyId, clientId, kInGroup, keyword, groupKeyword, row, occurrence, value, false);
}

// With the keyword at seq 4, 9 and 12, the value goes into 4 and the rows 9 and 12 are deleted, so
// the keyword keeps its position among the client's entries.
void ReplacePlain(sqlite3* db, long familyId, long clientId, int keyword, const std::string& value) {
  Statement first(db,
                  "SELECT MIN(seq) FROM entries WHERE family_id = ?1 AND client_id = ?2 AND kind = 0 "
                  "AND keyword = ?3");
  first.Bind(1, familyId).Bind(2, clientId).Bind(3, keyword);
  first.Step();
  // MIN over no rows still returns one row, holding NULL; that NULL, not the result of Step, tells
  // that the keyword is absent.
  if (first.IsNull(0)) {
    AppendPlain(db, familyId, clientId, keyword, value);
    return;
  }
  int64_t seq = first.ColumnInt(0);
  Statement update(db, "UPDATE entries SET value = ?4 WHERE family_id = ?1 AND client_id = ?2 AND seq = ?3");
  update.Bind(1, familyId).Bind(2, clientId).Bind(3, seq).Bind(4, value).Run();
  Statement extra(db,
                  "DELETE FROM entries WHERE family_id = ?1 AND client_id = ?2 AND kind = 0 AND keyword = ?3 "
                  "AND seq > ?4");
  extra.Bind(1, familyId).Bind(2, clientId).Bind(3, keyword).Bind(4, seq).Run();
  SyncIdentity(db, familyId, clientId, keyword);
}

long SinAsNumber(const std::string& text) {
  long value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    // The count rises only for a digit, and the tenth one rejects the text. Nine digits at most
    // keep the value within a 32-bit long. The cast is needed because isdigit is undefined for
    // negative char values, such as accented Windows-1252 letters.
    if (!std::isdigit(static_cast<unsigned char>(c)) || ++digits > 9) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Fewer than nine digits are accepted and padded: "12-345" gives "000012345". Zero doubles as the
// failure value of SinAsNumber, so a SIN of all zeros comes out empty too.
std::string SinDigits(const std::string& text) {
  const long number = SinAsNumber(text);
  if (number == 0) return {};
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09ld", number);
  return digits;
}

void SyncIdentity(sqlite3* db, long familyId, long clientId, int keyword) {
  // The column is always recomputed from the entries: they are the one source of the value.
  const char* sql = nullptr;
  switch (keyword) {
    case kKeywordFirstName:
      sql = "UPDATE clients SET first_name = ?3 WHERE family_id = ?1 AND client_id = ?2";
      break;
    case kKeywordLastName:
      sql = "UPDATE clients SET last_name = ?3 WHERE family_id = ?1 AND client_id = ?2";
      break;
    case kKeywordSin:
      sql = "UPDATE clients SET sin = ?3, sin_digits = ?4 WHERE family_id = ?1 AND client_id = ?2";
      break;
    default:
      return;
  }
  Statement first(db,
                  "SELECT value FROM entries WHERE family_id = ?1 AND client_id = ?2 AND kind = 0 AND keyword = ?3 "
                  "ORDER BY seq LIMIT 1");
  first.Bind(1, familyId).Bind(2, clientId).Bind(3, keyword);
  // With no plain entry left the column is set to empty text, so a stale name or SIN does not stay
  // behind.
  const std::string value = first.Step() ? first.ColumnText(0) : std::string();
  Statement q(db, sql);
  q.Bind(1, familyId).Bind(2, clientId).Bind(3, value);
  // Only the SIN statement has a fourth parameter; binding it on the others would fail with a
  // range error.
  if (keyword == kKeywordSin) q.Bind(4, SinDigits(value));
  q.Run();
}

// For a keyword holding X and Y, Set A then Set B leaves A in X's place, removes Y and appends B.
// Use one writer per update: a second writer starts with an empty `written_` and would replace
// what the first one wrote.
void PlainKeywordWriter::Set(int keyword, const std::string& value) {
  if (std::find(written_.begin(), written_.end(), keyword) == written_.end()) {
    written_.push_back(keyword);
    ReplacePlain(db_, familyId_, clientId_, keyword, value);
  } else {
    AppendPlain(db_, familyId_, clientId_, keyword, value);
  }
}

namespace {

// The family a new client joins (made with its first member) and the new client's summary row, which
// every client has from its creation so that reading one never writes.
void InsertFamilyRow(sqlite3* db, long familyId, int programKind, int taxYear) {
  // An existing family row is left as it is, so a later member's program kind and tax year do not
  // alter it.
  Statement family(db,
                   "INSERT OR IGNORE INTO families (family_id, program_kind, tax_year, created) "
                   "VALUES (?1, ?2, ?3, ?4)");
  family.Bind(1, familyId).Bind(2, programKind).Bind(3, taxYear).Bind(4, static_cast<int64_t>(kx::platform::Now()));
  family.Run();
}

void InsertSummaryRow(sqlite3* db, long familyId, long clientId) {
  Statement(db, "INSERT OR IGNORE INTO summaries (family_id, client_id) VALUES (?1, ?2)").Bind(1, familyId).Bind(2, clientId).Run();
}

}  // namespace

bool InsertClient(sqlite3* db, long familyId, long clientId, int programKind, int taxYear, int memberNo) {
  // Checked before the first write, so a refusal leaves no new family row behind.
  if (ClientExists(db, familyId, clientId)) return false;
  InsertFamilyRow(db, familyId, programKind, taxYear);
  Statement client(db,
                   "INSERT INTO clients (family_id, client_id, program_kind, tax_year, member_no, first_name, "
                   "last_name, sin) VALUES (?1, ?2, ?3, ?4, ?5, '', '', '')");
  client.Bind(1, familyId).Bind(2, clientId).Bind(3, programKind).Bind(4, taxYear).Bind(5, memberNo).Run();
  InsertSummaryRow(db, familyId, clientId);
  return true;
}

void InsertNewClient(sqlite3* db, long familyId, long clientId, int programKind, int taxYear, int memberNo,
                     const std::vector<std::pair<int, std::string>>& keywords, ClientIdentity* identity) {
  ClientIdentity found;
  bool haveFirst = false, haveLast = false, haveSin = false;
  for (const auto& [keyword, value] : keywords) {
    // The flags, not an empty string, mark a value as found: an empty first value still wins over
    // a later one, just as SyncIdentity takes the lowest seq whatever it holds.
    if (keyword == kKeywordFirstName && !haveFirst) found.firstName = value, haveFirst = true;
    if (keyword == kKeywordLastName && !haveLast) found.lastName = value, haveLast = true;
    if (keyword == kKeywordSin && !haveSin) found.sin = value, haveSin = true;
  }
  InsertFamilyRow(db, familyId, programKind, taxYear);
  Statement client(db,
                   "INSERT INTO clients (family_id, client_id, program_kind, tax_year, member_no, first_name, "
                   "last_name, sin, sin_digits) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  client.Bind(1, familyId).Bind(2, clientId).Bind(3, programKind).Bind(4, taxYear).Bind(5, memberNo);
  client.Bind(6, found.firstName).Bind(7, found.lastName).Bind(8, found.sin).Bind(9, SinDigits(found.sin)).Run();
  InsertSummaryRow(db, familyId, clientId);
  // The values go in eight rows a statement where there are eight: a statement's own setup costs
  // about as much as the rows it writes.
  constexpr std::size_t kRowsAtOnce = 8;
  // Built once per process. Parameters 1 and 2 are shared by all rows; row r adds three of its own
  // for seq, keyword and value: ?3 to ?5 for the first, ?24 to ?26 for the eighth.
  static const std::string eightRows = [] {
    std::string sql =
        "INSERT INTO entries (family_id, client_id, seq, kind, keyword, group_keyword, group_row, occurrence, value) "
        "VALUES ";
    for (std::size_t r = 0; r < kRowsAtOnce; ++r) {
      const std::string n = std::to_string(3 * r + 3), k = std::to_string(3 * r + 4), v = std::to_string(3 * r + 5);
      sql += (r ? ", (?1, ?2, ?" : "(?1, ?2, ?") + n + ", 0, ?" + k + ", 0, 0, 0, ?" + v + ")";
    }
    return sql;
  }();
  std::size_t i = 0;
  // With 19 keywords this loop runs twice and stops at i = 16; the single-row loop below writes
  // the last three as seq 17 to 19.
  for (; i + kRowsAtOnce <= keywords.size(); i += kRowsAtOnce) {
    Statement q(db, eightRows.c_str());
    q.Bind(1, familyId).Bind(2, clientId);
    for (std::size_t r = 0; r < kRowsAtOnce; ++r) {
      const int base = static_cast<int>(3 * r + 3);
      // Seq starts at 1, as NextSeq would give for a client without entries: the second batch
      // begins at i = 8 with seq 9.
      q.Bind(base, static_cast<int64_t>(i + r + 1)).Bind(base + 1, keywords[i + r].first).Bind(base + 2, keywords[i + r].second);
    }
    q.Run();
  }
  for (; i < keywords.size(); ++i) {
    Statement(db,
              "INSERT INTO entries (family_id, client_id, seq, kind, keyword, group_keyword, group_row, occurrence, "
              "value) VALUES (?1, ?2, ?3, 0, ?4, 0, 0, 0, ?5)")
        .Bind(1, familyId)
        .Bind(2, clientId)
        .Bind(3, static_cast<int64_t>(i + 1))
        .Bind(4, keywords[i].first)
        .Bind(5, keywords[i].second)
        .Run();
  }
  // Reached only once the rows are written, so a DbError leaves the caller's identity untouched.
  if (identity) *identity = std::move(found);
}

std::string NormalizeFolder(const std::string& folder) {
  if (folder.empty()) return folder;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(folder), ec);
  // If no absolute path can be formed, the folder is used as given. The normalising below works on
  // the text alone: "/data/a/../b" becomes "/data/b/", and symbolic links are not resolved.
  if (ec) p = std::filesystem::path(folder);
  std::string text = p.lexically_normal().string();
  return kx::platform::WithTrailingSlash(text);
}

FolderDatabase::FolderDatabase(const std::string& dataFolder) {
  std::string folder = NormalizeFolder(dataFolder);
  // The folders are compared as text. On a match the connection is borrowed: `own_` stays null, so
  // destroying this object does not close the session's database.
  if (!folder.empty() && folder == CurrentDataFolder()) {
    db_ = CurrentDatabase();
    return;
  }
  std::string path = folder + kDatabaseFileName;
  // Without the empty test, the path would be the bare file name and could pick up a database in
  // the working directory.
  if (folder.empty() || !kx::platform::FileExists(path)) return;
  own_ = Database::Open(path, false);
  // Should this throw, `own_` is already set and closes the connection as the constructor unwinds.
  EnsureSchema(own_->Handle());
  db_ = own_->Handle();
}

}  // namespace kxhost::model
