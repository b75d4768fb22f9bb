#include "client_list.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "database.h"
#include "host/summary.h"
#include "host_session.h"

namespace kxhost {
namespace {

// The status word as the summary record holds it (little-endian at its offset); 0 for a record too
// short to hold one or none at all, as a client without a summary reads.
void StatusWordFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  constexpr int kOffset = static_cast<int>(CSumRec::kStatusWordOffset);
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

// The condition on a row's states for a status, in one jurisdiction or in any.
std::string StatusCondition(const std::string& status, const std::string& jurisdiction) {
  const int state = status == "accepted" ? 4 : status == "rejected" ? 3 : status == "awaiting" ? 2 : 1;
  if (jurisdiction == "federal") return "fs = " + std::to_string(state);
  if (jurisdiction == "quebec") return "qs = " + std::to_string(state);
  if (jurisdiction == "alberta") return "als = " + std::to_string(state);
  if (status == "notsent") return "(fs <= 1 AND qs <= 1 AND als <= 1)";
  return "(fs = " + std::to_string(state) + " OR qs = " + std::to_string(state) + " OR als = " + std::to_string(state) + ")";
}

std::string JurisdictionCondition(const std::string& jurisdiction) {
  if (jurisdiction == "quebec") return "qs > 0";
  if (jurisdiction == "alberta") return "als > 0";
  return "1";  // every client files federally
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
  for (const std::string& w : words)
    names += std::string(names.empty() ? "" : " AND ") + "(c.first_name || ' ' || c.last_name) LIKE " +
             param("%" + LikeEscaped(w) + "%") + " ESCAPE '\\'";
  s.sql = "(" + names + ")";
  if (words.size() == 1) {
    const std::string& w = words[0];
    const std::size_t slash = w.find('/');
    if (AllDigits(w) && w.size() <= 9) {
      s.sql += " OR c.client_id = CAST(" + param(w) + " AS INTEGER)";
      // The SIN's last digits: three or more, so a short number finds clients by number only.
      if (w.size() >= 3) s.sql += " OR replace(replace(c.sin, '-', ''), ' ', '') LIKE " + param("%" + w);
    } else if (slash != std::string::npos && AllDigits(w.substr(0, slash)) && AllDigits(w.substr(slash + 1)) &&
               slash <= 9 && w.size() - slash - 1 <= 9) {
      s.sql += " OR (c.family_id = CAST(" + param(w.substr(0, slash)) + " AS INTEGER) AND c.client_id = CAST(" +
               param(w.substr(slash + 1)) + " AS INTEGER))";
    }
  }
  s.sql = "(" + s.sql + ")";
  return s;
}

// The rows of every client matching the search, with their states: the one read that the page,
// its counts and "select all that match" are made from.
std::string StatesSql(sqlite3* db, const Search& search, bool withActivity) {
  const bool summaries = TableExists(db, "summaries");
  const bool printQueue = TableExists(db, "print_queue_items");
  std::string base =
      "SELECT c.family_id, c.client_id, c.first_name, c.last_name, " +
      std::string(summaries ? "COALESCE(kx_status_word(s.data), 0)" : "0") + " AS w, " +
      (printQueue ? "EXISTS (SELECT 1 FROM print_queue_items p WHERE p.family_id = c.family_id AND "
                    "p.client_id = c.client_id AND p.file LIKE 'kx_weq%')"
                  : "0") +
      " AS qpq" +
      (withActivity ? ", (SELECT max(a.time) FROM audit a WHERE a.family_id = c.family_id AND a.client_id = c.client_id)"
                      " AS activity"
                    : "") +
      " FROM clients c" +
      (summaries ? " LEFT JOIN summaries s ON s.family_id = c.family_id AND s.client_id = c.client_id" : "") +
      " WHERE " + search.sql;
  return "SELECT *, " + StateSql() + " FROM (" + base + ")";
}

void Prepare(sqlite3* db) {
  sqlite3_create_function_v2(db, "kx_status_word", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             StatusWordFunction, nullptr, nullptr, nullptr);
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

std::string Filtered(const ClientListQuery& query) {
  std::string where = JurisdictionCondition(query.jurisdiction);
  if (!query.status.empty()) where += " AND " + StatusCondition(query.status, query.jurisdiction);
  return where;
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
  sqlite3* db = CurrentDatabase();
  if (!db) {
    if (error) *error = "no data folder is open";
    return false;
  }
  try {
    Prepare(db);
    const Search search = SearchOf(query.search);
    const bool byActivity = query.sort == "activity";
    const std::string states = StatesSql(db, search, byActivity);

    // The counts: each status within the chosen jurisdiction, each jurisdiction within the status.
    const std::string inJurisdiction = JurisdictionCondition(query.jurisdiction);
    std::string counts = "SELECT count(*)";
    for (const char* status : {"accepted", "rejected", "awaiting", "notsent"})
      counts += ", sum(CASE WHEN " + inJurisdiction + " AND " + StatusCondition(status, query.jurisdiction) +
                " THEN 1 ELSE 0 END)";
    for (const char* j : {"federal", "quebec", "alberta"})
      counts += ", sum(CASE WHEN " + JurisdictionCondition(j) + " AND " +
                (query.status.empty() ? std::string("1") : StatusCondition(query.status, j)) + " THEN 1 ELSE 0 END)";
    counts += ", sum(CASE WHEN " + Filtered(query) + " THEN 1 ELSE 0 END) FROM (" + states + ")";
    {
      Statement q(db, counts.c_str());
      BindTexts(q, search);
      if (q.Step()) {
        ClientListCounts& c = out->counts;
        c.all = q.ColumnInt(0);
        c.accepted = q.ColumnInt(1);
        c.rejected = q.ColumnInt(2);
        c.awaiting = q.ColumnInt(3);
        c.notSent = q.ColumnInt(4);
        c.federal = q.ColumnInt(5);
        c.quebec = q.ColumnInt(6);
        c.alberta = q.ColumnInt(7);
        out->matching = q.ColumnInt(8);
      }
    }
    out->pages = std::max<long>(1, (out->matching + query.pageSize - 1) / query.pageSize);
    out->page = std::min(query.page, out->pages);

    const char* dir = query.descending ? "DESC" : "ASC";
    std::string order;
    if (query.sort == "status")
      // What needs the office first: rejected, awaiting an answer, not sent, then accepted.
      order = "CASE WHEN fs = 3 OR qs = 3 OR als = 3 THEN 0 WHEN fs = 2 OR qs = 2 OR als = 2 THEN 1 "
              "WHEN fs = 1 OR qs = 1 OR als = 1 THEN 2 ELSE 3 END " + std::string(dir) + ", ";
    else if (byActivity)
      // Newest first unless reversed; a client with nothing recorded comes last either way.
      order = "activity IS NULL, activity " + std::string(query.descending ? "ASC" : "DESC") + ", ";
    order += "last_name COLLATE NOCASE " + std::string(query.sort == "name" ? dir : "ASC") +
             ", first_name COLLATE NOCASE, family_id, client_id";

    // The page's rows; the history columns are read for those rows only.
    const std::string page =
        "SELECT family_id, client_id, first_name, last_name, w, fs, qs, als, "
        "(SELECT max(a.time) FROM audit a WHERE a.family_id = r.family_id AND a.client_id = r.client_id), "
        "(SELECT e.value FROM entries e WHERE e.family_id = r.family_id AND e.client_id = r.client_id AND "
        " e.keyword = 12346 ORDER BY e.seq DESC LIMIT 1), "
        "(SELECT e.value FROM entries e WHERE e.family_id = r.family_id AND e.client_id = r.client_id AND "
        " e.keyword IN (12706, 12705, 28394, 28476, 30876) ORDER BY e.seq DESC LIMIT 1) "
        "FROM (SELECT * FROM (" + states + ") WHERE " + Filtered(query) + " ORDER BY " + order +
        " LIMIT " + std::to_string(query.pageSize) + " OFFSET " +
        std::to_string(static_cast<long>(out->page - 1) * query.pageSize) + ") AS r";
    Statement q(db, page.c_str());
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
      row.lastActivity = q.IsNull(8) ? 0 : static_cast<std::time_t>(q.ColumnInt(8));
      row.confirmation = ConfirmationIn(q.ColumnText(9));
      row.lastError = q.ColumnText(10);
      out->rows.push_back(std::move(row));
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
  sqlite3* db = CurrentDatabase();
  if (!db) {
    if (error) *error = "no data folder is open";
    return false;
  }
  try {
    Prepare(db);
    const Search search = SearchOf(query.search);
    const std::string sql = "SELECT family_id, client_id FROM (" + StatesSql(db, search, false) + ") WHERE " +
                            Filtered(query) + " ORDER BY family_id, client_id";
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

}  // namespace kxhost
