/*
 * Talks to the CRA's T2 auto-fill web service over SOAP in two calls. StageAfr submits a business
 * number and reads the staged answer; DataChoicesAfr trades a token for a data access token, asks
 * which returns and notices are available, and then requests the corporation data. Every request
 * runs through RunOperation, which hands back the answer text with a document, and the Read
 * functions turn these into result codes, output values and posted messages. Cancelling makes
 * either call return 0, while an exception caught in their steps is posted to the window and skips
 * the requests that remain.
 */
#include "autofill/afr.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "autofill/autofill_common.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/progress.h"
#include "host/strings.h"
#include "platform/errors.h"
#include "transport/soap_exchange.h"

namespace kx {
namespace {

using platform::XmlNode;

constexpr std::size_t kReleaseWidth = 40;
constexpr const char* kContentType = "text/xml; charset=utf-8";

const ServiceProfile kStageProfile = AutofillProfile("T2 auto-fill (stage)", kAfrStageResponseFile, false);
const ServiceProfile kOperationProfile = AutofillProfile("T2 auto-fill (data choices)", kAfrOperationFile, false);

std::string Namespace(const char* path) { return SettingText("CraNamespaceBase") + path; }

// Values go back as the service sent them: what the document gave as text is written escaped again.
std::string Element(const char* name, const std::string& value) {
  // Only the value is escaped; the name goes in as written and so has to be a valid tag name.
  return std::string("<") + name + ">" + platform::EscapeXml(value) + "</" + name + ">";
}

// Four-digit year at the start of a date text, or -1.
int LeadingYear(const std::string& text) {
  // "2023-12-31" gives 2023; "31-12-2023" fails on the dash at its third character and gives -1,
  // which no real tax year equals.
  if (text.size() < 4) return -1;
  for (int i = 0; i < 4; ++i)
    if (text[i] < '0' || text[i] > '9') return -1;
  return std::atoi(text.substr(0, 4).c_str());
}

// One operation's answer and its document. A transport failure posts nothing: it reaches the entry
// points as an answer that is not XML, carrying the texts the failure handling gave.
struct Operation {
  std::string answer;
  // RunOperation always sets this, so callers dereference it without a test.
  std::unique_ptr<platform::XmlDocument> document;
  bool cancelled = false;
  bool failed = false;  // the exchange failed: `answer` holds what the failure handling said
};

// Runs one request from opening the exchange to the document. It ends in one of three ways:
// cancelled, failed with the failure texts as the answer, or with the service's answer as
// received.
Operation RunOperation(CBatchProgressDlg* window, bool* cancelled, const ServiceProfile& profile,
                    const std::string& path, const char* action, const std::string& body, bool postConnecting) {
  ExchangeInput input;
  input.profile = &profile;
  input.window = window;
  input.cancelFlag = cancelled;
  input.host = CraServiceHost(Context().testMode);
  input.path = path;
  // The host must be set before this line, and the body's size goes into the headers, so the same
  // body has to be sent unchanged below.
  input.headers = AutofillHeaders(input.host, body.size(), kContentType, action);
  input.postConnecting = postConnecting;
  // Declared before the exchange so that it outlives it: the exchange is given a pointer to it for
  // the failure texts.
  std::vector<std::string> texts;
  input.failure.texts = &texts;
  Exchange exchange(std::move(input));
  Operation operation;
  if (!exchange.Open()) {
    // A failed Open may also mean that the user stopped it; every status but Failed is taken as a
    // stop.
    operation.cancelled = exchange.Result().status != ExchangeStatus::Failed;
  } else if (!exchange.CheckCancel()) {
    operation.cancelled = true;
  } else {
    ExchangeResult& result = exchange.Result();
    exchange.Send(body);
    operation.cancelled = result.status == ExchangeStatus::Cancelled;
    operation.answer = result.answer;
    operation.document = std::move(result.document);
  }
  // Any collected text means failure, whatever came back before it. The texts replace the answer
  // and the document is dropped, so a partial answer is not read as a good one.
  if (!texts.empty()) {
    operation.failed = true;
    operation.answer.clear();
    for (const std::string& text : texts) operation.answer += text;
    operation.document.reset();
  }
  // Reached when the exchange gave no document or it was just dropped; the answer text is then
  // loaded here.
  if (!operation.document) {
    operation.document = std::make_unique<platform::XmlDocument>();
    operation.document->LoadXml(operation.answer);
  }
  return operation;
}

// The release segment, or a log line and empty when the mapping file has none.
std::string Release(CBatchProgressDlg* window) {
  const std::string release = FederalMappingValue(2, Context().secondaryYear, "AFRReleaseDate", kReleaseWidth);
  // The release becomes part of the service path, so both callers stop before sending anything
  // when it is empty.
  if (release.empty()) {
    PostWrappedToLog(window, "The mapping file has no AFRReleaseDate for the program year; the T2 auto-fill "
                             "service cannot be asked.");
  }
  return release;
}

// The entry points' own failure handling: the platform's kinds post message 314 with their text,
// anything else messages 58738 and 843. Returns what was posted.
std::string ReportEntryFailure(CBatchProgressDlg* window) {
  std::string posted;
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type. This
    // works only while a catch block is active, so the function must be called from inside one;
    // elsewhere a bare throw ends the program.
    throw;
  } catch (const platform::PlatformError& error) {
    posted = FormatHostMessage(314, {error.what()});
    AutofillPost(window, posted);
  } catch (...) {
    posted = FormatHostMessage(58738);
    AutofillPost(window, posted);
    const std::string second = FormatHostMessage(843);
    AutofillPost(window, second);
    posted += " " + second;
  }
  return posted;
}

// The closing step of both calls: pause, message 312, cancel check.
int Close(CBatchProgressDlg* window, bool* cancelled, int result) {
  AutofillPause();
  AutofillPost(window, FormatHostMessage(312));
  // The stop test comes last, so cancelling during the pause turns even a good result into 0.
  return AutofillStopped(window, cancelled) ? 0 : result;
}

// A capture file that cannot be written is logged and the call goes on. DataChoicesAfr uses
// AppendToFile directly instead, where the same failure ends its remaining requests.
void Keep(CBatchProgressDlg* window, const std::string& path, const std::string& text) {
  try {
    AppendToFile(path, text);
  } catch (const std::exception& error) {
    PostWrappedToLog(window, FormatHostMessage(314, {error.what()}));
  }
}

}  // namespace

