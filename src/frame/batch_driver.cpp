#include "frame/batch_driver.h"

#include <string>
#include <vector>

#include "acks/archive.h"
#include "frame/archive_incoming.h"
#include "frame/batch_answers.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "frame/outgoing_files.h"
#include "frame/routing.h"
#include "host/apply_unit.h"
#include "host/audit.h"
#include "host/batch_ctrl.h"
#include "host/host_storage.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host/summary.h"
#include "host/t2efile.h"
#include "platform/files.h"

namespace kx {
namespace {

constexpr int kPassMessage = 58702;
constexpr int kBatchCompleteEvent = 115;

EndOfBatchStep gEndOfBatchStep = ArchiveAndProcessIncoming;
TransmissionListCloser gListCloser = nullptr;
// An answer of this batch could not be recorded (NoteUnrecordedAnswer).
bool gUnrecorded = false;
// The database failure of this batch has been posted already.
bool gDatabaseFailurePosted = false;
// Acceptances still in E_IN after the batch's first step applied what it could; their clients are
// not sent by this batch.
std::vector<WaitingAcceptance> gWaiting;

// A storage failure of the host database stops the batch: every later client would be sent and not
// recorded, or read from a damaged file. Posted once, with the file and SQLite's message.
bool DatabaseFailed(CBatchProgressDlg* window) {
  std::string fault;
  if (!KXHost_DatabaseFault(&fault)) return false;
  if (!gDatabaseFailurePosted && window) {
    PostWrappedToLog(window, "The batch stops because of a database failure: " + fault, kLogWidth);
  }
  gDatabaseFailurePosted = true;
  return true;
}

// True when an acceptance of this client's return for `jurisdiction` waits in E_IN unrecorded: the
// return was filed, and sending it now would file it twice. `number` is the client number the
// jurisdiction's transmitter writes into its result (the family's for the corporate Quebec and the
// Alberta returns). The log says so, once a client.
bool HeldBack(CBatchProgressDlg* window, long number, int jurisdiction) {
  for (WaitingAcceptance& w : gWaiting) {
    if (w.clientId != number || w.jurisdiction != jurisdiction) continue;
    if (!w.file.empty()) {
      PostWrappedToLog(window,
                       "Client " + std::to_string(number) + " is not sent: the authority's acceptance of its return "
                       "waits in E_IN (" + w.file + ") and is recorded by the next batch or acknowledgement run.",
                       kLogWidth);
      w.file.clear();
    }
    return true;
  }
  return false;
}

// The batch's first step: what waits in E_IN is applied before any client is sent, so that an answer
// an earlier run received reaches its client (and the host sees it accepted) before that client can be
// filed again. What cannot be applied now is known all the same (gWaiting). False on a cancel.
bool ApplyWaitingAnswers(CBatchProgressDlg* window, bool* cancelFlag) {
  const bool went = ApplyIncoming(window, cancelFlag);
  gWaiting = AcceptancesWaitingInIncoming();
  return went || !*cancelFlag;
}

// A cancelled batch skips the batch's end, but an answer that arrived before the cancel is an
// authority's answer all the same: it is recorded now, without a further cancel check, so the office
// sees what was filed and the next batch does not file it again.
void RecordAnswersOfCancelledBatch(CBatchProgressDlg* window) {
  if (platform::FindFiles(IncomingFolder(), kIncomingFilesPattern).empty()) return;
  window->PostToLog("The batch was cancelled; the answers that arrived before are recorded now.");
  ApplyIncoming(window, nullptr);
}

bool IsBatchFileCarrier(int carrierType) { return !(carrierType == 10 || carrierType == 11 || carrierType == 13); }

bool IsSingleFormKind(int kind) {
  switch (kind) {
    case kBatchAuthorisationRequests:
    case kBatchT1135:
    case kBatchPreAuthorisedDebit:
    case kBatchT1134:
    case kBatchT106:
    case kBatchBusinessConsent:
    case kBatchQuebecSupportingDocuments:
    case kBatchMandate:
      return true;
    default:
      return false;
  }
}

void Post(CBatchProgressDlg* window, int number, std::initializer_list<MsgArg> args = {}) {
  window->PostToLog(FormatHostMessage(number, args));
}

// A batch that cannot start says so in a message box; when the host database is why, the box names
// the file and SQLite's message.
void Exclaim(const std::string& text) {
  std::string fault;
  const std::string shown = KXHost_DatabaseFault(&fault) ? text + "\nA database failed: " + fault : text;
  CurrentHostUi().MessageBox(shown, "", MB_OK | MB_ICONEXCLAMATION);
}

// The batch reader as the batch-file runs walk it.
class ReaderSource : public BatchClientSource {
 public:
  explicit ReaderSource(CBatchCtrlRdr& reader) : reader_(reader) {}
  bool First(BatchClient* c) override { return Fill(reader_.GetFirstClient(&family_, &client_, &flags_), c); }
  bool Next(BatchClient* c) override { return Fill(reader_.GetNextClient(&family_, &client_, &flags_), c); }

