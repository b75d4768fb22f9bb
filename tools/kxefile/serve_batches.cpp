/*
 * Builds the HTML for choosing clients, confirming a re-send and answering a waiting run, and
 * turns the JSON a finished run leaves behind into one sentence. The code starts no run itself: it
 * works from the list rows, form state and job snapshot it is handed, and its forms post to the
 * desk's own paths. The batch form and the re-send confirmation both post to /batches/start, the
 * second with the first one's fields plus the ids confirmed. Client states travel as plain words
 * such as "accepted", which the candidate's own tests compare literally, so the words must stay
 * the same on both sides.
 */
#include "serve_batches.h"

#include <cctype>

#include "platform/text.h"
#include "serve_pages.h"

namespace kxefile::desk {
namespace {

using nlohmann::json;

// Only a count of exactly 1 takes the singular, so zero reads "0 sent files". Callers pass the
// verb along where it has to agree, as in "client that matches is".
std::string Plural(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// An error as the client's history records it ("E01: Schedule missing") reads in a sentence as
// "E01 Schedule missing".
std::string ProblemWords(const std::string& text) {
  // Only a short code before the first ": " loses its colon: 1 to 12 letters, digits or hyphens.
  // "E01: Schedule missing" has its colon at 3, so the result joins "E01" and the text from
  // position 5. "Not found: x" has a space before the colon and comes back unchanged.
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos || colon == 0 || colon > 12) return text;
  // The cast matters because isalnum is undefined for negative char values, which bytes of
  // accented text can be.
  for (std::size_t i = 0; i < colon; ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '-') return text;
  return text.substr(0, colon) + " " + text.substr(colon + 2);
}

// Gives for example "federal accepted, Quebec rejected"; a jurisdiction with an empty state is
// passed over, and "not sent" stands for all three being empty.
std::string StateWords(const BatchCandidate& c) {
  std::string words;
  for (const auto& [name, state] : {std::pair<const char*, const std::string*>{"federal", &c.federal},
                                    {"Quebec", &c.quebec},
                                    {"Alberta", &c.alberta}}) {
    if (state->empty()) continue;
    words += (words.empty() ? "" : ", ") + std::string(name) + " " + *state;
  }
  return words.empty() ? "not sent" : words;
}

}  // namespace

BatchCandidate CandidateOf(const kxhost::ClientListRow& row) {
  // BatchCandidate::Accepted and AcceptedIn compare with "accepted" letter for letter, so changing
  // that word here would let accepted returns pass as not accepted. Any state not listed becomes
  // empty, which StateWords leaves out.
  const auto word = [](kxhost::ReturnState s) -> std::string {
    switch (s) {
      case kxhost::ReturnState::Accepted: return "accepted";
      case kxhost::ReturnState::Rejected: return "rejected";
      case kxhost::ReturnState::Awaiting: return "in process";
      default: return "";
    }
  };
  std::string name = row.firstName;
  // The space goes in only when there is a first name, so a client with a last name alone gets no
  // leading blank.
  if (!row.lastName.empty()) name += (name.empty() ? "" : " ") + row.lastName;
  // The values fill BatchCandidate in the order its fields are declared. All of them are strings,
  // so a swapped pair would still compile. Family 12 and client 1 give the id "12:1".
  return {std::to_string(row.familyId) + ":" + std::to_string(row.clientId), kx::platform::HostTextToUtf8(name),
          word(row.federal), word(row.quebec), word(row.alberta), kx::platform::HostTextToUtf8(row.confirmation)};
}

// The bits are tested one by one: 3 gives federal and quebec, 11 gives all three, and 0 gives an
// empty list. Other bits are ignored.
std::vector<std::string> FlagJurisdictions(unsigned flags) {
  std::vector<std::string> out;
  if (flags & 1) out.push_back("federal");
  if (flags & 2) out.push_back("quebec");
  if (flags & 8) out.push_back("alberta");
  return out;
}

std::string BatchesPage(const std::string& token, const kxhost::ClientListQuery& query,
                        const kxhost::ClientListPage& page, const BatchForm& form) {
  // form.job may be null. While a run is going the Start button below is shown disabled.
  const bool running = form.job && form.job->running;
  // The page's own parameters travel with every search, filter and page link.
  const std::string path = form.resend ? "/batches?resend=1" : "/batches";
  const std::string here = ListPath(path, query, page.page);
  // The resend path already has a query string and the plain one may not, so the separator is
  // chosen from the finished link: "/batches" takes "?select=all", "/batches?resend=1" takes
  // "&select=all".
  const std::string sep = here.find('?') == std::string::npos ? "?" : "&";
  // Looks at the rows of this page; the offer to re-send further down also appears when the list's
  // counts show an accepted return on another page.
  bool accepted = false;
  for (const kxhost::ClientListRow& r : page.rows) accepted = accepted || AnyAccepted(r);
  std::string choices = "<p class=\"choices\">";
  if (form.allMatching) {
    // With 40 matching and 3 held back this reads "37 clients that match are chosen, on every page
    // (3 accepted returns left out)". The caller must have counted heldBack among the matching
    // clients, or the difference is wrong.
    const long chosen = page.matching - form.heldBack;
    choices += "<span id=\"all-chosen\">" + Plural(chosen, "client that matches is", "clients that match are") +
               " chosen, on every page" +
               (form.heldBack ? " (" + Plural(form.heldBack, "accepted return", "accepted returns") + " left out)" : "") +
               ".</span> <a id=\"choose-one-by-one\" href=\"" + PageLink(token, here) + "\">Choose one by one</a>";
  } else {
    choices += "<a id=\"select-matching\" href=\"" + PageLink(token, here + sep + "select=all") +
               "\">Select all that match</a> (" + std::to_string(page.matching) + ")";
  }
  kxhost::ClientListQuery plain = query;
  if (form.resend)
    choices += " · <a id=\"resend-off\" href=\"" + PageLink(token, ListPath("/batches", plain, 1)) +
               "\">Leave accepted returns out</a>";
  else if (accepted || page.counts.accepted > 0)
    choices += " · <a id=\"resend-on\" href=\"" + PageLink(token, ListPath("/batches?resend=1", plain, 1)) +
               "\">Re-send accepted returns…</a>";
  choices += "</p>";
  std::string notice;
  if (form.resend)
    notice = "<p class=\"notice\" id=\"resend-notice\">Accepted clients can be chosen: their returns go to the "
             "authority again. You are asked to confirm before the batch starts.</p>";
  // "All that match" goes as the search and filters themselves: the server takes the clients they
  // match when the batch starts, however many pages they fill.
  std::string all;
  if (form.allMatching) {
    // Empty filters are left out of the form. The search text is turned into UTF-8 first, as the
    // page's other text is, and every value is escaped because it lands inside an attribute.
    all = "<input type=\"hidden\" name=\"all\" value=\"1\">";
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"q", kx::platform::HostTextToUtf8(query.search)},
                                      {"status", query.status},
                                      {"jurisdiction", query.jurisdiction}})
      if (!value.empty())
        all += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + Escape(value) + "\">";
  }
  ChoiceMarks marks;
  marks.ticked = form.ticked;
  marks.all = form.allMatching;
  // Accepted clients are locked unless the office asked to re-send, which ties the tick boxes to
  // the same switch as the notice and the hidden resend field.
  marks.lockAccepted = !form.resend;
  // The question form comes before the batch form and not inside it, because HTML does not allow
  // one form within another. Browsers send nothing for an unticked box, so a jurisdiction left out
  // is simply absent from the post. Federal and internet are ticked afresh each time the page is
  // drawn.
  std::string body =
      QuestionForm(token, form.job ? *form.job : DeskJob::Snapshot{}, "/batches") + notice +
      ListControls(token, path, query, page) + choices +
      "<form method=\"post\" action=\"" + PageLink(token, "/batches/start") + "\" id=\"batch-form\">" +
      (form.resend ? "<input type=\"hidden\" name=\"resend\" value=\"1\">" : "") + all +
      (page.rows.empty() ? std::string("<p id=\"no-match\">No client matches.</p>")
                         : PageTable("<th scope=\"col\">choose</th><th scope=\"col\">client</th><th scope=\"col\">number</th>"
                                     "<th scope=\"col\">federal</th><th scope=\"col\">Quebec</th><th scope=\"col\">Alberta</th>"
                                     "<th scope=\"col\">confirmation</th>",
                                     ClientChoiceRows(page, "client", marks))) +
      ListPager(token, path, query, page) +
      "<fieldset><legend>Jurisdictions</legend>"
      "<label><input type=\"checkbox\" name=\"federal\" value=\"1\" checked> federal</label> "
      "<label><input type=\"checkbox\" name=\"quebec\" value=\"1\"> Quebec</label> "
      "<label><input type=\"checkbox\" name=\"alberta\" value=\"1\"> Alberta</label></fieldset>"
      "<fieldset><legend>Transmission</legend>"
      "<label><input type=\"checkbox\" name=\"internet\" value=\"1\" id=\"internet\" checked> internet transmission "
      "(corporate returns are filed only this way)</label></fieldset>"
      "<button type=\"submit\" id=\"start\"" + std::string(running ? " disabled" : "") +
      ">Start the batch</button></form><h2>Current run</h2>" +
      RunPanel(token, form.job ? *form.job : DeskJob::Snapshot{}, "/batches/cancel");
  return PageLayout(token, "/batches", "Batches", body);
}