std::string AfrServicePath(const std::string& release, bool testMode) {
  return "/ebci/awsc/tdd/ws/" + release + (testMode ? "/CertTestT2Service" : "/T2TaxDataDeliveryService");
}

int ReadAfrStageAnswer(CBatchProgressDlg* window, const XmlNode& element, std::optional<std::string>* token) {
  return ReadStagedAnswer(window, element, "StageTDDT2Response", token);
}

// Success shows in received and dataToken, not in the return value, which stays kAfrNoAnswer; only
// a refusal changes it.
int ReadAfrAccessToken(CBatchProgressDlg* window, const platform::XmlDocument& document, const std::string& whole,
                       bool* received, std::string* dataToken, std::optional<std::string>* answer) {
  std::string prefix;
  // The service chooses the namespace prefix, so it is cut from the raw text before the document
  // can be searched by full tag name.
  const std::size_t at = whole.find("GetTDDAccessTokenResponse");
  if (at != std::string::npos) {
    const std::size_t open = whole.rfind('<', at);
    // Takes what stands between the opening bracket and the name. With the bracket at 10 and the
    // name at 15, the four characters from 11 on are copied, such as "ns3:"; an element without a
    // prefix gives an empty one.
    if (open != std::string::npos) prefix = whole.substr(open + 1, at - open - 1);
  }
  const std::vector<XmlNode> matches = document.GetElementsByTagName(prefix + "GetTDDAccessTokenResponse");
  // Anything but exactly one response element counts as no answer.
  if (matches.size() != 1) return kAfrNoAnswer;
  int result = kAfrNoAnswer;
  for (XmlNode child = matches[0].FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    const std::string name = child.NodeName();
    if (NameContains(name, "ReturnCode")) {
      // Only the text "1" grants access. Any other code hands the whole answer back and marks the
      // token as refused.
      if (child.Text() == "1") {
        AutofillPost(window, "ACCESS_TOKEN_RECEIVED");
        *received = true;
      } else {
        if (answer) *answer = whole;
        result = kAfrTokenRefused;
      }
    } else if (name == prefix + "DataAccessTokenIdentifier") {
      *dataToken = child.Text();
    }
  }
  return result;
}

