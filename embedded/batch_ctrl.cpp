// The batch library of the embedded host: batches stored in the host database, read by CBatchCtrlRdr.
#include "host/batch_ctrl.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "client_view.h"
#include "database.h"
#include "fixture.h"
#include "host/progress.h"
#include "host_session.h"
#include "platform/clock.h"

namespace kxhost {
namespace {

// IF NOT EXISTS lets this run before each use. The key is (batch_id, seq), not the client, so seq
// keeps the order of the clients and the same client may stand in a batch twice.
const char* const kBatchSchema = R"sql(
CREATE TABLE IF NOT EXISTS batches (
  batch_id        INTEGER PRIMARY KEY AUTOINCREMENT,
  kind            INTEGER NOT NULL,
  internet_flags  INTEGER NOT NULL DEFAULT 0,
  prefiling_flags INTEGER NOT NULL DEFAULT 0,
  created         INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS batch_clients (
  batch_id  INTEGER NOT NULL REFERENCES batches (batch_id) ON DELETE CASCADE,
  seq       INTEGER NOT NULL,
  family_id INTEGER NOT NULL,
  client_id INTEGER NOT NULL,
  flags     INTEGER NOT NULL,
  PRIMARY KEY (batch_id, seq)
) WITHOUT ROWID;
)sql";

void EnsureBatchTables(sqlite3* db) { Exec(db, kBatchSchema); }

// Windows attached per data folder and batch number: a window is a live object of this process.
std::map<std::pair<std::string, int>, CBatchProgressDlg*>& AttachedWindows() {
  // The map holds plain pointers and owns no window.
  static std::map<std::pair<std::string, int>, CBatchProgressDlg*> windows;
  return windows;
}

// Gives null when no window is attached; find is used so that a lookup adds no entry.
CBatchProgressDlg* AttachedWindow(int batch) {
  auto& windows = AttachedWindows();
  auto it = windows.find({CurrentDataFolder(), batch});
  return it == windows.end() ? nullptr : it->second;
}

// Per data folder and batch number, like the windows: what the office allowed and what was left out
// belong to this process's run of the batch.
std::map<std::pair<std::string, int>, bool>& ResendAllowed() {
  // Only the presence of a key counts: Init tests it with count, and AllowResend erases the key
  // instead of storing false.
  static std::map<std::pair<std::string, int>, bool> allowed;
  return allowed;
}
std::map<std::pair<std::string, int>, std::vector<LeftOutReturn>>& LeftOut() {
  static std::map<std::pair<std::string, int>, std::vector<LeftOutReturn>> leftOut;
  return leftOut;
}

// The host's commands that send one form per client, or none, rather than the clients' returns.
bool IsReturnBatch(int kind) {
  switch (kind) {
    // These kinds skip the check for accepted returns in GetFirstClient. A kind not listed counts
    // as a return batch, so a new kind that sends forms must be added here, or clients with
    // accepted returns would drop out of it.
    case 33304: case 33375: case 33390: case 33417: case 33423: case 33424: case 33426: case 33430: case 33433:
      return false;
    default:
      return true;
  }
}

// The return of each batch flag and the status bit that says the authority accepted it (bit n of the
// word is 0x80000000 >> n).
struct ReturnFlag {
  unsigned char flag;
  // Counted from the most significant bit: 11 gives 0x80000000 >> 11 = 0x00100000, 30 gives
  // 0x00000002 and 31 gives 0x00000001.
  int acceptedBit;
  const char* jurisdiction;
};
// A flag bit without an entry here, such as 4, is never cleared by LeaveOutAccepted.
constexpr ReturnFlag kReturnFlags[] = {{1, 11, "federal"}, {2, 31, "Quebec"}, {8, 30, "Alberta"}};

// Searches the whole client list on each call and gives an empty string when the client is not in
// it. The space is added only when both names are present.
std::string ClientName(long familyId, long clientId) {
  for (const ClientSummary& c : ListClients()) {
    if (c.familyId != familyId || c.clientId != clientId) continue;
    std::string name = c.firstName;
    if (!name.empty() && !c.lastName.empty()) name += ' ';
    return name + c.lastName;
  }
  return std::string();
}

// Takes the returns accepted already out of `clients` (unless a re-send is allowed); gives back what
// it left out, posted to `window` by name.
std::vector<LeftOutReturn> LeaveOutAccepted(std::vector<BatchClient>* clients, CBatchProgressDlg* window) {
  std::vector<LeftOutReturn> leftOut;
  std::vector<BatchClient> kept;
  ReadUnit unit(CurrentDatabase());  // every member's status word under one read
  // Each client is a copy, so the caller's list stays as it was until the kept clients replace it
  // after the loop.
  for (BatchClient c : *clients) {
    const unsigned char asked = c.flags;
    const uint32_t word = GetClientStatusWord(c.familyId, c.clientId);
    for (const ReturnFlag& r : kReturnFlags) {
      if (!(c.flags & r.flag) || !(word & (0x80000000u >> r.acceptedBit))) continue;
      // With flags 3 and the federal return accepted, 3 & ~1 leaves 2 and the client stays for
      // Quebec; with flags 1 nothing is left and the client drops out below.
      c.flags = static_cast<unsigned char>(c.flags & ~r.flag);
      LeftOutReturn out{c.familyId, c.clientId, r.flag, ClientName(c.familyId, c.clientId), "accepted already"};
      if (window) {
        const std::string who = (out.name.empty() ? std::string() : out.name + " ") + "(client " +
                                std::to_string(c.clientId) + ")";
        window->PostToLog(who + " is left out: the authority accepted its " + r.jurisdiction +
                          " return already; it is sent again only when a re-send is asked for.");
      }
      leftOut.push_back(std::move(out));
    }
    // A client stored with flags 0 named no return, so nothing could be taken from it and it
    // stays. Only a client whose flags were all cleared here is dropped.
    if (c.flags != 0 || asked == 0) kept.push_back(c);
  }
  *clients = std::move(kept);
  return leftOut;
}

// Stores the batch row and its client rows in one transaction. A positive wanted number is used as
// it stands, otherwise SQLite assigns one. False means only that the wanted number is taken;
// database failures are thrown as DbError, and *batch is set only after the commit.
bool InsertBatch(sqlite3* db, const BatchDefinition& d, long long wanted, int* batch) {
  EnsureBatchTables(db);
  Transaction tx(db);
  if (wanted > 0) {
    // Asking first turns a duplicate number into a plain false, where the insert would fail on the
    // primary key and throw.
    Statement exists(db, "SELECT 1 FROM batches WHERE batch_id = ?1");
    exists.Bind(1, wanted);
    if (exists.Step()) return false;
    Statement q(db,
                "INSERT INTO batches (batch_id, kind, internet_flags, prefiling_flags, created) "
                "VALUES (?1, ?2, ?3, ?4, ?5)");
    q.Bind(1, wanted).Bind(2, d.kind).Bind(3, static_cast<int64_t>(d.internetFlags)).Bind(4, d.preFilingFlags);
    q.Bind(5, static_cast<int64_t>(kx::platform::Now())).Run();
  } else {
    Statement q(db,
                "INSERT INTO batches (kind, internet_flags, prefiling_flags, created) VALUES (?1, ?2, ?3, ?4)");
    q.Bind(1, d.kind).Bind(2, static_cast<int64_t>(d.internetFlags)).Bind(3, d.preFilingFlags);
    q.Bind(4, static_cast<int64_t>(kx::platform::Now())).Run();
  }
  // batch_id is the table's rowid, so this gives the number in both branches, whether it was
  // wanted or assigned.
  Statement id(db, "SELECT last_insert_rowid()");
  id.Step();
  const int64_t number = id.ColumnInt(0);
  // SQLite rowids have 64 bits while callers hold batch numbers as int. Throwing before the commit
  // keeps an unusable number from being committed by this transaction.
  if (number <= 0 || number > std::numeric_limits<int>::max()) throw DbError(0, "batch number out of range");
  Statement c(db,
              "INSERT INTO batch_clients (batch_id, seq, family_id, client_id, flags) VALUES (?1, ?2, ?3, ?4, ?5)");
  int seq = 0;
  for (const BatchClient& client : d.clients) {
    // One prepared statement serves every client, so it must be reset before it is bound and run
    // again. seq starts at 1.
    c.Reset();
    c.Bind(1, number).Bind(2, ++seq).Bind(3, client.familyId).Bind(4, client.clientId).Bind(5, client.flags).Run();
  }
  tx.Commit();
  *batch = static_cast<int>(number);
  return true;
}

// ---- JSON ----

using Json = nlohmann::ordered_json;

// The message begins with the path of the offending member, for example "batch.clients[2].flags:
// expected an integer".
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& path, const std::string& text) : std::runtime_error(path + ": " + text) {}
};

