// kxefile: the command-line host of the e-file module. It stands in for the tax suite: it owns the
// data folder, starts the module and calls its entry points.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "acks_command.h"
#include "autofill_command.h"
#include "build_command.h"
#include "clients_command.h"
#include "commands.h"
#include "documents_command.h"
#include "help_command.h"
#include "host/strings.h"
#include "import_command.h"
#include "kxwefile.h"
#include "output.h"
#include "platform/text.h"
#include "report_commands.h"
#include "sandbox_command.h"
#ifdef KX_DESK
#include "serve_accounts.h"
#include "serve_command.h"
#endif
#include "transmit_command.h"

namespace {

// The terminal's own wording for the messages that name the suite's buttons.
void UseTerminalWording() {
  // Run by the desk, the page's Cancel button is the one to press: the suite's own wording stands.
  const char* ask = std::getenv("KXEFILE_ASK");
  // Only the exact value "desk" keeps the suite's text; an unset variable or any other value gets
  // the terminal wording.
  if (ask && std::string(ask) == "desk") return;
  OverrideHostString(305, "Transmission in progress. Press Ctrl-C to stop.",
                     "Transmission en cours. Appuyez sur Ctrl-C pour l'interrompre.");
}

}  // namespace

// Declares the commands, looks at the command words, parses, then hands over to one command, whose
// return value is the program's exit code. The parser keeps references to the option variables
// below and fills them during app.parse, so they are locals of main that live past it.
int main(int argc, char** argv) {
  CLI::App app{"kxefile - command-line host of the kxwefile e-file module"};
  kxefile::UseKxefileUsage(app);  // before the commands are added: they take the usage form from here
  // Exactly one command per run. The tests after the parse rely on this: the first that matches
  // returns, and their order does not matter.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("kxefile ") + KxwefileVersion(), "print the module's version and exit");

  kxefile::InitOptions init;
  auto* initCmd = app.add_subcommand("init", "create a data folder (setup file, e-file setup, settings, database)");
  initCmd->add_option("DIR", init.folder, "data folder")->required();
  initCmd->add_option("--program-kind", init.programKind, "1 individuals, 2 corporations, 3 trusts, 4 partnerships")
      ->check(CLI::Range(1, 4));
  initCmd->add_option("--tax-year", init.taxYear, "tax year")->check(CLI::Range(1990, 2100));
  // Init reads 0 as "the same as the tax year": --tax-year 2026 with a secondary year of 0 stores
  // 2026 for both.
  initCmd->add_option("--secondary-year", init.secondaryYear, "secondary year (default: the tax year)");
  // Init looks at the first character alone, which is enough because of this check: "F" becomes
  // 'F', while a word such as "French" is refused as a usage error.
  initCmd->add_option("--language", init.language, "E or F")->check(CLI::IsMember({"E", "F"}));
  initCmd->add_option("--user-code", init.userCode, "user code (1 to 4 characters)");
  initCmd->add_flag("--force", init.force,
                    "reset an existing data folder: its database, setup file, settings and E_OUT, E_IN are made anew");

  // The folder serves load, show, import, acks and archive; since one command runs, only one of
  // them fills it.
  std::string folder, fixture;
  auto* loadCmd = app.add_subcommand("load", "fill a data folder from a fixture file (JSON)");
  loadCmd->add_option("DIR", folder, "data folder")->required();
  // ExistingFile is tested during the parse, so a missing fixture exits with 2 before Load opens
  // the data folder.
  loadCmd->add_option("FIXTURE", fixture, "fixture file")->required()->check(CLI::ExistingFile);

  auto* showCmd = app.add_subcommand("show", "show what a data folder holds");
  showCmd->require_subcommand(1);
  // Arguments that an inner command does not know are passed up to `show`, so --json may also come
  // last, as in "kxefile show DIR client 1 2 --json". Without this that line would be a usage
  // error.
  showCmd->fallthrough();
  // One flag for show, acks and archive. The show commands receive it as a Format, the other two
  // as the bool itself.
  bool json = false;
  showCmd->add_option("DIR", folder, "data folder")->required();
  showCmd->add_flag("--json", json, "JSON instead of text");
  auto* showContext = showCmd->add_subcommand("context", "the module context read at start-up");
  auto* showSetup = showCmd->add_subcommand("setup", "the two e-file setup blocks (passwords hidden)");
  long familyId = 0, clientId = 0;
  auto* showClient = showCmd->add_subcommand("client", "a client's keywords, status word and audit events");
  showClient->add_option("FAMILY", familyId, "family number")->required();
  showClient->add_option("CLIENT", clientId, "client number")->required();
  auto* showAudit = showCmd->add_subcommand("audit", "the audit trail");

  kxefile::ClientsOptions clients;
  auto* clientsCmd = kxefile::AddClientsCommand(app, clients);

  std::vector<std::string> importFiles;
  auto* importCmd = app.add_subcommand("import", "import client files (XML) into a data folder and show the log");
  importCmd->add_option("DIR", folder, "data folder")->required();
  // Import counts a file as taken in when it no longer exists at the end. ExistingFile keeps a
  // mistyped path from being counted that way, because it is refused before the import starts.
  importCmd->add_option("FILES", importFiles, "client files; each one taken in is deleted")
      ->required()
      ->check(CLI::ExistingFile);
  bool quiet = false, verbose = false;
  kxefile::AddVerbosityFlags(importCmd, &quiet, &verbose);

  kxefile::SandboxCommandOptions sandbox;
  auto* sandboxCmd = kxefile::AddSandboxCommand(app, sandbox);

  kxefile::SignInUrlOptions signIn;
  kxefile::AutofillOptions autofill;
  const kxefile::AutofillCommands autofillCmds = kxefile::AddAutofillCommands(app, signIn, autofill);

  kxefile::BuildOptions build;
  auto* buildCmd = app.add_subcommand("build", "write one client's return document to a file");
  buildCmd->add_option("DIR", build.folder, "data folder")->required();
  buildCmd->add_option("--client", build.client, "the client as FAMILY:CLIENT")->required();
  buildCmd->add_option("--form", build.form, "form number")->required();
  buildCmd->add_option("--jurisdiction", build.jurisdiction, "1 federal (default), 2 Quebec")->check(CLI::Range(1, 2));
  buildCmd->add_option("--out", build.out, "file to write (default: the client's return file in E_OUT)");
  buildCmd->add_flag("--mapped", build.mapped, "the mapping wrapper's document (trust forms)");

  kxefile::TransmitOptions transmit;
  auto* transmitCmd = kxefile::AddTransmitCommand(app, transmit);

  kxefile::DocumentsOptions documents;
  auto* documentsCmd = kxefile::AddDocumentsCommand(app, documents);

  auto* acksCmd = app.add_subcommand("acks", "archive the sent files and process the incoming folder");
  acksCmd->add_option("DIR", folder, "data folder")->required();
  acksCmd->add_flag("--json", json, "what was done as JSON (the log goes to standard error)");
  kxefile::AddVerbosityFlags(acksCmd, &quiet, &verbose);
  int extractId = 0;
  std::string extractFile;
  auto* archiveCmd = app.add_subcommand("archive", "list the year's e-file archive, or extract a document");
  archiveCmd->add_option("DIR", folder, "data folder")->required();
  // PositiveNumber refuses 0, so an extractId still at 0 after the parse means that --extract was
  // not given, and RunArchive gets 0 for a plain listing.
  auto* extract = archiveCmd->add_option("--extract", extractId, "the id of the document to extract (needs FILE)")
                      ->check(CLI::PositiveNumber);
  // FILE stays optional for the parser because a listing has none; that it goes together with
  // --extract is tested after the parse.
  auto* extractTo = archiveCmd->add_option("FILE", extractFile, "where the extracted document goes");
  archiveCmd->add_flag("--json", json, "JSON instead of text");

  kxefile::ReportCommandOptions reports;
  const auto reportCmds = kxefile::AddReportCommands(app, reports);
#ifdef KX_DESK
  kxefile::ServeOptions serve;
  auto* serveCmd = kxefile::AddServeCommand(app, serve);
  kxefile::UserOptions users;
  const auto userCmds = kxefile::AddUserCommands(app, users);
#endif

  std::string helpTopic;
  auto* helpCmd = kxefile::AddHelpCommand(app, helpTopic);

  // Usage errors exit 2, as command-line programs do, whatever code the parser gives them; --help exits 0.
  if (const int refused = kxefile::CheckCommandWords(app, argc, argv); refused >= 0) return refused;
  // Requests for help and version are thrown as kinds of ParseError, so their handlers must stand
  // before the general one, which would otherwise report them as usage errors with exit code 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The command whose usage to point at: the deepest one the words named.
    std::string command;
    // Follows the parsed commands downward, one level a round. For "kxefile show DIR client 7",
    // where CLIENT is missing, command becomes "show" and then "show client", and the message
    // points at 'kxefile show client --help'. If no command was recognised it stays empty and the
    // message points at 'kxefile --help'.
    for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
      sub = sub->get_subcommands().front();
      command += (command.empty() ? "" : " ") + sub->get_name();
    }
    return kxefile::UsageError(command, e.what());
  }
  const auto format = json ? kxefile::Format::Json : kxefile::Format::Text;
  // Done before any command runs, so a transmission started below already finds the replaced text.
  UseTerminalWording();

  // A command tests as true once the parser has met its word. A code of four accented letters is
  // eight bytes of UTF-8 and passes, five plain letters do not. Whether the characters can be
  // stored in the host's code page is found later, in Init.
  if (*initCmd) {
    // Characters, not bytes: the code is stored in the host's 8-bit code page.
    if (init.userCode.empty() || kx::platform::Utf8Width(init.userCode) > 4)
      return kxefile::UsageError("init", "--user-code takes 1 to 4 characters, not \"" + init.userCode + "\"");
    return kxefile::Init(init);
  }
  if (*loadCmd) return kxefile::Load(folder, fixture);
  if (*showContext) return kxefile::ShowContext(folder, format);
  if (*showSetup) return kxefile::ShowSetup(folder, format);
  if (*showClient) return kxefile::ShowClient(folder, familyId, clientId, format);
  if (*importCmd) return kxefile::Import(folder, importFiles, kxefile::VerbosityOf(quiet, verbose));
  if (*showAudit) return kxefile::ShowAudit(folder, format);
  if (*clientsCmd) return kxefile::RunClients(clients);
  if (*helpCmd) return kxefile::RunHelp(app, helpTopic);
  if (*sandboxCmd) return kxefile::RunSandbox(sandbox);
  if (*buildCmd) return kxefile::Build(build);
  if (*transmitCmd) return kxefile::RunTransmit(transmit);
  if (*acksCmd) return kxefile::RunAcks(folder, json, kxefile::VerbosityOf(quiet, verbose));
  if (*reportCmds.list) return kxefile::RunList(reports);
  if (*reportCmds.report) return kxefile::RunReport(reports);
  if (*reportCmds.view) return kxefile::RunView(reports);
