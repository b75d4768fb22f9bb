#include "serve_pages.h"

#include <cctype>
#include <ctime>

#include "output.h"
#include "serve_batches.h"

namespace kxefile::desk {
namespace {

using nlohmann::json;

std::string Str(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

std::string E(const json& value) { return Escape(Str(value)); }

// A desk link: the path with the token, which every request must carry.
std::string Link(const std::string& token, const std::string& path) {
  return Escape(path + (path.find('?') == std::string::npos ? "?" : "&") + "t=" + token);
}

std::string Layout(const std::string& token, const std::string& active, const std::string& title,
                   const std::string& body) {
  std::string nav;
  for (const auto& [path, label] : {std::pair<std::string, std::string>{"/clients", "Clients"},
                                    {"/transmissions", "Transmissions"},
                                    {"/batches", "Batches"},
                                    {"/incoming", "Incoming"}}) {
    nav += "<a href=\"" + Link(token, path) + "\"" + (path == active ? " class=\"active\"" : "") + ">" + label + "</a>";
  }
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + Escape(title) + " - e-file desk</title>"
         "<link rel=\"stylesheet\" href=\"" + Link(token, "/assets/desk.css") + "\">"
         "<script src=\"" + Link(token, "/assets/desk.js") + "\" defer></script>"
         "</head><body data-token=\"" + Escape(token) + "\"><header><span class=\"brand\">e-file desk</span><nav>" +
         nav + "</nav></header><main><h1>" + Escape(title) + "</h1>" + body + "</main></body></html>\n";
}

std::string StateCell(const std::string& state) {
  if (state.empty()) return "<td class=\"state none\">not sent</td>";
  std::string cls = state == "in process" ? "process" : state;
  return "<td class=\"state " + cls + "\">" + Escape(state) + "</td>";
}

const char* StateFor(const json& bits, const char* accepted, const char* rejected, const char* inProcess) {
  bool a = false, r = false, p = false;
  for (const auto& b : bits) {
    const std::string name = Str(b);
    a = a || name == accepted;
    r = r || name == rejected;
    p = p || (inProcess && name == inProcess);
  }
  return a ? "accepted" : r ? "rejected" : p ? "in process" : "";
}

// The reference the authority gave, as the history lines write it ("DCN:1234", "REF:...",
// "ConfirmationDCN=...").
std::string ConfirmationIn(const std::string& text) {
  for (const char* marker : {"ConfirmationDCN=", "DCN:", "REF:", "confirmation "}) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t start = at + std::string(marker).size();
    std::size_t end = text.find_first_of(" )", start);
    std::string number = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!number.empty()) return number;
  }
  return "";
}

std::string Table(const std::string& head, const std::string& rows) {
  return "<div class=\"table-wrap\"><table><thead><tr>" + head + "</tr></thead><tbody>" + rows +
         "</tbody></table></div>";
}

std::string TimeText(std::time_t t) { return t ? IsoTime(t) : ""; }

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
    if (std::isupper(static_cast<unsigned char>(c))) {
      text += ' ';
      text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      text += c;
    }
  }
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

