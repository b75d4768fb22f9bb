/*
 * Queues changes to client records in memory and writes them to the current data folder's database
 * in transactions. kwUpdater edits a client that already exists: a start opens the update, group
 * and keyword calls add to a queue, and the commit replays that queue in call order.
 * kwUpdaterWithFileCreate builds a new family: the family row is written at the start, then the
 * keywords of each member are collected and written as a new client when that member is ended.
 * Both remember the data folder they started in and refuse to write once a different one is
 * current.
 */
#include "host/kwupdater.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "client_model.h"
#include "database.h"
#include "host/setup_io.h"
#include "host_session.h"
#include "platform/clock.h"

// One buffered change of an update, applied in order at commit.
struct KwPendingValue {
  // A kInGroup entry belongs to the nearest kGroup entry before it, so the order of the queue
  // carries meaning and must be kept.
  enum Kind { kPlain, kGroup, kInGroup };
  Kind kind = kPlain;
  int keyword = 0;  // the group keyword for kGroup
  int row = 0;      // kGroup: the occurrence's row number
  std::string text;  // the value, or the row text for kGroup
};

struct kwUpdater::State {
  bool open = false;
  std::string folder;  // the data folder the update was started in; a commit elsewhere is refused
  int programKind = 0;
  int taxYear = 0;
  long familyId = 0;
  long clientId = 0;
  // While this is set, SetKeywordData queues its keywords as kInGroup.
  bool inGroup = false;
  int groupKeyword = 0;
  int groupRow = 0;
  std::vector<KwPendingValue> pending;
};

kwUpdater::kwUpdater() : state_(std::make_unique<State>()) {}
kwUpdater::~kwUpdater() = default;
// Copies the state rather than sharing it, so a copy of an open update has its own queue and later
// calls on one do not show in the other.
kwUpdater::kwUpdater(const kwUpdater& other) : state_(std::make_unique<State>(*other.state_)) {}
kwUpdater& kwUpdater::operator=(const kwUpdater& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}

bool kwUpdater::StartClientUpdate(int programKind, int taxYear, long familyId, long clientId, int, void*) {
  // A new start discards whatever an earlier, uncommitted update had buffered.
  *state_ = State();
  sqlite3* db = kxhost::CurrentDatabase();
  // The state was just reset, so a failing return leaves the update closed: the set calls and the
  // commit then return false until a start succeeds.
  if (!db) return false;
  try {
    // The family and client numbers name the client; the program kind and year the caller passes
    // (the context's, or a program year) do not take part, so a differing year cannot lose an update.
    if (!kxhost::model::ClientExists(db, familyId, clientId)) return false;
  } catch (const kxhost::DbError&) {
    return false;
  }
  state_->open = true;
  state_->folder = kxhost::CurrentDataFolder();
  state_->programKind = programKind;
  state_->taxYear = taxYear;
  state_->familyId = familyId;
  state_->clientId = clientId;
  return true;
}

// Queues the start of a group occurrence and makes the keywords that follow part of it. Keyword 0
// ends the group and queues nothing, while a negative keyword is refused and leaves the current
// group as it was. For example, group 500, keyword 501, group 0 and keyword 10 queue three
// entries: a kGroup, a kInGroup and a kPlain.
bool kwUpdater::SetGroup(int groupKeyword, int row, const char* rowText, bool, int) {
  if (!state_->open) return false;
  if (groupKeyword == 0) {
    state_->inGroup = false;
    return true;
  }
  if (groupKeyword < 0) return false;
  KwPendingValue v;
  v.kind = KwPendingValue::kGroup;
  v.keyword = groupKeyword;
  v.row = row;
  v.text = rowText ? rowText : "";
  state_->pending.push_back(std::move(v));
  state_->inGroup = true;
  state_->groupKeyword = groupKeyword;
  state_->groupRow = row;
  return true;
}

