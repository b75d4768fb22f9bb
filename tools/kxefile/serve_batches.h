// The desk's Batches work as an office meets it: which clients a batch may take (an accepted return
// goes again only when the office asks for it and confirms), the question a run waits on, and what a
// run came to, said in a sentence.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "serve_job.h"

namespace kxefile::desk {

// A client of the batch form: `clients` entries are {familyId, clientId, name, client (ClientJson)}.
struct BatchCandidate {
  std::string id;    // "FAMILY:CLIENT", as the form sends it
  std::string name;
  std::string federal, quebec, alberta;  // as StateOf gives them
  std::string confirmation;
  bool Accepted() const { return federal == "accepted" || quebec == "accepted" || alberta == "accepted"; }
  bool NotSent() const { return federal.empty() && quebec.empty() && alberta.empty(); }
  // Accepted in one of the jurisdictions of batch flags `flags` (1 federal, 2 Quebec, 8 Alberta).
  bool AcceptedIn(unsigned flags) const {
    return ((flags & 1) && federal == "accepted") || ((flags & 2) && quebec == "accepted") ||
           ((flags & 8) && alberta == "accepted");
  }
};
std::vector<BatchCandidate> BatchCandidates(const nlohmann::json& clients);

// The ids of the clients nothing was sent for yet: what "select all not sent" ticks.
std::set<std::string> NotSentIds(const std::vector<BatchCandidate>& candidates);

// What the Batches page shows besides the clients: whether accepted clients may be chosen (the office
// asked to re-send), the clients ticked already, whether the data folder files corporate returns (the
// internet transmission is then the only way), and the run.
struct BatchForm {
  bool resend = false;
  std::set<std::string> ticked;
  const DeskJob::Snapshot* job = nullptr;
};
std::string BatchesPage(const std::string& token, const std::vector<BatchCandidate>& candidates, const BatchForm& form);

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