int ReadAfrDataChoices(CBatchProgressDlg* window, const XmlNode& element, const std::string& whole, int taxYear,
                       AfrChoices* choices, std::optional<std::string>* answer) {
  const std::string name = element.NodeName();
  if (!NameContains(name, "GetDataChoicesResponse")) {
    if (answer) *answer = whole;
    return name == "soapenv:Fault" ? kAfrSoapFault : kAfrOtherAnswer;
  }
  const std::string prefix = PrefixOf(name);
  int result = kAfrNoAnswer;
  for (XmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    const std::string childName = child.NodeName();
    if (NameContains(childName, "ReturnCode")) {
      const std::string text = child.Text();
      if (!ParseReturnCode(text, &result)) result = kAfrOtherAnswer;
      // Only "20" is posted as accepted. After any other code the loop still goes on and reads the
      // returns and notices that follow.
      if (text == "20") {
        AutofillPost(window, "REQUEST_ACCEPTED");
      } else {
        if (answer) *answer = text;
        AutofillPost(window, "NOT_READY");
      }
    } else if (childName == prefix + "AvailableReturns") {
      // The slot number is the child's position: the for statement advances it even when continue
      // skips a child of another name. Children past kMaxReturns are not read.
      int index = 0;
      for (XmlNode entry = child.FirstChild(); !entry.IsNull() && index < AfrChoices::kMaxReturns;
           entry = entry.NextSibling(), ++index) {
        if (entry.NodeName() != prefix + "T2ReturnDescription") continue;
        for (XmlNode field = entry.FirstChild(); !field.IsNull(); field = field.NextSibling()) {
          const std::string fieldName = field.NodeName();
          if (fieldName == prefix + "TaxYearEndYearMonthDay") {
            choices->yearEnd[index] = field.Text();
            // For tax year 2023 a year end of "2023-06-30" selects this slot. If two returns end
            // in the same year, the later entry wins.
            if (LeadingYear(choices->yearEnd[index]) == taxYear) choices->selected = index;
          } else if (fieldName == prefix + "TaxYearEndHourMinute") {
            choices->yearEndTime[index] = field.Text();
          } else if (fieldName == prefix + "ReturnStatusTypeCode") {
            choices->statusCode[index] = field.Text();
          } else if (fieldName == prefix + "ReturnStatusDate") {
            choices->statusDate[index] = field.Text();
          }
        }
      }
    } else if (childName == prefix + "AvailableNOAs") {
      for (XmlNode notice = child.FirstChild(); !notice.IsNull(); notice = notice.NextSibling()) {
        if (notice.NodeName() != prefix + "T2NOADescription") continue;
        for (XmlNode field = notice.FirstChild(); !field.IsNull(); field = field.NextSibling()) {
          const std::string fieldName = field.NodeName();
          if (fieldName == prefix + "TaxYearEndYearMonthDay" && LeadingYear(field.Text()) == taxYear) {
            choices->noaYearEnd = field.Text();
            choices->noaFound = true;
          } else if (fieldName == prefix + "ArchiveID" && choices->noaFound) {
            choices->noaArchiveId = field.Text();
          }
        }
      }
    }
  }
  return result;
}

