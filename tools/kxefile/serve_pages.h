// The desk's pages: HTML made from what the host computes, every shown value escaped. Each page
// carries the desk's token in its links and forms, since the desk answers nothing without it.
#pragma once

#include <ctime>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "client_list.h"
#include "report_view.h"
#include "serve_job.h"

namespace kxefile::desk {

// UTF-8 text made safe for an HTML element or a quoted attribute: markup characters as references,
// control characters (but the line end) as visible "\x1B" escapes, bytes that are not UTF-8 as U+FFFD.
std::string Escape(std::string_view text);

// A client's e-file state as the desk shows it: per jurisdiction "accepted", "rejected", "in process"
// or "" (not sent), from the status bits by name; the last history line; the confirmation number
// found in the history (empty when none).
struct ClientState {
  std::string federal, quebec, alberta;
  std::string lastHistory;
  std::string confirmation;
  bool Matches(std::string_view filter) const;  // "", "accepted", "rejected" or "notsent"
};
ClientState StateOf(const nlohmann::json& client);
// A JSON value as page text: a string as it is, null as "", anything else as its JSON.
std::string JsonText(const nlohmann::json& value);

// A time as the desk writes it: the date as every page and the command line write it (DayText,
// "2 Jan 2027") with the local time of day ("2 Jan 2027, 14:05"); "" for 0. Display only: what is
// stored keeps its own formats.
std::string DateTimeWords(std::time_t when);

// The list's search, filters, order and page from a request's parameters (`param` gives "" for one
// not present; `filter` is the older name of `status`). False with `problem` when a value is not one
// the list knows. The search arrives as UTF-8 and is converted to the host's text.
bool ListQueryFrom(const std::function<std::string(const char*)>& param, kxhost::ClientListQuery* query,
                   std::string* problem);

// A page of the client list with its search box, filters and their counts, order and page links.
std::string ClientsPage(const std::string& token, const std::string& folder, const kxhost::ClientListQuery& query,
                        const kxhost::ClientListPage& page);
// `client`: ClientJson; `row`: the client's list line (its states in each jurisdiction).
std::string ClientPage(const std::string& token, const std::string& name, const nlohmann::json& client,
                       const kxhost::ClientListRow& row);
// Which boxes of a client picker are ticked (ids "family:client"), whether every client shown is
// chosen already (the whole match is: single boxes then mean nothing and are shown ticked, fixed),
// and whether a client with an accepted return is held back (shown, never tickable).
struct ChoiceMarks {
  std::set<std::string> ticked;
  bool all = false;
  bool lockAccepted = false;
};
bool AnyAccepted(const kxhost::ClientListRow& row);
// The rows of a client picker: a checkbox per client, labelled with its name, for a form whose
// field is `field` (values "family:client"), with its states and last confirmation; the batch form
// lists a page of the client list with it.
std::string ClientChoiceRows(const kxhost::ClientListPage& page, const std::string& field, const ChoiceMarks& marks);
// The search, filter and page links of a list page at `path` (the clients page, the batch form); a
// path may carry parameters of its page's own ("/batches?resend=1"), which its links and search keep.
std::string ListControls(const std::string& token, const std::string& path, const kxhost::ClientListQuery& query,
                         const kxhost::ClientListPage& page);
std::string ListPager(const std::string& token, const std::string& path, const kxhost::ClientListQuery& query,
                      const kxhost::ClientListPage& page);
// The path with the query's parameters (search, filters, order; `page` when above 1).
std::string ListPath(const std::string& path, const kxhost::ClientListQuery& query, int page);
// `changes`: an array of {familyId, clientId, name, before, after} (before and after: {federal, quebec,
// alberta}, each as ClientState gives it); `waiting`: the
// files the processing would take now (sent files to archive, incoming files), -1 when unknown.
std::string IncomingPage(const std::string& token, const DeskJob::Snapshot& job, const nlohmann::json& changes,
                         long waiting = -1);
// A report the desk made: its file, how many of the chosen documents it holds, and its PDF's number
// (0 when no PDF could be made); `problem` says what went wrong, empty when nothing did.
struct MadeReport {
  int pdf = 0;
  std::string path;
  int documents = 0, reported = 0;
  std::string problem;
};
// `rows`: the transmission list's lines (ListRowJson), newest first; `made`: the report just made, or null.
std::string TransmissionsPage(const std::string& token, const nlohmann::json& rows, const MadeReport* made);
// A document's report pages laid out as its forms, under its list line.
std::string DocumentPage(const std::string& token, const nlohmann::json& row, const kxhost::ReportDocument& doc);
// A refusal or failure as a page of the desk: its style, what happened, and the way back (`token`
// empty when the request did not carry the desk's token: the page then links nowhere it cannot open).
std::string ErrorPage(int status, const std::string& title, const std::string& text, const std::string& token = "");

// The pieces every page is made of, for the pages made elsewhere (the Batches page): the frame with
// its navigation, a link carrying the token, a table, and a run's live panel.
std::string PageLayout(const std::string& token, const std::string& active, const std::string& title,
                       const std::string& body);
std::string PageLink(const std::string& token, const std::string& path);
std::string PageTable(const std::string& head, const std::string& rows);
std::string RunPanel(const std::string& token, const DeskJob::Snapshot& job, const std::string& cancelPath);

// The label a run's result table gives a field of `transmit --json` or `acks --json`.
std::string ResultLabel(const std::string& key);

// The job's state for the pages' live view (polled as JSON).
nlohmann::json JobJson(const DeskJob::Snapshot& job, std::size_t fromLine);

}  // namespace kxefile::desk
