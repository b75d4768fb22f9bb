/*
 * Sends a ready-made pre-authorised debit request and turns the XML answer into log lines, keyword
 * writes and audit events for one client. Reader only walks the answer and collects steps in an
 * AnswerSteps; TransmitPad applies that list afterwards through ApplyAnswerSteps. Nothing is
 * recorded unless the exchange completed with exactly one matching answer element. Steps are added
 * as their elements are met, except the keyword writes, which wait until their outcome element has
 * been read to its end.
 */
#include "federal/pad.h"

#include <optional>

#include "frame/module_context.h"
#include "host/progress.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "transport/soap_exchange.h"

namespace kx {
namespace {

using platform::XmlNode;

// In a KeywordWrite the first field tells two kinds apart: true addresses a history group and row,
// false a plain keyword with row 0. Both use the same number field, so a search has to test the
// flag too.
constexpr int kConfirmationGroup = 16061;
constexpr int kConfirmationRow = 49;
constexpr int kConfirmationKeyword = 16062;
constexpr int kRejectionKeyword = 16059;
constexpr int kConfirmedEvent = 48;

// Names are compared with their prefix, so an outcome sent under another prefix is skipped and
// yields no steps.
bool IsOutcome(const std::string& name) {
  return name == "padrsp:Confirmation" || name == "padrsp:Rejection" || name == "padrsp:ProcessingError" ||
         name == "padrsp:SystemError";
}

class Reader {
 public:
  explicit Reader(char language) : message_(language == 'F' ? "padrsp:FrenchMessage" : "padrsp:EnglishMessage") {}

  AnswerSteps Read(const XmlNode& answer) {
    for (XmlNode outcome = answer.FirstChild(); !outcome.IsNull(); outcome = outcome.NextSibling()) {
      const std::string name = outcome.NodeName();
      if (IsOutcome(name)) ReadOutcome(outcome, name != "padrsp:Confirmation");
    }
    // A member is not moved on return by itself; the explicit move avoids a copy and leaves this
    // Reader spent, good for one answer.
    return std::move(steps_);
  }

 private:
  // One confirmation, rejection or error element: its own keyword update.
  void ReadOutcome(const XmlNode& outcome, bool rejection) {
    std::vector<KeywordWrite> writes;
    std::vector<KeywordWrite> confirmed;
    std::optional<Confirmation> confirmation;
    for (XmlNode child = outcome.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
      const std::string name = child.NodeName();
      if (name == "padrsp:ConfirmationNumber") {
        // An empty number confirms nothing: the request is not recorded as made.
        std::optional<Confirmation> number = Confirmation::FromHostText(steps_.Text(child.Text()));
        if (!number) continue;
        const std::string text = FormatHostMessage(59418, {number->Text()});
        steps_.Post(text);
        confirmed.push_back({true, kConfirmationGroup, kConfirmationRow, platform::FormatLocalNow("%d-%m-%Y")});
        confirmed.push_back({false, kConfirmationKeyword, 0, text});
        confirmation = std::move(number);
        // Reads from confirmation because number has just been moved from. With two numbers in one
        // element both are logged and audited, but the last one is handed to Confirmed.
        steps_.Audit(kConfirmedEvent, ConfirmationAuditText(confirmation->Text()));
      } else if (name == "padrsp:ResponseCodeDescription") {
        ReadDescription(child, rejection, writes);
      }
    }
    if (confirmation) {
      // For a padrsp:Confirmation element writes is empty, since its codes and texts are only
      // logged. There is something to add only when a number came inside a rejection or error
      // element.
      for (KeywordWrite& w : writes) confirmed.push_back(std::move(w));
      steps_.Confirmed(std::move(*confirmation), std::move(confirmed));
    } else if (!writes.empty()) {
      steps_.Update(std::move(writes));
    }
  }

  // A later code or text of the same outcome takes the keyword's place (one value, the last).
  static void SetRejection(std::vector<KeywordWrite>& writes, const std::string& text) {
    // At most one rejection write exists, so the loop can stop at the erase, which also
    // invalidates the iterator. Code "12" followed by text "No account" leaves just the text.
    for (auto it = writes.begin(); it != writes.end(); ++it) {
      if (!it->group && it->keyword == kRejectionKeyword) {
        writes.erase(it);
        break;
      }
    }
    writes.push_back({false, kRejectionKeyword, 0, text});
  }

  void ReadDescription(const XmlNode& description, bool rejection, std::vector<KeywordWrite>& writes) {
    for (XmlNode child = description.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
      const std::string name = child.NodeName();
      if (name == "padrsp:ResponseCode") {
        const std::string code = steps_.Text(child.Text());
        if (rejection) SetRejection(writes, code);
        steps_.PostWrapped(code);
      } else if (name == message_) {
        for (XmlNode part = child.FirstChild(); !part.IsNull(); part = part.NextSibling()) {
          const std::string partName = part.NodeName();
          if (partName == "padrsp:MessageText") {
            const std::string text = steps_.Text(part.Text());
            if (rejection) SetRejection(writes, text);
            steps_.PostWrapped(text);
          } else if (partName == "padrsp:Hyperlink") {
            for (XmlNode link = part.FirstChild(); !link.IsNull(); link = link.NextSibling()) {
              const std::string linkName = link.NodeName();
              if (linkName == "padrsp:HyperlinkText" || linkName == "padrsp:HyperlinkTarget") {
                steps_.PostWrapped(steps_.Text(link.Text()));
              }
            }
          }
        }
        steps_.Post(" ");
      }
    }
  }

  const char* message_;
  AnswerSteps steps_;
};

}  // namespace

AnswerSteps ReadPadAnswer(const XmlNode& answer, char language) { return Reader(language).Read(answer); }

bool TransmitPad(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, const std::string& request,
                 const std::string& name98, const std::string& name68, const std::string& /*number*/,
                 const std::string& password) {
  ExchangeInput input = FilingExchangeInput(Service::PreAuthorisedDebit, window, cancelFlag, password);
  input.body = request;
  Exchange exchange(std::move(input));
  if (!exchange.Open()) {
    exchange.StoppedAfter();
    // A connection that could not be opened still returns true unless the cancel flag is set.
    return !(cancelFlag && *cancelFlag);
  }
  if (!exchange.CheckCancel()) return false;
  if (window) window->PostToLog(FormatHostMessage(1484, {name98, name68}));

  const ExchangeResult& result = exchange.Send();
  if (result.status == ExchangeStatus::Completed) {
    if (result.answerMatches != 1) {
      // A fault or a page of the wrong service: the user sees what came, nothing is recorded.
      if (window) window->PostToLog(result.answer);
    } else {
      try {
        // The answer is read to its end before the first step is applied, so an exception from the
        // reader records nothing.
        const AnswerSteps steps = ReadPadAnswer(result.answerElement, Context().language);
        ApplyAnswerSteps(window, steps, kIndividuals, familyId, clientId, result.capturePath);
      } catch (...) {
        exchange.ReportFailure();
      }
    }
  }
  // Runs after the steps are applied, on the failure paths as well.
  exchange.CloseCapture();
  if (exchange.StoppedAfter()) return false;
  return true;
}

}  // namespace kx