std::string AfrCorporationDataRequest(const std::string& dataToken, const AfrChoices& choices) {
  // When no year end matched the tax year, slot 0 is sent, with whatever the first entry of the
  // answer left in it.
  const int i = choices.selected < 0 ? 0 : choices.selected;
  std::string body = "<GetCorporationData xmlns=\"" + Namespace("/xmlns/tdd/bn/1-0-0") + "\" xmlns:ns2=\"" +
                     CcmsNamespace() + "\">";
  body += Element("TokenIdentifier", dataToken);
  body += "<T2ReturnBalanceIndicator>true</T2ReturnBalanceIndicator>"
          "<CorporationAccountBalanceIndicator>true</CorporationAccountBalanceIndicator>"
          "<CorporationBNDataIndicator>true</CorporationBNDataIndicator>";
  body += "<AvailableReturns><T2ReturnDescription>";
  body += Element("TaxYearEndYearMonthDay", choices.yearEnd[i]);
  body += Element("TaxYearEndHourMinute", choices.yearEndTime[i]);
  body += Element("ReturnStatusTypeCode", choices.statusCode[i]);
  body += Element("ReturnStatusDate", choices.statusDate[i]);
  body += "</T2ReturnDescription></AvailableReturns>";
  // Without a matching notice the whole block is left out, not sent with empty elements.
  if (choices.noaFound) {
    body += "<AvailableNOAs><T2NOADescription>" + Element("TaxYearEndYearMonthDay", choices.noaYearEnd) +
            Element("ArchiveID", choices.noaArchiveId) + "</T2NOADescription></AvailableNOAs>";
  }
  body += "</GetCorporationData>";
  return body;
}

int StageAfr(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
             const std::string& businessNumber, std::optional<std::string>* token) {
  // Comes first because the host and the service path both depend on testMode.
  RefreshTestMode();
  int result = kAfrNoAnswer;
  const std::string release = Release(window);
  if (release.empty()) return result;
  const std::string body = AutofillEnvelope(
      user, password,
      "<StageTDDT2 xmlns=\"" + Namespace("/xmlns/tdd/bn/1-0-0") + "\" xmlns:ns2=\"" + CcmsNamespace() + "\">" +
          Element("BusinessNumber", businessNumber) + "</StageTDDT2>");
  Operation operation = RunOperation(window, cancelled, kStageProfile, AfrServicePath(release, Context().testMode),
                                  "/xmlns/tdd/stageTDDT2", body, true);
  if (operation.cancelled) return 0;
  try {
    Keep(window, CapturePath(kAfrStageResponseFile), "\n");
    AutofillPause();
    if (AutofillStopped(window, cancelled)) return 0;
    result = ReadAfrStageAnswer(window, LocateAutofillAnswer(*operation.document), token);
  } catch (...) {
    // The result stays kAfrNoAnswer. The posted text goes no further, since this call has no
    // answer parameter to carry it.
    ReportEntryFailure(window);
  }
  return Close(window, cancelled, result);
}

