/*
 * Carries out, one after another, the steps a reader drew from an authority's answer, and holds
 * small helpers for the filing services. Log lines and audit events take effect directly, while
 * each update step gets its own updater and commit. A failed update therefore undoes no earlier
 * step and stops no later one; it is remembered in the return value.
 */
#include "federal/answer_steps.h"

#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "host/audit.h"
#include "host/host_storage.h"
#include "host/kwupdater.h"
#include "host/mapping.h"
#include "host/progress.h"

namespace kx {
namespace {

constexpr std::size_t kAuditTextBuffer = 50;

// The writes go in list order because a plain keyword belongs to the group opened last: a group's
// values must directly follow it. If the start fails, no write is attempted.
bool Commit(const AnswerStep& step, int programKind, long familyId, long clientId) {
  kwUpdater updater;
  if (!updater.StartClientUpdate(programKind, Context().taxYear, familyId, clientId, 0, nullptr)) return false;
  for (const KeywordWrite& write : step.writes) {
    if (write.group) {
      updater.SetGroup(write.keyword, write.row, write.text.c_str(), false, 0);
    } else {
      updater.SetKeywordData(write.keyword, write.text.c_str(), 0);
    }
  }
  return updater.CommitClientUpdate();
}

}  // namespace

// The label takes 13 of the 49 characters, so at most 36 characters of the number are kept.
std::string ConfirmationAuditText(const std::string& confirmation) {
  return ("Confirmation=" + confirmation).substr(0, kAuditTextBuffer - 1);
}

bool ApplyAnswerSteps(CBatchProgressDlg* window, const AnswerSteps& steps, int programKind, long familyId,
                      long clientId, const std::string& capturePath) {
  // Only ever goes from true to false, so one failed update decides the result even when later
  // ones succeed.
  bool recorded = true;
  for (const AnswerStep& step : steps.Steps()) {
    switch (step.kind) {
      case AnswerStep::Kind::Post:
        if (window) window->PostToLog(step.text);
        break;
      case AnswerStep::Kind::PostWrapped: PostWrappedToLog(window, step.text, kLogWidth); break;
      case AnswerStep::Kind::Audit:
        KXAudit_RecordEvent(step.number, familyId, clientId, 0, 0, step.text.c_str());
        break;
      case AnswerStep::Kind::Update:
        if (!Commit(step, programKind, familyId, clientId)) {
          recorded = false;
          std::string reason;
          // The host's database fault is preferred as the reason; the general wording is used when
          // it reports none.
          if (!KXHost_DatabaseFault(&reason)) reason = "the client could not be updated";
          PostWrappedToLog(window,
                           "The authority's answer for client " + std::to_string(clientId) +
                               " could not be recorded: " + reason + ". The answer is kept in the capture file " +
                               capturePath + "; record it by hand.",
                           kLogWidth);
          NoteUnrecordedAnswer();
        }
        break;
    }
  }
  return recorded;
}

// `bufferSize` must be at least 1, since back() on an empty string is undefined.
std::string MappingText(const std::string& file, const char* variable, std::size_t bufferSize) {
  std::string buffer(bufferSize, '\0');
  int error = 0;
  GetMappingVariable_FileLevel(file.c_str(), variable, buffer.data(), buffer.size(), &error);
  // Forces an end even if the call filled the whole buffer; the return then cuts the text at its
  // first null byte, dropping the unused rest.
  buffer.back() = '\0';
  return std::string(buffer.c_str());
}

ExchangeInput FilingExchangeInput(Service service, CBatchProgressDlg* window, bool* cancelFlag,
                                  const std::string& password) {
  ExchangeInput input;
  input.profile = &Profile(service);
  input.window = window;
  input.cancelFlag = cancelFlag;
  // The password serves two purposes here: it selects the local test mode, and it is listed as a
  // secret.
  input.localTest = IsLocalTestCode(password);
  input.secrets = {password};
  return input;
}

}  // namespace kx
