// The desk's pages: HTML made from what the host computes, every shown value escaped. Each page
// carries the desk's token in its links and forms, since the desk answers nothing without it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "report_view.h"
#include "serve_job.h"

namespace kxefile::desk {

// Text made safe for an HTML element or a quoted attribute.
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

// `clients`: an array of {familyId, clientId, name, client (ClientJson)}.
std::string ClientsPage(const std::string& token, const std::string& folder, const nlohmann::json& clients,
                        const std::string& filter);
std::string ClientPage(const std::string& token, const std::string& name, const nlohmann::json& client);
// `changes`: an array of {familyId, clientId, name, before, after} (status bits by name); `waiting`: the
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
std::string ErrorPage(int status, const std::string& title, const std::string& text);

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
