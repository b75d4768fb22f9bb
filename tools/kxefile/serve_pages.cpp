/*
 * Builds the desk's HTML pages as strings from client list rows, JSON views of the records and
 * snapshots of the running job; no state is kept between calls. A page function puts its body
 * together from tables, panels and forms, then hands it to Layout, which adds the head, the
 * navigation and the title; ErrorPage writes its own frame. Data becomes page text through Escape,
 * applied once, and texts in the host's encoding go through Utf8Text before that. The list's
 * addresses make a round trip: ListQueryFrom reads a request's parameters into a query, and
 * ListPath writes a query back into the links for filters, orders and pages.
 */
#include "serve_pages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>

#include "documents/code_tables.h"
#include "platform/text.h"
#include "output.h"
#include "platform/text.h"
#include "serve_batches.h"

namespace kxefile::desk {
namespace {

using nlohmann::json;

// For values of any JSON type, numbers and booleans included: JsonText turns them into text first,
// so 12 becomes "12" and null an empty cell.
std::string E(const json& value) { return Escape(JsonText(value)); }

// A desk link: the path with the token, which every request must carry.
std::string Link(const std::string& token, const std::string& path) {
  // The token is joined on before escaping, so the result is ready for an href and must not be
  // escaped again. "/batches?q=5" with token "abc" gives "/batches?q=5&amp;t=abc", which the
  // browser reads back as a plain "&".
  return Escape(path + (path.find('?') == std::string::npos ? "?" : "&") + "t=" + token);
}

// Takes `title` as plain text and escapes it here, but puts `body` in as HTML: whatever the caller
// places in it has to be escaped already. `active` must equal one of the navigation paths exactly
// to mark that entry; any other value marks none.
std::string Layout(const std::string& token, const std::string& active, const std::string& title,
                   const std::string& body) {
  std::string nav;
  // The path in each pair is compared with `active` as well as linked, so a page that belongs to a
  // section passes the section's path, as ClientPage passes "/clients".
  for (const auto& [path, label] : {std::pair<std::string, std::string>{"/clients", "Clients"},
                                    {"/transmissions", "Transmissions"},
                                    {"/batches", "Batches"},
                                    {"/incoming", "Incoming"}}) {
    nav += "<a href=\"" + Link(token, path) + "\"" + (path == active ? " class=\"active\" aria-current=\"page\"" : "") +
           ">" + label + "</a>";
  }
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + Escape(title) + " - e-file desk</title>"
         "<link rel=\"stylesheet\" href=\"" + Link(token, "/assets/desk.css") + "\">"
         "<script src=\"" + Link(token, "/assets/desk.js") + "\" defer></script>"
         "</head><body data-token=\"" + Escape(token) + "\"><a class=\"skip\" href=\"#main\">Skip to the content</a>"
         "<header><span class=\"brand\">e-file desk</span><nav aria-label=\"Desk\">" +
         nav + "</nav></header><main id=\"main\" tabindex=\"-1\"><h1>" + Escape(title) + "</h1>" + body +
         "</main></body></html>\n";
}

// Scans the whole list before deciding, so the order of the bits does not matter: accepted wins
// over rejected, and rejected over in process. A list with both the accepted and the rejected bit
// gives "accepted". `inProcess` may be null when the jurisdiction has no such bit; "" means none
// of the names was found.
const char* StateFor(const json& bits, const char* accepted, const char* rejected, const char* inProcess) {
  bool a = false, r = false, p = false;
  for (const auto& b : bits) {
    const std::string name = JsonText(b);
    a = a || name == accepted;
    r = r || name == rejected;
    p = p || (inProcess && name == inProcess);
  }
  return a ? "accepted" : r ? "rejected" : p ? "in process" : "";
}

// The reference the authority gave, as the history lines write it ("DCN:1234", "REF:...",
// "ConfirmationDCN=...").
std::string ConfirmationIn(const std::string& text) {
  // The markers are tried in this order over the whole text, so a "DCN:" wins over a "REF:" that
  // stands earlier in it.
  for (const char* marker : {"ConfirmationDCN=", "DCN:", "REF:", "confirmation "}) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t start = at + std::string(marker).size();
    // The reference runs to the next space or closing bracket, or to the end of the text:
    // "accepted (DCN:1234)" gives "1234".
    std::size_t end = text.find_first_of(" )", start);
    std::string number = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A marker with nothing behind it, as in "DCN: ", does not end the search; the next marker
    // still gets its turn.
    if (!number.empty()) return number;
  }
  return "";
}

// Both arguments are HTML: `head` holds th cells without their row, `rows` complete tr elements,
// and the callers escape the values inside them.
std::string Table(const std::string& head, const std::string& rows) {
  return "<div class=\"table-wrap\"><table><thead><tr>" + head + "</tr></thead><tbody>" + rows +
         "</tbody></table></div>";
}

std::string TimeText(std::time_t t) { return DateTimeWords(t); }

// Works byte by byte on UTF-8, so a letter outside ASCII becomes one escape for each of its bytes:
// "é" gives "%C3%A9". The slash is left as it is, which keeps a client id such as "12/3" readable
// in a query.
std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: a byte of 0x80 or more held in a signed char would make c
  // >> 4 negative and index before the start of kHex.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Declared ahead of its definition further down, which stands in a later block of the same unnamed
// namespace.
std::string U(const json& value);

}  // namespace

std::string ResultLabel(const std::string& key) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"batch", "Batch"},
      {"state", "State"},
      {"selected", "Returns chosen"},
      {"accepted", "Accepted"},
      {"rejected", "Rejected"},
      {"awaitingAnswer", "Sent, awaiting an answer"},
      {"answered", "Answered"},
      {"notSent", "Not sent"},
      {"exitCode", "Exit code"},
      {"archived", "Sent files archived"},
      {"keptInOutgoing", "Kept in the outgoing folder"},
      {"processed", "Incoming files processed"},
      {"keptInIncoming", "Kept in the incoming folder"},
      {"incomingHeld", "Incoming files held"},
      {"cancelled", "Cancelled"},
  };
  for (const auto& [name, label] : kLabels)
    if (key == name) return label;
  // A field this table does not know yet: its words, as "someField" reads "Some field".
  std::string text;
  for (const char c : key) {
    // A capital starts a new word in small letters: "filesLeftOver" becomes "files left over"
    // here, and the line after the loop raises the first letter to give "Files left over".
    if (std::isupper(static_cast<unsigned char>(c))) {
      text += ' ';
      text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      text += c;
    }
  }
  // The test for an empty key comes first because text[0] is written to.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

