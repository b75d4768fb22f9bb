/*
 * Carries out, in order, the steps a reader made of an authority's answer: log lines go to the
 * window, updates to the keyword recorders and audit events to the host. Update results are
 * gathered into one verdict instead of ending the run. The two remaining helpers give the
 * transmitters a mapping file value as a string and a filled exchange input.
 */
#include "federal/answer_steps.h"

#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "host/audit.h"
#include "host/mapping.h"
#include "host/progress.h"

namespace kx {
namespace {

constexpr std::size_t kAuditTextBuffer = 50;

std::vector<OutcomeKeyword> Writes(const AnswerStep& step) {
  std::vector<OutcomeKeyword> writes;
  for (const KeywordWrite& w : step.writes) writes.push_back({w.group, w.keyword, w.row, w.text});
  return writes;
}

}  // namespace

std::string ConfirmationAuditText(const std::string& confirmation) {
  // "Confirmation=" takes 13 of the 49 characters kept, so a number longer than 36 characters
  // loses its end.
  return ("Confirmation=" + confirmation).substr(0, kAuditTextBuffer - 1);
}

bool ApplyAnswerSteps(CBatchProgressDlg* window, const AnswerSteps& steps, int programKind, long familyId,
                      long clientId, const std::string& capturePath) {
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
      case AnswerStep::Kind::Update: {
        const KeywordTarget target{window, programKind, Context().taxYear, familyId, clientId,
                                   "the capture file " + capturePath};
        const bool done = step.confirmation ? RecordConfirmedKeywords(target, *step.confirmation, Writes(step))
                                            : RecordAnswerKeywords(target, Writes(step));
        // The update has already run when its result is joined here, so an earlier failure never
        // skips a later update, and one failure keeps the verdict false.
        recorded = recorded && done;
        break;
      }
    }
  }
  return recorded;
}

std::string MappingText(const std::string& file, const char* variable, std::size_t bufferSize) {
  // The size must be at least 1, since back() needs a character. The zero fill makes a variable
  // that was not written come back empty.
  std::string buffer(bufferSize, '\0');
  int error = 0;
  GetMappingVariable_FileLevel(file.c_str(), variable, buffer.data(), buffer.size(), &error);
  // Ends the text inside the buffer even when the value filled it completely.
  buffer.back() = '\0';
  return std::string(buffer.c_str());
}

ExchangeInput FilingExchangeInput(Service service, CBatchProgressDlg* window, bool* cancelFlag,
                                  const std::string& password) {
  ExchangeInput input;
  input.profile = &Profile(service);
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.localTest = IsLocalTestCode(password);
  input.secrets = {password};
  return input;
}

}  // namespace kx