#ifdef KX_DESK
  if (*serveCmd) return kxefile::RunServe(serve);
  if (*userCmds.add) return kxefile::RunUserAdd(users);
  if (*userCmds.remove) return kxefile::RunUserRemove(users);
  if (*userCmds.passwd) return kxefile::RunUserPasswd(users);
  if (*userCmds.list) return kxefile::RunUserList(users);
  if (*userCmds.audit) return kxefile::RunAudit(users);
#endif
  if (*documentsCmd) return kxefile::RunDocuments(documents);
  if (*archiveCmd) {
    // count() tells whether the argument was on the command line. These two tests let through both
    // or neither: with both, one document is extracted; with neither, the archive is listed.
    if (extract->count() && !extractTo->count())
      return kxefile::UsageError("archive", "--extract ID needs the FILE to write the document to");
    if (extractTo->count() && !extract->count())
      return kxefile::UsageError("archive", "FILE is where --extract ID writes a document; give --extract ID");
    return kxefile::RunArchive(folder, extractId, extractFile, json);
  }
  if (*autofillCmds.signInUrl) return kxefile::RunSignInUrl(signIn);
  if (*autofillCmds.autofill) return kxefile::RunAutofill(autofill);
  // Reached only if none of the tests above matched; the run then ends as a usage error.
  return kxefile::kExitUsage;
}