// Returns a ready HTML fragment for the latest run, or a plain note when the id is 0, the value
// that stands for no run yet. An empty `cancelPath` leaves the cancel form out altogether;
// otherwise the form is in the page even after the run has ended, but hidden.
std::string JobPanel(const std::string& token, const DeskJob::Snapshot& job, const std::string& cancelPath) {
  if (job.id == 0) return "<p class=\"muted\" id=\"job-none\">Nothing has run since the desk started.</p>";
  // A requested cancel is shown before an open question, so a run that was waiting for an answer
  // reads "cancelling" as soon as the cancel is asked for.
  std::string state = job.running ? (job.cancelRequested ? "cancelling" : job.question.is_object() ? "waiting for your answer" : "running")
                                  : "ended";
  // The data attributes carry the run's id, whether it is running and the id of the open question
  // for scripts to read. A question id of 0 means that no question is open, even if the snapshot
  // still holds the id of an earlier one.
  std::string html = "<section class=\"job\" id=\"job\" data-job=\"" + std::to_string(job.id) + "\" data-running=\"" +
                     (job.running ? "1" : "0") + "\" data-question=\"" + std::to_string(job.question.is_object() ? job.questionId : 0) +
                     "\"><p>Run " + std::to_string(job.id) + " (" + Escape(job.kind) +
                     "), started " + Escape(TimeText(job.started)) + ": <strong id=\"job-state\">" + Escape(state) +
                     "</strong></p>";
  if (!cancelPath.empty())
    html += "<form method=\"post\" action=\"" + Link(token, cancelPath) + "\" id=\"cancel-form\"" +
            (job.running ? "" : " hidden") + ">" +
            "<button type=\"submit\" class=\"danger\" id=\"cancel\">Cancel the run</button></form>";
  // A scrollable log is reachable and named for the keyboard and screen readers.
  html += "<h2 id=\"log-title\">Log</h2><pre id=\"job-log\" role=\"log\" tabindex=\"0\" aria-labelledby=\"log-title\">";
  // Each line is escaped by itself and ended with a line feed, which the pre element shows as a
  // line break.
  for (const std::string& line : job.log) html += Escape(line) + "\n";
  html += "</pre><div id=\"job-result\">";
  if (!job.running) {
    // Parsing with exceptions switched off gives a discarded value for empty or broken text. That
    // is not an object, so such a run falls through to the branch that shows its summary alone.
    const json result = json::parse(job.result, nullptr, false);
    if (result.is_object()) {
      std::string rows;
      // The table takes the simple values; arrays and objects are passed over, and "returns" gets
      // a table of its own below. Booleans read "yes" or "no", and a null gives an empty cell.
      for (const auto& [key, value] : result.items())
        if (!value.is_array() && !value.is_object()) rows += "<tr><th>" + Escape(ResultLabel(key)) + "</th><td>" +
                  (value.is_boolean() ? std::string(value.get<bool>() ? "yes" : "no") : E(value)) + "</td></tr>";
      html += "<h2>Result</h2>" +
              (job.summary.empty() ? "" : "<p id=\"job-summary\" class=\"summary\">" + Escape(job.summary) + "</p>") +
              "<details id=\"job-counts\"><summary>Details</summary>" + Table("<th>what</th><th>value</th>", rows) +
              "<p>Exit code " + std::to_string(job.exitCode) + "</p></details>";
      // The key is tested before it is read: `result` is const, and nlohmann's const operator[]
      // must not be used with a key that is absent.
      if (result.contains("returns") && result["returns"].is_array()) {
        std::string returns;
        // The fields of a return are read with a null default, so one that lacks its jurisdiction,
        // for instance, still gets its row, with an empty cell there.
        for (const auto& r : result["returns"])
          returns += "<tr><td><a href=\"" +
                     Link(token, "/clients/" + JsonText(r.value("familyId", json())) + "/" + JsonText(r.value("clientId", json()))) +
                     "\">" + E(r.value("familyId", json())) + "/" + E(r.value("clientId", json())) + "</a></td><td>" +
                     E(r.value("jurisdiction", json())) + "</td><td class=\"outcome\">" + E(r.value("outcome", json())) +
                     "</td></tr>";
        html += Table("<th>client</th><th>jurisdiction</th><th>outcome</th>", returns);
      }
    } else if (!job.summary.empty()) {
      html += "<h2>Result</h2><p id=\"job-summary\" class=\"summary\">" + Escape(job.summary) + "</p>";
    }
  }
  return html + "</div></section>";
}

}  // namespace