std::string ResendConfirmPage(const std::string& token, const std::vector<const BatchCandidate*>& accepted,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  // The pointers are borrowed for the length of the call and must not be null. A client without a
  // name is listed by its id.
  std::string items;
  for (const BatchCandidate* c : accepted)
    items += "<li>" + Escape(c->name.empty() ? c->id : c->name) + " (" + Escape(c->id) + "): " +
             Escape(StateWords(*c)) +
             (c->confirmation.empty() ? std::string(", no confirmation number recorded")
                                      : ", confirmation " + Escape(c->confirmation)) +
             "</li>";
  // The confirmation names the clients it was given for: one that became accepted since is asked about anew.
  std::string ids;
  // Ids made by CandidateOf hold digits and a colon, so a comma can separate them: "12:1,15:2".
  for (const BatchCandidate* c : accepted) ids += (ids.empty() ? "" : ",") + c->id;
  // The fields are kept as a list of pairs, so a name that occurs several times, one per chosen
  // client for instance, is posted again as often and in the same order.
  std::string hidden;
  for (const auto& [name, value] : fields)
    hidden += "<input type=\"hidden\" name=\"" + Escape(name) + "\" value=\"" + Escape(value) + "\">";
  const std::string body =
      "<p id=\"resend-question\">" + Plural(static_cast<long>(accepted.size()), "client", "clients") +
      " of this batch " + (accepted.size() == 1 ? "has" : "have") +
      " a return the authority accepted already. Send " + (accepted.size() == 1 ? "it" : "them") + " again?</p>"
      "<ul id=\"resend-clients\">" + items + "</ul>"
      "<form method=\"post\" action=\"" + PageLink(token, "/batches/start") + "\" id=\"resend-form\">" + hidden +
      "<input type=\"hidden\" name=\"confirmed\" value=\"" + Escape(ids) + "\">"
      "<button type=\"submit\" id=\"resend-confirm\" class=\"danger\">Send again</button> "
      "<a href=\"" + PageLink(token, "/batches") + "\" id=\"resend-back\">Back to the batch, nothing sent</a></form>";
  return PageLayout(token, "/batches", "Send accepted returns again?", body);
}

