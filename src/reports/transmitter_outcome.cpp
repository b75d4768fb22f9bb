/*
 * Turns an authority's answer about one return into a verdict and records it by one of two routes.
 * StoreTransmitterOutcome writes a result file and then records the same header and result on the
 * client, while the keyword functions write straight to the client's keywords in one updater
 * commit. On either route a failed write is posted to the log and flagged through
 * NoteUnrecordedAnswer. Confirmation gates both: it is built only from text that is not blank, and
 * an accepted verdict or a filing-history write requires one.
 */
#include "reports/transmitter_outcome.h"

#include <unistd.h>

#include <algorithm>

#include "acks/result_records.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "host/host_storage.h"
#include "host/kwupdater.h"
#include "host/progress.h"
#include "platform/clock.h"
#include "reports/result_recording.h"

namespace kx {
namespace {

constexpr std::size_t kReferenceWidth = 29;

// True for an empty text too, since all_of over no characters holds; only spaces and tabs count as
// blank.
bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The missing-client code is tested first because it has its own wording; any other code takes the
// host's pending database fault, or a general phrase when there is none.
std::string DatabaseReason(int recordError) {
  if (recordError == kRecordNoClient) return "the client index has no single client of that number";
  std::string fault;
  return KXHost_DatabaseFault(&fault) ? fault : "the client could not be updated";
}

// `what` names the answer inside the log line, so the user can still record it by hand when
// `target.where` is empty.
void ReportUnwritten(const KeywordTarget& target, const std::string& what) {
  std::string fault;
  if (!KXHost_DatabaseFault(&fault)) fault = "the client could not be updated";
  PostWrappedToLog(target.window,
                   "The authority's answer for client " + std::to_string(target.clientId) + " (" + what +
                       ") could not be recorded: " + fault + ". " +
                       (target.where.empty() ? std::string("Record it by hand.")
                                             : "The answer is kept in " + target.where + "; record it by hand."),
                   kLogWidth);
  NoteUnrecordedAnswer();
}

// Gathers all the writes in one updater, so they go to the client with a single commit. If the
// update cannot be started, no write is attempted. `row` matters only for group entries.
bool Commit(const KeywordTarget& target, const std::vector<OutcomeKeyword>& writes) {
  kwUpdater updater;
  if (!updater.StartClientUpdate(target.programKind, target.year, target.familyId, target.clientId, 0, nullptr))
    return false;
  for (const OutcomeKeyword& w : writes) {
    if (w.group) {
      updater.SetGroup(w.keyword, w.row, w.text.c_str(), false, 0);
    } else {
      updater.SetKeywordData(w.keyword, w.text.c_str(), 0);
    }
  }
  return updater.CommitClientUpdate();
}

}  // namespace

// ---- confirmations and verdicts -------------------------------------------------------------------

std::optional<Confirmation> Confirmation::FromAnswer(CBatchProgressDlg* window, std::string_view utf8,
                                                     AnswerTextRule rule) {
  // Under the Strict rule the conversion's exception passes through here, so the caller gets
  // neither a confirmation nor nullopt.
  return FromHostText(AnswerText(window, utf8, rule));
}

std::optional<Confirmation> Confirmation::FromHostText(std::string text) {
  if (Blank(text)) return std::nullopt;
  return Confirmation(std::move(text));
}

Verdict Verdict::Accepted(Confirmation confirmation) { return Verdict(Kind::Accepted, std::move(confirmation), {}); }
Verdict Verdict::Rejected() { return Verdict(Kind::Rejected, std::nullopt, {}); }
Verdict Verdict::NoOutcome(std::string why) { return Verdict(Kind::NoOutcome, std::nullopt, std::move(why)); }

// A confirmation outranks `refused`: with both present the verdict is Accepted. `why` survives
// only in the NoOutcome case.
Verdict Verdict::From(std::optional<Confirmation> confirmation, bool refused, std::string why) {
  if (confirmation) return Accepted(std::move(*confirmation));
  return refused ? Rejected() : NoOutcome(std::move(why));
}

// ---- recording on the client ----------------------------------------------------------------------

StoredOutcome StoreTransmitterOutcome(const OutcomeSource& source, const Verdict& verdict, TransmissionHeader header,
                                      ReturnResult result) {
  StoredOutcome stored;
  if (verdict.GetKind() == Verdict::Kind::NoOutcome) {
    PostWrappedToLog(source.window,
                     "Nothing was recorded for client " + std::to_string(source.clientId) + ": the " + source.service +
                         " answer " + verdict.Why() + "." +
                         (source.capturePath.empty() ? std::string() : " The answer is in " + source.capturePath + "."),
                     kLogWidth);
    // Counts as recorded because nothing is left to store or retry; `path` stays empty, which
    // tells the caller that no result file exists.
    stored.recorded = true;
    return stored;
  }
  std::string reference;
  if (const Confirmation* confirmation = verdict.GetConfirmation()) {
    reference = confirmation->Text();
    // The record takes at most 29 characters, but `reference` keeps the whole text for the log: of
    // a 35-character confirmation, 29 are stored and 35 are shown if recording fails.
    result.SetReference(confirmation->Text().substr(0, kReferenceWidth));
    result.SetErrorCountField(0);
    header.SetAcceptedCount(1);
  } else {
    // An error count of 0 reads as an acceptance everywhere the records go: a rejection counts at
    // least one entry, with or without texts.
    if (result.ErrorCountField() < 1) result.SetErrorCountField(1);
    header.SetAcceptedCount(0);
  }

  std::string why;
  int held = -1;
  // `held` receives the descriptor that keeps the result file locked, so it must stay open until
  // RecordReturnResult has returned.
  const bool kept =
      WriteResultFile(IncomingFolder(), source.digits, source.tag, header, result, &stored.path, &why, &held);
  // The path is cleared on failure so that a caller never takes it for a file that was kept.
  if (!kept) stored.path.clear();
  const int year = verdict.IsAcceptance() ? Context().taxYear : 0;
  int error = 0;
  stored.recorded = RecordReturnResult(&result, &header, year, &error);
  // Closed whether or not the client was recorded; from here on another process can apply the
  // result file.
  if (held >= 0) ::close(held);
  if (stored.recorded && kept) return stored;

  std::string text = "The authority's answer for client " + std::to_string(source.clientId);
  if (!reference.empty()) text += " (confirmation " + reference + ")";
  // Three failures remain. With the file kept, a later run applies it, so nobody has to act. With
  // neither stored, the log points to the capture file, if any, and warns against sending again.
  // With only the client recorded, just the missing file is reported.
  if (!stored.recorded && kept) {
    text += " could not be recorded: " + DatabaseReason(error) + ". The answer is kept in " + stored.path +
            "; the next batch or acknowledgement run applies it.";
  } else if (!stored.recorded) {
    text += " could not be recorded: " + DatabaseReason(error) + ". It could not be kept in E_IN either (" + why +
            ")" + (source.capturePath.empty() ? std::string() : "; the answer is in the capture file " + source.capturePath) +
            ". Record it by hand; do not send this return again.";
  } else {
    // The client is recorded; without the file the transmission list and the archive lack this return.
    text = "The " + source.service + " answer for client " + std::to_string(source.clientId) +
           " is recorded on the client but could not be kept in E_IN: " + why;
  }
  PostWrappedToLog(source.window, text, kLogWidth);
  NoteUnrecordedAnswer();
  return stored;
}

// An empty list succeeds without opening an update, so true does not prove that anything was
// written.
bool RecordConfirmedKeywords(const KeywordTarget& target, const Confirmation& confirmation,
                             std::vector<OutcomeKeyword> writes) {
  if (writes.empty() || Commit(target, writes)) return true;
  ReportUnwritten(target, "confirmation " + confirmation.Text());
  return false;
}

// The date goes into the group at `row`; the reference is a plain keyword, so its row of 0 is
// ignored by Commit. The date is the local one at the time of the call.
std::vector<OutcomeKeyword> FilingHistory(int row, std::string referenceText) {
  return {{true, history::kFinalHistoryGroup, row, platform::FormatLocalNow("%d-%m-%Y")},
          {false, history::kReferenceKeyword, 0, std::move(referenceText)}};
}

bool RecordConfirmationKeywords(const KeywordTarget& target, const Confirmation& confirmation, int row,
                                const std::string& referenceText) {
  return RecordConfirmedKeywords(target, confirmation, FilingHistory(row, referenceText));
}

bool RecordAnswerKeywords(const KeywordTarget& target, std::vector<OutcomeKeyword> writes) {
  // The whole list is checked before anything is written, so one forbidden entry refuses the
  // others as well. Only the keyword number is compared, whatever the entry's `group` flag says.
  for (const OutcomeKeyword& w : writes) {
    if (w.keyword == history::kFinalHistoryGroup || w.keyword == history::kReferenceKeyword) {
      PostWrappedToLog(target.window,
                       "An answer without the authority's confirmation cannot record client " +
                           std::to_string(target.clientId) + " as filed; nothing was recorded.",
                       kLogWidth);
      return false;
    }
  }
  if (writes.empty() || Commit(target, writes)) return true;
  // The list cannot be empty here, since an empty one has already returned true, so front() is
  // valid; its text stands for the answer in the log.
  ReportUnwritten(target, writes.front().text);
  return false;
}

}  // namespace kx