// Makes text fit for element content and for attribute values in either kind of quotes. It must be
// applied once: a second pass turns "&lt;" into "&amp;lt;", which the reader would see as "&lt;".
std::string Escape(std::string_view text) {
  // Texts from an authority reach the pages too: a control character in them is shown as its escape,
  // as on the terminal, never handed to the browser. Line ends stay, the job log spans lines.
  const std::string shown = kx::platform::EscapeForTerminal(text, true);
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    // Each character is replaced on its own in a single pass, so the ampersands this switch writes
    // are not escaped again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// One jurisdiction is enough for "accepted" or "rejected", so a client accepted federally and
// rejected by Quebec matches both filters. "notsent" needs all three states empty, which means
// that a return in process matches none of the three filters. Any other filter, the empty one
// included, lets every client through.
bool ClientState::Matches(std::string_view filter) const {
  if (filter == "accepted") return federal == "accepted" || quebec == "accepted" || alberta == "accepted";
  if (filter == "rejected") return federal == "rejected" || quebec == "rejected" || alberta == "rejected";
  if (filter == "notsent") return federal.empty() && quebec.empty() && alberta.empty();
  return true;
}

// A string comes out without its JSON quotes, null as "", and everything else as compact JSON: 12
// gives "12", true gives "true". The result is not escaped for HTML.
std::string JsonText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// Sums up a client's JSON view. `client` must hold "statusBits" and "history", since it is const
// and a missing key may not be looked up in it; an empty history simply leaves `lastHistory` and
// `confirmation` empty.
ClientState StateOf(const json& client) {
  ClientState s;
  const json& bits = client["statusBits"];
  s.federal = StateFor(bits, "FederalAcceptedBit", "FederalRejectedBit", "FederalInProcessBit");
  s.quebec = StateFor(bits, "QuebecAcceptedBit", "QuebecRejectedBit", "QuebecInProcessBit");
  // No in-process bit is looked for here, so `alberta` is "accepted", "rejected" or empty, never
  // "in process".
  s.alberta = StateFor(bits, "AlbertaAcceptedBit", "AlbertaRejectedBit", nullptr);
  const json& history = client["history"];
  if (history.is_array() && !history.empty()) {
    const json& last = history.back();
    s.lastHistory = JsonText(last["text"]);
    // The lines under the last entry are joined to its text with a middle dot, giving one line for
    // the whole entry.
    for (const auto& l : last["lines"]) s.lastHistory += " · " + JsonText(l["text"]);
  }
  // Searches backwards, from the last entry to the first, and stops at the first reference found,
  // so a client filed more than once shows the latest one.
  for (auto h = history.rbegin(); h != history.rend() && s.confirmation.empty(); ++h) {
    // Within an entry the lines under it come before its own text, again from the last to the
    // first; the text is searched when no line gave a reference.
    for (auto l = (*h)["lines"].rbegin(); l != (*h)["lines"].rend() && s.confirmation.empty(); ++l)
      s.confirmation = ConfirmationIn(JsonText((*l)["text"]));
    if (s.confirmation.empty()) s.confirmation = ConfirmationIn(JsonText((*h)["text"]));
  }
  return s;
}

namespace {

// Counted from 0, so a month number from 1 to 12 needs 1 taken off. ListDateWords also compares
// against these spellings, capitals included.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Needed for texts taken straight from the records, such as names, errors and confirmations. It
// goes before Escape, and texts that are UTF-8 already must not pass through it again.
std::string Utf8Text(const std::string& hostText) { return kx::platform::HostTextToUtf8(hostText); }

// Joins the parts in the host's encoding and converts the result once, so callers get UTF-8. A
// missing first or last name leaves no stray space, and with both missing the name reads "client
// 12/3".
std::string FullName(const kxhost::ClientListRow& r) {
  std::string name = r.firstName;
  if (!r.lastName.empty()) name += (name.empty() ? "" : " ") + r.lastName;
  return Utf8Text(name.empty() ? "client " + std::to_string(r.familyId) + "/" + std::to_string(r.clientId) : name);
}

// The form "12/3" shown to the user, which also serves as the end of the client's address under
// /clients/. The check boxes of ClientChoiceRows send "12:3" instead.
std::string Id(long family, long client) { return std::to_string(family) + "/" + std::to_string(client); }

// Gives "" for a state that does not apply; ListStateCell deals with that state before it calls
// this.
const char* StateWord(kxhost::ReturnState s) {
  switch (s) {
    case kxhost::ReturnState::Accepted: return "Accepted";
    case kxhost::ReturnState::Rejected: return "Rejected";
    case kxhost::ReturnState::Awaiting: return "Awaiting an answer";
    case kxhost::ReturnState::NotSent: return "Not sent";
    default: return "";
  }
}

// The CSS class that goes with the state, fixed words that need no escaping.
const char* StateClass(kxhost::ReturnState s) {
  switch (s) {
    case kxhost::ReturnState::Accepted: return "accepted";
    case kxhost::ReturnState::Rejected: return "rejected";
    case kxhost::ReturnState::Awaiting: return "process";
    case kxhost::ReturnState::NotSent: return "none";
    default: return "na";
  }
}

// A state in a list cell: its word, or a dash (read out as "does not apply") where the client files
// nothing in that jurisdiction.
std::string ListStateCell(kxhost::ReturnState s, const std::string& more = "") {
  // `more` is dropped in this case: a jurisdiction the client does not file in has nothing to add
  // to the dash.
  if (s == kxhost::ReturnState::NotApplicable)
    return "<td class=\"state na\"><span aria-hidden=\"true\">&mdash;</span><span class=\"sr\">does not apply</span></td>";
  // `more` goes in as HTML behind the word, so the caller must have escaped any text in it.
  return "<td class=\"state " + std::string(StateClass(s)) + "\">" + StateWord(s) + more + "</td>";
}

// One filter link of the list: `value` is what goes into the query, `label` what the user reads.
// Both are put into the page as they stand, so they have to be literals without HTML characters.
struct Option {
  const char* value;
  const char* label;
};

}  // namespace

// Gives the desk's local time as the day from DayText and the time, as in "..., 04:39". A time of
// 0 counts as not set and gives "", as does one that localtime_r cannot convert.
std::string DateTimeWords(std::time_t when) {
  if (when == 0) return "";
  std::tm tm{};
  if (!localtime_r(&when, &tm)) return "";
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return DayText(when) + ", " + time;
}

// The transmission list's date cell (" 5Jan24", the list dialog's own form) in the desk's words.
std::string ListDateWords(const std::string& cell) {
  int day = 0, year = 0;
  char month[4] = {};
  // "%2d" skips leading blanks, so " 5Jan24" reads as 5, "Jan" and 24 and becomes "5 Jan 2024".
  // The width of 3 keeps the month inside its four-byte buffer. Two-digit years are all taken as
  // 20xx.
  if (std::sscanf(cell.c_str(), "%2d%3[A-Za-z]%2d", &day, month, &year) == 3)
    for (int m = 0; m < 12; ++m)
      if (std::string(month) == kMonths[m]) return std::to_string(day) + " " + kMonths[m] + " " + std::to_string(2000 + year);
  // A cell in another form, or with a month spelled differently, is shown as it came.
  return cell;
}

// Reads the list's parameters into a query, with an empty value standing for a parameter that was
// not given. The work is done on a local copy, so when this returns false `*query` is unchanged
// and `*problem` holds the reason.
bool ListQueryFrom(const std::function<std::string(const char*)>& param, kxhost::ClientListQuery* query,
                   std::string* problem) {
  kxhost::ClientListQuery q;
  const std::string search = param("q");
  // The client records are searched in Windows-1252, and the conversion throws for a character
  // that has no place there. That becomes a message for the user rather than a failed request.
  try {
    q.search = kx::Utf8ToWindows1252(search);
  } catch (...) {
    *problem = "the search holds a character the client records cannot hold";
    return false;
  }
  q.status = param("status");
  // "filter" is a second name for the same parameter, and counts only when "status" is empty.
  if (q.status.empty()) q.status = param("filter");
  q.jurisdiction = param("jurisdiction");
  const std::string sort = param("sort");
  // Without a sort parameter the query keeps the order a new ClientListQuery starts with.
  if (!sort.empty()) q.sort = sort;
  const std::string dir = param("dir");
  if (dir != "" && dir != "asc" && dir != "desc") {
    *problem = "the direction is asc or desc";
    return false;
  }
  q.descending = dir == "desc";
  const std::string page = param("page");
  if (!page.empty()) {
    // The order of the tests matters: with at most six characters, all of them digits, std::stoi
    // can neither throw nor overflow. "0" passes both of those tests and is refused by the last
    // one; the largest page accepted is 999999.
    if (page.size() > 6 || page.find_first_not_of("0123456789") != std::string::npos || std::stoi(page) < 1) {
      *problem = "the page is a number from 1";
      return false;
    }
    q.page = std::stoi(page);
  }
  // Status, jurisdiction and sort were copied in as they came, so the query is checked as a whole
  // before the caller gets it.
  if (!q.Valid(problem)) return false;
  *query = q;
  return true;
}

// Writes the address that ListQueryFrom reads back. Values equal to the defaults (sort "name",
// ascending, page 1) are left out to keep addresses short, so sorting by name must stay what a
// query without a sort means. The token is not included; callers pass the result through Link.
std::string ListPath(const std::string& path, const kxhost::ClientListQuery& q, int page) {
  std::string params;
  const auto add = [&params](const char* name, const std::string& value) {
    // An empty filter adds no parameter, which ListQueryFrom reads the same way as an empty one.
    if (value.empty()) return;
    params += (params.empty() ? "?" : "&") + std::string(name) + "=" + UrlEncode(value);
  };
  // The search text is kept in the records' encoding, so it goes back to UTF-8 before it is
  // encoded; ListQueryFrom converts it the other way.
  add("q", Utf8Text(q.search));
  add("status", q.status);
  add("jurisdiction", q.jurisdiction);
  if (q.sort != "name") add("sort", q.sort);
  if (q.descending) add("dir", "desc");
  if (page > 1) add("page", std::to_string(page));
  // The parameters are built as if they came first. When the path brings its own, as
  // "/batches?a=1" does, the leading "?" becomes "&": "/batches?a=1&status=accepted".
  if (!params.empty() && path.find('?') != std::string::npos) params[0] = '&';
  return path + params;
}

// Gives the search form and the two rows of filter links that stand above a client list. `path` is
// the page's address without the token, and may carry parameters of its own, which both the form
// and the links keep.
std::string ListControls(const std::string& token, const std::string& path, const kxhost::ClientListQuery& q,
                         const kxhost::ClientListPage& page) {
  // A form's GET replaces its action's parameters: the page's own go along as fields.
  const std::size_t mark = path.find('?');
  std::string html = "<form method=\"get\" action=\"" + Escape(path.substr(0, mark)) + "\" class=\"search\" role=\"search\">"
                     "<input type=\"hidden\" name=\"t\" value=\"" + Escape(token) + "\">";
  // Walks from separator to separator, `at` standing on the "?" or "&" before a pair. For
  // "/batches?a=1&b=2" it takes "a=1" from 8, moves to 12 for "b=2", and stops as `end` reaches
  // the path's length. A "?" with nothing behind it gives no field.
  for (std::size_t at = mark; at != std::string::npos && at + 1 < path.size();) {
    const std::size_t end = std::min(path.find('&', at + 1), path.size());
    const std::string pair = path.substr(at + 1, end - at - 1);
    // A parameter without "=" becomes a field with an empty value; substr with npos then takes the
    // whole pair as its name.
    const std::size_t eq = pair.find('=');
    html += "<input type=\"hidden\" name=\"" + Escape(pair.substr(0, eq)) + "\" value=\"" +
            Escape(eq == std::string::npos ? "" : pair.substr(eq + 1)) + "\">";
    at = end == path.size() ? std::string::npos : end;
  }
  // The current filters and order travel as hidden fields, so a new search stays within them. The
  // page number is not among them: the new search starts on page 1.
  if (!q.status.empty()) html += "<input type=\"hidden\" name=\"status\" value=\"" + Escape(q.status) + "\">";
  if (!q.jurisdiction.empty())
    html += "<input type=\"hidden\" name=\"jurisdiction\" value=\"" + Escape(q.jurisdiction) + "\">";
  if (q.sort != "name") html += "<input type=\"hidden\" name=\"sort\" value=\"" + Escape(q.sort) + "\">";
  html += "<label for=\"q\">Find a client by name, client number or the last digits of the SIN</label>"
          "<span class=\"search-row\"><input type=\"search\" id=\"q\" name=\"q\" value=\"" + Escape(Utf8Text(q.search)) +
          "\" autocomplete=\"off\"><button type=\"submit\" id=\"search\">Search</button></span></form>";
  const kxhost::ClientListCounts& c = page.counts;
  // Builds one row of links, each the current query with a single field replaced, so choosing a
  // status keeps the jurisdiction, the search and the order. `isStatus` says which field that is.
  // The links lead to page 1, as the present page number may not exist in the new selection.
  const auto chips = [&](const char* label, const char* id, std::initializer_list<std::pair<Option, long>> options,
                         const std::string& current, bool isStatus) {
    std::string nav = "<nav class=\"filters\" aria-label=\"" + std::string(label) + "\" id=\"" + id + "\">";
    for (const auto& [o, count] : options) {
      kxhost::ClientListQuery next = q;
      (isStatus ? next.status : next.jurisdiction) = o.value;
      const bool on = current == o.value;
      nav += "<a href=\"" + Link(token, ListPath(path, next, 1)) + "\" data-filter=\"" + o.value + "\"" +
             (on ? " class=\"active\" aria-current=\"true\"" : "") + ">" + o.label + " <span class=\"count\">" +
             std::to_string(count) + "</span></a>";
    }
    return nav + "</nav>";
  };
  html += chips("Status", "status-filter",
                {{{"", "All"}, c.all},
                 {{"accepted", "Accepted"}, c.accepted},
                 {{"rejected", "Rejected"}, c.rejected},
                 {{"awaiting", "Awaiting an answer"}, c.awaiting},
                 {{"notsent", "Not sent"}, c.notSent}},
                q.status, true);
  // The first link has an empty value but shows the federal count, and it is also the one marked
  // as current when the query asks for "federal".
  html += chips("Jurisdiction", "jurisdiction-filter",
                {{{"", "Every jurisdiction"}, c.federal},
                 {{"quebec", "Quebec"}, c.quebec},
                 {{"alberta", "Alberta"}, c.alberta}},
                q.jurisdiction == "federal" ? "" : q.jurisdiction, false);
  return html;
}

std::string ListPager(const std::string& token, const std::string& path, const kxhost::ClientListQuery& q,
                      const kxhost::ClientListPage& page) {
  // With 120 matches and 50 on a page, page 3 starts at 2 * 50 + 1 = 101. No matches give 0, and
  // the text then reads "No client".
  const long first = page.matching == 0 ? 0 : static_cast<long>(page.page - 1) * q.pageSize + 1;
  // Counted from the rows really on the page, so a short last page is right too: 20 rows from 101
  // end at 101 + 20 - 1 = 120.
  const long last = first == 0 ? 0 : first + static_cast<long>(page.rows.size()) - 1;
  std::string html = "<nav class=\"pager\" aria-label=\"Pages\"><p id=\"page-info\">" +
                     (page.matching == 0 ? std::string("No client")
                                         : std::to_string(first) + "&ndash;" + std::to_string(last) + " of " +
                                               std::to_string(page.matching) + " client" + (page.matching == 1 ? "" : "s")) +
                     ", page " + std::to_string(page.page) + " of " + std::to_string(page.pages) + "</p>";
  // The links keep the whole query and change just the page; the first page has no link back and
  // the last none forward.
  if (page.page > 1)
    html += "<a rel=\"prev\" id=\"prev-page\" href=\"" + Link(token, ListPath(path, q, page.page - 1)) + "\">Previous page</a>";
  if (page.page < page.pages)
    html += "<a rel=\"next\" id=\"next-page\" href=\"" + Link(token, ListPath(path, q, page.page + 1)) + "\">Next page</a>";
  return html + "</nav>";
}

// The list page: search and filters, the order links, the table of the rows in `page`, and the
// pager. The rows are shown in the order they arrive; sorting and cutting into pages must have
// been done by whoever filled `page`.
std::string ClientsPage(const std::string& token, const std::string& folder, const kxhost::ClientListQuery& q,
                        const kxhost::ClientListPage& page) {
  // A column heading that orders the list by it; choosing it again reverses the order.
  const auto heading = [&](const char* label, const char* sort) {
    kxhost::ClientListQuery next = q;
    next.sort = sort;
    // Choosing the heading of the current order flips its direction; choosing another one starts
    // with `descending` off.
    next.descending = q.sort == sort && !q.descending;
    const bool on = q.sort == sort;
    // aria-sort has to tell what the user sees, and the activity order runs newest first when
    // `descending` is off. So "name" with `descending` on is announced as descending, and
    // "activity" is announced as descending with it off.
    return "<th scope=\"col\"" +
           std::string(on ? (q.descending == (q.sort != "activity") ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"")
                          : "") +
           "><a href=\"" + Link(token, ListPath("/clients", next, 1)) + "\" data-sort=\"" + sort + "\">" + label + "</a></th>";
  };
  std::string rows;
  for (const kxhost::ClientListRow& r : page.rows) {
    const std::string id = Id(r.familyId, r.clientId);
    // The reason is shown under a federal rejection and nowhere else in the row. It is handed to
    // ListStateCell as HTML, which is why it is escaped here.
    const std::string error = r.federal == kxhost::ReturnState::Rejected && !r.lastError.empty()
                                  ? "<span class=\"why\">" + Escape(Utf8Text(r.lastError)) + "</span>"
                                  : "";
    rows += "<tr data-client=\"" + Escape(id) + "\"><th scope=\"row\"><a href=\"" + Link(token, "/clients/" + id) + "\">" +
            Escape(FullName(r)) + "</a></th><td>" + Escape(id) + "</td>" + ListStateCell(r.federal, error) +
            ListStateCell(r.quebec) + ListStateCell(r.alberta) + "<td class=\"activity\">" +
            Escape(DayText(r.lastActivity)) + "</td><td class=\"confirmation\">" +
            Escape(Utf8Text(r.confirmation)) + "</td></tr>";
  }
  // The orders besides the headings': what needs the office first.
  std::string orders = "<nav class=\"filters\" aria-label=\"Order\" id=\"order\">";
  // "status" has no column heading of its own, so this is where it can be chosen. Unlike the
  // headings, these links always switch `descending` off, so choosing the current order again does
  // not reverse it.
  for (const auto& [sort, label] : {std::pair<const char*, const char*>{"name", "By name"},
                                    {"status", "Needs attention first"},
                                    {"activity", "Latest activity first"}}) {
    kxhost::ClientListQuery next = q;
    next.sort = sort;
    next.descending = false;
    orders += "<a href=\"" + Link(token, ListPath("/clients", next, 1)) + "\" data-sort=\"" + sort + "\"" +
              (q.sort == sort ? " class=\"active\" aria-current=\"true\"" : "") + ">" + label + "</a>";
  }
  orders += "</nav>";
  std::string body = "<p class=\"muted\">Data folder " + Escape(folder) + "</p>" + ListControls(token, "/clients", q, page) +
                     orders;
  // Without rows a message stands in for the table; the filters above and the pager below stay, so
  // the user can widen the selection.
  body += page.rows.empty()
              ? std::string("<p id=\"no-match\">No client matches.</p>")
              : "<div class=\"table-wrap\"><table class=\"clients\"><caption class=\"sr\">Clients, " +
                    std::to_string(page.matching) + " matching</caption><thead><tr>" + heading("Client", "name") +
                    "<th scope=\"col\">Number</th>" + "<th scope=\"col\">Federal</th>" +
                    "<th scope=\"col\">Quebec</th><th scope=\"col\">Alberta</th>" +
                    heading("Last activity", "activity") + "<th scope=\"col\">Confirmation</th></tr></thead><tbody>" +
                    rows + "</tbody></table></div>";
  body += ListPager(token, "/clients", q, page);
  return Layout(token, "/clients", "Clients", body);
}

// One accepted jurisdiction is enough, whatever the others say. ClientChoiceRows uses this both to
// lock a row and to give it its class.
bool AnyAccepted(const kxhost::ClientListRow& r) {
  return r.federal == kxhost::ReturnState::Accepted || r.quebec == kxhost::ReturnState::Accepted ||
         r.alberta == kxhost::ReturnState::Accepted;
}

// Gives table rows with a check box for each client of this page, named `field` and valued "12:3".
// The box's id, "pick-12-3", ties the client's name to it as its label.
std::string ClientChoiceRows(const kxhost::ClientListPage& page, const std::string& field, const ChoiceMarks& marks) {
  std::string rows;
  for (const kxhost::ClientListRow& r : page.rows) {
    const std::string value = std::to_string(r.familyId) + ":" + std::to_string(r.clientId);
    const std::string box = "pick-" + std::to_string(r.familyId) + "-" + std::to_string(r.clientId);
    // Locking beats ticking: with lockAccepted set, an accepted client is neither ticked nor
    // selectable, even if `marks` lists it, and the row says why.
    const bool locked = marks.lockAccepted && AnyAccepted(r);
    const bool ticked = !locked && (marks.all || marks.ticked.count(value) > 0);
    // With marks.all the boxes are ticked but disabled, and browsers do not send disabled boxes.
    // The form's data therefore does not name these clients one by one in that case.
    rows += "<tr data-client=\"" + Escape(Id(r.familyId, r.clientId)) + "\"" + (AnyAccepted(r) ? " class=\"accepted\"" : "") +
            "><td><input type=\"checkbox\" name=\"" + Escape(field) + "\" value=\"" + Escape(value) + "\" id=\"" + box +
            "\"" + (locked || marks.all ? " disabled" : "") + (ticked ? " checked" : "") + "></td><td><label for=\"" + box +
            "\">" + Escape(FullName(r)) + "</label></td><td>" + Escape(Id(r.familyId, r.clientId)) + "</td>" +
            ListStateCell(r.federal) + ListStateCell(r.quebec) + ListStateCell(r.alberta) + "<td class=\"confirmation\">" +
            Escape(Utf8Text(r.confirmation)) +
            (locked ? " <span class=\"muted\">(not sent again unless you ask to re-send)</span>" : "") + "</td></tr>";
  }
  return rows;
}

namespace {

// A text of the client's view (ClientJson gives UTF-8), escaped for the page.
std::string U(const json& value) { return Escape(JsonText(value)); }

// "2027-01-02T04:39:18+00:00" (the local time the records' views give) in the desk's words.
std::string IsoWords(const std::string& iso) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  // Seconds and the offset are not read, and the offset is not applied:
  // "2027-01-02T04:39:18+00:00" becomes "2 Jan 2027, 04:39". The month is checked because it
  // indexes kMonths; text in another form is returned unchanged.
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d", &y, &mo, &d, &h, &mi) != 5 || mo < 1 || mo > 12) return iso;
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", h, mi);
  return std::to_string(d) + " " + kMonths[mo - 1] + " " + std::to_string(y) + ", " + time;
}

// The first date a history line holds ("02-01-2027", wherever it stands: at the start of an
// e-file history entry, after "Date:" in an answer's line), in the desk's words; "" when none.
std::string DateIn(const std::string& text) {
  // Goes through unsigned char because isdigit is undefined for the negative values that bytes
  // outside ASCII may have.
  const auto digit = [&text](std::size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
  // The bound guarantees ten characters from `i`, so text[i + 9] exists. In "Date: 02-01-2027" the
  // match is at 6.
  for (std::size_t i = 0; i + 10 <= text.size(); ++i)
    if (digit(i) && digit(i + 1) && text[i + 2] == '-' && digit(i + 3) && digit(i + 4) && text[i + 5] == '-' &&
        digit(i + 6) && digit(i + 7) && digit(i + 8) && digit(i + 9)) {
      const std::string words = ReadableHistoryDates(text.substr(i, 10));
      // Ten characters that ReadableHistoryDates gives back unchanged do not count as a date, and
      // the search goes on behind them.
      if (words != text.substr(i, 10)) return words;
    }
  return "";
}

// The history entry (group 12502) that recorded a jurisdiction's acceptance: its date and the
// confirmation in the reference line under it.
struct Acceptance {
  // Both stay empty when no matching entry was found, and each can be empty without the other;
  // StateSentence leaves out the part that is missing.
  std::string date, confirmation;
};
// `rows` lists the row numbers that count as an acceptance for one jurisdiction, so another
// jurisdiction's entry in the same group is not taken for it. The search runs from the last entry
// back and ends at the first match: after a second acceptance the later one is shown.
Acceptance AcceptanceIn(const json& history, std::initializer_list<int> rows) {
  Acceptance a;
  for (auto h = history.rbegin(); h != history.rend(); ++h) {
    if ((*h).value("group", 0) != 12502) continue;
    const int row = (*h).value("row", 0);
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) continue;
    a.date = DateIn(JsonText((*h)["text"]));
    // Takes the first line under the entry with this keyword that really holds a reference; later
    // ones do not replace it.
    for (const auto& l : (*h)["lines"])
      if (l.value("keyword", 0) == 12346 && a.confirmation.empty()) a.confirmation = ConfirmationIn(JsonText(l["text"]));
    break;
  }
  return a;
}

// Returns HTML, so callers must not escape it again. The link in the rejected case points to the
// section with the id "why", which ClientPage adds as soon as one jurisdiction is rejected. An
// acceptance reads, for example, "Accepted 2 Jan 2027, confirmation 1234".
std::string StateSentence(kxhost::ReturnState s, const Acceptance& a) {
  switch (s) {
    case kxhost::ReturnState::Accepted: {
      std::string text = "Accepted";
      if (!a.date.empty()) text += " " + a.date;
      if (!a.confirmation.empty()) text += ", confirmation " + a.confirmation;
      return Escape(text);
    }
    case kxhost::ReturnState::Rejected: return "Rejected: see <a href=\"#why\">why, and what to do</a>";
    case kxhost::ReturnState::Awaiting: return "Sent, awaiting the authority's answer";
    case kxhost::ReturnState::NotSent: return "Not sent yet";
    default: return "<span aria-hidden=\"true\">&mdash;</span><span class=\"sr\">does not apply</span>";
  }
}

// An error line as the history keeps it ("E01: Schedule missing", "150:", "Err: ..."): the code and
// the authority's text.
std::pair<std::string, std::string> SplitError(const std::string& line) {
  const std::size_t colon = line.find(':');
  // A code is short and has no space before its colon. "E01: Schedule missing" passes, while "Sent
  // at 10:15" has a space first and is returned whole as text, with an empty code. When the line
  // holds no space, find gives npos, which is not below `colon`.
  if (colon == std::string::npos || colon > 16 || line.find(' ') < colon) return {"", line};
  std::string text = line.substr(colon + 1);
  while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  std::string code = line.substr(0, colon);
  // "Err" is a general prefix rather than a code that could be looked up, so just its text is
  // kept.
  if (code == "Err") code.clear();
  return {code, text};
}

}  // namespace

