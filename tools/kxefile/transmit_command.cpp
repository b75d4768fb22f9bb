#include "transmit_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "client_view.h"
#include "commands.h"
#include "frame/batch_answers.h"
#include "frame/module_context.h"
#include "frame/status_bits.h"
#include "host/apply_unit.h"
#include "host/batch_ctrl.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host_session.h"
#include "interrupt.h"
#include "kxwefile.h"
#include "output.h"
#include "platform/files.h"
#include "platform/text.h"
#include "frame/routing.h"
#include "verbosity.h"

namespace kxefile {
namespace {

// The batch kinds by name, as the suite's menu commands start them.
struct NamedKind {
  const char* name;
  int kind;
};
constexpr NamedKind kKinds[] = {
    {"returns", 0},
    {"t1013", kx::kBatchAuthorisationRequests},
    {"broadcast", kx::kBatchBroadcastMessages},
    {"t1135", kx::kBatchT1135},
    {"debit", kx::kBatchPreAuthorisedDebit},
    {"t1134", kx::kBatchT1134},
    {"t106", kx::kBatchT106},
    {"consent", kx::kBatchBusinessConsent},
    {"quebec-documents", kx::kBatchQuebecSupportingDocuments},
    {"mr69", kx::kBatchMandate},
};

// A kind's name or its number; false for anything else.
bool ParseKind(const std::string& text, int* kind) {
  for (const NamedKind& k : kKinds)
    if (text == k.name) return *kind = k.kind, true;
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *kind = std::atoi(text.c_str());
  return true;
}

std::string KindNames() {
  std::string names;
  for (const NamedKind& k : kKinds) names += std::string(names.empty() ? "" : ", ") + k.name;
  return names;
}

// The flags of a client given without FLAGS, from the named options.
unsigned char DefaultFlags(const TransmitOptions& o) {
  const unsigned flags = (o.federal ? 1u : 0u) | (o.quebec ? 2u : 0u) | (o.countedOnly ? 4u : 0u) | (o.alberta ? 8u : 0u);
  return static_cast<unsigned char>(flags ? flags : 1u);
}

// FAMILY:CLIENT or FAMILY:CLIENT:FLAGS.
bool ParseClient(const std::string& text, kxhost::BatchClient* client, unsigned char defaultFlags = 1) {
  long values[3] = {0, 0, defaultFlags};
  std::size_t start = 0;
  int count = 0;
  while (count < 3) {
    const std::size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    values[count++] = std::atol(part.c_str());
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (count < 2 || (count == 3 && text.find(':', start) != std::string::npos)) return false;
  if (values[0] <= 0 || values[1] <= 0 || values[2] > 255) return false;
  *client = {values[0], values[1], static_cast<unsigned char>(values[2])};
  return true;
}

// An unknown client would make the module say only that its form holds no data, and a stored batch of
// it would be run again on every try: named here, before anything is stored or sent.
bool AllClientsExist(const kxhost::BatchDefinition& definition) {
  std::vector<std::pair<long, long>> clients;
  clients.reserve(definition.clients.size());
  for (const kxhost::BatchClient& c : definition.clients) clients.emplace_back(c.familyId, c.clientId);
  const std::size_t missing = kxhost::FirstMissingClient(clients);
  if (missing == clients.size()) return true;
  NoClient(clients[missing].first, clients[missing].second,
           kxhost::CurrentDataFolder() + "; nothing was stored or sent");
  return false;
}

// The batch to run: the stored one, or one stored now from the batch file or the options. False with
// the reason on standard error and *exitCode set.
bool PrepareBatch(const TransmitOptions& options, int* batch, int* exitCode) {
  *exitCode = kExitCannotOpen;
  if (options.batch > 0) {
    kxhost::BatchDefinition stored;
    if (!kxhost::LoadBatch(options.batch, &stored)) {
      std::fprintf(stderr, "kxefile: no batch %d in %s\n", options.batch, kxhost::CurrentDataFolder().c_str());
      *exitCode = kExitNotFound;
      return false;
    }
    if (!AllClientsExist(stored)) {
      *exitCode = kExitNotFound;
      return false;
    }
    *batch = options.batch;
    return true;
  }
  kxhost::BatchDefinition definition;
  std::string error;
  if (!options.batchFile.empty()) {
    std::string text;
    try {
      text = kx::platform::ReadFile(options.batchFile);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kxefile: %s\n", e.what());
      return false;
    }
    if (!kxhost::ParseBatchDefinition(text, &definition, &error)) {
      std::fprintf(stderr, "kxefile: %s: %s\n", options.batchFile.c_str(), WithoutJsonTag(error).c_str());
      return false;
    }
  } else {
    ParseKind(options.kind, &definition.kind);
    definition.internetFlags = options.internet ? 2u : 0u;
    definition.preFilingFlags = options.preFiling ? 1 : 0;
    for (const std::string& text : options.clients) {
      kxhost::BatchClient client;
      if (!ParseClient(text, &client, DefaultFlags(options))) {
        std::fprintf(stderr, "kxefile: --client takes FAMILY:CLIENT[:FLAGS], not \"%s\"\n", text.c_str());
        return false;
      }
      definition.clients.push_back(client);
    }
  }
  if (definition.clients.empty()) {
    std::fprintf(stderr, "kxefile: the batch file %s names no client\n", options.batchFile.c_str());
    return false;
  }
  if (!AllClientsExist(definition)) {
    *exitCode = kExitNotFound;
    return false;
  }
  if (!kxhost::CreateBatch(definition, batch, &error)) {
    std::fprintf(stderr, "kxefile: the batch cannot be stored: %s\n", error.c_str());
    return false;
  }
  return true;
}

// One return of the batch: a client and one jurisdiction it is filed in, with the client's state before
// the run, so the outcome is read from what the run recorded on the client.
struct SelectedReturn {
  long familyId = 0;
  long clientId = 0;
  unsigned flag = 0;  // the batch flag of the return
  const char* jurisdiction = "";
  unsigned accepted = 0, rejected = 0;
  int inProcess = -1;  // Alberta has no in-process bit
  uint32_t wordBefore = 0;
  std::size_t entriesBefore = 0;
  // A batch of one form (authorisation requests, debits, mandates, supporting documents, ...) records
  // its answer in the client's history, not in the return's status bits.
  bool formBatch = false;
  std::string outcome;
  std::string name;    // of a return left out: the client's name
  std::string reason;  // of a return left out: why
};

std::vector<SelectedReturn> SelectReturns(int batch) {
  std::vector<SelectedReturn> returns;
  kxhost::BatchDefinition definition;
  if (!kxhost::LoadBatch(batch, &definition)) return returns;
  struct Jurisdiction {
    unsigned flag;
    const char* name;
    unsigned accepted, rejected;
    int inProcess;
  };
  static const Jurisdiction kJurisdictions[] = {
      {1, "federal", kx::FederalAcceptedBit, kx::FederalRejectedBit, kx::FederalInProcessBit},
      {2, "Quebec", kx::QuebecAcceptedBit, kx::QuebecRejectedBit, kx::QuebecInProcessBit},
      {8, "Alberta", kx::AlbertaAcceptedBit, kx::AlbertaRejectedBit, -1},
  };
  // The survey reads every client of the batch (the first read of a client gives it its summary
  // row): one transaction for all of it rather than a lock, and possibly a commit, per client.
  CHostUnit survey;
  std::string unitError;
  survey.Begin(nullptr, 0, &unitError);
  for (const kxhost::BatchClient& c : definition.clients) {
    for (const Jurisdiction& j : kJurisdictions) {
      if (!(c.flags & j.flag)) continue;
      SelectedReturn r;
      r.familyId = c.familyId;
      r.clientId = c.clientId;
      r.flag = j.flag;
      r.jurisdiction = j.name;
      r.accepted = j.accepted;
      r.rejected = j.rejected;
      r.inProcess = j.inProcess;
      r.wordBefore = kxhost::GetClientStatusWord(c.familyId, c.clientId);
      r.entriesBefore = kxhost::ListClientEntries(c.familyId, c.clientId).size();
      r.formBatch = definition.kind != 0;
      returns.push_back(r);
    }
  }
  // Nothing but summary rows is written here; a survey that cannot commit leaves them for later.
  if (survey.IsActive()) survey.Commit(&unitError);
  return returns;
}

// What became of each return: left out by the host; else the authority's last answer in this run (the
// module's list, which also holds answers that change nothing on the client: a re-send of an accepted
// return, NETFILE); else what the run recorded on the client, counted as sent only when its status
// bits or data changed: its bits then say accepted, rejected or awaiting the authority's answer.
void ReadOutcomes(int batch, std::vector<SelectedReturn>* returns) {
  const std::vector<kxhost::LeftOutReturn> leftOut = kxhost::LeftOutOfBatch(batch);
  const std::vector<kx::BatchAnswer>& answers = kx::BatchAnswers();
  for (SelectedReturn& r : *returns) {
    const auto out = std::find_if(leftOut.begin(), leftOut.end(), [&r](const kxhost::LeftOutReturn& l) {
      return l.familyId == r.familyId && l.clientId == r.clientId && l.flag == r.flag;
    });
    if (out != leftOut.end()) {
      r.outcome = "left out";
      r.name = out->name;
      r.reason = out->reason;
      continue;
    }
    const auto answer = std::find_if(answers.rbegin(), answers.rend(), [&r](const kx::BatchAnswer& a) {
      return a.clientId == r.clientId && a.jurisdiction == static_cast<int>(r.flag);
    });
    if (!r.formBatch && answer != answers.rend()) {
      r.outcome = answer->kind == kx::BatchAnswerKind::Accepted   ? "accepted"
                  : answer->kind == kx::BatchAnswerKind::Rejected ? "rejected"
                                                                  : "answered";
      continue;
    }
    const uint32_t word = kxhost::GetClientStatusWord(r.familyId, r.clientId);
    const bool recorded =
        word != r.wordBefore || kxhost::ListClientEntries(r.familyId, r.clientId).size() != r.entriesBefore;
    const auto has = [word](int bit) { return bit >= 0 && (word & kx::StatusBitMask(static_cast<unsigned>(bit))); };
    if (!recorded)
      r.outcome = "not sent";
    else if (r.formBatch)
      r.outcome = "answered";  // the bits belong to the return, whatever this form's answer said
    else if (has(static_cast<int>(r.accepted)))
      r.outcome = "accepted";
    else if (has(static_cast<int>(r.rejected)))
      r.outcome = "rejected";
    else if (has(r.inProcess))
      r.outcome = "awaiting answer";
    else
      r.outcome = "not sent";
  }
}

}  // namespace

CLI::App* AddTransmitCommand(CLI::App& app, TransmitOptions& options) {
  auto* cmd = app.add_subcommand("transmit", "run a batch transmission and show its progress and log");
  cmd->add_option("DIR", options.folder, "data folder")->required();
  auto* batch = cmd->add_option("--batch", options.batch, "a batch stored in the data folder")->check(CLI::PositiveNumber);
  auto* file = cmd->add_option("--batch-file", options.batchFile, "a batch in the fixture's batch format (JSON)")
                   ->check(CLI::ExistingFile);
  auto* kind = cmd->add_option("--kind", options.kind,
                               "what the batch files: returns (the default), " + KindNames().substr(9) +
                                   ", or the host command's number");
  auto* internet = cmd->add_flag("--internet", options.internet, "send the returns over the internet");
  auto* preFiling = cmd->add_flag("--pre-filing", options.preFiling, "a pre-filing batch: only batch files are written");
  cmd->add_flag("--resend", options.resend,
                "also send the returns the authority accepted already (the batch leaves them out otherwise)");
  auto* clients = cmd->add_option("--client", options.clients,
                                  "FAMILY:CLIENT, filed where --federal, --quebec, --alberta say (federal when none "
                                  "does); FAMILY:CLIENT:FLAGS is the expert form (1 federal, 2 Quebec, 4 counted "
                                  "only, 8 Alberta, added up)");
  auto* federal = cmd->add_flag("--federal", options.federal, "file the clients' federal returns");
  auto* quebec = cmd->add_flag("--quebec", options.quebec, "file the clients' Quebec returns");
  auto* alberta = cmd->add_flag("--alberta", options.alberta, "file the clients' Alberta returns");
  auto* counted = cmd->add_flag("--counted-only", options.countedOnly, "count the clients without filing them here");
  cmd->add_flag("--json", options.json, "the summary as JSON on standard output (the log goes to standard error)");
  cmd->add_option("--started-by", options.startedBy, "who asked for the batch, named at the top of its log");
  AddVerbosityFlags(cmd, &options.quiet, &options.verbose);
  batch->excludes(file);
  for (CLI::Option* o : {kind, internet, preFiling, clients, federal, quebec, alberta, counted}) {
    batch->excludes(o);
    file->excludes(o);
  }
  return cmd;
}

int RunTransmit(const TransmitOptions& options) {
  // A run that names nothing to send would store and run an empty batch: refused before anything is done.
  if (options.batch <= 0 && options.batchFile.empty() && options.clients.empty())
    return UsageError("transmit", "give --batch N, --batch-file FILE or at least one --client FAMILY:CLIENT");
  for (const std::string& text : options.clients) {
    kxhost::BatchClient client;
    if (!ParseClient(text, &client))
      return UsageError("transmit", "--client takes FAMILY:CLIENT[:FLAGS], not \"" + text + "\"");
  }
  int kind = 0;
  if (!ParseKind(options.kind, &kind))
    return UsageError("transmit", "--kind takes " + KindNames() + " or a number, not \"" + options.kind + "\"");
  if (!StartHostAndModule(options.folder)) return kExitCannotOpen;
  int batch = 0;
  int refused = kExitCannotOpen;
  if (!PrepareBatch(options, &batch, &refused)) return refused;
  std::vector<SelectedReturn> returns = SelectReturns(batch);
  if (!options.startedBy.empty())
    std::fprintf(options.json ? stderr : stdout, "Batch %d started by %s\n", batch, options.startedBy.c_str());

  CBatchProgressDlg window;
  window.Create();
  window.EchoTo(LogStream(VerbosityOf(options.quiet, options.verbose), options.json ? stderr : stdout));
  // The lines go out as they come and are never read back: keeping them would grow with the batch.
  window.KeepLogLines(false);
  window.SetPumpHook(CancelOnInterrupt, nullptr);
  kxhost::AttachBatchWindow(batch, &window);
  kxhost::AllowResend(batch, options.resend);
  bool cancelFlag = false;
  bool completed = false;
  {
    InterruptAsCancel interrupt;
    completed = EfileTransmitBatch(batch, &cancelFlag);
  }
  kxhost::AllowResend(batch, false);
  kxhost::AttachBatchWindow(batch, nullptr);
  window.Destroy();
  std::fflush(stdout);
  std::fflush(stderr);

  ReadOutcomes(batch, &returns);
  int accepted = 0, rejected = 0, awaiting = 0, answered = 0, notSent = 0, leftOut = 0;
  for (const SelectedReturn& r : returns) {
    if (r.outcome == "accepted") ++accepted;
    else if (r.outcome == "rejected") ++rejected;
    else if (r.outcome == "awaiting answer") ++awaiting;
    else if (r.outcome == "answered") ++answered;
    else if (r.outcome == "left out") ++leftOut;
    else ++notSent;
  }
  const bool cancelled = cancelFlag || window.GetCancelled();
  // A batch that stops without a cancel could not open its batch or setup (the message box says which).
  const int exitCode = !completed ? (cancelled ? kExitCancelled : kExitCannotOpen)
                       : notSent > 0 ? kExitNotSent
                       : rejected > 0 ? kExitIncomplete
                                      : kExitOk;
  const char* state = completed ? "completed" : cancelled ? "cancelled" : "did not complete";
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const SelectedReturn& r : returns) {
      nlohmann::json one{{"familyId", r.familyId}, {"clientId", r.clientId}, {"jurisdiction", r.jurisdiction},
                         {"outcome", r.outcome}};
      if (r.outcome == "left out") {
        one["name"] = kx::platform::HostTextToUtf8(r.name);
        one["reason"] = r.reason;
      }
      list.push_back(one);
    }
    const nlohmann::json out{{"batch", batch},         {"state", state},       {"selected", returns.size()},
                             {"accepted", accepted},   {"rejected", rejected}, {"awaitingAnswer", awaiting},
                             {"answered", answered},   {"notSent", notSent},   {"leftOut", leftOut},
                             {"returns", list},        {"exitCode", exitCode}};
    std::printf("%s\n", out.dump(2).c_str());
  } else if (!returns.empty() && returns.front().formBatch) {
    std::printf("Batch %d %s: %zu %s selected, %d answered (the answer is in each client's history), %d not sent\n",
                batch, state, returns.size(), returns.size() == 1 ? "client" : "clients", answered, notSent);
  } else {
    std::string extra;
    if (answered > 0) extra += ", " + std::to_string(answered) + " answered (the answer is in E_OUT/<client>.RESULT)";
    if (leftOut > 0) extra += ", " + std::to_string(leftOut) + " left out";
    std::printf("Batch %d %s: %zu %s selected, %d accepted, %d rejected, %d awaiting the authority's answer, "
                "%d not sent%s\n",
                batch, state, returns.size(), returns.size() == 1 ? "return" : "returns", accepted, rejected,
                awaiting, notSent, extra.c_str());
    for (const SelectedReturn& r : returns) {
      if (r.outcome != "left out") continue;
      std::printf("Left out: %s%sclient %ld, %s return: %s (--resend sends it again)\n",
                  kx::platform::HostTextForTerminal(r.name).c_str(),
                  r.name.empty() ? "" : ", ", r.clientId, r.jurisdiction, r.reason.c_str());
    }
  }
  return exitCode;
}

}  // namespace kxefile
