/*
 * Generates a client's T1013 form, wraps it in a SOAP envelope with the preparer's credentials,
 * sends it and converts the batch answer into steps for that client. Reader collects the steps
 * without touching the client, and TransmitT1013 applies them once reading has finished. Reader's
 * state builds up in document order: a confirmation number met first changes how later warning
 * codes are recorded. The connection is opened before the form is generated, so a missing
 * connection costs no form generation.
 */
#include "federal/t1013.h"

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "documents/code_tables.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/print_queue.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"
#include "transport/ws_security.h"

namespace kx {
namespace {

using platform::XmlNode;

constexpr const char* kXmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";

constexpr int kHistoryGroup = 12502;
constexpr int kHistoryRow = 33;
constexpr int kReferenceKeyword = 12346;
constexpr int kWarningKeyword = 15824;
constexpr int kRejectionKeyword = 15560;
constexpr int kConfirmedEvent = 35;

// The emptiness test comes first, so an empty code belongs to no letter class.
bool StartsWith(const std::string& text, char letter) { return !text.empty() && text[0] == letter; }

// The children of `parent` named `name`, in order.
template <typename Visit>
void EachChild(const XmlNode& parent, std::string_view name, Visit visit) {
  for (XmlNode child = parent.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    if (child.NodeName() == name) visit(child);
  }
}

// The codes at the end of a chain of element names below `from` (each step: the children of that
// name), in document order.
template <typename Visit>
void EachCode(const XmlNode& from, std::span<const std::string_view> chain, Visit&& visit) {
  // Each level takes one name off the chain, and an empty chain means that from is itself the
  // wanted element. With kFormCodes the walk from trisr:ResponseCodes goes down three levels and
  // visits each trisr:ResponseCode text; a branch missing a level contributes nothing.
  if (chain.empty()) {
    visit(from.Text());
    return;
  }
  EachChild(from, chain.front(), [&](const XmlNode& child) { EachCode(child, chain.subspan(1), visit); });
}

constexpr std::string_view kFormCodes[] = {"trisr:FormLevelResponse", "trisr:FormResponseCode", "trisr:ResponseCode"};
constexpr std::string_view kBatchCodes[] = {"trisr:BatchLevelResponse", "trisr:BatchResponseCode",
                                            "trisr:ResponseCode"};

class Reader {
 public:
  AnswerSteps Read(const XmlNode& answer) {
    if (answer.NodeName() != "trisr:Response") {
      steps_.Post("");
      return std::move(steps_);
    }
    EachChild(answer, "trisr:BatchResponse", [&](const XmlNode& batch) {
      // One pass over the children keeps the order of the answer. Details and response codes must
      // not be split into two passes, because ReadCode asks whether a confirmation has already
      // come.
      for (XmlNode child = batch.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        const std::string name = child.NodeName();
        if (name == "trisr:BatchResponseDetail") {
          EachChild(child, "trisr:ConfirmationNumber", [&](const XmlNode& number) { ReadConfirmation(number); });
        } else if (name == "trisr:ResponseCodes") {
          ReadResponseCodes(child);
        }
      }
    });
    return std::move(steps_);
  }

 private:
  void ReadConfirmation(const XmlNode& number) {
    // An empty number confirms nothing: the request is not recorded as filed.
    std::optional<Confirmation> confirmation = Confirmation::FromHostText(steps_.Text(number.Text()));
    if (!confirmation) return;
    // Kept for the batch's later response codes, which need it to file a warning under the
    // confirmation instead of as a rejection.
    confirmation_ = confirmation;
    confirmationText_ = FormatHostMessage(59418, {confirmation->Text()});
    steps_.Post(confirmationText_);
    // Only siblings after the number are searched. These trisr:ResponseCodes lie inside the detail
    // element, while ReadResponseCodes gets those directly below the batch, so no code is read
    // twice.
    for (XmlNode sibling = number.NextSibling(); !sibling.IsNull(); sibling = sibling.NextSibling()) {
      if (sibling.NodeName() != "trisr:ResponseCodes") continue;
      EachCode(sibling, kFormCodes, [&](const std::string& received) {
        const std::string code = steps_.Text(received);
        // Codes of other letters are dropped at this point, without a log line, because the
        // request has been confirmed.
        if (!StartsWith(code, 'W')) return;
        // Codes "W1" and "W2" give "W1 W2 ". The string is not cleared between confirmations, so a
        // second one in the same answer also carries the warnings gathered before it.
        warnings_ += code + " ";
        const std::optional<std::string> explanation = ExplainAuthorisationError(code);
        steps_.PostWrapped(explanation ? code + " - " + *explanation : code);
      });
    }
    std::vector<KeywordWrite> writes = {
        {true, kHistoryGroup, kHistoryRow, platform::FormatLocalNow("%d-%m-%Y")},
        {false, kReferenceKeyword, 0, confirmationText_},
    };
    // Without warnings the keyword is left out of the writes altogether, not written as an empty
    // text.
    if (!warnings_.empty()) writes.push_back({false, kWarningKeyword, 0, warnings_});
    steps_.Confirmed(*confirmation, std::move(writes));
    steps_.Audit(kConfirmedEvent, ConfirmationAuditText(confirmation->Text()));
  }

  void ReadResponseCodes(const XmlNode& codes) {
    // Batch codes are handled before form codes, whatever their order in the element.
    EachCode(codes, kBatchCodes, [&](const std::string& code) { ReadCode(steps_.Text(code), true); });
    EachCode(codes, kFormCodes, [&](const std::string& code) { ReadCode(steps_.Text(code), false); });
  }

