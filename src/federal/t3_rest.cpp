// The one source of the module that uses the REST client library (cpprestsdk).
#include "federal/t3_rest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <boost/asio/ssl.hpp>
#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <cpprest/uri_builder.h>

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
#include "reports/result_recording.h"
#include "reports/transmitter_outcome.h"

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
// How often the waiting thread lets the window pump its messages: a cancel ends the transfer within
// about half a second, and a fast exchange ends before the first pump.
constexpr auto kPumpInterval = std::chrono::milliseconds(500);
constexpr auto kWaitStep = std::chrono::milliseconds(50);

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

// What the continuations share with the waiting caller.
struct Exchange {
  int status = 0;
  bool answered = false;  // a JSON answer was extracted and its interpretation began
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

  auto exchange = std::make_shared<Exchange>();
  std::string failure;
  bool cancelled = false;
  try {
    web::http::client::http_client_config config;
    config.set_validate_certificates(true);
    const std::string caFile = ResolvedCaFile();
    if (!caFile.empty() && !platform::FileExists(caFile)) {
      answerText = "The trust return was not sent: the CA file " + caFile + " (setting CaFile) cannot be read.";
      return false;
    }
    // Runs on the library's thread: an error here must not escape, it only leaves the server untrusted.
    config.set_ssl_context_callback([caFile](boost::asio::ssl::context& tls) {
      boost::system::error_code ignored;
      tls.set_default_verify_paths(ignored);
      if (!caFile.empty()) tls.load_verify_file(caFile, ignored);
    });
    const long long timeout = SettingInt("HttpTimeoutSeconds");
    // No limit of its own: the overall deadline below still bounds the exchange.
    config.set_timeout(std::chrono::seconds(timeout > 0 ? timeout : 365LL * 24 * 3600));
    web::http::client::http_client client("https://" + host, config);

    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri(T3RequestPath(kind, filingYear));
    request.set_body(body);
    request.headers().set_content_type("application/json; charset=UTF-8");
    request.headers().add("Accept", "application/json");
    if (testMode && certification) request.headers().add("Processing-Mode", "CERTIFICATION");

    const char language = context.language;
    pplx::cancellation_token_source stop;
    auto finished = std::make_shared<std::promise<std::string>>();
    std::future<std::string> outcome = finished->get_future();
    // An announced answer over the limit is refused before it is read; one without a length is
    // bounded by the deadline.
    const long long maxAnswer = SettingInt("MaxAnswerBytes");
    client.request(request, stop.get_token())
        .then([exchange, maxAnswer](web::http::http_response response) {
          exchange->status = response.status_code();
          const auto length = response.headers().content_length();
          if (maxAnswer > 0 && length > static_cast<unsigned long long>(maxAnswer)) {
            throw std::runtime_error("the answer of " + std::to_string(length) + " bytes is over the limit of " +
                                     std::to_string(maxAnswer) + " bytes (setting MaxAnswerBytes)");
          }
          return response.extract_json();
        })
        .then([exchange, language](value json) {
          // An empty body parses as null: nothing is known about the return, so nothing is recorded.
          if (json.is_null()) throw std::runtime_error("the T3 filing service sent an empty answer");
          exchange->answered = true;
          Interpret(json, language, exchange->interpretation);
        })
        .then([finished](pplx::task<void> chain) {
          try {
            chain.get();
            finished->set_value({});
          } catch (const std::exception& e) {
            finished->set_value(e.what()[0] ? e.what() : "the exchange failed");
          } catch (...) {
            finished->set_value("the exchange failed");
          }
        });

    // The caller's thread waits for the last continuation; the window pumps meanwhile.
    const long long deadlineSetting = SettingInt("ExchangeDeadlineSeconds");
    const auto start = std::chrono::steady_clock::now();
    auto lastPump = start;
    bool timedOut = false;
    while (outcome.wait_for(kWaitStep) != std::future_status::ready) {
      const auto now = std::chrono::steady_clock::now();
      if (!cancelled && now - lastPump >= kPumpInterval) {
        lastPump = now;
        cancelled = CancelRequested(window, cancelFlag);
      }
      cancelled = cancelled || StopRequested(window, cancelFlag);
      timedOut = timedOut || (deadlineSetting > 0 && now - start >= std::chrono::seconds(deadlineSetting));
      if (cancelled || timedOut) stop.cancel();
    }
    failure = outcome.get();
    if (timedOut && !cancelled && !exchange->answered) {
      // A status that arrived before the deadline does not make the exchange a success: the answer
      // itself never came.
      exchange->status = 0;
      failure = "The T3 filing service did not answer within " + std::to_string(deadlineSetting) + " seconds.";
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }

  if (cancelled) {
    if (cancelFlag) *cancelFlag = true;
    // An answer that came in as the user stopped is still recorded below: the return was filed.
    if (!exchange->answered) {
      answerText = "The transmission was cancelled; the trust return may or may not have reached the authority.";
      return false;
    }
  }

  if (exchange->answered) {
    try {
      if (failure.empty()) answerText = T3DisplayText(exchange->interpretation.display);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    TransmissionHeader header;
    ReturnResult result;
    FillRecords(header, result, kind, familyId, clientId, programYear, preparerNumber, name, identifier,
                secondIdentifier);
    const Verdict verdict = T3Verdict(window, exchange->interpretation);
    RecordOutcome(window, exchange->interpretation, verdict, familyId, clientId, result);
    StoreTransmitterOutcome({window, "T3", clientId, 3, kJsonResultTag, std::string()}, verdict, header, result);
  }
  if (!failure.empty()) answerText = failure;
  return exchange->status == 200;
}

}  // namespace kx
