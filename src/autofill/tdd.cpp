/*
 * Asks the federal service for individuals' tax data in two separate calls. StageTdd sends the
 * request and hands back a token; FetchTdd then presents a token in a loop of attempts until the
 * service's code or the attempt limit ends it. Both build the envelope, open an Exchange, check
 * for cancellation, send, and pass the located answer element to their reader. The fetch reader
 * steers the loop through the counter it returns and may replace the token for the next attempt.
 * Tax year and test mode come from the shared module context, which only StageTdd refreshes for
 * the mode.
 */
#include "autofill/tdd.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "autofill/autofill_common.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/progress.h"
#include "host/strings.h"
#include "platform/xml.h"
#include "transport/soap_exchange.h"
#include "transport/ws_security.h"

namespace kx {
namespace {

using platform::XmlNode;

// Longest namespace taken from the mapping file; a longer one would be cut to this many
// characters.
constexpr std::size_t kNamespaceWidth = 50;
// The fetch's return-code texts are wrapped narrower than the authority's other texts.
constexpr std::size_t kReturnCodeWidth = 70;
constexpr int kAttemptLimit = 3;
// Any value at or above kAttemptLimit would do: FetchTdd adds one to it and its loop condition
// then fails.
constexpr int kNoFurtherAttempt = 99;

// ExchangeInput holds only a pointer to its profile, so both profiles live as long as the program.
const ServiceProfile kStageProfile = AutofillProfile("T1 data delivery (stage)", kTddStageResponseFile, false);
const ServiceProfile kFetchProfile = AutofillProfile("T1 data delivery (fetch)", kTddAttemptFile, true);

// The headers are left to the caller, because they need the host chosen here and the size of the
// finished body.
ExchangeInput TddInput(const ServiceProfile& profile, CBatchProgressDlg* window, bool* cancelled) {
  ExchangeInput input;
  input.profile = &profile;
  input.window = window;
  input.cancelFlag = cancelled;
  input.host = CraServiceHost(Context().testMode);
  input.path = TddServicePath(Context().taxYear, Context().testMode);
  return input;
}

// Appends the line feed that ends each answer in a response file; a file that cannot be written is
// said in the log (the answer itself is in hand).
void EndAnswerInFile(CBatchProgressDlg* window, const std::string& path, const std::string& answer) {
  try {
    // Opened anew for each append, so whoever wrote the file before must have closed it first.
    AppendToFile(path, answer);
  } catch (const std::exception& error) {
    PostWrappedToLog(window, FormatHostMessage(314, {error.what()}));
  }
}

// The message on a namespace that the mapping file does not give: nothing is sent without one.
bool NamespaceMissing(CBatchProgressDlg* window, const std::string& ns) {
  if (!ns.empty()) return false;
  PostWrappedToLog(window, "The mapping file has no TDDNamespace for tax year " + std::to_string(Context().taxYear) +
                               "; the tax data service cannot be asked.");
  return true;
}

// One walk of the fetch answer's delivery: the manifest lines go to the log.
void PostManifest(CBatchProgressDlg* window, const XmlNode& delivery) {
  for (XmlNode part = delivery.FirstChild(); !part.IsNull(); part = part.NextSibling()) {
    if (!NameContains(part.NodeName(), "Manifest")) continue;
    for (XmlNode line = part.FirstChild(); !line.IsNull(); line = line.NextSibling()) {
      if (!NameContains(line.NodeName(), "ManifestLine")) continue;
      // The line is posted when its Result field is met, so the identifier has to come before it;
      // a line without a Result posts nothing.
      std::string text = "Client ";
      for (XmlNode field = line.FirstChild(); !field.IsNull(); field = field.NextSibling()) {
        const std::string name = field.NodeName();
        if (NameContains(name, "ReferencedIndividualTaxpayerIdentifier")) {
          text += field.Text() + " ";
        } else if (NameContains(name, "Result")) {
          text += field.Text();
          AutofillPost(window, text);
        }
      }
    }
  }
}

// Acts on a fetch answer's return code; returns the attempt counter to go on with.
int ActOnFetchCode(CBatchProgressDlg* window, const std::string& code, int counter, const std::string& whole,
                   std::optional<std::string>* answer) {
  int value = 0;
  // The code is compared as text as well as by number, so only the exact spelling counts: "020" is
  // numeric but matches no case and ends up in the log as a plain message.
  const bool numeric = ParseReturnCode(code, &value);
  if (numeric && code == "0") {
    PostWrappedToLog(window, FormatHostMessage(1128), kReturnCodeWidth);
    // Restarts the count: the caller's increment makes it 1, so two more attempts are possible
    // after this answer, and each further "0" restarts it again.
    return 0;
  }
  if (numeric && code == "10") {
    PostWrappedToLog(window, FormatHostMessage(1129), kReturnCodeWidth);
    // The attempt counts as used: three such answers in a row take the counter from 0 to 3 and end
    // the loop.
    return counter;
  }
  // From here on every code ends the loop, and the host gets the whole answer, also for "20".
  if (answer) *answer = whole;
  if (numeric && code == "20") {
    PostWrappedToLog(window, FormatHostMessage(1130), kReturnCodeWidth);
  } else if (numeric && value >= 201 && value <= 204 && code.size() == 3) {
    // The messages run parallel to the codes: 201 gives 1124 and 204 gives 1127; below, 501 gives
    // 1121 and 503 gives 1123.
    PostWrappedToLog(window, FormatHostMessage(1124 + value - 201), kReturnCodeWidth);
  } else if (numeric && value >= 501 && value <= 503 && code.size() == 3) {
    PostWrappedToLog(window, FormatHostMessage(1121 + value - 501), kReturnCodeWidth);
  } else {
    AutofillPost(window, "Message:");
    PostWrappedToLog(window, code, kReturnCodeWidth);
  }
  return kNoFurtherAttempt;
}

}  // namespace

std::string TddRequestNamespace() {
  const ModuleContext& context = Context();
  // Up to 2019 the version follows from the year: 2019 gives "/xmlns/tdd/2-4-0". From 2020 on the
  // mapping file has to name the namespace, and an empty result stops the request before it is
  // sent.
  if (context.taxYear < 2020) {
    char version[32];
    std::snprintf(version, sizeof version, "/xmlns/tdd/2-%d-0", context.taxYear - 2015);
    return SettingText("CraNamespaceBase") + version;
  }
  return FederalMappingValue(1, context.taxYear, "TDDNamespace", kNamespaceWidth);
}

std::string TddServicePath(int taxYear, bool testMode) {
  return "/ebci/awsc/tdd/ws/" + std::to_string(taxYear) +
         (testMode ? "/CertTestDeliveryService" : "/TaxDataDeliveryService");
}

int ReadTddStageAnswer(CBatchProgressDlg* window, const XmlNode& element, std::optional<std::string>* token) {
  return ReadStagedAnswer(window, element, "StageTDDEFileResponse", token);
}

int ReadTddFetchAnswer(CBatchProgressDlg* window, const XmlNode& element, const std::string& whole, int counter,
                       std::string* token, std::optional<std::string>* answer, bool* delivered) {
  const std::string name = element.NodeName();
  // Another element, such as a fault, leaves the counter as it was, so FetchTdd tries again while
  // attempts remain.
  if (!NameContains(name, "GetTDDEFileResponse")) {
    if (answer) *answer = whole;
    return counter;
  }
  const std::string prefix = PrefixOf(name);
  for (XmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    const std::string childName = child.NodeName();
    if (NameContains(childName, "ReturnCode")) {
      counter = ActOnFetchCode(window, child.Text(), counter, whole, answer);
    } else if (childName == prefix + "TokenIdentifier") {
      // FetchTdd passes its current token here, so the next attempt uses the one the service just
      // gave.
      if (token) *token = child.Text();
    } else if (childName == prefix + "EFileTaxDataDelivery") {
      // The presence of the element alone marks a delivery, whatever the return code says.
      if (delivered) *delivered = true;
      PostManifest(window, child);
    }
  }
  return counter;
}

int StageTdd(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
             const std::string& fragment, std::optional<std::string>* token) {
  // Must come before the first use of the context, since host and path are chosen by the test
  // mode.
  RefreshTestMode();
  const ModuleContext& context = Context();
  const std::string ns = TddRequestNamespace();
  // The fragment is inserted as markup, so the caller must supply well-formed, escaped XML.
  const std::string body = AutofillEnvelope(user, password,
                                    "<StageTDDEFile xmlns=\"" + ns + "\" xmlns:ns2=\"" + CcmsNamespace() +
                                        "\"><TaxYear>" + std::to_string(context.taxYear) + "</TaxYear>" + fragment +
                                        "</StageTDDEFile>");
  ExchangeInput input = TddInput(kStageProfile, window, cancelled);
  input.headers = AutofillHeaders(input.host, body.size(), "text/xml; charset=utf-8", "/xmlns/tdd/stageTDDEFile");
  Exchange exchange(std::move(input));
  if (!exchange.Open()) {
    // Zero is also the code for an accepted request, so the caller must look at *cancelled before
    // trusting a 0.
    if (exchange.Result().status != ExchangeStatus::Failed) return 0;
    AutofillPause();
    AutofillPost(window, FormatHostMessage(312));
    return AutofillStopped(window, cancelled) ? 0 : kTddNoAnswer;
  }
  if (!exchange.CheckCancel()) return 0;
  if (NamespaceMissing(window, ns)) return kTddNoAnswer;

  const ExchangeResult& result = exchange.Send(body);
  // Closed before the line feed is appended to the same file below, so that it lands after the
  // whole answer.
  exchange.CloseCapture();
  if (result.status == ExchangeStatus::Cancelled) return 0;
  if (result.status == ExchangeStatus::Completed || !result.answer.empty()) {
    EndAnswerInFile(window, result.capturePath, "\n");
  }

  // Kept when the exchange did not complete or when locating or reading the answer throws.
  int code = kTddNoAnswer;
  if (result.status == ExchangeStatus::Completed) {
    AutofillPause();
    if (AutofillStopped(window, cancelled)) return 0;
    try {
      code = ReadTddStageAnswer(window, LocateAutofillAnswer(*result.document), token);
    } catch (...) {
      exchange.ReportFailure();
    }
  }
  AutofillPause();
  AutofillPost(window, FormatHostMessage(312));
  if (AutofillStopped(window, cancelled)) return 0;
  return code;
}

bool FetchTdd(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
              const std::string& token, std::optional<std::string>* answer) {
  const ModuleContext& context = Context();
  std::string responsePath;
  try {
    // The collecting file is created before anything is sent; if that fails, no attempt is made
    // and the host gets the error text. The result is still true, because false stands for a
    // stopped call, not for a failure.
    responsePath = CapturePath(kTddResponseFile);
    CaptureFile file;
    file.Create(responsePath);
  } catch (const std::exception& error) {
    AutofillPost(window, FormatHostMessage(304, {"https://" + CraServiceHost(context.testMode)}));
    PostWrappedToLog(window, FormatHostMessage(314, {error.what()}));
    if (answer) *answer = error.what();
    AutofillPost(window, FormatHostMessage(312));
    return !AutofillStopped(window, cancelled);
  }
  const std::string ns = TddRequestNamespace();
  std::string current = token;
  int counter = 0;
  bool first = true;
  // A failed attempt must not look like a delivery to the host: unless one of the attempts delivered,
  // the host's text tells it the retrieval failed.
  bool delivered = false;
  std::optional<std::string> failure;
  while (counter < kAttemptLimit) {
    const std::string body = AutofillEnvelope(user, password,
                                      "<GetTDDEFile xmlns=\"" + ns + "\" xmlns:ns2 = \"" + CcmsNamespace() +
                                          "\"><TokenIdentifier>" + platform::EscapeXml(current) + "</TokenIdentifier><TaxYear>" +
                                          std::to_string(context.taxYear) + "</TaxYear></GetTDDEFile>");
    ExchangeInput input = TddInput(kFetchProfile, window, cancelled);
    input.postConnecting = first;
    // Decided anew for each attempt, because the token may have changed since the last one.
    input.localTest = IsLocalTestCode(current);
    input.localTestSecure = true;
    input.failure.localTestSuccess = true;
    input.headers = AutofillHeaders(input.host, body.size(), "text/xml; charset=iso-8859-1", "/xmlns/tdd/getTDDEFile");
    first = false;
    Exchange exchange(std::move(input));
    if (!exchange.Open()) {
      if (exchange.Result().status != ExchangeStatus::Failed) return false;
      // Remembered rather than handed over, since a later attempt may still deliver.
      failure = "The answer of the tax data service could not be kept; see the log.";
      ++counter;
      continue;
    }
    if (!exchange.CheckCancel()) return false;
    if (NamespaceMissing(window, ns)) {
      if (answer) *answer = "No TDDNamespace for the tax year in the mapping file.";
      break;
    }
    const ExchangeResult& result = exchange.Send(body);
    exchange.CloseCapture();
    if (result.status == ExchangeStatus::Cancelled) return false;
    AutofillPause();
    if (AutofillStopped(window, cancelled)) return false;
    if (result.status == ExchangeStatus::Completed || !result.answer.empty()) {
      // Each attempt's answer is added here, a partial one too, so this file shows the attempts in
      // order.
      EndAnswerInFile(window, responsePath, result.answer + "\n");
    }

    if (result.status != ExchangeStatus::Completed) {
      failure = result.answer.empty() ? "No answer from the tax data service; see the log." : result.answer;
    } else {
      try {
        counter = ReadTddFetchAnswer(window, LocateAutofillAnswer(*result.document), result.answer, counter, &current,
                                     answer, &delivered);
      } catch (...) {
        exchange.ReportFailure();
        // The exception came before the assignment, so the counter is unchanged and the loop may
        // try again.
        if (answer) *answer = result.answer;
      }
    }
    AutofillPause();
    if (AutofillStopped(window, cancelled)) return false;
    ++counter;
  }
  // An answer already given to the host is more specific and is not overwritten.
  if (failure && !delivered && answer && !*answer) *answer = *failure;
  AutofillPost(window, FormatHostMessage(312));
  if (AutofillStopped(window, cancelled)) return false;
  return true;
}

}  // namespace kx
