// Internal to the embedded host: the client model shared by the keyword updaters, the page reader,
// the family files and the fixtures. Not part of the suite's interface.
//
// A client's data is its rows of table `entries`, ordered by `seq`:
//   kind 0  a plain keyword of the client            (group_keyword 0, group_row 0, occurrence 0)
//   kind 1  an occurrence of a group                 (keyword = group_keyword, value = row text,
//                                                      occurrence = its own seq)
//   kind 2  a keyword written into an occurrence     (group_keyword, group_row and occurrence of it)
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database.h"

namespace kxhost::model {

enum EntryKind : int { kPlain = 0, kOccurrence = 1, kInGroup = 2 };

struct Entry {
  int64_t seq = 0;
  int kind = kPlain;
  int keyword = 0;
  int groupKeyword = 0;
  int groupRow = 0;
  int64_t occurrence = 0;
  std::string value;

  // The text a reader sees: an occurrence reads as its row text, a blank and its row number.
  std::string ReadText() const;
};

// The client's entries in order. Throws DbError.
std::vector<Entry> LoadEntries(sqlite3* db, long familyId, long clientId);
bool ClientExists(sqlite3* db, long familyId, long clientId);
bool FamilyExists(sqlite3* db, long familyId);
// The next free seq of the client (1 for a client without entries).
int64_t NextSeq(sqlite3* db, long familyId, long clientId);

// Appends entries to a client's data; the caller holds the transaction. Each returns the new seq.
int64_t AppendPlain(sqlite3* db, long familyId, long clientId, int keyword, const std::string& value);
int64_t AppendOccurrence(sqlite3* db, long familyId, long clientId, int groupKeyword, int row,
                         const std::string& rowText);
int64_t AppendInGroup(sqlite3* db, long familyId, long clientId, int64_t occurrence, int groupKeyword, int row,
                      int keyword, const std::string& value);
// Sets a plain keyword to a single value: the first plain entry of the keyword takes the value (keeping
// its place) and further plain entries of it are removed; without one the value is appended.
void ReplacePlain(sqlite3* db, long familyId, long clientId, int keyword, const std::string& value);
// The client row's name and SIN columns are a copy of the first plain value of keywords 105-107 (what
// every keyword reader returns first), so the client list and the readers cannot disagree. Called after
// any write of such a keyword; other keywords are ignored.
void SyncIdentity(sqlite3* db, long familyId, long clientId, int keyword);

// A SIN text as a number: its digits, with blanks and dashes between them allowed. Anything else, or
// more than nine digits, is not a SIN and gives 0.
long SinAsNumber(const std::string& text);
// The nine digits of a SIN text (leading zeros added), or empty when it is not a SIN or is zero: the
// form in which two clients' SINs are compared (column sin_digits).
std::string SinDigits(const std::string& text);

// The one meaning of a repeated plain keyword, shared by every writer (the keyword updater, the client
// import, fixtures): the values that one update gives a keyword are that keyword's list, in the order
// given. The first value replaces the client's earlier values of the keyword (in the place of the
// first of them), the further ones are appended, so a reader walking the keyword with First/Next sees
// exactly what the update wrote. The caller holds the transaction.
class PlainKeywordWriter {
 public:
  PlainKeywordWriter(sqlite3* db, long familyId, long clientId) : db_(db), familyId_(familyId), clientId_(clientId) {}
  void Set(int keyword, const std::string& value);

 private:
  sqlite3* db_;
  long familyId_;
  long clientId_;
  std::vector<int> written_;  // keywords this update has set already
};

// Inserts a family (when missing) and a client without names, with its summary row (so the client's
// summary number is given when the client is written, never when it is read); false when the client
// exists. The names and SIN come from its identification keywords (PlainKeywordWriter). Throws DbError.
bool InsertClient(sqlite3* db, long familyId, long clientId, int programKind, int taxYear, int memberNo);

// A client that does not exist yet, written whole: the rows InsertClient and then PlainKeywordWriter::Set
// of each of `keywords` in order would write (the values in order, the identity columns from the first
// value of each identification keyword), in one statement a row rather than several a value, since
// nothing of the client is there to be replaced. *identity receives the names and SIN as stored.
// Throws DbError (also when the client exists).
struct ClientIdentity {
  std::string firstName, lastName, sin;
};
void InsertNewClient(sqlite3* db, long familyId, long clientId, int programKind, int taxYear, int memberNo,
                     const std::vector<std::pair<int, std::string>>& keywords, ClientIdentity* identity);

// An absolute, normalised folder path ending with '/'.
std::string NormalizeFolder(const std::string& folder);

// The database of `dataFolder`: the open one when it is the current data folder, otherwise a
// connection of its own (only when the folder has a database already). Null when there is none.
class FolderDatabase {
 public:
  explicit FolderDatabase(const std::string& dataFolder);
  sqlite3* Handle() const { return db_; }

 private:
  std::unique_ptr<Database> own_;
  sqlite3* db_ = nullptr;
};

}  // namespace kxhost::model
