// The one way a transmitter records the authority's answer about a return on its client, and the one
// conversion its answer texts pass through on their way into the client's records and the log.
//
// An acceptance is recorded only from an answer that carries the authority's confirmation: the
// accepted verdict can only be made from a Confirmation, and a Confirmation is never empty. Every
// other answer (a fault, an empty or unreadable answer, an HTTP error, a status without a
// confirmation) is at most a rejection, or records nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acks/return_result.h"
#include "acks/transmission_header.h"
#include "transport/answer_text.h"

class CBatchProgressDlg;

namespace kx {

// ---- confirmations and verdicts -------------------------------------------------------------------

// The authority's confirmation of one return: never empty, never only blanks, in host text.
class Confirmation {
 public:
  // From an answer's UTF-8 text (converted with AnswerText under `rule`); none for an empty or blank text.
  static std::optional<Confirmation> FromAnswer(CBatchProgressDlg* window, std::string_view utf8,
                                                AnswerTextRule rule = AnswerTextRule::Replace);
  // From a text already in host text (a file the submit program wrote, a number read as a number).
  static std::optional<Confirmation> FromHostText(std::string text);

  const std::string& Text() const { return text_; }

 private:
  explicit Confirmation(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// What one answer says about one return.
class Verdict {
 public:
  enum class Kind { Accepted, Rejected, NoOutcome };

  // The authority accepted the return and gave `confirmation`.
  static Verdict Accepted(Confirmation confirmation);
  // The authority answered about the return without accepting it; the error entries the transmitter
  // stored stand, and at least one is counted, so no reader of the records takes it as an acceptance.
  static Verdict Rejected();
  // Nothing is known about the return: nothing is recorded, and the log says why ("Nothing was
  // recorded for client N: the <service> answer <why>.").
  static Verdict NoOutcome(std::string why);
  // Accepted when there is a confirmation; otherwise Rejected when the authority refused the return,
  // else NoOutcome(why).
  static Verdict From(std::optional<Confirmation> confirmation, bool refused, std::string why);

  Kind GetKind() const { return kind_; }
  bool IsAcceptance() const { return kind_ == Kind::Accepted; }
  // The confirmation of an acceptance; nullptr otherwise.
  const Confirmation* GetConfirmation() const { return confirmation_ ? &*confirmation_ : nullptr; }
  const std::string& Why() const { return why_; }

 private:
  Verdict(Kind kind, std::optional<Confirmation> confirmation, std::string why)
      : kind_(kind), confirmation_(std::move(confirmation)), why_(std::move(why)) {}
  Kind kind_;
  std::optional<Confirmation> confirmation_;
  std::string why_;
};

// ---- recording on the client ----------------------------------------------------------------------

// Which answer of which client, and where its raw copy is.
struct OutcomeSource {
  CBatchProgressDlg* window = nullptr;
  std::string service;      // "TP-1", "T2", ... for the log
  long clientId = 0;
  int digits = 3;           // of the result file's number (3 or 5)
  const char* tag = "SOAP"; // the result file's tag
  std::string capturePath;  // where the exchange kept the raw answer
};

struct StoredOutcome {
  bool recorded = false;  // the verdict is on the client (or there was nothing to record)
  std::string path;       // the result file in E_IN; empty when none was written
};

// Records `verdict` on the client named by `result`: `header` and `result` hold what the transmitter
// filled (names, numbers, error entries, with answer texts through AnswerText); the verdict sets the
// reference, the error count and the accepted count. The result goes into E_IN first, so the
// acknowledgement processing applies it even when the client cannot be written now, then it is
// recorded on the client: an acceptance with the program year (its history is written now, and once
// its acceptance bit is set the later processing of the result file records nothing more), a
// rejection with year 0 (its history comes from that processing). The result file stays locked until
// the client is recorded, so another process's acknowledgement run does not apply it in between.
// NoOutcome writes nothing and posts why, with the capture file. When a step fails the log says
// where the answer is and the batch is marked as not wholly recorded.
StoredOutcome StoreTransmitterOutcome(const OutcomeSource& source, const Verdict& verdict, TransmissionHeader header,
                                      ReturnResult result);

// One write of a keyword update: a group occurrence (keyword, row, text) or a keyword's value.
struct OutcomeKeyword {
  bool group = false;
  int keyword = 0;
  int row = 0;
  std::string text;
};

// Who a keyword recording is for.
struct KeywordTarget {
  CBatchProgressDlg* window = nullptr;
  int programKind = 0;
  int year = 0;
  long familyId = 0;
  long clientId = 0;
  std::string where;  // where the answer is kept, for the log when it cannot be recorded
};

// The acceptance of a service whose outcome lives in the client's keywords: `writes` in one update
// of the client. Only a Confirmation makes one. False (logged, and the batch marked as not wholly
// recorded) when the client could not be written.
bool RecordConfirmedKeywords(const KeywordTarget& target, const Confirmation& confirmation,
                             std::vector<OutcomeKeyword> writes);

// The usual pair of such writes: history group 12502 in `row` with today's date ("DD-MM-YYYY"), and
// the reference keyword 12346 with `referenceText`.
std::vector<OutcomeKeyword> FilingHistory(int row, std::string referenceText);

// RecordConfirmedKeywords with FilingHistory(row, referenceText).
bool RecordConfirmationKeywords(const KeywordTarget& target, const Confirmation& confirmation, int row,
                                const std::string& referenceText);

// Any other keyword writes of an answer (error keywords, message lists), in one update; false (logged
// as above) when the client could not be written. Writes to group 12502 or keyword 12346, which say
// that a return was filed, are refused here (false, logged): they are made through
// RecordConfirmationKeywords only.
bool RecordAnswerKeywords(const KeywordTarget& target, std::vector<OutcomeKeyword> writes);

}  // namespace kx