// Returns the value if it lies within min and max, both included, and throws ParseError otherwise.
// Fractions and numbers in quotes are refused. max must not be negative, because it is cast to
// unsigned below.
long long Integer(const Json& j, const std::string& path, long long min, long long max) {
  if (!j.is_number_integer() && !j.is_number_unsigned()) throw ParseError(path, "expected an integer");
  // Must come before the signed read: 18446744073709551615 would turn into -1 there and pass a
  // range that allows negative values, such as that of "kind".
  if (j.is_number_unsigned() && j.get<unsigned long long>() > static_cast<unsigned long long>(max))
    throw ParseError(path, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  const long long v = j.get<long long>();
  if (v < min || v > max)
    throw ParseError(path, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

// Accepts the short form [12, 1, 3] and the object form. In the short form all three numbers are
// required; in the object form flags may be missing and then keeps the default of BatchClient.
// Both ids must be at least 1 and fit a signed 32-bit integer.
BatchClient ClientFrom(const Json& j, const std::string& path) {
  BatchClient c;
  constexpr long long kMaxId = std::numeric_limits<int32_t>::max();
  if (j.is_array()) {
    if (j.size() != 3) throw ParseError(path, "expected [familyId, clientId, flags]");
    c.familyId = static_cast<long>(Integer(j[0], path + "[0]", 1, kMaxId));
    c.clientId = static_cast<long>(Integer(j[1], path + "[1]", 1, kMaxId));
    c.flags = static_cast<unsigned char>(Integer(j[2], path + "[2]", 0, 255));
    return c;
  }
  if (!j.is_object()) throw ParseError(path, "expected a client object or [familyId, clientId, flags]");
  // Unknown names are refused so that a misspelt "flag" is reported instead of being silently
  // ignored.
  for (const auto& [key, value] : j.items()) {
    if (key != "familyId" && key != "clientId" && key != "flags") throw ParseError(path + "." + key, "unknown member");
  }
  if (!j.contains("familyId")) throw ParseError(path + ".familyId", "missing");
  if (!j.contains("clientId")) throw ParseError(path + ".clientId", "missing");
  c.familyId = static_cast<long>(Integer(j["familyId"], path + ".familyId", 1, kMaxId));
  c.clientId = static_cast<long>(Integer(j["clientId"], path + ".clientId", 1, kMaxId));
  if (j.contains("flags")) c.flags = static_cast<unsigned char>(Integer(j["flags"], path + ".flags", 0, 255));
  return c;
}

// Reads one batch object; *wanted receives its optional "batch" number (0 when absent).
BatchDefinition DefinitionFrom(const Json& j, const std::string& path, long long* wanted) {
  if (!j.is_object()) throw ParseError(path, "expected a batch object");
  // No member is required: whatever the object leaves out keeps its default, so {} reads as a
  // batch without explicit settings.
  BatchDefinition d;
  *wanted = 0;
  for (const auto& [key, value] : j.items()) {
    const std::string p = path.empty() ? key : path + "." + key;
    if (key == "batch") {
      *wanted = Integer(value, p, 1, std::numeric_limits<int>::max());
    } else if (key == "kind") {
      d.kind = static_cast<int>(Integer(value, p, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    } else if (key == "internetFlags") {
      d.internetFlags = static_cast<uint32_t>(Integer(value, p, 0, std::numeric_limits<uint32_t>::max()));
    } else if (key == "preFilingFlags") {
      d.preFilingFlags = static_cast<unsigned char>(Integer(value, p, 0, 255));
    } else if (key == "clients") {
      if (!value.is_array()) throw ParseError(p, "expected an array");
      for (std::size_t i = 0; i < value.size(); ++i)
        d.clients.push_back(ClientFrom(value[i], p + "[" + std::to_string(i) + "]"));
    } else {
      throw ParseError(p, "unknown member");
    }
  }
  return d;
}

// Fixture section "batches": an array of batch objects, stored in the fixture's transaction.
bool BatchesSection(const std::string& json, const std::string& path, std::string* error) {
  try {
    const Json j = Json::parse(json);
    if (!j.is_array()) throw ParseError(path, "expected an array");
    sqlite3* db = CurrentDatabase();
    if (!db) throw ParseError(path, "no data folder is open");
    for (std::size_t i = 0; i < j.size(); ++i) {
      const std::string p = path + "[" + std::to_string(i) + "]";
      long long wanted = 0;
      const BatchDefinition d = DefinitionFrom(j[i], p, &wanted);
      int batch = 0;
      // A number used twice within the same array also ends here, since the earlier batch is
      // already in the table when the later one is checked.
      if (!InsertBatch(db, d, wanted, &batch)) throw ParseError(p + ".batch", "the batch exists already");
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// The initializer does the work: it registers the section handler during static initialization,
// and nothing reads the bool afterwards.
[[maybe_unused]] const bool kBatchesSectionRegistered = RegisterFixtureSection("batches", BatchesSection);

}  // namespace

// Passes 0 as the wanted number, so InsertBatch cannot answer that the number is taken and its
// result needs no check; every failure arrives as DbError.
bool CreateBatch(const BatchDefinition& definition, int* batch, std::string* error) {
  sqlite3* db = CurrentDatabase();
  if (!db) {
    if (error) *error = "no data folder is open";
    return false;
  }
  try {
    int number = 0;
    InsertBatch(db, definition, 0, &number);
    if (batch) *batch = number;
    return true;
  } catch (const DbError& e) {
    if (error) *error = e.what();
    return false;
  }
}

// Fills *definition only once all rows are read, so it is untouched on failure. No open database,
// a null definition, an unknown number and a database error all give the same false.
bool LoadBatch(int batch, BatchDefinition* definition) {
  sqlite3* db = CurrentDatabase();
  if (!db || !definition) return false;
  try {
    EnsureBatchTables(db);
    Statement q(db, "SELECT kind, internet_flags, prefiling_flags FROM batches WHERE batch_id = ?1");
    q.Bind(1, batch);
    if (!q.Step()) return false;
    BatchDefinition d;
    d.kind = static_cast<int>(q.ColumnInt(0));
    d.internetFlags = static_cast<uint32_t>(q.ColumnInt(1));
    d.preFilingFlags = static_cast<unsigned char>(q.ColumnInt(2));
    Statement c(db, "SELECT family_id, client_id, flags FROM batch_clients WHERE batch_id = ?1 ORDER BY seq");
    c.Bind(1, batch);
    while (c.Step()) {
      d.clients.push_back({static_cast<long>(c.ColumnInt(0)), static_cast<long>(c.ColumnInt(1)),
                           static_cast<unsigned char>(c.ColumnInt(2))});
    }
    *definition = std::move(d);
    return true;
  } catch (const DbError&) {
    return false;
  }
}

// Call this before CBatchCtrlRdr::Init, which reads the permission once; a reader already
// initialized does not notice a later change. The key includes the current data folder, so that
// must be the same in both calls.
void AllowResend(int batch, bool allow) {
  const std::pair<std::string, int> key{CurrentDataFolder(), batch};
  if (allow)
    ResendAllowed()[key] = true;
  else
    ResendAllowed().erase(key);
}

// Returns a copy. The list is written by the first GetFirstClient and erased by Init, so an empty
// result can also mean that the clients have not been checked yet.
std::vector<LeftOutReturn> LeftOutOfBatch(int batch) {
  auto& leftOut = LeftOut();
  auto it = leftOut.find({CurrentDataFolder(), batch});
  return it == leftOut.end() ? std::vector<LeftOutReturn>() : it->second;
}

// Null detaches. The window remains the caller's and must be detached before it is destroyed. Init
// copies the pointer into the reader's record, so a window attached later is not seen until the
// next Init.
void AttachBatchWindow(int batch, CBatchProgressDlg* window) {
  auto& windows = AttachedWindows();
  const std::pair<std::string, int> key{CurrentDataFolder(), batch};
  if (window)
    windows[key] = window;
  else
    windows.erase(key);
}

// Only parses; nothing is stored. An optional "batch" number is checked for its range and then
// dropped.
bool ParseBatchDefinition(const std::string& json, BatchDefinition* definition, std::string* error) {
  try {
    long long wanted = 0;
    BatchDefinition d = DefinitionFrom(Json::parse(json), "batch", &wanted);
    if (definition) *definition = std::move(d);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace kxhost

// ---- CBatchCtrlRdr ----

struct CBatchCtrlRdr::State {
  // Set as the last step of Init, so GetBatchCtrl hands out no half-filled record.
  bool loaded = false;
  int batch = 0;
  bool decided = false;  // the returns accepted already have been left out
  _tag_BatchCtrl_t record;
  std::vector<kxhost::BatchClient> clients;
  std::size_t next = 0;
};

CBatchCtrlRdr::CBatchCtrlRdr() : state_(std::make_unique<State>()) {}
CBatchCtrlRdr::~CBatchCtrlRdr() = default;

// Starts by clearing the state, so after a failed Init the reader holds no record and no clients,
// even if an earlier batch was loaded.
bool CBatchCtrlRdr::Init(int batch, int* error) {
  *state_ = State();
  auto fail = [error](int code) {
    if (error) *error = code;
    return false;
  };
  if (!kxhost::CurrentDatabase()) return fail(BATCH_NO_DATA_FOLDER);
  kxhost::BatchDefinition d;
  try {
    // LoadBatch reports a database error and a missing batch alike; creating the tables here first
    // lets a database that fails at this step be reported as BATCH_DB.
    kxhost::EnsureBatchTables(kxhost::CurrentDatabase());
  } catch (const kxhost::DbError&) {
    return fail(BATCH_DB);
  }
  if (!kxhost::LoadBatch(batch, &d)) return fail(BATCH_NOT_FOUND);
  state_->record.SetKind(d.kind);
  state_->record.SetProgressWindow(kxhost::AttachedWindow(batch));
  state_->record.SetInternetFlags(d.internetFlags);
  state_->record.SetPreFilingFlags(d.preFilingFlags);
  state_->clients = std::move(d.clients);
  state_->batch = batch;
  // True means there is nothing to filter: the batch sends forms, or a re-send is allowed.
  // GetFirstClient then delivers the stored list as it is.
  state_->decided = !kxhost::IsReturnBatch(d.kind) || kxhost::ResendAllowed().count({kxhost::CurrentDataFolder(), batch}) != 0;
  // Drops the result of an earlier run, so LeftOutOfBatch does not report it for this one.
  kxhost::LeftOut().erase({kxhost::CurrentDataFolder(), batch});
  state_->loaded = true;
  if (error) *error = BATCH_OK;
  return true;
}

// The record belongs to the reader, and the next Init overwrites it in place.
_tag_BatchCtrl_t* CBatchCtrlRdr::GetBatchCtrl() { return state_->loaded ? &state_->record : nullptr; }

// The first call after Init takes out the accepted returns and records them for LeftOutOfBatch.
// Later calls only rewind over the list already filtered, without looking at the status words
// again.
bool CBatchCtrlRdr::GetFirstClient(long* family, long* client, char* flags) {
  if (state_->loaded && !state_->decided) {
    state_->decided = true;
    kxhost::LeftOut()[{kxhost::CurrentDataFolder(), state_->batch}] =
        kxhost::LeaveOutAccepted(&state_->clients, state_->record.ProgressWindow());
  }
  state_->next = 0;
  return GetNextClient(family, client, flags);
}

// Call GetFirstClient before this: it does the filtering and sets the starting position. Each
// output pointer may be null. At the end of the list the result is false and the outputs are left
// unchanged.
bool CBatchCtrlRdr::GetNextClient(long* family, long* client, char* flags) {
  if (state_->next >= state_->clients.size()) return false;
  const kxhost::BatchClient& c = state_->clients[state_->next++];
  if (family) *family = c.familyId;
  if (client) *client = c.clientId;
  // Where char is signed, flags above 127 come out negative, for example 200 as -56; convert back
  // to unsigned char before comparing values.
  if (flags) *flags = static_cast<char>(c.flags);
  return true;
}