// Shows one client from two sources: `row` gives the states and the last activity, `c` the
// history, errors, audit trail and keywords. `name` is in the records' encoding and is converted
// here, while the texts in `c` are UTF-8 already. The keys read from `c` must be present, as it is
// const.
std::string ClientPage(const std::string& token, const std::string& name, const json& c, const kxhost::ClientListRow& row) {
  const std::string id = Id(row.familyId, row.clientId);
  const json& history = c["history"];
  std::string body = "<dl class=\"facts\" id=\"states\"><dt>Client</dt><dd>" + Escape(Utf8Text(name)) + " (" +
                     Escape(id) + ")</dd><dt>Federal</dt><dd id=\"state-federal\">" +
                     StateSentence(row.federal, AcceptanceIn(history, {8, 44})) + "</dd><dt>Quebec</dt><dd id=\"state-quebec\">" +
                     StateSentence(row.quebec, AcceptanceIn(history, {20})) + "</dd><dt>Alberta</dt><dd id=\"state-alberta\">" +
                     StateSentence(row.alberta, AcceptanceIn(history, {23})) + "</dd><dt>Last activity</dt><dd>" +
                     Escape(row.lastActivity ? DateTimeWords(row.lastActivity) : "nothing recorded yet") + "</dd></dl>";

  // One rejected jurisdiction brings up the section, which StateSentence links to. The errors in
  // it are not separated by jurisdiction.
  const bool rejected = row.federal == kxhost::ReturnState::Rejected || row.quebec == kxhost::ReturnState::Rejected ||
                        row.alberta == kxhost::ReturnState::Rejected;
  if (rejected) {
    std::string items;
    for (const auto& e : c["errorKeywords"]) {
      const auto [code, text] = SplitError(JsonText(e["text"]));
      // The code is looked up among the return errors first and among the authorisation errors if
      // that finds nothing. Without a code there is nothing to look up, and the authority's text
      // stands alone.
      std::optional<std::string> meaning = code.empty() ? std::nullopt : kx::ExplainReturnError(code);
      if (!meaning && !code.empty()) meaning = kx::ExplainAuthorisationError(code);
      std::string item = "<li>";
      if (!code.empty()) item += "<strong class=\"code\">" + Escape(code) + "</strong> ";
      if (meaning) item += "<span class=\"meaning\">" + Escape(Utf8Text(*meaning)) + "</span>";
      if (!text.empty())
        item += std::string(meaning ? " <span class=\"authority\">The authority says: " : "<span class=\"authority\">") +
                Escape(text) + "</span>";
      // Covers a line such as "150:" whose code has no known meaning: without this sentence the
      // user would see a bare number.
      if (!meaning && text.empty()) item += "<span class=\"authority\">The authority gave this code without a text.</span>";
      items += item + "</li>";
    }
    if (items.empty()) items = "<li>The authority gave no reason the desk can show; the return's answer is in its Details below.</li>";
    // The link to the batches carries the client's id twice: `q` narrows the list to this client,
    // and `select` names it as the choice.
    body += "<section class=\"why\" id=\"why\" aria-labelledby=\"why-title\"><h2 id=\"why-title\">Why the return was "
            "rejected</h2><ul class=\"errors\">" + items +
            "</ul><h3>What to do next</h3><ol><li>Correct the return in the tax program as each message above says "
            "(a missing schedule: add it; a wrong amount or number: correct it).</li><li>Print the return again to the "
            "print queue, so the corrected return is what is sent.</li><li>Send it again: choose " + Escape(Utf8Text(name)) +
            " (" + Escape(id) + ") for the next batch on the <a id=\"resend-link\" href=\"" +
            Link(token, "/batches?q=" + UrlEncode(id) + "&select=" + UrlEncode(id)) +
            "\">Batches</a> page.</li></ol></section>";
  }

  std::string rows;
  for (const auto& h : history) {
    const std::string text = JsonText(h["text"]);
    // The row's name is the more exact one; the group's name stands in when the row has none, and
    // "recorded" when both are missing.
    const std::string what = JsonText(h["rowName"]).empty() ? JsonText(h["groupName"]) : JsonText(h["rowName"]);
    std::string detail;
    for (const auto& l : h["lines"]) {
      // Each line with a reference overwrites the one before, so the last reference under the
      // entry is the one shown.
      const std::string number = ConfirmationIn(JsonText(l["text"]));
      if (!number.empty()) detail = "confirmation " + number;
    }
    std::string whatText = what.empty() ? std::string("recorded") : what;
    // Indexing is fine here because an empty name was replaced by "recorded" just above.
    whatText[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(whatText[0])));
    rows += "<tr><td>" + Escape(DateIn(text)) + "</td><td>" +
            Escape(whatText) + "</td><td>" + Escape(detail) + "</td></tr>";
  }
  body += "<h2>History</h2>" + (rows.empty() ? std::string("<p>Nothing has been filed for this client yet.</p>")
                                             : Table("<th scope=\"col\">date</th><th scope=\"col\">what happened</th>"
                                                     "<th scope=\"col\">reference</th>",
                                                     rows));
  // `rows` is used again for each table that follows, so it must be emptied first; otherwise the
  // rows of the previous table would appear again.
  rows.clear();
  for (const auto& e : c["audit"])
    rows += "<tr><td>" + Escape(IsoWords(JsonText(e["time"]))) + "</td><td>" +
            Escape(JsonText(e["eventName"]).empty() ? "event " + JsonText(e["event"]) : JsonText(e["eventName"])) + "</td><td>" +
            U(e["text"]) + "</td></tr>";
  body += "<h2>Audit trail</h2>" + (rows.empty() ? std::string("<p>None.</p>")
                                                 : Table("<th scope=\"col\">when</th><th scope=\"col\">what</th>"
                                                         "<th scope=\"col\">note</th>",
                                                         rows));

  // What the records hold, for whoever needs the numbers: behind a disclosure.
  std::string details = "<details id=\"details\"><summary>Details</summary><dl class=\"facts\"><dt>status word</dt><dd>" +
                        E(c["statusWord"]) + "</dd><dt>status bits</dt><dd>";
  // The bits are fixed names or numbers rather than sentences, so each gets its own span, with a
  // space between to let the line wrap.
  for (const auto& b : c["statusBits"]) details += "<span class=\"bit\">" + E(b) + "</span> ";
  if (c["statusBits"].empty()) details += "none";
  details += "</dd><dt>e-file status</dt><dd>";
  // A client without an e-file record has no object here, and the page says so instead of listing
  // codes.
  if (c["efileStatus"].is_object()) {
    for (const auto& [key, value] : c["efileStatus"].items())
      details += Escape(key) + ": " + E(value["code"]) + " (" + E(value["meaning"]) + ") ";
  } else {
    details += "no e-file record (record 30)";
  }
  details += "</dd></dl>";
  rows.clear();
  // The same entries as in the history above, but in full: the original text with every line under
  // it, the group and the row number.
  for (const auto& h : history) {
    std::string lines;
    for (const auto& l : h["lines"]) lines += "<div>" + U(l["text"]) + "</div>";
    const std::string group = JsonText(h["groupName"]).empty() ? "group " + JsonText(h["group"]) : JsonText(h["groupName"]);
    rows += "<tr><td>" + U(h["text"]) + lines + "</td><td>" + Escape(group) + "</td><td>" + E(h["row"]) +
            (JsonText(h["rowName"]).empty() ? "" : " (" + E(h["rowName"]) + ")") + "</td></tr>";
  }
  // Unlike the history and audit sections above, the tables in the details lose their heading too
  // when they have no rows; the keywords table is always written.
  if (!rows.empty())
    details += "<h3>History lines</h3>" +
               Table("<th scope=\"col\">line</th><th scope=\"col\">group</th><th scope=\"col\">row</th>", rows);
  rows.clear();
  for (const auto& e : c["errorKeywords"]) rows += "<tr><td>" + E(e["keyword"]) + "</td><td>" + U(e["text"]) + "</td></tr>";
  if (!rows.empty())
    details += "<h3>Error keywords</h3>" + Table("<th scope=\"col\">keyword</th><th scope=\"col\">text</th>", rows);
  rows.clear();
  for (const auto& e : c["errorEvents"])
    rows += "<tr><td>" + Escape(IsoWords(JsonText(e["time"]))) + "</td><td>" + U(e["reference"]) + "</td><td>" + U(e["errors"]) +
            "</td></tr>";
  if (!rows.empty())
    details += "<h3>Error lists sent to the host</h3>" +
               Table("<th scope=\"col\">time</th><th scope=\"col\">reference</th><th scope=\"col\">errors</th>", rows);
  rows.clear();
  // The audit entries once more, this time with the event's number in place of its name.
  for (const auto& e : c["audit"])
    rows += "<tr><td>" + Escape(IsoWords(JsonText(e["time"]))) + "</td><td>" + E(e["event"]) + "</td><td>" + U(e["text"]) +
            "</td></tr>";
  if (!rows.empty())
    details += "<h3>Audit events by number</h3>" +
               Table("<th scope=\"col\">time</th><th scope=\"col\">event</th><th scope=\"col\">text</th>", rows);
  rows.clear();
  // A keyword that belongs to a group is indented under it by two fixed spaces, since plain ones
  // would collapse in HTML.
  for (const auto& k : c["keywords"])
    rows += "<tr><td>" + std::string(k.contains("group") ? "&nbsp;&nbsp;" : "") + E(k["keyword"]) + "</td><td>" +
            U(k["value"]) + "</td></tr>";
  details += "<h3>Keywords</h3>" + Table("<th scope=\"col\">keyword</th><th scope=\"col\">value</th>", rows) + "</details>";
  body += details;
  // Layout escapes the title, so the name goes in converted but unescaped; a client without a name
  // is titled "Client 12/3".
  return Layout(token, "/clients", Utf8Text(name.empty() ? "Client " + id : name), body);
}