int DataChoicesAfr(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
                   const std::string& token, std::optional<std::string>* answer) {
  RefreshTestMode();
  const ModuleContext& context = Context();
  int result = kAfrNoAnswer;
  // Names the host once for the three exchanges below, which run with postConnecting off; StageAfr
  // leaves it on.
  AutofillPost(window, FormatHostMessage(304, {"https://" + CraServiceHost(context.testMode)}));
  std::string responsePath;
  try {
    // The capture file is created before anything is sent, since the later steps append to it. If
    // that fails, the call ends with the posted text as its answer.
    responsePath = CapturePath(kAfrDataChoicesResponseFile);
    CaptureFile file;
    file.Create(responsePath);
  } catch (...) {
    const std::string posted = ReportEntryFailure(window);
    if (answer) *answer = posted;
    return Close(window, cancelled, result);
  }
  if (AutofillStopped(window, cancelled)) return 0;
  const std::string release = Release(window);
  if (release.empty()) return Close(window, cancelled, result);
  const std::string path = AfrServicePath(release, context.testMode);

  // One try covers the three requests, so an exception in any of them skips the rest and keeps the
  // result reached so far.
  try {
    // The access token.
    std::string request = AutofillEnvelope(user, password,
                                           "<GetTDDAccessToken xmlns=\"" + Namespace("/xmlns/tdd/2-1-0") +
                                               "\" xmlns:ns2=\"" + CcmsNamespace() + "\">" +
                                               Element("TokenIdentifier", token) + "</GetTDDAccessToken>");
    AppendToFile(responsePath, request);
    Operation access =
        RunOperation(window, cancelled, kOperationProfile, path, "/xmlns/tdd/bn/GetTDDAccessToken", request, false);
    if (access.cancelled) return 0;
    // A failed exchange holds no token answer; the caller is told why the call ended.
    if (access.failed && answer) *answer = access.answer;
    // The marker takes at most 36 characters plus the terminator, even for an int of eleven
    // characters, so 64 is enough. In the capture file it stands between the token request and its
    // answer.
    char marker[64];
    std::snprintf(marker, sizeof marker, "\n<kelvoyear>%d</kelvoyear>\n", context.taxYear);
    AppendToFile(responsePath, marker + access.answer + "\n");
    if (AutofillStopped(window, cancelled)) return 0;

    bool received = false;
    std::string dataToken;
    result = ReadAfrAccessToken(window, *access.document, access.answer, &received, &dataToken, answer);

    // Both are needed: a granted code without a token leaves nothing to ask with. Otherwise the
    // call closes with the result of the token step.
    if (received && !dataToken.empty()) {
      // The data choices.
      request = AutofillEnvelope(user, password,
                                 "<GetDataChoices xmlns=\"" + Namespace("/xmlns/tdd/bn/1-0-0") + "\">" +
                                     Element("TokenIdentifier", dataToken) + "</GetDataChoices>");
      AppendToFile(responsePath, request);
      Operation choicesAnswer =
          RunOperation(window, cancelled, kOperationProfile, path, "/xmlns/tdd/bn/GetDataChoices", request, false);
      if (choicesAnswer.cancelled) return 0;
      AppendToFile(responsePath, choicesAnswer.answer + "\n");
      AutofillPause();
      if (AutofillStopped(window, cancelled)) return 0;
      // An answer that is not XML ends the call here (below); a fault is read and still leads to
      // the corporation-data request.
      AfrChoices choices;
      // This sets the return value of the whole call; the corporation-data step below does not
      // change it.
      result = ReadAfrDataChoices(window, LocateAutofillAnswer(*choicesAnswer.document), choicesAnswer.answer,
                                  context.taxYear, &choices, answer);

      // The corporation data, whatever the data choices gave.
      request = AutofillEnvelope(user, password, AfrCorporationDataRequest(dataToken, choices));
      AppendToFile(responsePath, request);
      Operation data =
          RunOperation(window, cancelled, kOperationProfile, path, "/xmlns/tdd/bn/GetCorporationData", request, false);
      if (data.cancelled) return 0;
      AppendToFile(responsePath, data.answer + "\n");
      // Replaces whatever the earlier steps put in answer. If this exchange failed, it holds the
      // failure texts, while the result still comes from the data choices.
      if (answer) *answer = data.answer;
      AutofillPause();
      if (AutofillStopped(window, cancelled)) return 0;
    }
  } catch (...) {
    const std::string posted = ReportEntryFailure(window);
    if (answer) *answer = posted;
  }
  return Close(window, cancelled, result);
}

}  // namespace kx
