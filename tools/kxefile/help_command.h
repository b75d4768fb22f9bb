// `kxefile help [TOPIC]`, and what the program says about a command line it does not understand:
// "unknown command 'lst'; did you mean 'list'?" with the list of commands.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kxefile {

// Adds `help` with its optional TOPIC to `app`.
CLI::App* AddHelpCommand(CLI::App& app, std::string& topic);

// Prints the topic: exit-codes, statuses, a command's usage, or (empty) the commands and topics.
// 0, or 2 for a topic that is neither.
int RunHelp(CLI::App& app, const std::string& topic);

// Looks at the command words before the parser does, so that a mistyped command is named as such
// instead of "a subcommand is required". -1 when the words are known (the parser goes on), else the
// exit code after the message.
int CheckCommandWords(CLI::App& app, int argc, char** argv);

// Makes usage lines read as typed: "kxefile", not the binary's path, and the data folder where `show`
// wants it ("kxefile show DIR client ...").
void UseKxefileUsage(CLI::App& app);

}  // namespace kxefile
