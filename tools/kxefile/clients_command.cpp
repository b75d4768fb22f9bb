#include "clients_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "client_states.h"
#include "commands.h"
#include "host_session.h"
#include "output.h"

namespace kxefile {

CLI::App* AddClientsCommand(CLI::App& app, ClientsOptions& o) {
  auto* cmd = app.add_subcommand("clients", "list the clients with each jurisdiction's e-file status and confirmation");
  cmd->add_option("DIR", o.folder, "data folder")->required();
  cmd->add_option("--status", o.status, "only clients in this state: accepted, rejected, awaiting, not-sent")
      ->check(CLI::IsMember({"accepted", "rejected", "awaiting", "not-sent"}));
  cmd->add_option("--jurisdiction", o.jurisdiction,
                  "federal, quebec or alberta: the one jurisdiction shown and that --status looks at")
      ->check(CLI::IsMember({"federal", "quebec", "alberta"}));
  cmd->add_flag("--json", o.json, "JSON instead of a table");
  return cmd;
}

int RunClients(const ClientsOptions& o) {
  if (!StartHostAndModule(o.folder)) return kExitCannotOpen;
  const std::string wanted = o.status == "not-sent" ? "not sent" : o.status;
  // The jurisdictions shown: the one asked for; else federal and Quebec, and Alberta for corporations,
  // the only returns filed there.
  std::vector<const JurisdictionBits*> shown;
  const std::vector<kxhost::ClientSummary> clients = kxhost::ListClients();
  bool corporations = false;
  for (const auto& c : clients) corporations = corporations || c.programKind == 2;
  for (const JurisdictionBits& j : kJurisdictions)
    if (o.jurisdiction.empty() ? (j.inProcess >= 0 || corporations) : o.jurisdiction == j.option) shown.push_back(&j);

  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> rows(1);
  rows[0] = {"client", "name"};
  for (const JurisdictionBits* j : shown) rows[0].push_back(j->name);
  rows[0].push_back("confirmation");
  for (const kxhost::ClientSummary& c : clients) {
    const uint32_t word = kxhost::GetClientStatusWord(c.familyId, c.clientId);
    nlohmann::json statuses = nlohmann::json::object();
    bool matches = wanted.empty();
    bool anySent = false;
    for (const JurisdictionBits* j : shown) {
      const std::string words = StatusInWords(word, *j);
      statuses[j->option] = words;
      anySent = anySent || words != "not sent";
      if (wanted != "not sent" && words == wanted) matches = true;
    }
    // "not sent" without a jurisdiction: nothing of the client's was sent anywhere.
    if (wanted == "not sent") matches = !anySent;
    if (!matches) continue;
    const std::string name = ClientName(c);
    const std::string confirmation = LatestConfirmation(kxhost::ListClientEntries(c.familyId, c.clientId));
    list.push_back({{"familyId", c.familyId},
                    {"clientId", c.clientId},
                    {"name", name},
                    {"programKind", c.programKind},
                    {"status", statuses},
                    {"confirmation", confirmation}});
    std::vector<std::string> row = {std::to_string(c.familyId) + "/" + std::to_string(c.clientId), name};
    for (const JurisdictionBits* j : shown) row.push_back(statuses[j->option].get<std::string>());
    row.push_back(confirmation.empty() ? "-" : confirmation);
    rows.push_back(std::move(row));
  }
  if (o.json) {
    std::printf("%s\n", list.dump(2).c_str());
  } else if (clients.empty()) {
    std::printf("The data folder holds no client yet (kxefile load DIR FIXTURE adds some).\n");
  } else if (list.empty()) {
    std::printf("No client is %s%s%s.\n", wanted.c_str(), o.jurisdiction.empty() ? "" : " in ",
                o.jurisdiction.empty() ? "" : shown.front()->name);
  } else {
    PrintColumns(rows);
  }
  return kExitOk;
}

}  // namespace kxefile