namespace {

// A client's states in words, as the incoming page shows what an answer changed.
std::string StatesInWords(const ClientState& s) {
  // The federal state is always named, with "not sent" for an empty one, while Quebec and Alberta
  // appear when they have a state. Accepted federally and rejected by Quebec reads "federal
  // accepted, Quebec rejected". The result is already escaped.
  const auto word = [](const std::string& state) { return state.empty() ? std::string("not sent") : state; };
  std::string text = "federal " + word(s.federal);
  if (!s.quebec.empty()) text += ", Quebec " + s.quebec;
  if (!s.alberta.empty()) text += ", Alberta " + s.alberta;
  return Escape(text);
}

}  // namespace

// `waiting` is the number of files to deal with; a negative one stands for a count that is not
// known, and the page then says nothing about it. `changes` holds the clients' states before and
// after the last run.
std::string IncomingPage(const std::string& token, const DeskJob::Snapshot& job, const json& changes, long waiting) {
  std::string waits;
  if (waiting == 0)
    waits = "<p id=\"waiting\">Nothing to do: no sent files to archive and no incoming files wait.</p>";
  else if (waiting > 0)
    waits = "<p id=\"waiting\">" + std::to_string(waiting) + (waiting == 1 ? " file waits" : " files wait") +
            " to be archived or processed.</p>";
  // An open question comes first on the page. The start button is disabled while a job of any kind
  // runs, and the empty path passed to JobPanel means this page offers no cancel button.
  std::string body = QuestionForm(token, job, "/incoming") +
                     "<p>Archives what the batches sent and applies the acknowledgements waiting in E_IN.</p>" + waits +
                     "<form method=\"post\" action=\"" + Link(token, "/incoming/run") + "\">" +
                     "<button type=\"submit\" id=\"run-incoming\"" + (job.running ? " disabled" : "") +
                     ">Process incoming files</button></form><h2>Last run</h2>" +
                     JobPanel(token, job, "");
  // The changes belong to an incoming run that has ended. While a job runs, or when the last one
  // was of another kind, the table would not match the run shown above it, so it is left out.
  if (job.id && !job.running && job.kind == "incoming") {
    std::string rows;
    for (const auto& c : changes) {
      const auto states = [](const json& s) {
        // StatesInWords needs the three states alone, so the last two members, the history text
        // and the confirmation, stay empty.
        return StatesInWords(ClientState{JsonText(s["federal"]), JsonText(s["quebec"]), JsonText(s["alberta"]), "", ""});
      };
      const std::string before = states(c["before"]), after = states(c["after"]);
      const std::string id = JsonText(c["familyId"]) + "/" + JsonText(c["clientId"]);
      rows += "<tr><td><a href=\"" + Link(token, "/clients/" + id) + "\">" + Escape(id) + "</a></td><td>" + E(c["name"]) +
              "</td><td>" + before + "</td><td>" + after + "</td></tr>";
    }
    body += "<h2>Clients changed</h2>" +
            (rows.empty() ? std::string("<p id=\"no-changes\">No client's status changed.</p>")
                          : Table("<th scope=\"col\">client</th><th scope=\"col\">name</th><th scope=\"col\">before</th><th scope=\"col\">after</th>", rows));
  }
  return Layout(token, "/incoming", "Incoming", body);
}

