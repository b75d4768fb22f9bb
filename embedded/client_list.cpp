#include "client_list.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "database.h"
#include "host/summary.h"
#include "host_session.h"
#include "print_queue_store.h"
#include "summary_store.h"

namespace kxhost {
namespace {

// The status word as the summary record holds it (little-endian at its offset), or as client_states
// keeps its four bytes; 0 for a record too short to hold one or none at all, as a client without a
// summary reads.
void StatusWordFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  const int kOffset = size == 4 ? 0 : static_cast<int>(CSumRec::kStatusWordOffset);
  if (!bytes || size < kOffset + 4) return sqlite3_result_int64(context, 0);
  const uint32_t word = static_cast<uint32_t>(bytes[kOffset]) | (static_cast<uint32_t>(bytes[kOffset + 1]) << 8) |
                        (static_cast<uint32_t>(bytes[kOffset + 2]) << 16) |
                        (static_cast<uint32_t>(bytes[kOffset + 3]) << 24);
  sqlite3_result_int64(context, word);
}

bool TableExists(sqlite3* db, const char* name) {
  Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.Bind(1, name);
  return q.Step();
}

// Bit n of the status word is 0x80000000 >> n; the masks of the bits the list reads.
constexpr uint32_t Bit(int n) { return 0x80000000u >> n; }

// Each jurisdiction's state as a number the SQL can sort and filter on: 0 not applicable, 1 not
// sent, 2 awaiting an answer, 3 rejected, 4 accepted (ReturnState's order). An accepted bit wins over
// the others: the in-process bit stays set beside it and a later answer is not recorded.
std::string StateSql() {
  char sql[1024];
  std::snprintf(sql, sizeof sql,
                "CASE WHEN w & %u THEN 4 WHEN w & %u THEN 3 WHEN w & %u THEN 2 ELSE 1 END AS fs, "
                "CASE WHEN w & %u THEN 4 WHEN w & %u THEN 3 WHEN w & %u THEN 2 WHEN qpq THEN 1 ELSE 0 END AS qs, "
                "CASE WHEN w & %u THEN 4 WHEN w & %u THEN 3 ELSE 0 END AS als",
                Bit(11), Bit(9), Bit(8), Bit(31), Bit(29), Bit(26), Bit(30), Bit(10));
  return sql;
}

// A row's states (the codes of StateSql) and the filters, in one place for the counts, the page and
// "select all that match".
struct States {
  int fs = 1, qs = 0, als = 0;
  long count = 0;
};

int StateCode(const std::string& status) {
  return status == "accepted" ? 4 : status == "rejected" ? 3 : status == "awaiting" ? 2 : 1;
}

bool Files(const States& s, const std::string& jurisdiction) {
  if (jurisdiction == "quebec") return s.qs > 0;
  if (jurisdiction == "alberta") return s.als > 0;
  return true;  // every client files federally
}

// The status in one jurisdiction, or in any ("notsent" without one: nothing sent anywhere).
bool HasStatus(const States& s, const std::string& status, const std::string& jurisdiction) {
  if (status.empty()) return true;
  const int code = StateCode(status);
  if (jurisdiction == "federal") return s.fs == code;
  if (jurisdiction == "quebec") return s.qs == code;
  if (jurisdiction == "alberta") return s.als == code;
  if (status == "notsent") return s.fs <= 1 && s.qs <= 1 && s.als <= 1;
  return s.fs == code || s.qs == code || s.als == code;
}

bool Shown(const States& s, const ClientListQuery& q) {
  return Files(s, q.jurisdiction) && HasStatus(s, q.status, q.jurisdiction);
}

std::string LikeEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The search as SQL over the client row with its bound values: every word must match the name, or
// the one word is a client number, "family/client" or the SIN's last digits.
struct Search {
  std::string sql = "1";
  std::vector<std::string> texts;
};

Search SearchOf(const std::string& search) {
  Search s;
  std::vector<std::string> words;
  std::string word;
  for (const char c : search + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.empty()) return s;
  const auto param = [&s](const std::string& value) {
    s.texts.push_back(value);
    return "?" + std::to_string(s.texts.size());
  };
  std::string names;
  for (const std::string& w : words) {
    const std::string p = param("%" + LikeEscaped(w) + "%");
    names += std::string(names.empty() ? "" : " AND ") + "(c.last_name LIKE " + p + " ESCAPE '\\' OR c.first_name LIKE " +
             p + " ESCAPE '\\')";
  }
  s.sql = "(" + names + ")";
  if (words.size() == 1) {
    const std::string& w = words[0];
    const std::size_t slash = w.find('/');
    if (AllDigits(w) && w.size() <= 9) {
      // Names hold no digits: a number is a client number or the SIN's end.
      s.sql = "c.client_id = CAST(" + param(w) + " AS INTEGER)";
      // The SIN's last digits: three or more, so a short number finds clients by number only.
      // The SIN's digits as the client row keeps them beside it; the cheap test of the last one first.
      if (w.size() >= 3)
        s.sql += " OR (substr(c.sin_digits, -1) = " + param(w.substr(w.size() - 1)) + " AND c.sin_digits LIKE " +
                 param("%" + w) + ")";
    } else if (slash != std::string::npos && AllDigits(w.substr(0, slash)) && AllDigits(w.substr(slash + 1)) &&
               slash <= 9 && w.size() - slash - 1 <= 9) {
      s.sql += " OR (c.family_id = CAST(" + param(w.substr(0, slash)) + " AS INTEGER) AND c.client_id = CAST(" +
               param(w.substr(slash + 1)) + " AS INTEGER))";
    }
  }
  s.sql = "(" + s.sql + ")";
  return s;
}

// What a reading of the clients gives: a page's rows (names, states, last activity), the ids and
// states of "select all that match", or the states' combinations with their counts.
enum class Rows { Page, Ids, Groups };

// The clients matching the search with their states, as SQL with the columns family_id, client_id,
// (first_name, last_name, activity for a page,) w, qpq, n (how many clients the row stands for) and
// fs, qs, als. `clients` replaces the clients table for a page read in an order an index gives.
std::string StatesSql(sqlite3* db, const Search& search, Rows rows, const std::string& clients = "clients c") {
  std::string base;
  if (TableExists(db, "client_states")) {
    if (search.texts.empty() && rows == Rows::Groups)
      base = "SELECT kx_status_word(status_bytes) AS w, quebec_items > 0 AS qpq, count(*) AS n FROM client_states "
             "GROUP BY status_bytes, quebec_items";
    else if (search.texts.empty() && rows == Rows::Ids)
      base = "SELECT family_id, client_id, kx_status_word(status_bytes) AS w, quebec_items > 0 AS qpq, 1 AS n "
             "FROM client_states";
    else
      base = "SELECT c.family_id, c.client_id, c.first_name, c.last_name, kx_status_word(s.status_bytes) AS w, "
             "COALESCE(s.quebec_items, 0) > 0 AS qpq, COALESCE(s.last_activity, 0) AS activity, 1 AS n FROM " + clients +
             " LEFT JOIN client_states s ON s.family_id = c.family_id AND s.client_id = c.client_id WHERE " + search.sql;
  } else {
    // A folder whose list table could not be made (opened read-only since): the records themselves.
    const bool summaries = TableExists(db, "summaries");
    const bool printQueue = TableExists(db, "print_queue_items");
    base = "SELECT c.family_id, c.client_id, c.first_name, c.last_name, " +
           std::string(summaries ? "kx_status_word(s.data)" : "0") + " AS w, " +
           (printQueue ? "EXISTS (SELECT 1 FROM print_queue_items p WHERE p.family_id = c.family_id AND "
                         "p.client_id = c.client_id AND p.file LIKE 'kx_weq%')"
                       : "0") +
           " AS qpq, COALESCE((SELECT max(a.time) FROM audit a WHERE a.family_id = c.family_id AND "
           "a.client_id = c.client_id), 0) AS activity, 1 AS n FROM " + clients +
           (summaries ? " LEFT JOIN summaries s ON s.family_id = c.family_id AND s.client_id = c.client_id" : "") +
           " WHERE " + search.sql;
  }
  return "SELECT *, " + StateSql() + " FROM (" + base + ")";
}

// The current folder's database with the list's SQL function; null (with `error`) when none is open.
sqlite3* ListDatabase(std::string* error) {
  sqlite3* db = CurrentDatabase();
  if (!db) {
    if (error) *error = "no data folder is open";
    return nullptr;
  }
  sqlite3_create_function_v2(db, "kx_status_word", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             StatusWordFunction, nullptr, nullptr, nullptr);
  return db;
}

void BindTexts(Statement& q, const Search& search) {
  for (std::size_t i = 0; i < search.texts.size(); ++i) q.Bind(static_cast<int>(i + 1), search.texts[i]);
}

std::string ConfirmationIn(const std::string& line) {
  for (const char* marker : {"DCN:", "REF:"}) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t start = at + 4;
    const std::size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return "";
}

ReturnState StateOf(int64_t code) {
  switch (code) {
    case 1: return ReturnState::NotSent;
    case 2: return ReturnState::Awaiting;
    case 3: return ReturnState::Rejected;
    case 4: return ReturnState::Accepted;
    default: return ReturnState::NotApplicable;
  }
}

// The combinations of states among the clients matching the search, with how many have each: one
// pass over the narrow rows.
std::vector<States> StateGroups(sqlite3* db, const Search& search) {
  std::vector<States> groups;
  const std::string sql = "SELECT fs, qs, als, sum(n) FROM (" + StatesSql(db, search, Rows::Groups) + ") GROUP BY 1, 2, 3";
  Statement q(db, sql.c_str());
  BindTexts(q, search);
  while (q.Step()) {
    States g;
    g.fs = static_cast<int>(q.ColumnInt(0));
    g.qs = static_cast<int>(q.ColumnInt(1));
    g.als = static_cast<int>(q.ColumnInt(2));
    g.count = static_cast<long>(q.ColumnInt(3));
    groups.push_back(g);
  }
  return groups;
}

// The urgency a status order puts a client in: 0 rejected somewhere, 1 awaiting an answer, 2 not
// sent somewhere, 3 everything accepted.
int Rank(const States& s) {
  if (s.fs == 3 || s.qs == 3 || s.als == 3) return 0;
  if (s.fs == 2 || s.qs == 2 || s.als == 2) return 1;
  if (s.fs == 1 || s.qs == 1 || s.als == 1) return 2;
  return 3;
}

// A condition that lets through exactly the combinations in `chosen` of those in `all`.
std::string Filtered(const ClientListQuery&, const std::vector<States>& chosen, const std::vector<States>& all) {
  if (chosen.size() == all.size()) return "1";
  std::string in;
  for (const States& g : chosen)
    in += std::string(in.empty() ? "" : ", ") + "(" + std::to_string(g.fs) + ", " + std::to_string(g.qs) + ", " +
          std::to_string(g.als) + ")";
  return in.empty() ? "0" : "(fs, qs, als) IN (VALUES " + in + ")";
}

// The query's filters as a condition on a row's states: the combinations they let through.
std::string Filtered(const ClientListQuery& query, const std::vector<States>& groups) {
  std::string in;
  bool all = true;
  for (const States& g : groups) {
    if (!Shown(g, query)) {
      all = false;
      continue;
    }
    in += std::string(in.empty() ? "" : ", ") + "(" + std::to_string(g.fs) + ", " + std::to_string(g.qs) + ", " +
          std::to_string(g.als) + ")";
  }
  if (all) return "1";
  return in.empty() ? "0" : "(fs, qs, als) IN (VALUES " + in + ")";
}

}  // namespace

