// The desk's Batches work as an office meets it: which clients a batch may take (an accepted return
// goes again only when the office asks for it and confirms), the question a run waits on, and what a
// run came to, said in a sentence.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "client_list.h"
#include "serve_job.h"

namespace kxefile::desk {

// A client of the batch form, from its line of the client list.
struct BatchCandidate {
  std::string id;    // "FAMILY:CLIENT", as the form sends it
  std::string name;
  std::string federal, quebec, alberta;  // "accepted", "rejected", "in process" or "" (not sent)
  std::string confirmation;
  bool Accepted() const { return federal == "accepted" || quebec == "accepted" || alberta == "accepted"; }
  // Accepted in one of the jurisdictions of batch flags `flags` (1 federal, 2 Quebec, 8 Alberta).
  bool AcceptedIn(unsigned flags) const {
    return ((flags & 1) && federal == "accepted") || ((flags & 2) && quebec == "accepted") ||
           ((flags & 8) && alberta == "accepted");
  }
};
BatchCandidate CandidateOf(const kxhost::ClientListRow& row);

// The list jurisdictions ("federal", "quebec", "alberta") of batch flags.
std::vector<std::string> FlagJurisdictions(unsigned flags);

// What the Batches page shows besides a page of the clients: whether accepted clients may be chosen
// (the office asked to re-send), the clients ticked already, whether every client matching the
// list's search and filters is chosen (with how many of them are held back as accepted), and the run.
struct BatchForm {
  bool resend = false;
  std::set<std::string> ticked;
  bool allMatching = false;
  long heldBack = 0;
  const DeskJob::Snapshot* job = nullptr;
};
std::string BatchesPage(const std::string& token, const kxhost::ClientListQuery& query,
                        const kxhost::ClientListPage& page, const BatchForm& form);

// The page that asks the office to confirm a re-send: each accepted client chosen with its
// confirmation number, and a form that posts `fields` again with the confirmation ("confirmed": the
// ids of the clients confirmed, comma-separated).
std::string ResendConfirmPage(const std::string& token, const std::vector<const BatchCandidate*>& accepted,
                              const std::vector<std::pair<std::string, std::string>>& fields);

// The question a run waits on, as a form that answers it (empty when it waits on none). `back` is the
// page the answer returns to.
std::string QuestionForm(const std::string& token, const DeskJob::Snapshot& job, const std::string& back);

// What a client of a finished batch is called, and for a rejected one what the authority said.
struct ClientFacts {
  std::string name;
  std::string problem;
};
// `withProblem`: the authority's reason is wanted too (a rejected return).
using ClientLookup = std::function<ClientFacts(long familyId, long clientId, bool withProblem)>;

// "2 accepted, 1 rejected (Jean Gagnon: E01 Schedule missing)" from `transmit --json`; the ends a run
// can have besides (cancelled, did not run to its end, no summary at all) in words.
std::string BatchSentence(const DeskJob::Snapshot& job, const ClientLookup& lookup);
// "3 incoming files processed, 2 sent files archived" or "Nothing to do" from `acks --json`.
std::string IncomingSentence(const DeskJob::Snapshot& job);

}  // namespace kxefile::desk
