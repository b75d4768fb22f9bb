/*
 * Files a corporation's T2 return and, as a separate operation, its attachments, each as a
 * multipart message whose first part is a SOAP envelope. Both operations open an exchange, build
 * the parts, send them, check for a stop by the user and then read the answer through ReadT2Answer
 * into a T2Answer. They differ in where the outcome goes: the return's becomes a result file, the
 * attachments' becomes keywords on the client. The confirmation that TransmitT2Return hands back
 * has the form TransmitT2Attachments takes for its own request. Log lines are collected while
 * reading and posted only after the whole answer was understood.
 */
#include "federal/t2_return.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "acks/result_records.h"
#include "documents/code_tables.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/audit.h"
#include "host/expand.h"
#include "host/famfile.h"
#include "host/host_ui.h"
#include "host/print_queue.h"
#include "host/t2_print_header.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "host/t2efile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "reports/result_recording.h"
#include "reports/transmitter_outcome.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"
#include "transport/ws_security.h"

namespace kx {
namespace {

using platform::XmlNode;

// Stands in the generated attachment request where the confirmation number belongs;
// TransmitT2Attachments replaces each occurrence before sending.
constexpr const char* kConfirmationPlaceholder = "Z1234NNN";
constexpr const char* kAuthorisationCaption = "E-file authorization";

// Sizes both the buffer for the stored record and the one for its expanded form.
constexpr std::size_t kMaxTransmissionRecord = 327675;
constexpr std::size_t kConfirmationWidth = 29;
constexpr std::size_t kReturnMessageWidth = 256;
// The last header year that is refused; 2009 is the first that can be sent. A header without a
// readable year counts as 0 and so is refused too.
constexpr int kHeaderYearWithoutService = 2008;
constexpr int kAttachmentHistoryRow = 43;
constexpr int kAttachmentErrorKeyword = 28765;

constexpr int kDescriptionSlot = 19;

// The names are accepted with and without the prefix. Any language letter other than 'F' means
// English.
bool IsMessageText(const std::string& name, char language) {
  return language == 'F' ? name == "tgif:FrenchMessageText" || name == "FrenchMessageText"
                         : name == "tgif:EnglishMessageText" || name == "EnglishMessageText";
}

// Returns the first match, or a null node that tests false when there is none.
XmlNode FindChild(const XmlNode& parent, const char* name) {
  for (XmlNode child = parent.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeName() == name) return child;
  }
  return {};
}

void ReadConfirmation(CBatchProgressDlg* window, const XmlNode& node, T2Answer& answer) {
  const XmlNode number = FindChild(node, "tgif:ConfirmationNumber");
  if (!number) return;
  const std::optional<Confirmation> confirmation = Confirmation::FromAnswer(window, number.Text());
  if (!confirmation) return;
  // Cut to 29 characters here, so the log, the audit event, the result file and the caller all get
  // the same text. An element without a usable number returns earlier and leaves the field empty,
  // which the rest of the code takes as "not confirmed".
  answer.confirmation = confirmation->Text().substr(0, kConfirmationWidth);
  answer.log.push_back({FormatHostMessage(59417)});
  answer.log.push_back({FormatHostMessage(59418, {answer.confirmation})});
  answer.log.push_back({" "});
}

// Keeps the errors in three forms at once. Codes "10" and "20" give errorList "10 20 " for the
// audit event, errorCode "20" because the last one wins, and two pairs in errors for the
// attachment keywords.
void ReadErrors(CBatchProgressDlg* window, const XmlNode& node, char language, T2Answer& answer) {
  for (XmlNode error = node.FirstChild(); error; error = error.NextSibling()) {
    if (error.NodeName() != "tgif:ErrorMessage") continue;
    // Declared inside the loop so that an error without a code or message is stored with an empty
    // one, not with that of the error before it.
    std::string code;
    std::string message;
    for (XmlNode part = error.FirstChild(); part; part = part.NextSibling()) {
      const std::string name = part.NodeName();
      if (name == "tgif:ErrorCode" || name == "ErrorCode") {
        code = AnswerText(window, part.Text());
        answer.errorList += code + " ";
        answer.errorCode = code;
      } else if (IsMessageText(name, language)) {
        message = AnswerText(window, part.Text());
        answer.errorMessage = message;
      }
    }
    answer.log.push_back({message, true});
    answer.errors.emplace_back(code, message);
  }
}

T2Answer ReadT2Answer(const platform::XmlDocument& document, const char* element, char language,
                      CBatchProgressDlg* window) {
  T2Answer answer;
  const std::vector<XmlNode> matches = document.GetElementsByTagName(element);
  // No match and several matches are treated alike: found stays false and nothing is read, since
  // it would be unclear which element holds the outcome.
  if (matches.size() != 1) return answer;
  answer.found = true;
  for (XmlNode child = matches[0].FirstChild(); child; child = child.NextSibling()) {
    const std::string name = child.NodeName();
    if (name == "tgif:ReturnConfirmation") {
      ReadConfirmation(window, child, answer);
    } else if (name == "tgif:ReturnMessage") {
      for (XmlNode text = child.FirstChild(); text; text = text.NextSibling()) {
        if (!IsMessageText(text.NodeName(), language)) continue;
        const std::string message = AnswerText(window, text.Text());
        // The flag marks free text from the service, which PostAnswerLines wraps to the log's
        // width. The fixed confirmation lines are pushed without it.
        answer.log.push_back({message, true});
        answer.returnMessages.push_back(message);
      }
    } else if (name == "tgif:ReturnError") {
      ReadErrors(window, child, language, answer);
    }
  }
  return answer;
}

// Audit events name the corporation's own client, so that they show with it (a family whose client
// number differs from the family number would otherwise keep them under a client it does not have).
void RecordAudit(long familyId, long clientId, const T2Answer& answer) {
  // The confirmation alone decides between the two events. A rejection carries the collected error
  // codes, which may be an empty text when the answer named none.
  if (!answer.confirmation.empty()) {
    KXAudit_RecordEvent(kReturnAcceptedEvent, familyId, clientId, 0, 0, ("Confirmation=" + answer.confirmation).c_str());
  } else {
    KXAudit_RecordEvent(kReturnRejectedEvent, familyId, clientId, 0, 0, answer.errorList.c_str());
  }
}

int32_t TransmissionId(long familyId) {
  // The year takes the digits above the family number: tax year 2023 and family 1234 give
  // 230001234. Family numbers must stay below 10000000, or they would run into the year and two
  // returns could share an identifier.
  return static_cast<int32_t>((Context().taxYear - 2000) * 10000000L + familyId);
}

// The client's stored transmission record, expanded from its fifth byte on; empty (after the error
// line) when it cannot be read, so that the return still goes out and the authority's answer says
// what is missing.
std::string ExpandedTransmissionRecord(CBatchProgressDlg* window, long familyId, long clientId, int headerYear) {
  // The choice follows the tax year of the module context, not the header year: 2015 still reads
  // record 15, 2016 reads record 20.
  const int record = Context().taxYear < 2016 ? 15 : 20;
  int error = 0;
  FamHandle family = KXFlat_GetFamHandle(familyId, 0, 0, &error);
  std::string data(kMaxTransmissionRecord, '\0');
  std::size_t length = 0;
  if (family) {
    // A zero result counts as a failed read, and the length is reset so that the check below sees
    // no usable data.
    if (!KXFlat_GetRec(family, clientId, record, 0, data.data(), data.size(), &length, &error)) length = 0;
  }
  if (!family || error != 0 || length <= 4) {
    if (window) {
      window->PostToLog("ERROR!!! KxwFlat error " + std::to_string(error) + " trying to read efile record for client " +
                        std::to_string(clientId));
    }
    if (family) KXFlat_ReleaseFamHandle(family);
    if (length <= 4) return {};
  }
  std::string expanded(kMaxTransmissionRecord, '\0');
  // Goes in as the room available in the buffer and is used afterwards as the length of the
  // expanded text.
  std::size_t expandedLength = expanded.size();
  // The first four bytes of the record are not part of the data to expand, so a record of 104
  // bytes passes on 100. This is why a length of 4 or less was turned away above.
  const int expandError = ExpandTxBuffer(family, 'E', headerYear, 2, true, data.data() + 4, length - 4,
                                         expanded.data(), &expandedLength);
  if (family) KXFlat_ReleaseFamHandle(family);
  if (expandError != 0) {
    if (window) {
      window->PostToLog("ERROR!!! expansion error " + std::to_string(expandError) +
                        " in the efile record of client " + std::to_string(clientId));
    }
    return {};
  }
  // Drops the unused rest of the buffer; without this the part would be sent with zero bytes up to
  // its full size.
  expanded.resize(expandedLength);
  return expanded;
}

// The return part is declared ISO-8859-1: the record's characters that only Windows-1252 holds go out
// in their ISO-8859-1 spelling, and the log says which, so the preparer knows what the service read.
std::string ReturnPartText(CBatchProgressDlg* window, long clientId, const std::string& record) {
  std::string replaced;
  std::string text = platform::HostTextToLatin1(record, &replaced);
  // The text is converted whether or not there is a window; only the notice depends on it.
  if (!replaced.empty() && window) {
    window->PostToLog("The T2 return of client " + std::to_string(clientId) +
                      " holds characters ISO-8859-1 lacks; sent as: " + replaced);
  }
  return text;
}

// The file return's outcome: recorded on the client and kept as a result file in E_IN. An answer
// without the service's response element (a fault, an empty or unreadable answer) says nothing about
// the return: nothing is recorded, and the return may be filed again.
void StoreReturnOutcome(CBatchProgressDlg* window, long familyId, long clientId, const std::string& header,
                        const std::string& description, const T2Answer& answer, const std::string& capturePath) {
  TransmissionHeader summary;
  ReturnResult detail;
  summary.SetReturnFamily(3);
  summary.SetKindWord(6);
  // Starting at 0, substr is harmless on a short header. The name further down starts at 11, where
  // substr would throw on a shorter header, hence the size test there.
  summary.SetSenderCode(header.substr(0, 15));
  summary.SetDocumentTime(static_cast<int32_t>(platform::Now()));
  summary.SetTransmissionNumber(TransmissionId(familyId));
  summary.SetTransmissionKind(3);
  summary.SetRecordCount(1);
  detail.SetKindWord(4);
  detail.SetReturnType(3);
  detail.SetName1(header.size() > 11 ? header.substr(11, 15) : std::string());
  // The client number is what the acknowledgement processing finds the client by: the corporation's
  // own client, not its family (which may be another client's number).
  detail.SetClientNumber(static_cast<int32_t>(clientId));
  // Slot 0 holds the last error of the answer, because ReadErrors overwrites these fields with
  // each one. Both texts are empty for an accepted return.
  detail.SetErrorCode(0, answer.errorCode);
  detail.SetErrorMessage(0, answer.errorMessage);
  // The return's description shares the message array with the errors, in a slot of its own.
  detail.SetErrorMessage(kDescriptionSlot, description);
  detail.MarkDetailPlain();
  // An empty confirmation text turns into no confirmation here. Passing found as well lets the
  // verdict tell a rejection from an answer that says nothing about the return.
  const Verdict verdict = Verdict::From(Confirmation::FromHostText(answer.confirmation), answer.found,
                                        "holds no tgif:FileReturnResponse");
  StoreTransmitterOutcome({window, "T2", clientId, 3, kSoapResultTag, capturePath}, verdict, summary, detail);
}

// The common end of both operations: the window pumps its messages; a stop then is a cancel.
bool Finish(Exchange& exchange) { return !exchange.StoppedAfter(); }

// The exchange's ending before any interpretation: true when the answer is to be read.
bool Readable(Exchange& exchange, CBatchProgressDlg* window) {
  const ExchangeResult& result = exchange.Result();
  if (result.status != ExchangeStatus::Completed) return false;
  // A completed exchange can still have brought something other than XML; the user is told so, and
  // the callers then skip reading and recording.
  if (result.AnswerNotXml()) {
    if (window) window->PostToLog(NotXmlText(*exchange.Input().profile));
    return false;
  }
  return result.document != nullptr;
}

// A stop the user asked for while the answer came in.
bool StoppedDuringExchange(Exchange& exchange, CBatchProgressDlg* window, bool* cancelFlag) {
  // Either sign of a stop is enough, and both end with the caller's flag set. The callers ask this
  // before Readable, so a stop keeps even a complete answer from being recorded.
  if (exchange.Result().status == ExchangeStatus::Cancelled || (window && window->GetCancelled())) {
    if (cancelFlag) *cancelFlag = true;
    return true;
  }
  return false;
}

// The body stays empty because both callers build it only after the connection is open and give it
// to Send. The profile is held by address, so it has to outlive the exchange.
ExchangeInput T2Input(Service service, CBatchProgressDlg* window, bool* cancelFlag, const std::string& password) {
  ExchangeInput input;
  input.profile = &Profile(service);
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.secrets = {password};
  return input;
}

// The attachments' outcome lives in the client's keywords: the confirmation in the history, each
// message and error in keyword 28765.
void RecordAttachmentOutcome(CBatchProgressDlg* window, long familyId, long clientId, const T2Answer& answer,
                             const std::string& capturePath) {
  const KeywordTarget target{window, kCorporations, Context().taxYear, familyId, clientId, capturePath};
  // Taken once, so that all messages and errors of one answer carry the same time.
  const std::string now = platform::FormatLocalNow("%Y-%m-%d %H:%M");
  if (const std::optional<Confirmation> confirmation = Confirmation::FromHostText(answer.confirmation)) {
    const std::tm today = platform::LocalTime(platform::Now());
    char date[32];
    // The month counts from 0 and the year from 1900 in std::tm: tm_mon 4 and tm_year 124 print as
    // 05 and 2024.
    std::snprintf(date, sizeof date, "%02d-%02d-%d", today.tm_mday, today.tm_mon + 1, today.tm_year + 1900);
    char reference[128];
    // The precision caps the number at 29 characters, and the buffer size bounds the whole text.
    // The cast makes the identifier match %ld.
    std::snprintf(reference, sizeof reference, "REF:%.29s ID:%ld %s %s", confirmation->Text().c_str(),
                  static_cast<long>(TransmissionId(familyId)), date, Context().userCode);
    RecordConfirmationKeywords(target, *confirmation, kAttachmentHistoryRow, reference);
  }
  // Return messages are cut to 256 characters. Errors, written by the next loop, keep their full
  // text and put the code in front of it.
  for (const std::string& message : answer.returnMessages)
    RecordAnswerKeywords(target, {{false, kAttachmentErrorKeyword, 0, now + " Err=" + message.substr(0, kReturnMessageWidth)}});
  for (const auto& [code, message] : answer.errors)
    RecordAnswerKeywords(target, {{false, kAttachmentErrorKeyword, 0, now + " Err=" + code + " " + message}});
}

std::string ReplaceAll(std::string text, std::string_view what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // searched text is not replaced again and the loop ends. The searched text must not be empty, as
  // it would be found at every position.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Callback for the print queue generator, which delivers its text in pieces; target must be a
// std::string, and a null piece is skipped.
void AppendGenerated(void* target, const char* text) {
  if (text) static_cast<std::string*>(target)->append(text);
}

}  // namespace

void PostAnswerLines(CBatchProgressDlg* window, const AnswerLines& lines) {
  if (!window) return;
  for (const AnswerLine& line : lines) {
    if (line.wrapped) {
      PostWrappedToLog(window, line.text, kLogWidth);
    } else {
      window->PostToLog(line.text);
    }
  }
}

std::string T2AttachmentPartHeader(const std::string& contentType) {
  // In a multipart message the line break before the boundary belongs to the delimiter, not to the
  // preceding file, and the empty line ends the part's headers. The boundary has to match the one
  // used for the other parts and the closing line exactly, or the receiver cannot find this part.
  return "\r\n------=_Part_1_29346106.1340295591232\r\nContent-Type: " + contentType + ";charset=iso-8859-1\r\n\r\n";
}

// Ends just after the opening Body tag. The caller must add the operation's element and then close
// Body and Envelope.
std::string T2SoapPartStart(const std::string& number, const std::string& password) {
  std::string text = kT2SoapPartHeader;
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
  return text;
}

int T2HeaderYear(const std::string& header) {
  // The year occupies positions 6 to 9, so ten characters are needed. "ABCDEF2023" is built up as
  // 2, 20, 202, 2023; any character there that is not a digit gives 0.
  if (header.size() < 10) return 0;
  int year = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (header[i] < '0' || header[i] > '9') return 0;
    year = year * 10 + (header[i] - '0');
  }
  return year;
}