bool ClientListQuery::Valid(std::string* problem) const {
  const auto one = [](const std::string& v, std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&v](const char* a) { return v == a; });
  };
  std::string p;
  if (!one(status, {"", "accepted", "rejected", "awaiting", "notsent"}))
    p = "the status is accepted, rejected, awaiting or notsent";
  else if (!one(jurisdiction, {"", "federal", "quebec", "alberta"}))
    p = "the jurisdiction is federal, quebec or alberta";
  else if (!one(sort, {"name", "status", "activity"}))
    p = "the order is name, status or activity";
  else if (page < 1 || pageSize < 1 || pageSize > 1000)
    p = "the page is a number from 1";
  else if (search.size() > 200)
    p = "the search is at most 200 characters";
  if (problem) *problem = p;
  return p.empty();
}

bool QueryClientList(const ClientListQuery& query, ClientListPage* out, std::string* error) {
  *out = ClientListPage();
  sqlite3* db = ListDatabase(error);
  if (!db) return false;
  try {
    const Search search = SearchOf(query.search);
    const bool byActivity = query.sort == "activity";

    // The counts: each status within the chosen jurisdiction, each jurisdiction within the status.
    const std::vector<States> groups = StateGroups(db, search);
    ClientListCounts& c = out->counts;
    for (const States& g : groups) {
      c.all += g.count;
      const bool here = Files(g, query.jurisdiction);
      if (here && HasStatus(g, "accepted", query.jurisdiction)) c.accepted += g.count;
      if (here && HasStatus(g, "rejected", query.jurisdiction)) c.rejected += g.count;
      if (here && HasStatus(g, "awaiting", query.jurisdiction)) c.awaiting += g.count;
      if (here && HasStatus(g, "notsent", query.jurisdiction)) c.notSent += g.count;
      if (Files(g, "federal") && HasStatus(g, query.status, "federal")) c.federal += g.count;
      if (Files(g, "quebec") && HasStatus(g, query.status, "quebec")) c.quebec += g.count;
      if (Files(g, "alberta") && HasStatus(g, query.status, "alberta")) c.alberta += g.count;
      if (Shown(g, query)) out->matching += g.count;
    }
    out->pages = std::max<long>(1, (out->matching + query.pageSize - 1) / query.pageSize);
    out->page = std::min(query.page, out->pages);

    const bool narrow = TableExists(db, "client_states");
    const char* dir = query.descending ? "DESC" : "ASC";
    const std::string names = std::string("last_name COLLATE NOCASE ") + dir + ", first_name COLLATE NOCASE " + dir +
                              ", family_id " + dir + ", client_id " + dir;
    // A searched list is read whole and its few rows sorted: walking the name index would look up
    // every client's row to test it (the expressions keep the planner off that index).
    const std::string searchedNames = std::string("(last_name || '') COLLATE NOCASE ") + dir +
                                      ", (first_name || '') COLLATE NOCASE " + dir + ", family_id " + dir + ", client_id " + dir;

    // Reads `count` rows from `offset` of the clients whose states pass `filter`, in name order or,
    // with `byActivity`, newest activity first. The unsearched list is read through the index that
    // gives its order: only the rows up to the page are walked, only the page's rows joined.
    const auto read = [&](const std::string& filter, long offset, long count) {
      const std::string limit = " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(offset);
      std::string source = "clients c", order;
      if (byActivity) {
        order = std::string("activity ") + (query.descending ? "ASC" : "DESC") + ", family_id, client_id";
        if (filter == "1" && search.texts.empty() && narrow)
          source = "(SELECT c.* FROM (SELECT family_id, client_id FROM client_states ORDER BY last_activity " +
                   std::string(query.descending ? "ASC" : "DESC") + ", family_id, client_id" + limit +
                   ") AS o JOIN clients c ON c.family_id = o.family_id AND c.client_id = o.client_id) c";
      } else {
        order = search.texts.empty() ? names : searchedNames;
        // The numbers alone are in the index: the walk up to the page never reads a client row.
        if (filter == "1" && search.texts.empty())
          source = "(SELECT c.* FROM (SELECT family_id, client_id FROM clients ORDER BY " + names + limit +
                   ") AS o JOIN clients c ON c.family_id = o.family_id AND c.client_id = o.client_id) c";
      }
      const bool paged = source != "clients c";
      // The page's rows; the history columns are read for those rows only.
      const std::string sql =
          "SELECT family_id, client_id, first_name, last_name, w, fs, qs, als, activity, "
          "(SELECT e.value FROM entries e WHERE e.family_id = r.family_id AND e.client_id = r.client_id AND "
          " e.keyword = 12346 ORDER BY e.seq DESC LIMIT 1), "
          "(SELECT e.value FROM entries e WHERE e.family_id = r.family_id AND e.client_id = r.client_id AND "
          " e.keyword IN (12706, 12705, 28394, 28476, 30876) ORDER BY e.seq DESC LIMIT 1) "
          "FROM (SELECT * FROM (" + StatesSql(db, search, Rows::Page, source) + ") WHERE " + filter + " ORDER BY " +
          order + (paged ? "" : limit) + ") AS r";
      Statement q(db, sql.c_str());
      BindTexts(q, search);
      while (q.Step()) {
        ClientListRow row;
        row.familyId = static_cast<long>(q.ColumnInt(0));
        row.clientId = static_cast<long>(q.ColumnInt(1));
        row.firstName = q.ColumnText(2);
        row.lastName = q.ColumnText(3);
        row.statusWord = static_cast<uint32_t>(q.ColumnInt(4));
        row.federal = StateOf(q.ColumnInt(5));
        row.quebec = StateOf(q.ColumnInt(6));
        row.alberta = StateOf(q.ColumnInt(7));
        row.lastActivity = static_cast<std::time_t>(q.ColumnInt(8));
        row.confirmation = ConfirmationIn(q.ColumnText(9));
        row.lastError = q.ColumnText(10);
        out->rows.push_back(std::move(row));
      }
    };

    const long offset = static_cast<long>(out->page - 1) * query.pageSize;
    if (query.sort != "status") {
      read(Filtered(query, groups), offset, query.pageSize);
    } else {
      // What needs the office first: rejected, awaiting an answer, not sent, then accepted, each by
      // name. The group counts say which of these the page falls in; each is read in name order.
      long skip = offset, want = query.pageSize;
      for (int i = 0; i < 4 && want > 0; ++i) {
        const int rank = query.descending ? 3 - i : i;
        std::vector<States> ranked;
        long inRank = 0;
        for (const States& g : groups)
          if (Rank(g) == rank && Shown(g, query)) {
            ranked.push_back(g);
            inRank += g.count;
          }
        if (skip >= inRank) {
          skip -= inRank;
          continue;
        }
        const std::size_t before = out->rows.size();
        read(Filtered(query, ranked, groups), skip, want);
        want -= static_cast<long>(out->rows.size() - before);
        skip = 0;
      }
    }
  } catch (const DbError& e) {
    if (error) *error = std::string("cannot read the client list: ") + e.what();
    *out = ClientListPage();
    return false;
  }
  return true;
}

