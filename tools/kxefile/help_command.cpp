#include "help_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "output.h"

namespace kxefile {
namespace {

constexpr const char* kStatusesText =
    "Statuses: what kxefile says of a client's return in each jurisdiction (clients, show client, transmit).\n"
    "They are read from the client's e-file status bits, which the module sets when an authority answers.\n"
    "\n"
    "  accepted   the authority accepted the return (federal bit 11, Quebec bit 31, Alberta bit 30);\n"
    "             later answers about it change nothing\n"
    "  rejected   the last answer was a rejection (federal bit 9, Quebec bit 29, Alberta bit 10);\n"
    "             `kxefile show DIR client F C` lists the authority's error codes and messages\n"
    "  awaiting   sent, the authority's final answer is not in yet (federal bit 8, Quebec bit 26;\n"
    "             Alberta answers at once and has no such bit); `kxefile acks DIR` applies answers\n"
    "             that have arrived\n"
    "  not sent   nothing about the return is recorded: never sent, or written to E_OUT only\n"
    "\n"
    "A return once accepted stays accepted. A rejection shows until a later answer accepts the return.\n"
    "transmit's summary also says \"answered\" for a single-form batch (an authorisation request, a debit,\n"
    "a mandate, supporting documents): the authority's answer is in the client's history, not in the bits.\n"
    "Bits are numbered from the most significant: bit 0 is 0x80000000, bit 31 is 0x00000001.\n";

std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// The names within two edits of `word`, or that start with it.
std::vector<std::string> Near(const std::vector<std::string>& names, const std::string& word) {
  std::vector<std::string> near;
  for (const std::string& name : names)
    if (Distance(name, word) <= 2 || (word.size() >= 2 && name.rfind(word, 0) == 0)) near.push_back(name);
  return near;
}

std::string Joined(const std::vector<std::string>& names, const std::string& prefix) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? "' or '" : "', '") + prefix + names[i];
  return "'" + text + "'";
}

void ListCommands(const std::vector<std::string>& commands) {
  std::string list;
  for (const std::string& c : commands) list += (list.empty() ? "" : ", ") + c;
  ErrorLine("the commands: " + list + " (see 'kxefile help')");
}

int Unknown(const std::string& shown, const std::vector<std::string>& suggestions,
            const std::vector<std::string>& commands) {
  std::string line = "unknown command '" + shown + "'";
  if (!suggestions.empty()) line += "; did you mean " + Joined(suggestions, "") + "?";
  ErrorLine(line);
  ListCommands(commands);
  return kExitUsage;
}

class KxefileFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    const CLI::App* parent = app->get_parent();
    if (parent && parent->get_name() == "show" && name.find("show DIR ") == std::string::npos) {
      const std::size_t at = name.find("show ");
      if (at != std::string::npos) name.insert(at + 5, "DIR ");
    }
    return CLI::Formatter::make_usage(app, name);
  }
};

}  // namespace

CLI::App* AddHelpCommand(CLI::App& app, std::string& topic) {
  auto* cmd = app.add_subcommand("help", "help on a topic (exit-codes, statuses) or a command");
  cmd->add_option("TOPIC", topic, "exit-codes, statuses, or a command's name");
  return cmd;
}

int RunHelp(CLI::App& app, const std::string& topic) {
  if (topic == "exit-codes") {
    std::printf("Exit codes: the same meaning for every kxefile command.\n\n");
    std::vector<std::vector<std::string>> rows;
    for (const ExitCodeMeaning& e : kExitCodes) rows.push_back({std::to_string(e.code), e.meaning});
    PrintColumns(rows, "  ");
    std::printf("\n--help and `kxefile help` exit 0. Each command's page in docs/kxefile.md says which codes it uses.\n");
    return kExitOk;
  }
  if (topic == "statuses") {
    std::fputs(kStatusesText, stdout);
    return kExitOk;
  }
  if (topic.empty()) {
    std::fputs(app.help().c_str(), stdout);
    std::printf("\nHelp topics:\n  kxefile help exit-codes   what each exit code means\n"
                "  kxefile help statuses     accepted, rejected, awaiting, not sent\n"
                "  kxefile help COMMAND      a command's usage (as kxefile COMMAND --help)\n");
    return kExitOk;
  }
  const std::vector<std::string> names = CommandNames(app);
  if (Has(names, topic) && topic != "help") {
    const CLI::App* sub = app.get_subcommand(topic);
    std::fputs(sub->help("kxefile").c_str(), stdout);
    return kExitOk;
  }
  std::vector<std::string> candidates = names;
  candidates.push_back("exit-codes");
  candidates.push_back("statuses");
  const std::vector<std::string> near = Near(candidates, topic);
  return Fail(kExitUsage, "no help topic '" + topic + "'" +
                              (near.empty() ? "" : "; did you mean " + Joined(near, "") + "?") +
                              " (topics: exit-codes, statuses, or a command)");
}

int CheckCommandWords(CLI::App& app, int argc, char** argv) {
  const std::vector<std::string> commands = CommandNames(app);
  if (argc < 2) {
    ErrorLine("a command is required");
    ListCommands(commands);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first.empty() || first[0] == '-') return -1;
  if (!Has(commands, first)) return Unknown(first, Near(commands, first), commands);
  if (first != "show") return -1;
  // `show DIR WHAT ...`: the first word that is not an option is the folder, the second what to show.
  const CLI::App* show = app.get_subcommand("show");
  const std::vector<std::string> shows = CommandNames(*show);
  int words = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word[0] == '-') continue;
    if (++words == 1 && Has(shows, word)) {
      // `show client --help`: the parser would take "client" for the folder and show `show`'s help.
      for (int k = 2; k < argc; ++k)
        if (std::string(argv[k]) == "--help" || std::string(argv[k]) == "-h") {
          std::fputs(show->get_subcommand(word)->help("kxefile show").c_str(), stdout);
          return kExitOk;
        }
    }
    if (words == 1 && !Has(shows, word)) continue;  // the data folder
    if (Has(shows, word)) return -1;
    std::vector<std::string> near = Near(shows, word);
    std::vector<std::string> prefixed;
    for (const std::string& n : near) prefixed.push_back("show DIR " + n);
    // `show DIR clients` reads as the list of clients, which is a command of its own.
    if (Has(commands, word)) prefixed.push_back(word + " DIR");
    return Unknown("show " + word, prefixed, [&] {
      std::vector<std::string> s;
      for (const std::string& n : shows) s.push_back("show DIR " + n);
      return s;
    }());
  }
  return -1;
}

void UseKxefileUsage(CLI::App& app) {
  app.name("kxefile");
  app.formatter(std::make_shared<KxefileFormatter>());
}

}  // namespace kxefile
