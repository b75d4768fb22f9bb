// The client list as a desk shows it: one page of clients that match a search and a filter, in an
// order, with only the columns a list line needs, read in one query over the client database. Its
// cost is that of the query over the client rows, never the building of every client's full view.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace kxhost {

// A return's state in one jurisdiction, from the client's status bits.
enum class ReturnState { NotApplicable, NotSent, Awaiting, Rejected, Accepted };

struct ClientListQuery {
  // Words of a name ("gagnon jean" matches Jean Gagnon), a client number, "family/client", or the
  // last digits of the SIN (three or more digits). Empty matches every client. Host text (Windows-1252), like the names it is compared with.
  std::string search;
  // "", "accepted", "rejected", "awaiting" (sent, no final answer yet) or "notsent".
  std::string status;
  // "", "federal", "quebec" or "alberta": the clients that file there; with `status`, the state there.
  std::string jurisdiction;
  // "name" (last name, first name), "status" (rejected, awaiting, not sent, accepted) or "activity"
  // (the last thing recorded for the client, newest first).
  std::string sort = "name";
  bool descending = false;
  int page = 1;  // from 1
  int pageSize = 50;

  // Whether the values are ones the list knows; `problem` says which is not.
  bool Valid(std::string* problem) const;
};

struct ClientListRow {
  long familyId = 0;
  long clientId = 0;
  std::string firstName, lastName;  // host text (Windows-1252)
  uint32_t statusWord = 0;
  ReturnState federal = ReturnState::NotSent, quebec = ReturnState::NotApplicable,
              alberta = ReturnState::NotApplicable;
  std::time_t lastActivity = 0;  // 0 when nothing is recorded
  std::string confirmation;      // the last reference an authority gave, "" when none
  std::string lastError;         // the last error line recorded ("E01: Schedule missing"), host text
};

// How many of the clients matching the search fall in each filter. The status counts are within
// the chosen jurisdiction and the jurisdiction counts within the chosen status, so each number is
// what choosing that filter would show.
struct ClientListCounts {
  long all = 0, accepted = 0, rejected = 0, awaiting = 0, notSent = 0;
  long federal = 0, quebec = 0, alberta = 0;
};

struct ClientListPage {
  std::vector<ClientListRow> rows;
  long matching = 0;  // clients matching search, status and jurisdiction
  ClientListCounts counts;
  int page = 1;       // the page shown (a page past the end shows the last)
  int pages = 1;
};

// One page of the current data folder's client list. False (with `error` for the log) when no data
// folder is open or the database cannot be read; `query` must be Valid.
bool QueryClientList(const ClientListQuery& query, ClientListPage* page, std::string* error);

// Every client matching the query's search, status and jurisdiction (paging ignored), by family
// and client number: what "select all that match" takes into a batch.
bool MatchingClientIds(const ClientListQuery& query, std::vector<std::pair<long, long>>* ids, std::string* error);

// A client's states and nothing else: what a comparison of every client before and after a run needs.
struct ClientStates {
  long familyId = 0, clientId = 0;
  ReturnState federal = ReturnState::NotSent, quebec = ReturnState::NotApplicable,
              alberta = ReturnState::NotApplicable;
  bool operator==(const ClientStates&) const = default;
};
// Every client's states, by family and client number, in one read of the narrow state rows.
bool AllClientStates(std::vector<ClientStates>* states, std::string* error);

}  // namespace kxhost

struct sqlite3;
namespace kxhost {
// Keeps what the list reads narrow: `client_states` (family_id, client_id; status_bytes, the four
// bytes of the status word; quebec_items, the client's Quebec print-queue items; last_activity, the
// time of its last audit event) follows the clients, summary records, print queue and audit trail
// through triggers, whoever writes them, with indexes by state and by last activity; the clients get
// an index by name. Made once per database,
// filled from the summaries already there, when the folder is opened; a database that cannot be
// written then (a read-only folder) keeps working, its list reading the summary records themselves.
// Never throws.
void EnsureClientListTables(sqlite3* db);
}  // namespace kxhost