bool MatchingClientIds(const ClientListQuery& query, std::vector<std::pair<long, long>>* ids, std::string* error) {
  ids->clear();
  sqlite3* db = ListDatabase(error);
  if (!db) return false;
  try {
    const Search search = SearchOf(query.search);
    const std::string sql = "SELECT family_id, client_id FROM (" + StatesSql(db, search, Rows::Ids) + ") WHERE " +
                            Filtered(query, StateGroups(db, search)) + " ORDER BY family_id, client_id";
    Statement q(db, sql.c_str());
    BindTexts(q, search);
    while (q.Step()) ids->emplace_back(static_cast<long>(q.ColumnInt(0)), static_cast<long>(q.ColumnInt(1)));
  } catch (const DbError& e) {
    if (error) *error = std::string("cannot read the client list: ") + e.what();
    ids->clear();
    return false;
  }
  return true;
}

bool AllClientStates(std::vector<ClientStates>* states, std::string* error) {
  states->clear();
  sqlite3* db = ListDatabase(error);
  if (!db) return false;
  try {
    const Search search = SearchOf("");
    const std::string sql = "SELECT family_id, client_id, fs, qs, als FROM (" + StatesSql(db, search, Rows::Ids) +
                            ") ORDER BY family_id, client_id";
    Statement q(db, sql.c_str());
    BindTexts(q, search);
    while (q.Step())
      states->push_back({static_cast<long>(q.ColumnInt(0)), static_cast<long>(q.ColumnInt(1)), StateOf(q.ColumnInt(2)),
                         StateOf(q.ColumnInt(3)), StateOf(q.ColumnInt(4))});
  } catch (const DbError& e) {
    if (error) *error = std::string("cannot read the client states: ") + e.what();
    states->clear();
    return false;
  }
  return true;
}