// `made` is null unless a report has just been written, and then adds a notice above the list. The
// table stands inside one form, so the ids of the ticked documents are what is posted to make the
// next report.
std::string TransmissionsPage(const std::string& token, const json& rows, const MadeReport* made) {
  std::string notice;
  if (made) {
    notice = "<div class=\"notice\" id=\"made-report\"><p>Report of " + std::to_string(made->reported) + " of " +
             std::to_string(made->documents) + " document" + (made->documents == 1 ? "" : "s") + " written to <code>" +
             Escape(made->path) + "</code>.</p>";
    if (!made->problem.empty()) notice += "<p class=\"problem\">" + Escape(made->problem) + "</p>";
    // A pdf number of 0 means there is none to download; otherwise the number names the file, so 3
    // gives "3.pdf".
    if (made->pdf)
      notice += "<p><a id=\"report-pdf\" href=\"" +
                Link(token, "/transmissions/reports/" + std::to_string(made->pdf) + ".pdf") +
                "\" download>Download the report (PDF)</a></p>";
    notice += "</div>";
  }
  std::string lines;
  int fresh = 0;
  for (const json& r : rows) {
    const std::string id = JsonText(r["id"]);
    const bool isNew = r["new"].get<bool>();
    // Adds 1 for true and 0 for false. The count covers the rows listed and picks the wording
    // below: "1 document is", "2 documents are".
    fresh += isNew;
    lines += "<tr data-document=\"" + Escape(id) + "\"><td><input type=\"checkbox\" name=\"id\" value=\"" + Escape(id) +
             "\" aria-label=\"document " + Escape(id) + "\"" + (isNew ? " data-new=\"1\"" : "") + "></td><td class=\"marker\">" +
             (isNew ? "<span class=\"new\">New</span>" : "") + "</td><td><a href=\"" +
             Link(token, "/transmissions/" + id) + "\">" + E(r["transmissionNumber"]) + "</a></td><td>" + Escape(ListDateWords(JsonText(r["date"]))) +
             "</td><td>" + E(r["kindText"]) + "</td><td>" + E(r["partner"]) + "</td><td>" + E(r["statusText"]) +
             "</td><td><a class=\"original\" href=\"" + Link(token, "/transmissions/" + id + "/original") +
             "\" download>original</a></td></tr>";
  }
  std::string body = notice;
  // An empty list gets no form either, since there would be nothing to choose for a report.
  if (lines.empty()) {
    body += "<p>The transmission list is empty: nothing is archived for this year yet.</p>";
  } else {
    body += "<p class=\"muted\">The year's e-file archive, newest first. " + std::to_string(fresh) + " document" +
            (fresh == 1 ? " is" : "s are") + " marked New: not yet in a report.</p><form method=\"post\" action=\"" +
            Link(token, "/transmissions/report") + "\">" +
            Table("<th></th><th></th><th>transmission</th><th>date</th><th>kind</th><th>partner</th><th>status</th>"
                  "<th>bytes</th>",
                  lines) +
            "<button type=\"submit\" id=\"make-report\">Make report of the selected documents</button></form>";
  }
  return Layout(token, "/transmissions", "Transmissions", body);
}

