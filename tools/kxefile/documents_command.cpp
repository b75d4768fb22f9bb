#include "documents_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "build_command.h"
#include "commands.h"
#include "federal/edoc.h"
#include "frame/module_context.h"
#include "host/progress.h"
#include "host_session.h"
#include "output.h"
#include "platform/files.h"
#include "transport/encoding.h"

namespace kxefile {
namespace {

// The Base64 text of the digest whose hexadecimal text is `hex` (64 characters).
std::string Base64OfHex(const std::string& hex) {
  // Encodes the digest's bytes, not its hexadecimal characters: "4f4b" becomes the two bytes 4f
  // and 4b, whose Base64 is "T0s=". The 64 characters of a SHA-256 thus give 32 bytes and 44
  // Base64 characters. stoi throws on a pair that does not start with a hexadecimal digit, so the
  // input must be digest text.
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return kx::Base64Encode(bytes);
}

}  // namespace

// The parser writes into options while parsing, so the struct must outlive the parse. FILE is
// positional and collects several values.
CLI::App* AddDocumentsCommand(CLI::App& app, DocumentsOptions& options) {
  auto* cmd = app.add_subcommand("documents", "submit supporting documents of a filed T1135, T1134 or T106 (EDoc)");
  cmd->add_option("DIR", options.folder, "data folder")->required();
  cmd->add_option("--client", options.client, "the client as FAMILY:CLIENT")->required();
  cmd->add_option("--form", options.form, "13 T1135 (default), 20 T1134, 21 T106")->check(CLI::IsMember({13, 20, 21}));
  cmd->add_option("--confirmation", options.confirmation, "the filed form's confirmation number")->required();
  cmd->add_option("--type", options.type, "document type of the files: 1 financial statements ... 5 other")
      ->check(CLI::Range(1, 5));
  cmd->add_option("--period-start", options.periodStart, "fiscal period start (YYYY-MM-DD)");
  cmd->add_option("--period-end", options.periodEnd, "fiscal period end (YYYY-MM-DD)");
  cmd->add_option("--client-id", options.clientIdText, "the client id the form names");
  cmd->add_option("FILE", options.files, "the documents (at most 25)")->required();
  return cmd;
}

int RunDocuments(const DocumentsOptions& options) {
  long familyId = 0, clientId = 0;
  if (!ParseClientPair(options.client, &familyId, &clientId)) {
    return UsageError("documents",
                      "--client takes FAMILY:CLIENT (two positive numbers), not \"" + options.client + "\"");
  }
  if (options.files.size() > 25) return UsageError("documents", "at most 25 documents go in one submission");
  if (!StartHostAndModule(options.folder)) return kExitCannotOpen;
  if (!kxhost::ClientExists(familyId, clientId)) {
    return NoClient(familyId, clientId, options.folder);
  }
  kx::ModuleContext& ctx = kx::Context();
  kx::EDocSubmission submission;
  submission.form = options.form;
  submission.formConfirmation = options.confirmation;
  submission.number = ctx.federalSetup.prepNumber;
  submission.password = ctx.federalSetup.prepPassword;
  submission.clientId = options.clientIdText;
  submission.periodStart = options.periodStart;
  submission.periodEnd = options.periodEnd;
  for (const std::string& file : options.files) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
    const long long size = kx::platform::FileSize(path);
    const std::string hex = size > 0 ? kx::Sha256FileHex(path) : std::string();
    if (hex.empty()) {
      std::fprintf(stderr, "kxefile: %s is missing, empty or unreadable; nothing was sent\n", file.c_str());
      return kExitCannotOpen;
    }
    submission.documents.push_back({path, "00", hex, Base64OfHex(hex), options.type, size, false});
  }

  CBatchProgressDlg window;
  window.Create();
  window.EchoTo(stdout);
  bool cancel = false;
  const bool accepted = kx::TransmitEDoc(&window, &cancel, familyId, clientId, submission);
  std::fflush(stdout);
  if (cancel) return kExitCancelled;
  return accepted ? kExitOk : kExitIncomplete;
}

}  // namespace kxefile