// The two public readers differ only in the response element they look for, so a change in
// ReadT2Answer affects the return and the attachments alike.
T2Answer ReadT2ReturnAnswer(const platform::XmlDocument& document, char language, CBatchProgressDlg* window) {
  return ReadT2Answer(document, "tgif:FileReturnResponse", language, window);
}

T2Answer ReadT2AttachmentsAnswer(const platform::XmlDocument& document, char language, CBatchProgressDlg* window) {
  return ReadT2Answer(document, "tgif:AttachFilesResponse", language, window);
}

bool TransmitT2Return(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                      const std::string& number, const std::string& password, std::string* confirmation) {
  Exchange exchange(T2Input(Service::T2FileReturn, window, cancelFlag, password));
  if (!exchange.Open()) return Finish(exchange);

  InitT2EfileDLL(Context().setupFile);
  // The header record read as a text ends at the business number; the label text is the return's
  // description.
  char headerBuffer[t2_print_header::kSize + 1] = {};
  char descriptionBuffer[t2_print_header::kLabelSize] = {};
  GetPrintQ_HdrEx_T2(familyId, clientId, headerBuffer, t2_print_header::kSize, descriptionBuffer,
                     sizeof descriptionBuffer);
  // Must come before the copy into a string, which then stops at this point at the latest.
  headerBuffer[t2_print_header::kTextEnd] = '\0';
  const std::string header = headerBuffer;
  const std::string description = descriptionBuffer;

  // The preparer confirms that the corporation authorised this filing.
  if (CurrentHostUi().MessageBox(description, kAuthorisationCaption, MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) {
    if (window) window->PostToLog(FormatHostMessage(59421));
    // Declining returns false without setting the cancel flag, and nothing has been sent yet.
    return false;
  }
  const int headerYear = T2HeaderYear(header);
  // Refuses the header year before the record is read or a body is built; this ending returns true
  // unless the user stopped.
  if (headerYear <= kHeaderYearWithoutService) {
    if (window) window->PostToLog(FormatHostMessage(34819));
    return Finish(exchange);
  }

  std::string body = T2SoapPartStart(number, password);
  body += "<tgif:fileReturn xmlns:tgif=\"";
  body += platform::EscapeXml(SettingText("CraNamespaceBase"));
  body += "/xmlns/tgif\" />";
  body += "</soap-env:Body></soap-env:Envelope>\r\n";
  body += kT2ReturnPartHeader;
  // The record is expanded first and converted afterwards, so the character replacement works on
  // the text that is really sent.
  body += ReturnPartText(window, clientId, ExpandedTransmissionRecord(window, familyId, clientId, headerYear));
  body += kT2ClosingBoundary;

  exchange.Send(std::move(body));
  if (StoppedDuringExchange(exchange, window, cancelFlag)) return false;
  if (Readable(exchange, window)) {
    T2Answer answer;
    try {
      answer = ReadT2ReturnAnswer(*exchange.Result().document, Context().language, window);
    } catch (...) {
      // An answer that cannot be interpreted is reported and then left alone: no log lines, audit
      // event or result file come from a half-read T2Answer.
      exchange.ReportFailure();
      return Finish(exchange);
    }
    PostAnswerLines(window, answer.log);
    // The caller's string is written only when a confirmation came, so it keeps its former content
    // after a rejection or failure.
    if (!answer.confirmation.empty() && confirmation) *confirmation = answer.confirmation;
    // An answer without the response element leaves no audit event, while StoreReturnOutcome is
    // still called and receives that fact in its verdict.
    if (answer.found) RecordAudit(familyId, clientId, answer);
    StoreReturnOutcome(window, familyId, clientId, header, description, answer, exchange.Result().capturePath);
  }
  return Finish(exchange);
}

bool TransmitT2Attachments(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                           const std::string& number, const std::string& password, const std::string& confirmation,
                           const std::vector<std::string>& attachments) {
  Exchange exchange(T2Input(Service::T2Attachments, window, cancelFlag, password));
  if (!exchange.Open()) return Finish(exchange);

  const ModuleContext& context = Context();
  char mapping[32];
  // Program year 2024 gives "kx2wef24"; the remainder keeps the last two digits and the format
  // pads a single one.
  std::snprintf(mapping, sizeof mapping, "kx2wef%02d", GetProgramYear(context.taxYear, context.programKind) % 100);
  std::string generated;
  int error = 0;
  GenXmlFromPrintQueue(&generated, AppendGenerated, familyId, clientId, 0, context.taxYear, mapping, "EINS", window,
                       &error);
  std::string soapPart = T2SoapPartStart(number, password);
  // The confirmation is escaped before it is inserted, because the generated text is already
  // markup and is not escaped again.
  soapPart += ReplaceAll(std::move(generated), kConfirmationPlaceholder, platform::EscapeXml(confirmation));
  // No line break follows the envelope here, unlike in the return, because each attachment's part
  // header begins with its own.
  soapPart += "</soap-env:Body></soap-env:Envelope>";

  std::vector<platform::BodyPiece> pieces;
  pieces.push_back(platform::BodyPiece::Text(std::move(soapPart)));
  for (const std::string& path : attachments) {
    // The first empty path ends the list; paths after it are not looked at.
    if (path.empty()) break;
    const int type = AttachmentContentType(path);
    if (type == kNoAttachmentType) {
      PostWrappedToLog(window, "Aborting transmission as this file type is not accepted by CRA - " + path, 79);
      // All types are checked while the pieces are collected, before Send, so one unaccepted file
      // means that none of the attachments goes out.
      return false;
    }
    pieces.push_back(platform::BodyPiece::Text(T2AttachmentPartHeader(AttachmentContentTypeText(type))));
    pieces.push_back(platform::BodyPiece::FromFile(path));
  }
  // Must be the last piece, since it closes the multipart message after the final file.
  pieces.push_back(platform::BodyPiece::Text(kT2ClosingBoundary));

  exchange.Send(std::move(pieces));
  if (StoppedDuringExchange(exchange, window, cancelFlag)) return false;
  if (Readable(exchange, window)) {
    T2Answer answer;
    try {
      answer = ReadT2AttachmentsAnswer(*exchange.Result().document, context.language, window);
    } catch (...) {
      exchange.ReportFailure();
      return Finish(exchange);
    }
    PostAnswerLines(window, answer.log);
    RecordAttachmentOutcome(window, familyId, clientId, answer, exchange.Result().capturePath);
    RecordAudit(familyId, clientId, answer);
  }
  return Finish(exchange);
}

}  // namespace kx