// Shows one row of the transmission list in full, with the document itself underneath.
// RenderReportHtmlBody returns HTML, which is put in as it is.
std::string DocumentPage(const std::string& token, const json& row, const kxhost::ReportDocument& doc) {
  const std::string id = JsonText(row["id"]);
  std::string body = "<dl class=\"facts\"><dt>transmission</dt><dd>" + E(row["transmissionNumber"]) +
                     "</dd><dt>date</dt><dd>" + Escape(ListDateWords(JsonText(row["date"]))) + "</dd><dt>kind</dt><dd>" + E(row["kindText"]) +
                     "</dd><dt>partner</dt><dd>" + E(row["partner"]) + "</dd><dt>status</dt><dd>" + E(row["statusText"]) +
                     "</dd><dt>in a report</dt><dd>" + (row["new"].get<bool>() ? "not yet (New)" : "no New marker") +
                     "</dd></dl><p><a href=\"" + Link(token, "/transmissions/" + id + "/original") +
                     "\" download>Download the original bytes</a> &middot; <a href=\"" + Link(token, "/transmissions") +
                     "\">Back to the list</a></p><div class=\"report\">" + kxhost::RenderReportHtmlBody(doc) + "</div>";
  return Layout(token, "/transmissions", "Document " + id, body);
}