void EnsureClientListTables(sqlite3* db) {
  try {
    if (TableExists(db, "client_states")) return;
    Transaction tx(db);
    print_queue::EnsureTables(db);
    // One row per client: its status word's four bytes as the summary record holds them, and how
    // many of its print-queue items are Quebec forms (the list's "does not apply" for Quebec).
    Exec(db,
         "CREATE TABLE IF NOT EXISTS client_states (family_id INTEGER NOT NULL, client_id INTEGER NOT NULL, status_bytes BLOB,"
         " quebec_items INTEGER NOT NULL DEFAULT 0, last_activity INTEGER NOT NULL DEFAULT 0,"
         " PRIMARY KEY (family_id, client_id)) WITHOUT ROWID;"
         "CREATE TRIGGER IF NOT EXISTS client_states_client AFTER INSERT ON clients BEGIN"
         " INSERT OR IGNORE INTO client_states (family_id, client_id) VALUES (NEW.family_id, NEW.client_id); END;"
         "CREATE TRIGGER IF NOT EXISTS client_states_client_gone AFTER DELETE ON clients BEGIN"
         " DELETE FROM client_states WHERE family_id = OLD.family_id AND client_id = OLD.client_id; END;"
         "CREATE TRIGGER IF NOT EXISTS client_states_summary AFTER INSERT ON summaries BEGIN"
         " INSERT INTO client_states (family_id, client_id, status_bytes) VALUES (NEW.family_id, NEW.client_id,"
         " substr(NEW.data, 35, 4)) ON CONFLICT (family_id, client_id) DO UPDATE SET status_bytes = excluded.status_bytes;"
         " END;"
         "CREATE TRIGGER IF NOT EXISTS client_states_summary_written AFTER UPDATE OF data ON summaries BEGIN"
         " UPDATE client_states SET status_bytes = substr(NEW.data, 35, 4)"
         " WHERE family_id = NEW.family_id AND client_id = NEW.client_id; END;"
         "CREATE TRIGGER IF NOT EXISTS client_states_quebec AFTER INSERT ON print_queue_items WHEN NEW.file LIKE 'kx_weq%' BEGIN"
         " UPDATE client_states SET quebec_items = quebec_items + 1"
         " WHERE family_id = NEW.family_id AND client_id = NEW.client_id; END;"
         "CREATE TRIGGER IF NOT EXISTS client_states_quebec_gone AFTER DELETE ON print_queue_items WHEN OLD.file LIKE 'kx_weq%' BEGIN"
         " UPDATE client_states SET quebec_items = max(quebec_items - 1, 0)"
         " WHERE family_id = OLD.family_id AND client_id = OLD.client_id; END;"
         "CREATE TRIGGER IF NOT EXISTS client_states_activity AFTER INSERT ON audit BEGIN"
         " UPDATE client_states SET last_activity = max(last_activity, NEW.time)"
         " WHERE family_id = NEW.family_id AND client_id = NEW.client_id; END;"
         "INSERT INTO client_states (family_id, client_id, status_bytes, quebec_items, last_activity)"
         " SELECT c.family_id, c.client_id, substr(s.data, 35, 4),"
         " (SELECT count(*) FROM print_queue_items p WHERE p.family_id = c.family_id AND p.client_id = c.client_id"
         "  AND p.file LIKE 'kx_weq%'),"
         " COALESCE((SELECT max(a.time) FROM audit a WHERE a.family_id = c.family_id AND a.client_id = c.client_id), 0)"
         " FROM clients c LEFT JOIN summaries s ON s.family_id = c.family_id AND s.client_id = c.client_id;"
         "CREATE INDEX IF NOT EXISTS client_states_by_state ON client_states (status_bytes, quebec_items);"
         "CREATE INDEX IF NOT EXISTS client_states_by_activity ON client_states (last_activity, family_id, client_id);"
         "CREATE INDEX IF NOT EXISTS clients_by_name_nocase ON clients (last_name COLLATE NOCASE, first_name COLLATE NOCASE);");
    tx.Commit();
  } catch (const DbError& e) {
    std::fprintf(stderr, "host: the client list reads the client records (its own table cannot be made: %s)\n",
                 e.what());
  }
}

}  // namespace kxhost