 private:
  bool Fill(bool got, BatchClient* c) {
    if (got && c) *c = {family_, client_, static_cast<unsigned char>(flags_)};
    return got;
  }
  CBatchCtrlRdr& reader_;
  long family_ = 0, client_ = 0;
  char flags_ = 0;
};

// One client of a pass's walk, after the window has been stepped. False when the batch is to stop
// because the user (or a transmitter) asked to cancel.
bool StepAndCheck(CBatchProgressDlg* window, bool* cancelFlag) {
  if (DatabaseFailed(window)) return false;
  window->NextBatchTransaction();
  if (CancelRequested(window, cancelFlag)) return false;
  return !*cancelFlag;
}

bool RunSingleFormBatch(CBatchCtrlRdr& reader, int kind, CBatchProgressDlg* window, bool* cancelFlag) {
  ModuleContext& ctx = Context();
  if (kind == kBatchAuthorisationRequests || kind == kBatchPreAuthorisedDebit) {
    const std::string host = SettingText(ctx.testMode ? "CraTestHost" : "CraProductionHost");
    Post(window, 304, {"https://" + host});
    Post(window, 305);
  }
  long family = 0, client = 0;
  char flags = 0;
  for (bool more = reader.GetFirstClient(&family, &client, &flags); more;
       more = reader.GetNextClient(&family, &client, &flags)) {
    if (DatabaseFailed(window)) return false;
    CSumRec summary;  // cleared
    if (GetBestSumRec(client, &summary) != 0) continue;
    // Copied into 100-byte fields in the suite: at most 99 characters and the terminator.
    const Credentials defaults{ctx.federalSetup.prepNumber.substr(0, 99), ctx.federalSetup.prepPassword.substr(0, 99)};
    RouteSingleFormClient(kind, window, cancelFlag, family, client, summary, defaults);
  }
  Post(window, 312);
  return !gUnrecorded && !DatabaseFailed(window);
}

bool RunOrdinaryBatch(CBatchCtrlRdr& reader, const _tag_BatchCtrl_t& ctrl, CBatchProgressDlg* window,
                      bool* cancelFlag) {
  ModuleContext& ctx = Context();
  EfileSetupBlock& fed = ctx.federalSetup;
  EfileSetupBlock& prov = ctx.provincialSetup;
  const bool internet = (ctrl.InternetFlags() & 2) != 0;
  const bool preFiling = (ctrl.PreFilingFlags() & 1) != 0;

  long family = 0, client = 0;
  char flags = 0;
  auto walk = [&](auto&& each) -> bool {
    for (bool more = reader.GetFirstClient(&family, &client, &flags); more;
         more = reader.GetNextClient(&family, &client, &flags)) {
      if (!each()) return false;
    }
    return true;
  };

  int federalCount = 0, quebecCount = 0, otherCount = 0, albertaCount = 0;
  const bool counted = walk([&] {
    if (CancelRequested(window, cancelFlag)) return false;
    const unsigned char f = static_cast<unsigned char>(flags);
    if (f & kClientFederal) ++federalCount;
    if (f & kClientQuebec) ++quebecCount;
    if (f & kClientCountedOnly) ++otherCount;
    if (f & kClientAlberta) ++albertaCount;
    return true;
  });
  if (!counted) return false;

  window->Init(kPassMessage, federalCount);
  if (federalCount > 0) {
    if (ctx.programKind == kCorporations && !internet && fed.setupComplete == 0) {
      Post(window, 1505);
      return true;
    }
    if (IsBatchFileCarrier(fed.carrierType)) Post(window, 58730, {federalCount});
  }
  if (quebecCount > 0 && prov.carrierType != 5 && ctx.programKind != kTrusts && ctx.programKind != kPartnerships)
    Post(window, 58731, {quebecCount});
  if (otherCount != 0 && federalCount == 0 && quebecCount == 0 && albertaCount == 0) return true;
  if (internet) fed.autoTransmit = 2;

  // Federal pass.
  if (federalCount > 0 && !preFiling && (internet || !IsBatchFileCarrier(fed.carrierType))) {
    if (ctx.programKind == kCorporations) {
      ctx.activeSetup = &fed;
      RouteBroadcastMessages(window, cancelFlag, 1);
    }
    window->Init(kPassMessage, federalCount);
    const bool walked = walk([&] {
      if (!StepAndCheck(window, cancelFlag)) return false;
      Post(window, 58850, {ReturnFilePath(client, ctx.programKind)});
      ctx.activeSetup = &fed;
      if ((static_cast<unsigned char>(flags) & kClientFederal) && !HeldBack(window, client, kClientFederal))
        RouteFederalReturn(window, cancelFlag, family, client);
      return true;
    });
    if (!walked) return false;
    // The batch-file pass below must not take the federal clients again.
    federalCount = 0;
  }

  // Quebec pass.
  const bool quebecByKind = ctx.programKind == kCorporations || ctx.programKind == kTrusts ||
                            ctx.programKind == kPartnerships || prov.carrierType == 5;
  if (quebecCount > 0 && !preFiling && quebecByKind) {
    window->Init(kPassMessage, quebecCount);
    bool passOver = false;
    const bool walked = walk([&] {
      if (passOver) return true;
      if (!StepAndCheck(window, cancelFlag)) return false;
      ctx.activeSetup = &prov;
      if (!(static_cast<unsigned char>(flags) & kClientQuebec) ||
          HeldBack(window, ctx.programKind == kCorporations ? family : client, kClientQuebec))
        return true;
      if (!RouteQuebecReturn(window, cancelFlag, family, client)) passOver = true;
      return true;
    });
    if (!walked) return false;
  }
  if (quebecByKind) quebecCount = 0;

  // Alberta pass.
  if (albertaCount > 0 && !preFiling && ctx.programKind == kCorporations) {
    window->Init(kPassMessage, albertaCount);
    bool passOver = false;
    const bool walked = walk([&] {
      if (passOver) return true;
      if (!StepAndCheck(window, cancelFlag)) return false;
      if ((static_cast<unsigned char>(flags) & kClientAlberta) && !HeldBack(window, family, kClientAlberta) &&
          !RouteAlbertaReturn(window, cancelFlag, family))
        passOver = true;
      return true;
    });
    if (!walked) return false;
  }

  // Batch files of the classic carriers, for the individual returns no pass above took.
  if (ctx.programKind == kIndividuals) {
    ReaderSource source(reader);
    if (federalCount > 0 &&
        !RunBatchFiles(window, cancelFlag, source, kFederalJurisdiction, preFiling, federalCount))
      return false;
    if (quebecCount > 0) {
      window->Reset(0);
      if (!RunBatchFiles(window, cancelFlag, source, kQuebecJurisdiction, preFiling, quebecCount)) return false;
    }
  }

  // The last return's recording commits before the batch's end applies what came in.
  CommitCarriedUnit(nullptr);
  if (gEndOfBatchStep) gEndOfBatchStep(window, cancelFlag);
  if (DatabaseFailed(window)) return false;
  if (gUnrecorded) {
    window->PostToLog("The batch is not complete: an answer could not be recorded (see above).");
    return false;
  }
  if (!*cancelFlag && !window->GetCancelled()) {
    Post(window, 58758);
    KXAudit_RecordSysEvent(kBatchCompleteEvent, 0, 0, 0, "");
    return true;
  }
  return false;
}

}  // namespace

void NoteUnrecordedAnswer() { gUnrecorded = true; }

bool CheckBatchCanRecord(CBatchProgressDlg* window) {
  std::vector<std::string> problems;
  const std::string archiveData = ArchiveDataPath();
  const std::string archiveFolder = archiveData.substr(0, archiveData.rfind('/') + 1);
  for (const std::string& folder : {OutgoingFolder(), IncomingFolder(), archiveFolder}) {
    std::string why;
    if (!MakeDataSubfolder(folder, &why) || !platform::CheckFolderWritable(folder, &why)) problems.push_back(why);
  }
  // The capture files go to the temporary folder; a transmitter keeps its answer there first.
  std::string tempWhy;
  if (!platform::CheckFolderWritable(platform::TempFolder(SettingText("TempFolder")), &tempWhy)) {
    problems.push_back(tempWhy);
  }
  bool archiveWritable = true;
  for (const std::string& file : {archiveData, ArchiveIndexPath()}) {
    std::string why;
    if (platform::FileExists(file) && !platform::CheckFileWritable(file, &why)) {
      problems.push_back(why);
      archiveWritable = false;
    }
  }
  // Writable is not enough: a cut or overwritten index opens for writing and fails only when the
  // batch's end archives the answers, after the returns went out.
  std::string archiveWhy;
  if (archiveWritable && !CEfileArchive::CheckUsable(archiveData, ArchiveIndexPath(), &archiveWhy))
    problems.push_back(archiveWhy);
  std::string database;
  std::string why;
  if (!KXHost_CheckDatabaseWritable(&database, &why)) {
    problems.push_back(why);
  } else if (!database.empty() && !platform::CheckFileWritable(database, &why)) {
    problems.push_back(why);
  }
  if (problems.empty()) return true;
  if (window) {
    window->PostToLog("Nothing was sent: what the authorities answer could not be recorded.");
    for (const std::string& problem : problems) PostWrappedToLog(window, problem, kLogWidth);
  }
  return false;
}

void SetEndOfBatchStep(EndOfBatchStep step) { gEndOfBatchStep = step ? step : ArchiveAndProcessIncoming; }

void SetTransmissionListCloser(TransmissionListCloser closer) { gListCloser = closer; }

bool RunBatch(int batch, bool* cancelFlag) {
  bool ownFlag = false;
  if (!cancelFlag) cancelFlag = &ownFlag;
  gUnrecorded = false;
  gDatabaseFailurePosted = false;
  gWaiting.clear();
  ResetBatchAnswers();
  KXHost_ClearDatabaseFault();
  // The reader lives on this frame, so it is released on every way out.
  CBatchCtrlRdr reader;
  if (gListCloser) gListCloser();
  int error = 0;
  if (!reader.Init(batch, &error)) {
    Exclaim(FormatChecked("EfileTransmitBatch could not open batch file. Err = %d", {error}));
    return false;
  }
  if (!ReadModuleSetup()) {
    Exclaim("EfileTransmitBatch could not read basic setup");
    return false;
  }
  // Changes the user made to the settings between batches take effect now.
  ReloadModuleSettings();
  _tag_BatchCtrl_t* ctrl = reader.GetBatchCtrl();
  if (!ctrl) {
    if (KXHost_DatabaseFault(nullptr)) Exclaim("EfileTransmitBatch could not read the batch");
    return false;
  }
  CBatchProgressDlg* window = ctrl->ProgressWindow();
  if (!window) {
    *cancelFlag = true;
    return false;
  }
  ModuleContext& ctx = Context();
  RefreshTestMode();
  // Nothing goes out that could not be recorded: an authority's answer to a return sent now must
  // find E_IN, the archive and the client database writable.
  if (!CheckSettingsArePrivate(window) || !CheckBatchCanRecord(window)) return false;
  RemoveStaleIncomingTemps(window);
  InitT2EfileDLL(ctx.setupFile);

  const int kind = ctrl->Kind();
  if (kind == kBatchBroadcastMessages) {
    RouteBroadcastMessages(window, cancelFlag, 0);
    return true;
  }
  const bool singleForm = IsSingleFormKind(kind);
  // A batch of returns first applies what waits in E_IN; the host decides which clients the batch
  // takes only when the driver first walks it, so it sees those answers recorded.
  if (!singleForm && !ApplyWaitingAnswers(window, cancelFlag)) return false;
  OpenBatchAnswers();
  bool done = singleForm ? RunSingleFormBatch(reader, kind, window, cancelFlag)
                         : RunOrdinaryBatch(reader, *ctrl, window, cancelFlag);
  // The last answer's recording may still wait for the commit that the next return would have
  // made; it is made before the batch and its window end (its failure is reported as unrecorded).
  if (!CommitCarriedUnit(nullptr)) done = false;
  if (!singleForm && (*cancelFlag || window->GetCancelled()) && !DatabaseFailed(window))
    RecordAnswersOfCancelledBatch(window);
  CloseBatchAnswers();
  return done;
}

bool TransmitBatch(int batch, bool* cancelFlag) {
  auto clear = [] {
    const std::string folder = OutgoingFolder();
    for (const char* pattern : kUnsentBatchPatterns) DeleteMatching(folder, pattern);
  };
  clear();
  const bool result = RunBatch(batch, cancelFlag);
  clear();
  return result;
}

}  // namespace kx