std::string JobPanel(const std::string& token, const DeskJob::Snapshot& job, const std::string& cancelPath) {
  if (job.id == 0) return "<p class=\"muted\" id=\"job-none\">Nothing has run since the desk started.</p>";
  std::string state = job.running ? (job.cancelRequested ? "cancelling" : job.question.is_object() ? "waiting for your answer" : "running")
                                  : "ended";
  std::string html = "<section class=\"job\" id=\"job\" data-job=\"" + std::to_string(job.id) + "\" data-running=\"" +
                     (job.running ? "1" : "0") + "\" data-question=\"" + std::to_string(job.question.is_object() ? job.questionId : 0) +
                     "\"><p>Run " + std::to_string(job.id) + " (" + Escape(job.kind) +
                     "), started " + Escape(TimeText(job.started)) + ": <strong id=\"job-state\">" + Escape(state) +
                     "</strong></p>";
  if (!cancelPath.empty())
    html += "<form method=\"post\" action=\"" + Link(token, cancelPath) + "\" id=\"cancel-form\"" +
            (job.running ? "" : " hidden") + ">" +
            "<button type=\"submit\" class=\"danger\" id=\"cancel\">Cancel the run</button></form>";
  html += "<h2>Log</h2><pre id=\"job-log\">";
  for (const std::string& line : job.log) html += Escape(line) + "\n";
  html += "</pre><div id=\"job-result\">";
  if (!job.running) {
    const json result = json::parse(job.result, nullptr, false);
    if (result.is_object()) {
      std::string rows;
      for (const auto& [key, value] : result.items())
        if (!value.is_array() && !value.is_object()) rows += "<tr><th>" + Escape(ResultLabel(key)) + "</th><td>" +
                  (value.is_boolean() ? std::string(value.get<bool>() ? "yes" : "no") : E(value)) + "</td></tr>";
      html += "<h2>Result</h2>" +
              (job.summary.empty() ? "" : "<p id=\"job-summary\" class=\"summary\">" + Escape(job.summary) + "</p>") +
              "<details id=\"job-counts\"><summary>Details</summary>" + Table("<th>what</th><th>value</th>", rows) +
              "<p>Exit code " + std::to_string(job.exitCode) + "</p></details>";
      if (result.contains("returns") && result["returns"].is_array()) {
        std::string returns;
        for (const auto& r : result["returns"])
          returns += "<tr><td><a href=\"" +
                     Link(token, "/clients/" + Str(r.value("familyId", json())) + "/" + Str(r.value("clientId", json()))) +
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

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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

bool ClientState::Matches(std::string_view filter) const {
  if (filter == "accepted") return federal == "accepted" || quebec == "accepted" || alberta == "accepted";
  if (filter == "rejected") return federal == "rejected" || quebec == "rejected" || alberta == "rejected";
  if (filter == "notsent") return federal.empty() && quebec.empty() && alberta.empty();
  return true;
}

ClientState StateOf(const json& client) {
  ClientState s;
  const json& bits = client["statusBits"];
  s.federal = StateFor(bits, "FederalAcceptedBit", "FederalRejectedBit", "FederalInProcessBit");
  s.quebec = StateFor(bits, "QuebecAcceptedBit", "QuebecRejectedBit", "QuebecInProcessBit");
  s.alberta = StateFor(bits, "AlbertaAcceptedBit", "AlbertaRejectedBit", nullptr);
  const json& history = client["history"];
  if (history.is_array() && !history.empty()) {
    const json& last = history.back();
    s.lastHistory = Str(last["text"]);
    for (const auto& l : last["lines"]) s.lastHistory += " · " + Str(l["text"]);
  }
  for (auto h = history.rbegin(); h != history.rend() && s.confirmation.empty(); ++h) {
    for (auto l = (*h)["lines"].rbegin(); l != (*h)["lines"].rend() && s.confirmation.empty(); ++l)
      s.confirmation = ConfirmationIn(Str((*l)["text"]));
    if (s.confirmation.empty()) s.confirmation = ConfirmationIn(Str((*h)["text"]));
  }
  return s;
}

std::string ClientsPage(const std::string& token, const std::string& folder, const json& clients,
                        const std::string& filter) {
  std::string filters = "<nav class=\"filters\" aria-label=\"filter\">";
  for (const auto& [value, label] : {std::pair<std::string, std::string>{"", "All"},
                                     {"accepted", "Accepted"},
                                     {"rejected", "Rejected"},
                                     {"notsent", "Not sent"}})
    filters += "<a href=\"" + Link(token, value.empty() ? "/clients" : "/clients?filter=" + value) + "\"" +
               (value == filter ? " class=\"active\"" : "") + ">" + label + "</a>";
  filters += "</nav>";
  std::string rows;
  int shown = 0;
  for (const auto& c : clients) {
    const ClientState s = StateOf(c["client"]);
    if (!s.Matches(filter)) continue;
    ++shown;
    std::string bits;
    for (const auto& b : c["client"]["statusBits"]) bits += "<span class=\"bit\">" + E(b) + "</span> ";
    const std::string id = Str(c["familyId"]) + "/" + Str(c["clientId"]);
    rows += "<tr data-client=\"" + Escape(id) + "\"><td><a href=\"" + Link(token, "/clients/" + id) + "\">" +
            Escape(id) + "</a></td><td>" + E(c["name"]) + "</td>" + StateCell(s.federal) + StateCell(s.quebec) +
            StateCell(s.alberta) + "<td class=\"bits\">" + bits + "</td><td>" + Escape(s.lastHistory) +
            "</td><td class=\"confirmation\">" + Escape(s.confirmation) + "</td></tr>";
  }
  const std::string body =
      "<p class=\"muted\">Data folder " + Escape(folder) + "</p>" + filters +
      (shown == 0 ? std::string("<p>No client matches.</p>")
                  : Table("<th>client</th><th>name</th><th>federal</th><th>Quebec</th><th>Alberta</th>"
                          "<th>status bits</th><th>last history line</th><th>confirmation</th>",
                          rows));
  return Layout(token, "/clients", "Clients", body);
}

std::string ClientPage(const std::string& token, const std::string& name, const json& c) {
  const ClientState s = StateOf(c);
  std::string body = "<p>" + Escape(name) + "</p><dl class=\"facts\"><dt>status word</dt><dd>" + E(c["statusWord"]) +
                     "</dd><dt>status bits</dt><dd>";
  for (const auto& b : c["statusBits"]) body += "<span class=\"bit\">" + E(b) + "</span> ";
  if (c["statusBits"].empty()) body += "none";
  body += "</dd><dt>e-file status</dt><dd>";
  if (c["efileStatus"].is_object()) {
    for (const auto& [key, value] : c["efileStatus"].items())
      body += Escape(key) + ": " + E(value["code"]) + " (" + E(value["meaning"]) + ") ";
  } else {
    body += "no record 30";
  }
  body += "</dd><dt>confirmation</dt><dd class=\"confirmation\">" + Escape(s.confirmation.empty() ? "none" : s.confirmation) +
          "</dd></dl>";
  std::string rows;
  for (const auto& h : c["history"]) {
    std::string lines;
    for (const auto& l : h["lines"]) lines += "<div>" + E(l["text"]) + "</div>";
    const std::string group = Str(h["groupName"]).empty() ? "group " + Str(h["group"]) : Str(h["groupName"]);
    rows += "<tr><td>" + E(h["text"]) + lines + "</td><td>" + Escape(group) + "</td><td>" + E(h["row"]) +
            (Str(h["rowName"]).empty() ? "" : " (" + E(h["rowName"]) + ")") + "</td></tr>";
  }
  body += "<h2>History</h2>" + (rows.empty() ? std::string("<p>No history.</p>")
                                              : Table("<th>line</th><th>group</th><th>row</th>", rows));
  rows.clear();
  for (const auto& e : c["errorKeywords"]) rows += "<tr><td>" + E(e["keyword"]) + "</td><td>" + E(e["text"]) + "</td></tr>";
  body += "<h2>Error keywords</h2>" +
          (rows.empty() ? std::string("<p>None.</p>") : Table("<th>keyword</th><th>text</th>", rows));
  rows.clear();
  for (const auto& e : c["errorEvents"])
    rows += "<tr><td>" + E(e["time"]) + "</td><td>" + E(e["reference"]) + "</td><td>" + E(e["errors"]) + "</td></tr>";
  if (!rows.empty()) body += "<h2>Error lists sent to the host</h2>" + Table("<th>time</th><th>reference</th><th>errors</th>", rows);
  rows.clear();
  for (const auto& e : c["audit"])
    rows += "<tr><td>" + E(e["time"]) + "</td><td>" + E(e["event"]) +
            (Str(e["eventName"]).empty() ? "" : " (" + E(e["eventName"]) + ")") + "</td><td>" + E(e["text"]) + "</td></tr>";
  body += "<h2>Audit events</h2>" +
          (rows.empty() ? std::string("<p>None.</p>") : Table("<th>time</th><th>event</th><th>text</th>", rows));
  rows.clear();
  for (const auto& k : c["keywords"])
    rows += "<tr><td>" + std::string(k.contains("group") ? "&nbsp;&nbsp;" : "") + E(k["keyword"]) + "</td><td>" +
            E(k["value"]) + "</td></tr>";
  body += "<details><summary>Keywords</summary>" + Table("<th>keyword</th><th>value</th>", rows) + "</details>";
  return Layout(token, "/clients",
                "Client " + Str(c["familyId"]) + "/" + Str(c["clientId"]), body);
}

std::string IncomingPage(const std::string& token, const DeskJob::Snapshot& job, const json& changes, long waiting) {
  std::string waits;
  if (waiting == 0)
    waits = "<p id=\"waiting\">Nothing to do: no sent files to archive and no incoming files wait.</p>";
  else if (waiting > 0)
    waits = "<p id=\"waiting\">" + std::to_string(waiting) + (waiting == 1 ? " file waits" : " files wait") +
            " to be archived or processed.</p>";
  std::string body = QuestionForm(token, job, "/incoming") +
                     "<p>Archives what the batches sent and applies the acknowledgements waiting in E_IN.</p>" + waits +
                     "<form method=\"post\" action=\"" + Link(token, "/incoming/run") + "\">" +
                     "<button type=\"submit\" id=\"run-incoming\"" + (job.running ? " disabled" : "") +
                     ">Process incoming files</button></form><h2>Last run</h2>" +
                     JobPanel(token, job, "");
  if (job.id && !job.running && job.kind == "incoming") {
    std::string rows;
    for (const auto& c : changes) {
      std::string before, after;
      for (const auto& b : c["before"]) before += "<span class=\"bit\">" + E(b) + "</span> ";
      for (const auto& b : c["after"]) after += "<span class=\"bit\">" + E(b) + "</span> ";
      const std::string id = Str(c["familyId"]) + "/" + Str(c["clientId"]);
      rows += "<tr><td><a href=\"" + Link(token, "/clients/" + id) + "\">" + Escape(id) + "</a></td><td>" + E(c["name"]) +
              "</td><td>" + before + "</td><td>" + after + "</td></tr>";
    }
    body += "<h2>Clients changed</h2>" +
            (rows.empty() ? std::string("<p id=\"no-changes\">No client's status changed.</p>")
                          : Table("<th>client</th><th>name</th><th>bits before</th><th>bits after</th>", rows));
  }
  return Layout(token, "/incoming", "Incoming", body);
}

std::string TransmissionsPage(const std::string& token, const json& rows, const MadeReport* made) {
  std::string notice;
  if (made) {
    notice = "<div class=\"notice\" id=\"made-report\"><p>Report of " + std::to_string(made->reported) + " of " +
             std::to_string(made->documents) + " document" + (made->documents == 1 ? "" : "s") + " written to <code>" +
             Escape(made->path) + "</code>.</p>";
    if (!made->problem.empty()) notice += "<p class=\"problem\">" + Escape(made->problem) + "</p>";
    if (made->pdf)
      notice += "<p><a id=\"report-pdf\" href=\"" +
                Link(token, "/transmissions/reports/" + std::to_string(made->pdf) + ".pdf") +
                "\" download>Download the report (PDF)</a></p>";
    notice += "</div>";
  }
  std::string lines;
  int fresh = 0;
  for (const json& r : rows) {
    const std::string id = Str(r["id"]);
    const bool isNew = r["new"].get<bool>();
    fresh += isNew;
    lines += "<tr data-document=\"" + Escape(id) + "\"><td><input type=\"checkbox\" name=\"id\" value=\"" + Escape(id) +
             "\" aria-label=\"document " + Escape(id) + "\"" + (isNew ? " data-new=\"1\"" : "") + "></td><td class=\"marker\">" +
             (isNew ? "<span class=\"new\">New</span>" : "") + "</td><td><a href=\"" +
             Link(token, "/transmissions/" + id) + "\">" + E(r["transmissionNumber"]) + "</a></td><td>" + E(r["date"]) +
             "</td><td>" + E(r["kindText"]) + "</td><td>" + E(r["partner"]) + "</td><td>" + E(r["statusText"]) +
             "</td><td><a class=\"original\" href=\"" + Link(token, "/transmissions/" + id + "/original") +
             "\" download>original</a></td></tr>";
  }
  std::string body = notice;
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

std::string DocumentPage(const std::string& token, const json& row, const kxhost::ReportDocument& doc) {
  const std::string id = Str(row["id"]);
  std::string body = "<dl class=\"facts\"><dt>transmission</dt><dd>" + E(row["transmissionNumber"]) +
                     "</dd><dt>date</dt><dd>" + E(row["date"]) + "</dd><dt>kind</dt><dd>" + E(row["kindText"]) +
                     "</dd><dt>partner</dt><dd>" + E(row["partner"]) + "</dd><dt>status</dt><dd>" + E(row["statusText"]) +
                     "</dd><dt>in a report</dt><dd>" + (row["new"].get<bool>() ? "not yet (New)" : "no New marker") +
                     "</dd></dl><p><a href=\"" + Link(token, "/transmissions/" + id + "/original") +
                     "\" download>Download the original bytes</a> &middot; <a href=\"" + Link(token, "/transmissions") +
                     "\">Back to the list</a></p><div class=\"report\">" + kxhost::RenderReportHtmlBody(doc) + "</div>";
  return Layout(token, "/transmissions", "Document " + id, body);
}

std::string ErrorPage(int status, const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         std::to_string(status) + " " + Escape(title) + "</title></head><body><h1>" + std::to_string(status) + " " +
         Escape(title) + "</h1><p>" + Escape(text) + "</p></body></html>\n";
}

json JobJson(const DeskJob::Snapshot& job, std::size_t fromLine) {
  json lines = json::array();
  for (std::size_t i = fromLine; i < job.log.size(); ++i) lines.push_back(job.log[i]);
  json out{{"id", job.id},           {"kind", job.kind},         {"running", job.running},
           {"cancelRequested", job.cancelRequested}, {"exitCode", job.exitCode}, {"lines", lines},
           {"lineCount", job.log.size()}, {"question", job.question.is_object() ? job.questionId : 0}};
  return out;
}

std::string PageLayout(const std::string& token, const std::string& active, const std::string& title,
                       const std::string& body) {
  return Layout(token, active, title, body);
}
std::string PageLink(const std::string& token, const std::string& path) { return Link(token, path); }
std::string PageTable(const std::string& head, const std::string& rows) { return Table(head, rows); }
std::string RunPanel(const std::string& token, const DeskJob::Snapshot& job, const std::string& cancelPath) {
  return JobPanel(token, job, cancelPath);
}

}  // namespace kxefile::desk