std::string QuestionForm(const std::string& token, const DeskJob::Snapshot& job, const std::string& back) {
  // Without a running job or a question object the result is empty, so callers can put it into a
  // page unconditionally.
  if (!job.running || !job.question.is_object()) return "";
  // Through a const reference, operator[] requires the key to exist. A question must therefore
  // carry "kind", and any kind but "password" must also carry "caption", "text" and "buttons".
  const json& q = job.question;
  const std::string kind = JsonText(q["kind"]);
  std::string html = "<section class=\"notice question\" id=\"question\" role=\"alert\"><h2>The run waits for your answer</h2>";
  std::string buttons;
  if (kind == "password") {
    html += "<p>The authority's service asks for a password. It is passed to this run only and not kept.</p>";
    buttons = "<label for=\"answer-password\">Password</label> <input type=\"password\" id=\"answer-password\" "
              "name=\"answer\" autocomplete=\"off\"> "
              "<button type=\"submit\" id=\"answer-give\">Give the password</button>";
  } else {
    const std::string caption = JsonText(q["caption"]);
    html += (caption.empty() ? "" : "<p><strong>" + Escape(caption) + "</strong></p>") + "<p id=\"question-text\">" +
            Escape(JsonText(q["text"])) + "</p>";
    // The browser sends the value of the button pressed, so "answer" arrives as yes or no, or else
    // as ok or cancel; anything but "yesno" gets the second pair. A password comes under the same
    // field name.
    const bool yesNo = JsonText(q["buttons"]) == "yesno";
    buttons = std::string("<button type=\"submit\" name=\"answer\" value=\"") + (yesNo ? "yes" : "ok") +
              "\" id=\"answer-yes\">" + (yesNo ? "Yes" : "OK") + "</button> " +
              "<button type=\"submit\" name=\"answer\" value=\"" + (yesNo ? "no" : "cancel") +
              "\" id=\"answer-no\" class=\"danger\">" + (yesNo ? "No" : "Cancel") + "</button>";
  }
  // The question's number goes back with the answer, so an answer from a page left open can be
  // told from one to the current question.
  html += "<form method=\"post\" action=\"" + PageLink(token, "/jobs/answer") + "\" id=\"question-form\">"
          "<input type=\"hidden\" name=\"question\" value=\"" + std::to_string(job.questionId) + "\">"
          "<input type=\"hidden\" name=\"back\" value=\"" + Escape(back) + "\">" + buttons + "</form></section>";
  return html;
}

