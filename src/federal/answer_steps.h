// What a federal transmitter makes of an authority's answer, kept apart from doing it: the readers of
// the T1013, pre-authorised debit and document-submission answers turn the answer into an ordered
// list of steps (log lines, keyword updates, audit events) without touching the client, so that they
// can be tested and fuzzed on any text; ApplyAnswerSteps then carries the steps out in order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/transmitter_outcome.h"
#include "transport/soap_exchange.h"

class CBatchProgressDlg;

namespace kx {

// One write of a keyword update: a new occurrence of a group (keyword, row number, row text), or a
// keyword's value (inside the group opened last, when there is one).
struct KeywordWrite {
  bool group = false;
  int keyword = 0;
  int row = 0;  // groups only
  std::string text;
};

struct AnswerStep {
  enum class Kind {
    Post,         // `text` as one log line
    PostWrapped,  // `text` in lines of at most 78 characters
    Update,       // `writes` in one keyword update of the client, committed at once
    Audit,        // audit event `number` with `text`
  };
  Kind kind = Kind::Post;
  std::string text;
  int number = 0;
  std::vector<KeywordWrite> writes;
  // An update that records the return as filed carries the authority's confirmation.
  std::optional<Confirmation> confirmation;
};

class AnswerSteps {
 public:
  void Post(std::string text) { Add(AnswerStep::Kind::Post, std::move(text)); }
  void PostWrapped(std::string text) { Add(AnswerStep::Kind::PostWrapped, std::move(text)); }
  void Audit(int event, std::string text) {
    Add(AnswerStep::Kind::Audit, std::move(text));
    steps_.back().number = event;
  }
  // An update without a confirmation cannot write the history of a filing (group 12502, keyword
  // 12346): ApplyAnswerSteps refuses it.
  void Update(std::vector<KeywordWrite> writes) {
    Add(AnswerStep::Kind::Update, {});
    steps_.back().writes = std::move(writes);
  }
  // The update of an acceptance, made only from the authority's confirmation.
  void Confirmed(Confirmation confirmation, std::vector<KeywordWrite> writes) {
    Update(std::move(writes));
    steps_.back().confirmation = std::move(confirmation);
  }

  // An authority's text in Windows-1252 (AnswerText); a character replaced by '?' is told in the log
  // when the steps are carried out.
  std::string Text(std::string_view utf8) {
    std::string notice;
    std::string text = AnswerText(utf8, &notice);
    if (!notice.empty()) PostWrapped(std::move(notice));
    return text;
  }

  const std::vector<AnswerStep>& Steps() const { return steps_; }

 private:
  void Add(AnswerStep::Kind kind, std::string text) {
    AnswerStep step;
    step.kind = kind;
    step.text = std::move(text);
    steps_.push_back(std::move(step));
  }
  std::vector<AnswerStep> steps_;
};

// The audit texts of these services are built in a 50-byte buffer: at most 49 characters of
// "Confirmation=" and the number.
std::string ConfirmationAuditText(const std::string& confirmation);

// Carries the steps out in order: log lines to `window` (none: not logged), each update through the
// outcome step (RecordConfirmedKeywords with its confirmation, else RecordAnswerKeywords) for
// `programKind`, the module's tax year, `familyId` and `clientId`, audit events for the client. An
// update that cannot be made is reported in the log with where the answer is kept (`capturePath`) and
// noted as an unrecorded answer, and the later steps still run. False when an update was not recorded.
bool ApplyAnswerSteps(CBatchProgressDlg* window, const AnswerSteps& steps, int programKind, long familyId,
                      long clientId, const std::string& capturePath);

// A value of a mapping file read into a buffer of `bufferSize` bytes (so at most bufferSize - 1
// characters); empty when the file has no such variable.
std::string MappingText(const std::string& file, const char* variable, std::size_t bufferSize);

// The exchange input of a federal filing service for a client: the window, the cancel flag, the local
// test mode when `password` is the local test code, and the password masked in any copy of the request.
ExchangeInput FilingExchangeInput(Service service, CBatchProgressDlg* window, bool* cancelFlag,
                                  const std::string& password);

}  // namespace kx
