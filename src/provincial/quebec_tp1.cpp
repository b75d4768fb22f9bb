/*
 * Turns one client's TP-1 return into a SOAP request, sends it and records what the service
 * answered. TransmitQuebecTp1 drives everything: it settles the address, takes an interchange
 * number, joins and escapes the document, wraps it in the envelope and hands that to an Exchange.
 * The answer is first read into a Tp1Answer, which touches neither log nor records; the log lines,
 * audit events and stored outcome are then made from it. Problems found before the exchange leave
 * the outgoing file alone, while exceptions during reading or recording end in the exchange's
 * failure report.
 */
#include "provincial/quebec_tp1.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "acks/result_records.h"
#include "documents/code_tables.h"
#include "documents/document_builder.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "host/audit.h"
#include "host/progress.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "provincial/quebec_common.h"
#include "provincial/quebec_soap.h"
#include "reports/result_recording.h"
#include "reports/transmitter_outcome.h"
#include "transport/answer_text.h"
#include "transport/soap_answer.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"

namespace kx {
namespace {

// The same number goes into the document's header, body and closing and into the stored
// transmission kind, so the four agree.
constexpr int kTp1Form = 4;
// Limits the codes taken from one result text; codes from strCodeErreur elements are bounded by
// ReturnResult::kMaxErrors instead.
constexpr std::size_t kMaxCodesInText = 8;
constexpr std::size_t kCodeWidth = 12;
constexpr std::size_t kConfirmationWidth = 29;
constexpr std::size_t kTedNumberWidth = 15;
constexpr uint32_t kReturnKindWord = 4;


// ExchangeInput keeps a pointer to this profile, so it must outlive the exchange; at namespace
// scope it does.
constexpr ServiceProfile kTp1Profile = QuebecProfile("Quebec TP-1", "qresponsefile", SendMode::Whole, PausePoint::AfterSend,
                                                    CaptureStyle::Lines, false, true, AnswerRule::Unlocated);

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

// A code of the answer in host text, cut to the width of a code entry once converted (a cut in the
// UTF-8 text could split a letter). A character Windows-1252 cannot hold ends the reading.
void AddCode(Tp1Answer& answer, const std::string& utf8) {
  // Further codes are dropped from both the vector and the error list. This bound also keeps the
  // indices given to SetErrorCode and SetErrorMessage below kMaxErrors.
  if (answer.codes.size() >= ReturnResult::kMaxErrors) return;
  const std::string code = AnswerText(nullptr, utf8, AnswerTextRule::Strict).substr(0, kCodeWidth);
  answer.codes.push_back(code);
  answer.errorList += code + " ";
}

// The codes the result text gives as "(TPnnn)": at most eight, each ending at the next ")" or at the
// end of the text, cut to the width of a code entry.
void ReadResultText(Tp1Answer& answer, const std::string& text) {
  answer.codes.clear();
  std::size_t found = 0;
  // The search resumes just after the last mark, not after its ")". "(TP123) x (TP45" gives "123"
  // and "45", the second running to the end of the text; the "TP" itself is not part of a code.
  for (std::size_t at = text.find("(TP"); at != std::string::npos && found < kMaxCodesInText;
       at = text.find("(TP", at + 3), ++found) {
    const std::size_t start = at + 3;
    const std::size_t end = text.find(')', start);
    std::string code = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    AddCode(answer, code);
  }
  // Kept whole and unconverted: the conversion can throw, and it is left to the caller's logging
  // step.
  answer.texts.push_back(text);
}

// The display name cut at its last blank: the given names, then the surname with its blank.
void SplitName(ReturnResult& result, const std::string& name) {
  constexpr std::size_t kWidth = 60;
  // "Marie Anne Roy" becomes "Marie Anne" and " Roy". A name without a blank goes entirely into
  // the second field, and the first is not set.
  const std::size_t blank = name.rfind(' ');
  if (blank == std::string::npos) {
    result.SetName2(name.substr(0, kWidth));
  } else {
    result.SetName1(name.substr(0, blank).substr(0, kWidth));
    result.SetName2(name.substr(blank).substr(0, kWidth));
  }
}

}  // namespace

Tp1Answer ReadTp1Answer(const platform::XmlNode& answerElement) {
  Tp1Answer answer;
  const std::string name = answerElement.NodeName();
  if (name == "s:Fault") {
    answer.recognised = true;
    answer.fault = true;
    return answer;
  }
  // An unknown element comes back with recognised still false. The caller turns that into an
  // exception for a local test and otherwise passes it on to the verdict.
  if (name != "TransmettreDeclarationPrepTediResponse") return answer;
  answer.recognised = true;
  // Children are taken in document order, so a later number element overrides what an earlier one
  // set.
  for (platform::XmlNode child = answerElement.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    const std::string childName = child.NodeName();
    if (childName == "TransmettreDeclarationPrepTediResult") {
      ReadResultText(answer, child.Text());
    } else if (childName == "strNoConfirmation" || childName == "strNoTransmission") {
      const std::string text = child.Text();
      // Text that does not start with a number counts as zero. A number too long for the type
      // saturates and so still counts as non-zero, which is all that is asked of it here.
      const long long number = std::strtoll(text.c_str(), nullptr, 10);
      answer.lastNumberZero = number == 0;
      // The text is kept rather than the parsed number, which preserves leading zeros and long
      // numbers. With "123456" followed by "0", the confirmation stays "123456" while
      // lastNumberZero ends true.
      if (number != 0) answer.confirmation = AnswerText(nullptr, text, AnswerTextRule::Strict).substr(0, kConfirmationWidth);
    } else if (childName == "strCodeErreur") {
      const std::string text = child.Text();
      if (!text.empty()) AddCode(answer, text);
    }
  }
  return answer;
}

platform::XmlNode Tp1AnswerElement(const platform::XmlDocument& document) {
  return SoapAnswerElement(document, AnswerDeclaration::Absent);
}

std::string BuildTp1Envelope(const std::string& nameSpace, const std::string& tedNumber,
                             const std::string& tedPassword, char language, const std::string& document) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap:Envelope xmlns:soap=\"";
  text += kSoap11Namespace;
  text += "\"><soap:Body><TransmettreDeclarationPrepTedi xmlns=\"";
  text += platform::EscapeXml(nameSpace);
  // The credentials are element text: a '<' or '&' in them must not end or change the element.
  text += "\"><strNoTed>" + platform::EscapeXml(tedNumber) + "</strNoTed><strNip>" +
          platform::EscapeXml(tedPassword) + "</strNip><strLangueMsg>";
  // The service is sent "A" for English; every other language value gives "F".
  text += language == 'E' ? "A" : "F";
  text += "</strLangueMsg><strFormatMsg>texte</strFormatMsg><strFichierXml>";
  // The document arrives escaped by the text conversions: it is element text as it stands.
  text += document;
  text += "</strFichierXml></TransmettreDeclarationPrepTedi></soap:Body></soap:Envelope>";
  return text;
}