// Nothing reaches the database here, so true only means that the change was queued. A null value
// is queued as an empty text.
bool kwUpdater::SetKeywordData(int keyword, const char* value, int) {
  if (!state_->open || keyword <= 0) return false;
  KwPendingValue v;
  v.kind = state_->inGroup ? KwPendingValue::kInGroup : KwPendingValue::kPlain;
  v.keyword = keyword;
  v.text = value ? value : "";
  state_->pending.push_back(std::move(v));
  return true;
}

// Commit is reached only after every queued change has been written, and a DbError on the way
// leads to false. The queue is gone in either case, so a caller who wants to try again must start
// the update and set everything anew.
bool kwUpdater::CommitClientUpdate() {
  State s = std::move(*state_);
  *state_ = State();  // the update ends here, whatever the outcome
  if (!s.open) return false;
  sqlite3* db = kxhost::CurrentDatabase();
  // The family and client numbers were checked in the starting folder; in another folder the same
  // numbers could name a different client.
  if (!db || kxhost::CurrentDataFolder() != s.folder) return false;
  try {
    kxhost::Transaction tx(db);
    // The client existed at the start but may have been removed since, so it is looked up again
    // before anything is written.
    if (!kxhost::model::ClientExists(db, s.familyId, s.clientId)) return false;
    kxhost::model::PlainKeywordWriter plain(db, s.familyId, s.clientId);
    // These three carry the latest kGroup entry over to the kInGroup entries behind it.
    // SetKeywordData marks an entry kInGroup only after SetGroup has queued a kGroup, so they are
    // set before their first use.
    int64_t occurrence = 0;
    int groupKeyword = 0;
    int groupRow = 0;
    for (const auto& v : s.pending) {
      switch (v.kind) {
        case KwPendingValue::kPlain:
          plain.Set(v.keyword, v.text);
          break;
        case KwPendingValue::kGroup:
          occurrence = kxhost::model::AppendOccurrence(db, s.familyId, s.clientId, v.keyword, v.row, v.text);
          groupKeyword = v.keyword;
          groupRow = v.row;
          break;
        case KwPendingValue::kInGroup:
          kxhost::model::AppendInGroup(db, s.familyId, s.clientId, occurrence, groupKeyword, groupRow, v.keyword,
                                       v.text);
          break;
      }
    }
    tx.Commit();
    return true;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

// ---- kwUpdaterWithFileCreate ----------------------------------------------------------------------

struct kwUpdaterWithFileCreate::State {
  bool familyOpen = false;
  std::string folder;
  int programKind = 0;
  int taxYear = 0;
  long familyId = 0;
  // Counts the members started, not those written; member numbers are taken from it.
  int membersStarted = 0;
  bool memberOpen = false;
  int memberNo = 0;
  long clientId = 0;  // 0 until IdentFamilyMember or EndFamilyMember gives the member its number
  // Kept in call order with duplicates, because FindExistingClient goes by the first value of a
  // keyword.
  std::vector<std::pair<int, std::string>> keywords;
};

namespace {

void SetErr(int* error, int value) {
  if (error) *error = value;
}

// One above the highest client number of all families together: clients 1, 2 and 7 give 8, and an
// empty table gives 1. Asking reserves nothing, so the number can be taken before the caller
// inserts its row.
long NextClientNumber(sqlite3* db) {
  kxhost::Statement q(db, "SELECT COALESCE(MAX(client_id), 0) + 1 FROM clients");
  q.Step();
  return static_cast<long>(q.ColumnInt(0));
}

}  // namespace

kwUpdaterWithFileCreate::kwUpdaterWithFileCreate() : state_(std::make_unique<State>()) {}
kwUpdaterWithFileCreate::~kwUpdaterWithFileCreate() = default;
kwUpdaterWithFileCreate::kwUpdaterWithFileCreate(const kwUpdaterWithFileCreate& other)
    : state_(std::make_unique<State>(*other.state_)) {}
kwUpdaterWithFileCreate& kwUpdaterWithFileCreate::operator=(const kwUpdaterWithFileCreate& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}

// The family row is committed here, before it has any member, so a family abandoned afterwards
// stays in the table without clients. After a failure familyOpen is still false from the reset,
// and no member can be started.
bool kwUpdaterWithFileCreate::StartFamily(int programKind, int taxYear, int* error) {
  *state_ = State();
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetErr(error, KWU_NO_DATA_FOLDER);
    return false;
  }
  try {
    kxhost::Transaction tx(db);
    kxhost::Statement next(db, "SELECT COALESCE(MAX(family_id), 0) + 1 FROM families");
    next.Step();
    long familyId = static_cast<long>(next.ColumnInt(0));
    kxhost::Statement insert(db,
                             "INSERT INTO families (family_id, program_kind, tax_year, created) "
                             "VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, familyId).Bind(2, programKind).Bind(3, taxYear);
    insert.Bind(4, static_cast<int64_t>(kx::platform::Now())).Run();
    tx.Commit();
    state_->familyId = familyId;
  } catch (const kxhost::DbError&) {
    SetErr(error, KWU_DB);
    return false;
  }
  state_->familyOpen = true;
  state_->folder = kxhost::CurrentDataFolder();
  state_->programKind = programKind;
  state_->taxYear = taxYear;
  SetErr(error, KWU_OK);
  return true;
}

// The head gets number 1 and so must be the first member started; once a member was begun by
// either start call, this returns false.
bool kwUpdaterWithFileCreate::StartFamilyHead() {
  State& s = *state_;
  if (!s.familyOpen || s.membersStarted > 0) return false;
  s.membersStarted = 1;
  s.memberOpen = true;
  s.memberNo = 1;
  s.clientId = 0;
  s.keywords.clear();
  return true;
}

// The number goes up even when the previous member was never ended, and the keywords of that
// member are dropped. If member 2 is abandoned, the next one is member 3.
bool kwUpdaterWithFileCreate::StartOtherFamilyMember(int* error) {
  State& s = *state_;
  if (!s.familyOpen) {
    SetErr(error, KWU_NOT_STARTED);
    return false;
  }
  s.memberNo = ++s.membersStarted;
  s.memberOpen = true;
  s.clientId = 0;
  s.keywords.clear();
  SetErr(error, KWU_OK);
  return true;
}

bool kwUpdaterWithFileCreate::SetKeywordData(int keyword, const char* value, int) {
  if (!state_->memberOpen || keyword <= 0) return false;
  state_->keywords.emplace_back(keyword, value ? value : "");
  return true;
}

// Tells the caller the numbers before the client row exists. The client number is chosen on the
// first call and repeated on later ones, but EndFamilyMember may still have to replace it, so the
// number returned there is the one that counts.
bool kwUpdaterWithFileCreate::IdentFamilyMember(long* familyNumber, long* clientNumber, int* error) {
  State& s = *state_;
  if (!s.memberOpen) {
    SetErr(error, KWU_NOT_STARTED);
    return false;
  }
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db || kxhost::CurrentDataFolder() != s.folder) {
    SetErr(error, KWU_NO_DATA_FOLDER);
    return false;
  }
  if (s.clientId == 0) {
    try {
      s.clientId = NextClientNumber(db);
    } catch (const kxhost::DbError&) {
      SetErr(error, KWU_DB);
      return false;
    }
  }
  if (familyNumber) *familyNumber = s.familyId;
  if (clientNumber) *clientNumber = s.clientId;
  SetErr(error, KWU_OK);
  return true;
}

// Looks for a stored client who matches the open member, by SIN when the member has SIN digits and
// otherwise by last and first name. A SIN without a match does not fall back to the names. False
// also covers no open member, a changed folder and a database error, so it does not prove that the
// client is new.
bool kwUpdaterWithFileCreate::FindExistingClient(ExistingClient* found) const {
  State& s = *state_;
  sqlite3* db = kxhost::CurrentDatabase();
  if (!s.memberOpen || !db || kxhost::CurrentDataFolder() != s.folder) return false;
  // The member's identification as its readers will see it: the first value of each keyword.
  auto firstValue = [&s](int keyword) {
    for (const auto& [k, value] : s.keywords)
      if (k == keyword) return value;
    return std::string();
  };
  const std::string first = firstValue(kxhost::kKeywordFirstName);
  const std::string last = firstValue(kxhost::kKeywordLastName);
  const std::string sin = firstValue(kxhost::kKeywordSin);
  const std::string digits = kxhost::model::SinDigits(sin);
  if (digits.empty() && (first.empty() || last.empty())) return false;
  // One indexed lookup (clients_by_sin or clients_by_name, whose entries follow the primary key), so
  // the look costs the same whatever the size of the data folder; the first client in family and
  // client order is the one named, as a walk of the table in that order would find it.
  try {
    kxhost::Statement q(db, digits.empty()
                                ? "SELECT family_id, client_id, first_name, last_name FROM clients "
                                  "WHERE last_name = ?1 AND first_name = ?2 AND NOT (family_id = ?3 AND client_id = ?4) "
                                  "ORDER BY family_id, client_id LIMIT 1"
                                : "SELECT family_id, client_id, first_name, last_name FROM clients "
                                  "WHERE sin_digits = ?1 AND NOT (family_id = ?3 AND client_id = ?4) "
                                  "ORDER BY family_id, client_id LIMIT 1");
    if (digits.empty())
      q.Bind(1, last).Bind(2, first);
    else
      q.Bind(1, digits);
    // Both statements use ?3 and ?4 for the member's own numbers, so these binds are shared; the
    // SIN statement simply has no ?2.
    q.Bind(3, s.familyId).Bind(4, s.clientId);
    if (!q.Step()) return false;
    if (found)
      *found = ExistingClient{static_cast<long>(q.ColumnInt(0)), static_cast<long>(q.ColumnInt(1)), q.ColumnText(2),
                              q.ColumnText(3)};
    return true;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

bool kwUpdaterWithFileCreate::EndFamilyMember(int* error, long* clientNumber, char* firstName, char* lastName,
                                              long* sinNumber) {
  State& s = *state_;
  if (!s.memberOpen) {
    SetErr(error, KWU_NOT_STARTED);
    return false;
  }
  // The member is closed and its keywords taken out before anything can fail. After a false return
  // it cannot be ended again; the caller has to start a new member and set the keywords once more.
  s.memberOpen = false;
  std::vector<std::pair<int, std::string>> keywords = std::move(s.keywords);
  s.keywords.clear();
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db || kxhost::CurrentDataFolder() != s.folder) {
    SetErr(error, KWU_NO_DATA_FOLDER);
    return false;
  }
  std::string first, last, sin;
  try {
    kxhost::Transaction tx(db);
    // The number given out by IdentFamilyMember is kept unless something else took it meanwhile.
    kxhost::Statement taken(db, "SELECT 1 FROM clients WHERE client_id = ?1");
    taken.Bind(1, s.clientId);
    // A member that was never identified still has 0 and gets its number here. If
    // IdentFamilyMember gave out 8 and a client 8 was stored since, the member moves on to the
    // next number, such as 9.
    if (s.clientId == 0 || taken.Step()) s.clientId = NextClientNumber(db);
    // The names handed back are the client row's, which follows the keywords, so the import's log line
    // names the member as every later reader will.
    kxhost::model::ClientIdentity identity;
    kxhost::model::InsertNewClient(db, s.familyId, s.clientId, s.programKind, s.taxYear, s.memberNo, keywords,
                                   &identity);
    first = std::move(identity.firstName);
    last = std::move(identity.lastName);
    sin = std::move(identity.sin);
    tx.Commit();
  } catch (const kxhost::DbError&) {
    SetErr(error, KWU_DB);
    return false;
  }
  // The results are handed over only after the commit, so on failure these outputs keep what they
  // held.
  if (clientNumber) *clientNumber = s.clientId;
  // Both name buffers must have room for 40 characters, as that size is passed on whatever the
  // caller provided.
  if (firstName) kxstrncpy_s(firstName, 40, first.c_str(), first.size());
  if (lastName) kxstrncpy_s(lastName, 40, last.c_str(), last.size());
  if (sinNumber) *sinNumber = kxhost::model::SinAsNumber(sin);
  SetErr(error, KWU_OK);
  return true;
}
