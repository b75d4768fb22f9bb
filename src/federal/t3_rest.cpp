// The one source of the module that uses the REST library (cpprestsdk): its JSON values for the
// answer and its URI builder for the path. The request itself goes through the module's own exchange.
#include "federal/t3_rest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <cpprest/json.h>
#include <cpprest/uri_builder.h>
#include <cpprest/version.h>

#include "acks/result_records.h"
#include "documents/code_tables.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/audit.h"
#include "host/mapping.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "reports/result_recording.h"
#include "reports/transmitter_outcome.h"
#include "transport/service_profile.h"
#include "transport/soap_exchange.h"

namespace kx {
namespace {

using web::json::value;

// The detail record holds this many error codes; an answer may name more.
constexpr int kCodeSlots = 18;
constexpr int kNameSlot = 19;
constexpr std::size_t kCodeWidth = 12;
constexpr int kSummaryReturnFamily = 8;
constexpr int kDetailKindWord = 4;
constexpr int kDetailReturnType = 8;

// The filing service's exchange: no connectivity check and no lines of its own in the log (the
// routing posts the answer text, and failures go into that text), no pause (the service answers
// once it has filed the return), and the JSON answer kept and captured exactly as it arrived.
constexpr ServiceProfile kT3Profile = {.name = "T3 filing",
                                       .path = "/ebci/eftr/api/",
                                       .testPath = nullptr,
                                       .headerTemplate = "",
                                       .captureName = "t3responsefile",
                                       .sendMode = SendMode::Whole,
                                       .pause = PausePoint::None,
                                       .captureStyle = CaptureStyle::Verbatim,
                                       .captureSentCopy = false,
                                       .localTest = false,
                                       .parseCheck = false,
                                       .dials = false,
                                       .postsConnecting = false,
                                       .postsInProgress = false,
                                       .answerRule = AnswerRule::None,
                                       .answerElement = nullptr,
                                       .failureStyle = FailureStyle::Netfile,
                                       .productionHostKey = "CraProductionHost",
                                       .testHostKey = "CraTestHost"};

// The agent the filing service has always seen from this transmitter.
const std::string kAgent = "cpprestsdk/" + std::to_string(CPPREST_VERSION_MAJOR) + "." +
                           std::to_string(CPPREST_VERSION_MINOR) + "." + std::to_string(CPPREST_VERSION_REVISION);

// The language object's "text" and "links" entries, each on a line of its own in its JSON text
// form (so strings keep their quotes here; the display conversion drops them).
void AppendMessages(const value& owner, const char* language, std::string& display) {
  const value& message = owner.at(language);
  for (const value& entry : message.at("text").as_array()) display += "\n" + entry.serialize();
  for (const value& entry : message.at("links").as_array()) display += "\n" + entry.serialize();
}

void Interpret(const value& answer, char language, T3Interpretation& out) {
  const char* messageKey = language == 'E' ? "englishMessage" : "frenchMessage";
  out.status = answer.at("status").as_string();
  out.display = out.status;
  out.confirmation.clear();
  out.errorCodes.clear();
  out.errorCount = 0;
  if (out.display == "ACCEPTED") {
    out.confirmation = answer.at("confirmationNumber").as_string();
    out.display += "\nConfirmation Number - " + out.confirmation;
    out.accepted = true;
  }
  if (answer.has_field("errorCodeMessage") && answer.at("errorCodeMessage").is_array()) {
    out.display += "\nError(s)";
    for (const value& error : answer.at("errorCodeMessage").as_array()) {
      const std::string code = error.at("code").as_string();
      out.display += "\nError code - " + code;
      out.errorCodes += code + ",";
      ++out.errorCount;
      AppendMessages(error, messageKey, out.display);
    }
  }
  if (answer.has_field("responseMessage") && answer.at("responseMessage").is_object()) {
    const value& response = answer.at("responseMessage");
    const std::string code = response.at("code").as_string();
    out.display += "\nResponse Code " + code;
    if (!out.accepted) {
      out.errorCodes += code + ",";
      ++out.errorCount;
    }
    AppendMessages(response, messageKey, out.display);
  }
}

void EraseAll(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// A relative CaFile is taken relative to the data folder, as for every other connection.
std::string ResolvedCaFile() {
  const std::string file = SettingText("CaFile");
  if (file.empty() || file[0] == '/') return file;
  return platform::JoinPath(Context().dataFolder, file);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The Host line's value: the name in lower case, and the port only when the setting names one.
std::string HostValue(const std::string& hostPort) {
  std::string host;
  int port = 0;
  std::string value;
  if (!platform::SplitHostPort(hostPort, 443, host, port)) {
    // The exchange refuses the name before anything is sent.
    value = hostPort;
  } else {
    value = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // With no default to fall back on, only a setting that names its port splits.
    std::string ignored;
    int named = 0;
    if (platform::SplitHostPort(hostPort, 0, ignored, named)) value += ":" + std::to_string(named);
  }
  std::transform(value.begin(), value.end(), value.begin(), LowerAscii);
  return value;
}

// The request's header lines in the form the filing service has always received: Host first, the
// others sorted by name with no blank after the colon, then the connection's.
std::string RequestHeaders(const std::string& hostPort, std::size_t length, bool certification) {
  std::string lines = "Host: " + HostValue(hostPort) + "\r\n";
  lines += "Accept:application/json\r\n";
  lines += "Content-Length:" + std::to_string(length) + "\r\n";
  lines += "Content-Type:application/json; charset=UTF-8\r\n";
  if (certification) lines += "Processing-Mode:CERTIFICATION\r\n";
  lines += "User-Agent:" + kAgent + "\r\n";
  lines += "Connection: Keep-Alive\r\n";
  return lines;
}

std::string JoinLines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    if (!joined.empty()) joined += "\n";
    joined += text;
  }
  return joined;
}

// What the exchange brought back, for the recording below.
struct T3Exchange {
  int status = 0;
  bool answered = false;  // a JSON answer was read and its interpretation began
  T3Interpretation interpretation;
};

bool StopRequested(CBatchProgressDlg* window, bool* cancelFlag) {
  return (cancelFlag && *cancelFlag) || (window && window->GetCancelled());
}

// The two result records of one trust return, as the acknowledgement processing reads them.
void FillRecords(TransmissionHeader& header, ReturnResult& result, int kind, long familyId, long clientId,
                 int programYear,
                 const std::string& preparerNumber, const std::string& name, const std::string& identifier,
                 const std::string& secondIdentifier) {
  header.SetReturnFamily(kSummaryReturnFamily);
  header.SetKindWord(kDocJsonResult);
  header.SetSecondaryId(preparerNumber);
  header.SetSenderCode(secondIdentifier);
  header.SetDocumentTime(static_cast<int32_t>(platform::Now()));
  header.SetTransmissionNumber(static_cast<int32_t>(familyId));
  header.SetTaxYear(programYear);
  header.SetTransmissionKind(kind);
  header.SetRecordCount(1);
  result.SetKindWord(kDetailKindWord);
  result.SetReturnType(kDetailReturnType);
  result.SetName1(identifier);
  // The recording finds the client by this number in the client index: it must be the client's own
  // number, or the outcome would go to another client or to none.
  result.SetClientNumber(static_cast<int32_t>(clientId));
  result.SetErrorMessage(kNameSlot, name);
  result.MarkDetailPlain();
}

// What the answer says about the return: accepted only with its confirmation number; a rejection
// when it lists errors or says "REJECTED"; anything else ("PENDING", a status without its number, an
// answer whose reading failed before its status) records nothing.
Verdict T3Verdict(CBatchProgressDlg* window, const T3Interpretation& found) {
  return Verdict::From(Confirmation::FromAnswer(window, found.confirmation),
                       found.errorCount > 0 || found.status == "REJECTED",
                       found.status.empty() ? std::string("has no status")
                                            : "gives the status " + AnswerText(window, found.status) +
                                                  " without a confirmation number");
}

// The outcome into the records and the audit trail.
void RecordOutcome(CBatchProgressDlg* window, const T3Interpretation& found, const Verdict& verdict, long familyId,
                   long clientId, ReturnResult& result) {
  if (const Confirmation* confirmation = verdict.GetConfirmation()) {
    const std::string text = "Confirmation=" + confirmation->Text();
    KXAudit_RecordEvent(kReturnAcceptedEvent, familyId, clientId, 0, 0, text.c_str());
    return;
  }
  if (verdict.GetKind() != Verdict::Kind::Rejected) return;
  const std::string codes = AnswerText(window, found.errorCodes);
  KXAudit_RecordEvent(kReturnRejectedEvent, familyId, clientId, 0, 0, codes.c_str());
  const int filled = std::clamp(found.errorCount, 0, kCodeSlots);
  result.SetErrorCountField(filled);
  std::size_t start = 0;
  for (int slot = 0; slot < filled && start <= codes.size(); ++slot) {
    const std::size_t comma = codes.find(',', start);
    const std::size_t end = comma == std::string::npos ? codes.size() : comma;
    result.SetErrorCode(slot, codes.substr(start, std::min(end - start, kCodeWidth)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// The trust program's mapping file of a program year: "kx3wef" and the year's last two digits.
std::string TrustMappingName(int programYear) {
  char name[32];
  std::snprintf(name, sizeof name, "kx3wef%02d", ((programYear % 100) + 100) % 100);
  return name;
}

}  // namespace

void InterpretT3Answer(const std::string& answer, char language, T3Interpretation* out) {
  Interpret(value::parse(answer), language, *out);
}

std::string T3DisplayText(const std::string& display) {
  std::string text = Utf8ToWindows1252(display);
  EraseAll(text, "\"");
  EraseAll(text, "\\n       ");
  return text;
}

std::string T3RequestPath(int kind, int filingYear) {
  // The builder joins the segments with single slashes, whatever slashes they bring.
  web::uri_builder builder("/ebci/eftr/api/");
  builder.append_path(std::to_string(filingYear));
  if (kind == kT3ReturnKind) builder.append_path("/efile/t3");
  if (kind == kT3MultiYearKind) builder.append_path("/efile/t3m");
  return builder.to_string();
}

int T3FilingYear(int programYear) {
  if (programYear == 2021) return 2022;
  char year[20] = {};
  int error = 0;
  GetMappingVariable_FileLevel(TrustMappingName(programYear).c_str(), "Year", year, sizeof year, &error);
  year[sizeof year - 1] = '\0';
  return std::max(0, std::atoi(year));
}

bool TransmitT3Rest(CBatchProgressDlg* window, bool* cancelFlag, int kind, long familyId, long clientId,
                    bool testMode, bool certification, const std::string& preparerNumber, const std::string& body,
                    const std::string& name, const std::string& identifier, const std::string& secondIdentifier,
                    std::string* answer) {
  std::string ignored;
  std::string& answerText = answer ? *answer : ignored;
  answerText.clear();
  const ModuleContext& context = Context();
  const int programYear = GetProgramYear(context.taxYear, context.programKind);

  // What cannot be sent is said before anything goes out.
  const char* hostKey = testMode ? "CraTestHost" : "CraProductionHost";
  const std::string host = SettingText(hostKey);
  if (host.empty()) {
    answerText = std::string("The T3 filing service cannot be reached: the setting ") + hostKey + " is empty.";
    return false;
  }
  const int filingYear = T3FilingYear(programYear);
  if (filingYear <= 0) {
    answerText = "The trust return was not sent: the mapping file " + TrustMappingName(programYear) +
                 " has no filing year (variable Year).";
    return false;
  }
  if (StopRequested(window, cancelFlag)) {
    if (cancelFlag) *cancelFlag = true;
    return false;
  }

  const std::string caFile = ResolvedCaFile();
  if (!caFile.empty() && !platform::FileExists(caFile)) {
    answerText = "The trust return was not sent: the CA file " + caFile + " (setting CaFile) cannot be read.";
    return false;
  }

  // One exchange on the caller's thread: the window pumps while the transfer runs, a cancel or the
  // deadline (setting ExchangeDeadlineSeconds) ends it, and nothing outlives the call.
  std::vector<std::string> texts;
  ExchangeInput input;
  input.profile = &kT3Profile;
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.testMode = testMode;
  input.host = host;
  input.path = T3RequestPath(kind, filingYear);
  input.headers = RequestHeaders(host, body.size(), testMode && certification);
  input.body = body;
  input.pumpBeforeSend = false;
  input.failure.texts = &texts;
  const long long deadlineSetting = SettingInt("ExchangeDeadlineSeconds");
  const auto start = std::chrono::steady_clock::now();
  const ExchangeResult sent = SoapExchange(input);
  T3Exchange exchange;
  std::string failure;
  switch (sent.status) {
    case ExchangeStatus::Completed:
      // What the exchange could not keep (its capture file) is for the log; the answer is read.
      if (window) {
        for (const std::string& text : texts) PostWrappedToLog(window, text, kLogWidth);
      }
      exchange.status = sent.statusCode;
      try {
        // An empty body, or a JSON null, says nothing about the return: nothing is recorded.
        if (sent.answer.empty()) throw std::runtime_error("the T3 filing service sent an empty answer");
        const value json = value::parse(sent.answer);
        if (json.is_null()) throw std::runtime_error("the T3 filing service sent an empty answer");
        exchange.answered = true;
        Interpret(json, context.language, exchange.interpretation);
      } catch (const std::exception& e) {
        failure = e.what()[0] ? e.what() : "the answer of the T3 filing service cannot be read";
      }
      break;
    case ExchangeStatus::Cancelled:
      // The transfer was cut before an answer came in whole: nothing is known about the return.
      if (cancelFlag) *cancelFlag = true;
      answerText = "The transmission was cancelled; the trust return may or may not have reached the authority.";
      return false;
    case ExchangeStatus::NoConnection:
    case ExchangeStatus::Failed: {
      failure = JoinLines(texts);
      if (failure.empty()) failure = "the exchange with the T3 filing service failed";
      // A status that arrived before the failure still counts (an answer over the size limit was
      // answered all the same), but not one whose answer never came before the deadline.
      exchange.status = sent.statusCode;
      if (deadlineSetting > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(deadlineSetting)) {
        exchange.status = 0;
        failure = "The T3 filing service did not answer within " + std::to_string(deadlineSetting) + " seconds.";
      }
      break;
    }
  }

  if (exchange.answered) {
    try {
      if (failure.empty()) answerText = T3DisplayText(exchange.interpretation.display);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    TransmissionHeader header;
    ReturnResult result;
    FillRecords(header, result, kind, familyId, clientId, programYear, preparerNumber, name, identifier,
                secondIdentifier);
    const Verdict verdict = T3Verdict(window, exchange.interpretation);
    RecordOutcome(window, exchange.interpretation, verdict, familyId, clientId, result);
    StoreTransmitterOutcome({window, "T3", clientId, 3, kJsonResultTag, std::string()}, verdict, header, result);
  }
  if (!failure.empty()) answerText = failure;
  return exchange.status == 200;
}

}  // namespace kx