std::string BatchSentence(const DeskJob::Snapshot& job, const ClientLookup& lookup) {
  // With exceptions turned off, empty or broken text parses to a discarded value that is not an
  // object, and so falls into the branch below.
  const json result = json::parse(job.result, nullptr, false);
  if (!result.is_object() || !result.contains("returns")) {
    return job.cancelRequested ? "Cancelled before anything was sent; the log says how far it came."
                               : "The batch could not run; the log says why.";
  }
  struct Part {
    const char* outcome;
    const char* words;
    bool withNames;
  };
  // The order here is the order of the sentence. Each outcome must match the run's own word
  // exactly; a return whose outcome is not in this table is not counted at all.
  static const Part kParts[] = {{"accepted", "accepted", false},
                                {"rejected", "rejected", true},
                                {"awaiting answer", "sent, awaiting the authority's answer", false},
                                {"answered", "answered (the answer is kept for the office)", false},
                                {"not sent", "not sent", true},
                                {"left out", "left out", true}};
  std::string sentence;
  for (const Part& part : kParts) {
    long count = 0, named = 0;
    std::string names;
    for (const json& r : result["returns"]) {
      if (JsonText(r.value("outcome", json())) != part.outcome) continue;
      ++count;
      // A sentence, not a list: a few clients by name, the rest counted.
      if (!part.withNames || names.size() >= 400) continue;
      ++named;
      const long family = r.value("familyId", 0L), client = r.value("clientId", 0L);
      const bool rejected = std::string(part.outcome) == "rejected";
      // An empty std::function throws when called, hence the test. The name then falls back from
      // the lookup to the run's own result, and last to the numbers, as in "12/1".
      ClientFacts facts = lookup ? lookup(family, client, rejected) : ClientFacts{};
      if (facts.name.empty()) facts.name = r.contains("name") ? JsonText(r["name"]) : std::to_string(family) + "/" + std::to_string(client);
      // The reason has two sources: the run's result for a client left out, the lookup's problem
      // text for a rejected one. A return not sent is named without a reason.
      const std::string why = std::string(part.outcome) == "left out" ? JsonText(r.value("reason", json()))
                              : rejected                             ? ProblemWords(facts.problem)
                                                                     : "";
      names += (names.empty() ? "" : "; ") + facts.name + (why.empty() ? "" : ": " + why);
    }
    // With 30 rejected and 12 named, this adds "; 18 more".
    if (part.withNames && named < count) names += "; " + std::to_string(count - named) + " more";
    if (count == 0) continue;
    sentence += (sentence.empty() ? "" : ", ") + std::to_string(count) + " " + part.words +
                (names.empty() ? "" : " (" + names + ")");
  }
  const std::string state = JsonText(result.value("state", json()));
  if (sentence.empty()) sentence = "nothing was chosen";
  if (state == "cancelled") return "Cancelled: " + sentence + ".";
  if (state == "did not complete") return "The batch did not run to its end: " + sentence + "; the log says why.";
  // The step at "nothing was chosen" guarantees a first character here. A digit passes through
  // toupper unchanged, so this shows in "Nothing was chosen."; the two prefixed endings above keep
  // the small letter.
  sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + ".";
}

std::string IncomingSentence(const DeskJob::Snapshot& job) {
  const json result = json::parse(job.result, nullptr, false);
  if (!result.is_object()) return "The incoming processing could not run; the log says why.";
  const long archived = result.value("archived", 0L), keptOut = result.value("keptInOutgoing", 0L);
  const long processed = result.value("processed", 0L), keptIn = result.value("keptInIncoming", 0L);
  // Tested before the check for zeros, so a run cancelled early says "Cancelled: 0 incoming files
  // processed, 0 sent files archived." and not that there was nothing to do.
  if (result.value("cancelled", false)) {
    return "Cancelled: " + Plural(processed, "incoming file", "incoming files") + " processed, " +
           Plural(archived, "sent file", "sent files") + " archived.";
  }
  if (archived + keptOut + processed + keptIn == 0) return "Nothing to do: no sent files to archive and no incoming files.";
  std::string sentence = Plural(processed, "incoming file", "incoming files") + " processed, " +
                         Plural(archived, "sent file", "sent files") + " archived";
  // Held files are explained by the folder's setting in place of a count, so the two endings
  // exclude each other; files kept in the outgoing folder are added after either. With 3
  // processed, 2 archived and 1 kept in, it reads "3 incoming files processed, 2 sent files
  // archived; 1 incoming file stays in the incoming folder (the log says why)."
  if (result.value("incomingHeld", false))
    sentence += "; incoming files are held while the working folder says not to process them";
  else if (keptIn > 0)
    sentence += "; " + Plural(keptIn, "incoming file stays", "incoming files stay") + " in the incoming folder (the log says why)";
  if (keptOut > 0) sentence += "; " + Plural(keptOut, "sent file stays", "sent files stay") + " in the outgoing folder";
  sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + ".";
}

}  // namespace kxefile::desk