  // A batch code gets message 313 with the code itself, and so does a form code starting with 'T'.
  // Other form codes show only their explanation, or the bare code when the table has none. The
  // stored line has the time and code in either case, so the code can be traced even when the log
  // shows just the explanation.
  void ReadCode(const std::string& code, bool batchLevel) {
    if (batchLevel || StartsWith(code, 'T')) steps_.Post(FormatHostMessage(313, {code}));
    if (!batchLevel && StartsWith(code, 'W')) warnings_ += code + " ";
    const std::optional<std::string> explanation = ExplainAuthorisationError(code);
    steps_.PostWrapped(explanation ? *explanation : code);
    const std::string line =
        platform::FormatLocalNow("%Y-%m-%d %H:%M") + " " + code + " " + (explanation ? *explanation : "");
    // A warning counts as part of a success only once a confirmation has been read. Before that,
    // or with any other letter, the line goes to the rejection keyword.
    if (StartsWith(code, 'W') && confirmation_) {
      steps_.Confirmed(*confirmation_, {{true, kHistoryGroup, kHistoryRow, platform::FormatLocalNow("%d-%m-%Y")},
                                        {false, kWarningKeyword, 0, line}});
    } else {
      steps_.Update({{false, kRejectionKeyword, 0, line}});
    }
  }

  AnswerSteps steps_;
  std::optional<Confirmation> confirmation_;  // the authority's, once one has come
  std::string confirmationText_;             // message 59418 with it
  std::string warnings_;          // the "W" codes, each followed by a blank
};

std::string GenerateForm(const std::string& mapping, int programYear, long familyId, long clientId,
                         CBatchProgressDlg* window) {
  std::string out;
  int error = 0;
  // The generator hands over the form in pieces through a plain function pointer, so the lambda
  // captures nothing and gets the string by way of target. A null piece adds nothing.
  GenXmlFromPrintQueue(
      &out, [](void* target, const char* text) { static_cast<std::string*>(target)->append(text ? text : ""); },
      familyId, clientId, 0, programYear, mapping.c_str(), "T1013", window, &error);
  return out;
}

}  // namespace

std::string BuildT1013Request(const std::string& number, const std::string& password, const std::string& type,
                              const std::string& form) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
  text += "<soap-env:Envelope xmlns:soap-env=\"";
  text += kSoap11Namespace;
  text += "\"><soap-env:Header><wsse:Security xmlns:wsse=\"";
  text += kWsseSecextNamespace;
  // Credentials are element text: a password holding '&' or '<' must not end the element.
  text += "\"><wsse:UsernameToken><wsse:Username>";
  text += platform::EscapeXml(number);
  text += "</wsse:Username><wsse:Password>";
  text += platform::EscapeXml(password);
  text += "</wsse:Password></wsse:UsernameToken></wsse:Security></soap-env:Header><soap-env:Body>";
  text += "<tris:Request xmlns:tris=\"";
  text += platform::EscapeXml(SettingText("CraShortNamespaceBase"));
  text += "/tris\" xmlns:xsi=\"";
  text += kXmlSchemaNamespace;
  text += "\" xsi:type=\"tris:Request\"><type>";
  text += platform::EscapeXml(type);
  text += "</type><file>";
  // The form is markup and goes in unescaped, unlike the values around it. It must be well-formed
  // and carry no XML declaration of its own, or the whole envelope becomes unreadable.
  text += form;
  text += "</file></tris:Request></soap-env:Body></soap-env:Envelope>";
  return text;
}

AnswerSteps ReadT1013Answer(const XmlNode& answer) { return Reader().Read(answer); }

bool TransmitT1013(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, const std::string& name98,
                   const std::string& name68, const std::string& number, const std::string& password) {
  const ModuleContext& context = Context();
  Exchange exchange(FilingExchangeInput(Service::T1013, window, cancelFlag, password));
  if (!exchange.Open()) {
    // The result is false whatever kept the connection from opening; only a real failure also runs
    // StoppedAfter.
    if (exchange.Result().status == ExchangeStatus::Failed) exchange.StoppedAfter();
    return false;
  }
  if (!exchange.CheckCancel()) return false;

  const int programYear = GetProgramYear(context.taxYear, context.programKind);
  char mapping[16];
  // Only the last two digits are used, padded to two: program year 2024 gives "kx1wef24" and 2009
  // gives "kx1wef09".
  std::snprintf(mapping, sizeof mapping, "kx1wef%02d", programYear % 100);
  const std::string form = GenerateForm(mapping, programYear, familyId, clientId, window);
  // An empty text is the one sign of a form that could not be generated, and it ends the call
  // before anything is sent.
  if (form.empty()) {
    if (window) window->PostToLog(FormatHostMessage(896, {name98, name68}));
    return false;
  }
  if (window) window->PostToLog(FormatHostMessage(897, {name98, name68}));

  const ExchangeResult& result =
      exchange.Send(BuildT1013Request(number, password, MappingText(mapping, "T1013Year", 20), form));
  if (result.status == ExchangeStatus::Completed) {
    try {
      // No count of matching elements is tested before this, because the reader itself turns an
      // unexpected element into a single empty log line.
      const AnswerSteps steps = ReadT1013Answer(result.answerElement);
      ApplyAnswerSteps(window, steps, kIndividuals, familyId, clientId, result.capturePath);
    } catch (...) {
      exchange.ReportFailure();
    }
  }
  if (exchange.StoppedAfter()) return false;
  return true;
}

}  // namespace kx