bool TransmitQuebecTp1(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                       const std::string& path, const std::string& /*sin*/, const std::string& clientName,
                       const std::string& tedNumber, const std::string& tedPassword) {
  const ModuleContext& context = Context();
  const std::string mapping = QuebecMappingName(1);
  const bool localTest = IsLocalTestCode(tedPassword);

  // Where the request goes and what it declares; without them nothing can be sent, and the outgoing
  // file stays for the next try.
  std::string host = "localhost";
  // These defaults stand for a local test, where the condition below stops at localTest and the
  // mapping file's address is not looked up.
  std::string servicePath = kLocalTestPath;
  const std::string urlKey = context.testMode ? "TP1_Test" : "TP1_Prod";
  if (!localTest && !SplitServiceUrl(QuebecMappingValue(mapping, urlKey.c_str(), 1024), &host, &servicePath)) {
    PostWrappedToLog(window, "The TP-1 service address (" + urlKey + " of mapping file " + mapping +
                                 ") is missing or not a URL; the return of client " + std::to_string(clientId) +
                                 " was not sent.", kLogWidth);
    return false;
  }
  const std::string action = QuebecMappingValue(mapping, "TP1_SOAPACTION", 1024);
  // The action is copied into a header line further down, where a line break would end that line
  // and begin another.
  if (!FitsHeaderLine(action)) {
    PostWrappedToLog(window, "The TP-1 SOAP action (TP1_SOAPACTION of mapping file " + mapping +
                                 ") holds a line break; the return was not sent.", kLogWidth);
    return false;
  }

  // Taken after the address and action checks, so a configuration error uses up no number. The
  // number goes into the document header, which is why it is needed before building.
  const int interchange = NextInterchangeNumber();
  if (interchange < 0) {
    PostWrappedToLog(window, "No interchange number could be taken for the TP-1 return of client " +
                                 std::to_string(clientId) + "; it was not sent.", kLogWidth);
    return false;
  }
  std::string document;
  std::string body;
  std::string closing;
  std::string preparer;
  int count = 0;
  // The 'T' or 'P' mark follows the same testMode flag that chose between the TP1_Test and
  // TP1_Prod addresses.
  BuildDocumentHeader(document, kQuebecJurisdiction, context.testMode ? 'T' : 'P', kTp1Form, false, interchange);
  if (BuildReturnBody(nullptr, familyId, clientId, kQuebecJurisdiction, kTp1Form, body, count, preparer) != 0 ||
      body.empty()) {
    PostWrappedToLog(window, "The TP-1 return of client " + std::to_string(clientId) +
                                 " could not be built from its print queue; it was not sent.", kLogWidth);
    return false;
  }
  BuildDocumentClosing(closing, kQuebecJurisdiction, kTp1Form);
  document += body + closing;
  // Runs once, on the joined document and before the envelope exists. BuildTp1Envelope inserts the
  // result as it stands, so skipping this would put raw markup inside strFichierXml, and
  // converting after wrapping would escape the envelope's own tags.
  ApplyTextConversions(document);
  const std::string envelope =
      BuildTp1Envelope(QuebecMappingValue(mapping, "TP1_NameSpace", 256), tedNumber, tedPassword, context.language,
                       document);

  ExchangeInput input;
  input.profile = &kTp1Profile;
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.localTest = localTest;
  input.host = host;
  input.path = servicePath;
  // Content-Length counts the bytes of the finished envelope, so the envelope must not change
  // between here and Send. The empty line at the end closes the headers.
  input.headers = "Host: " + host + "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Length: " +
                  std::to_string(envelope.size()) + "\r\nSOAPAction: \"" + action + "\"\r\n\r\n";
  input.secrets = {tedPassword};
  input.failure.localTestSuccess = true;
  Exchange exchange(std::move(input));

  bool confirmed = false;
  if (exchange.Open()) {
    const ExchangeResult& result = exchange.Send(envelope);
    if (result.status == ExchangeStatus::Completed) {
      try {
        platform::XmlNode element;
        // For a local test a missing answer element is not rethrown: the element stays null, reads
        // as an unrecognised answer and gives the more telling error below. For the real service
        // the exception goes on to the outer handler.
        try {
          element = Tp1AnswerElement(*result.document);
        } catch (const platform::ComError&) {
          if (!result.localTest) throw;
        }
        const Tp1Answer answer = element.IsNull() ? Tp1Answer{} : ReadTp1Answer(element);
        if (result.localTest && !answer.recognised) {
          // The local test page is not the service: its answer is what a good rehearsal looks like.
          throw platform::ComError(platform::E_INVALIDARG_HR, "the local test page's answer is not a TP-1 answer");
        }

        TransmissionHeader header;
        header.SetReturnFamily(2);
        header.SetKindWord(kDocSoapResult);
        header.SetSecondaryId(tedNumber.substr(0, kTedNumberWidth));
        header.SetDocumentTime(static_cast<int32_t>(platform::Now()));
        // The client id serves as the transmission number, since each transmission here carries
        // one client's return.
        header.SetTransmissionNumber(static_cast<int32_t>(clientId));
        header.SetTaxYear(context.taxYear);
        header.SetTransmissionKind(kTp1Form);
        header.SetRecordCount(1);
        ReturnResult record;
        record.SetKindWord(kReturnKindWord);
        record.SetReturnType(2);
        record.SetClientNumber(static_cast<int32_t>(clientId));
        SplitName(record, clientName);
        record.MarkDetailPlain();

        // The service's texts are UTF-8; a character Windows-1252 cannot hold ends the reading here, as
        // it always has for this service, before anything is recorded.
        for (const std::string& text : answer.texts)
          PostWrappedToLog(window, AnswerText(window, text, AnswerTextRule::Strict), kLogWidth);
        // ReadTp1Answer takes no texts or codes from a fault, so the whole answer is logged to
        // show its reason.
        if (answer.fault) PostWrappedToLog(window, AnswerText(window, result.answer, AnswerTextRule::Strict), kLogWidth);
        for (std::size_t i = 0; i < answer.codes.size(); ++i) {
          record.SetErrorCode(static_cast<int>(i), answer.codes[i]);
          // The answer gives no separate message per code, so the code fills both fields.
          record.SetErrorMessage(static_cast<int>(i), answer.codes[i]);
        }
        record.SetErrorCountField(static_cast<int>(answer.codes.size()));
        std::optional<Confirmation> confirmation = Confirmation::FromHostText(answer.confirmation);
        if (confirmation) {
          confirmed = true;
          Post(window, "Confirmation " + confirmation->Text());
          KXAudit_RecordEvent(kReturnAcceptedEvent, familyId, clientId, 0, 0,
                              ("Confirmation=" + confirmation->Text()).c_str());
        }
        // Needs a code as well as a zero or absent number. A fault or an unrecognised answer has
        // an empty list and gets no rejection event, though its verdict is still stored.
        if (answer.lastNumberZero && !answer.errorList.empty())
          KXAudit_RecordEvent(kReturnRejectedEvent, familyId, clientId, 0, 0, answer.errorList.c_str());
        // A fault, a result without a confirmation and a number of zero are all refusals of the return.
        const Verdict verdict = Verdict::From(std::move(confirmation), answer.recognised,
                                              "is not one the TP-1 service gives");
        StoreTransmitterOutcome({window, "TP-1", clientId, 5, kSoapResultTag, result.capturePath}, verdict, header,
                                record);
      } catch (...) {
        // The exception may come after the confirmation was seen, for instance while storing the
        // outcome, so the flag is taken back.
        confirmed = false;
        exchange.ReportFailure();
      }
    }
  }

  // Must precede the removal, because a stopped return keeps its outgoing file. It also decides
  // the result, whatever confirmed holds.
  if (exchange.StoppedAfter()) return false;
  platform::RemoveFile(path);
  exchange.CloseCapture();
  return confirmed;
}

}  // namespace kx