// Has its own frame instead of Layout, because Layout's navigation needs a token and a refused
// request may have none. With an empty token the page explains how to open the desk; with one it
// offers links back. `status` is just shown here: the caller sets the response's status itself.
std::string ErrorPage(int status, const std::string& title, const std::string& text, const std::string& token) {
  // The style sheet is served without the token (it holds nothing of the office's), so a refusal of a
  // request without one is a styled page too.
  const std::string back =
      token.empty() ? "<p>Open the desk with the address <code>kxefile serve</code> printed when it started.</p>"
                    : "<p><a id=\"back\" href=\"" + Link(token, "/clients") + "\">Back to the clients</a> &middot; <a href=\"" +
                          Link(token, "/batches") + "\">Batches</a> &middot; <a href=\"" + Link(token, "/transmissions") +
                          "\">Transmissions</a></p>";
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" + Escape(title) +
         " - e-file desk</title><link rel=\"stylesheet\" href=\"/assets/desk.css\"></head><body><header><span "
         "class=\"brand\">e-file desk</span></header><main id=\"main\"><h1>" + Escape(title) +
         "</h1><p class=\"problem\" id=\"problem\">" + Escape(text) + "</p>" + back + "<p class=\"muted\">(HTTP status " +
         std::to_string(status) + ")</p></main></body></html>\n";
}

// Lets a page follow a run without fetching the whole log each time. With 12 lines in the log and
// `fromLine` 10 it returns the last two and a lineCount of 12, which can serve as the next
// `fromLine`. A start at or past the end gives an empty list.
json JobJson(const DeskJob::Snapshot& job, std::size_t fromLine) {
  json lines = json::array();
  for (std::size_t i = fromLine; i < job.log.size(); ++i) lines.push_back(job.log[i]);
  // A braced list of pairs that each begin with a string becomes a JSON object. The question is 0
  // unless one is open, the same rule as in JobPanel's data-question.
  json out{{"id", job.id},           {"kind", job.kind},         {"running", job.running},
           {"cancelRequested", job.cancelRequested}, {"exitCode", job.exitCode}, {"lines", lines},
           {"lineCount", job.log.size()}, {"question", job.question.is_object() ? job.questionId : 0}};
  return out;
}

// Layout and its helpers are private to this source file; this function and the three below open
// them to other pages. The same contract holds: `title` is plain text, `body` finished HTML.
std::string PageLayout(const std::string& token, const std::string& active, const std::string& title,
                       const std::string& body) {
  return Layout(token, active, title, body);
}
// The result is escaped already and goes straight into an attribute.
std::string PageLink(const std::string& token, const std::string& path) { return Link(token, path); }
// Takes HTML for both parts, like Table; values in the cells must be escaped by the caller.
std::string PageTable(const std::string& head, const std::string& rows) { return Table(head, rows); }
// An empty `cancelPath` gives the panel without its cancel form.
std::string RunPanel(const std::string& token, const DeskJob::Snapshot& job, const std::string& cancelPath) {
  return JobPanel(token, job, cancelPath);
}

}  // namespace kxefile::desk
