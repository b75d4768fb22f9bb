/*
 * Sends one corporation's stored return to the Alberta filing service as a SOAP 1.2 request and
 * turns the answer into result records, log lines and an audit event. TransmitAlbertaReturn drives
 * the rest: it reads the print-queue header, asks for authorisation, has the stored return
 * expanded, wraps it with BuildAlbertaRequest and hands it to an Exchange. ReadAlbertaAnswer reads
 * the loaded document into an AlbertaAnswer. Its texts are turned from UTF-8 into host text before
 * FillAlbertaOutcome copies them into the two records, and the verdict decides which audit event
 * goes with them.
 */
#include "provincial/alberta_return.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "acks/result_records.h"
#include "documents/stored_return.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/audit.h"
#include "host/authorize_dlg.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "host/t2_print_header.h"
#include "host/t2efile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "reports/result_recording.h"
#include "reports/transmitter_outcome.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"

namespace kx {
namespace {

constexpr int kAuthorizeTemplate = 2008;
constexpr int kDeclinedMessage = 59421;
constexpr int kEfileRecord = 16;
// The stored record starts with 6 bytes of its own bookkeeping before the return text.
constexpr std::size_t kRecordPrefix = 6;
constexpr std::size_t kPrintTextSize = 175;
constexpr std::size_t kLabelLength = 26;
constexpr std::size_t kSenderCodeLength = 15;
constexpr std::size_t kNameLength = 60;
constexpr std::size_t kReferenceLength = 29;
// The first slot after the answer's own entries: at most kAlbertaMaxEntries (19) are read and they
// take 0 to 18, so the print text cannot overwrite one.
constexpr int kPrintTextEntry = 19;
constexpr uint32_t kResultKindWord = 4;
constexpr int32_t kAlbertaFamily = 6;
constexpr uint32_t kSoapResultKind = 6;
constexpr int32_t kAlbertaTransmissionKind = 8;

// The values are matched to the profile's members by position alone, so a member added or moved
// there must be followed here.
const ServiceProfile kAlbertaProfile = {
    "Alberta filing",
    "/CITNetFile-PublicWebServices-context-root/CITReturnFilingSoap12HttpPort?WSDL",
    nullptr,
    "Content-Type: application/soap+xml;charset=UTF-8\r\nHost: %s\r\nContent-Length: %d\r\n\r\n",
    "aresponsefile",
    SendMode::Whole,
    PausePoint::AfterLoad,
    CaptureStyle::FirstLine,
    false,  // no copy of what was sent
    true,   // AlbertaT2Local sends to the local test page
    true,   // "response was not xml...see aresponsefile"
    false,  // no connectivity check
    false,
    false,
    AnswerRule::Unlocated,
    nullptr,
    FailureStyle::Standard,
    "AlbertaProductionHost",
    "AlbertaTestHost",
};

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

// A name holding `word` somewhere after its first character ("ns:code", "returnCode"); the bare word
// itself is not one.
bool NamesAfterStart(const std::string& name, const char* word) {
  // find is case-sensitive and gives the first place only: "ns:code" is found at 3 and passes,
  // "code" is found at 0 and does not, and "Code" with a capital is not found.
  const std::size_t at = name.find(word);
  return at != std::string::npos && at > 0;
}

// The character data section must not end early when the return text itself holds its end mark.
std::string CdataSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
    out.append(text, from, at - from);
    // The mark is split over two sections: "a]]>b" becomes "a]]]]><![CDATA[>b". The first section
    // ends after "]]", the second starts with ">", and a parser that joins them gets the original
    // text back.
    out += "]]]]><![CDATA[>";
    from = at + 3;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string TextAt(const char* record, std::size_t offset, std::size_t size) {
  // Without this test size - offset would wrap round to a huge unsigned length. `size` is the end
  // of the readable bytes, not a field length, and a field that runs up to it needs no closing
  // zero.
  if (offset >= size) return std::string();
  return std::string(record + offset, strnlen(record + offset, size - offset));
}

}  // namespace

AlbertaAnswer ReadAlbertaAnswer(const platform::XmlDocument& document) {
  AlbertaAnswer answer;
  long lastCode = 0;
  const std::vector<platform::XmlNode> returns = document.GetElementsByTagName("return");
  for (std::size_t i = 0; i < returns.size() && i < static_cast<std::size_t>(kAlbertaMaxEntries); ++i) {
    AlbertaAnswer::Entry entry;
    for (platform::XmlNode child = returns[i].FirstChild(); child; child = child.NextSibling()) {
      const std::string name = child.NodeName();
      // The code test comes first, so a name that holds both words counts as a code.
      if (NamesAfterStart(name, "code")) {
        entry.code = child.Text();
        answer.codeList += entry.code + " ";
        // strtol gives 0 for a text that does not start with a number, which cannot equal the
        // accepted code.
        lastCode = std::strtol(entry.code.c_str(), nullptr, 10);
      } else if (NamesAfterStart(name, "type")) {
        const std::string text = child.Text();
        // A type is judged by the code read last before it: after code 30001 a type "ABC123"
        // becomes the confirmation, and the codes gathered so far are dropped. It still goes into
        // the entry and the log texts like any other.
        if (lastCode == kAlbertaAcceptedCode) {
          answer.confirmation = text;
          answer.codeList.clear();
        }
        entry.message = text;
        answer.posted.push_back(text);
      }
    }
    // An element with neither a code nor a type is kept too, with empty texts, so the number of
    // entries is the number of "return" elements read.
    answer.entries.push_back(std::move(entry));
  }
  return answer;
}

std::string BuildAlbertaRequest(const std::string& returnText) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
  text += "<soap:Envelope xmlns:soap=\"";
  text += kSoap12Namespace;
  text += "\" xmlns:cit=\"";
  text += platform::EscapeXml(SettingText("AlbertaNamespace"));
  // Inside the character data section the return's own markup needs no escaping; only its end mark
  // has to be split, which CdataSafe does after the conversion to UTF-8.
  text += "\"><soap:Body><cit:fileReturn><arg0><![CDATA[";
  // The stored return is the host's Windows-1252 text; the envelope is UTF-8.
  text += CdataSafe(platform::HostTextToUtf8(returnText));
  text += "]]></arg0></cit:fileReturn></soap:Body></soap:Envelope>";
  return text;
}

int32_t AlbertaTransmissionNumber(int taxYear, long clientNumber) {
  // 1474836480 is -2000 * 10000000 modulo 2^32, so the sum wraps to the wanted number: year 2015
  // and client 123 give 150000123. The arithmetic is unsigned because overflow is defined there
  // and not for signed integers.
  const uint32_t n = static_cast<uint32_t>(taxYear) * 10000000u + 1474836480u + static_cast<uint32_t>(clientNumber);
  return static_cast<int32_t>(n);
}

void FillAlbertaOutcome(const AlbertaAnswer& answer, long clientNumber, int taxYear, const std::string& headerText,
                        const std::string& name, const std::string& printText, std::time_t now,
                        TransmissionHeader* header, ReturnResult* result) {
  *header = TransmissionHeader();
  header->SetReturnFamily(kAlbertaFamily);
  header->SetKindWord(kSoapResultKind);
  // substr from 0 accepts a shorter or empty text, so the cuts in this function cannot throw.
  header->SetSenderCode(headerText.substr(0, kSenderCodeLength));
  header->SetDocumentTime(static_cast<int32_t>(now));
  header->SetTransmissionNumber(AlbertaTransmissionNumber(taxYear, clientNumber));
  header->SetTransmissionKind(kAlbertaTransmissionKind);
  header->SetRecordCount(1);
  if (answer.Accepted()) header->SetAcceptedCount(1);

  *result = ReturnResult();
  result->SetKindWord(kResultKindWord);
  result->SetReturnType(kAlbertaFamily);
  result->SetClientNumber(static_cast<int32_t>(clientNumber));
  result->SetName1(name.substr(0, kNameLength));
  result->SetErrorMessage(kPrintTextEntry, printText);
  result->MarkDetailPlain();
  result->SetReference(answer.confirmation.substr(0, kReferenceLength));
  for (std::size_t i = 0; i < answer.entries.size(); ++i) {
    result->SetErrorCode(static_cast<int>(i), answer.entries[i].code);
    result->SetErrorMessage(static_cast<int>(i), answer.entries[i].message);
  }
  // An acceptance counts no errors even though its entries were stored above; an answer of three
  // "return" elements without a confirmation counts 3.
  result->SetErrorCountField(answer.Accepted() ? 0 : static_cast<int32_t>(answer.entries.size()));
}

bool TransmitAlbertaReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId) {
  ModuleContext& ctx = Context();
  const long clientId = familyId;

  InitT2EfileDLL(ctx.setupFile);
  // One byte more than the header needs, all zero, so the record stays terminated even when the
  // call fills its whole size.
  std::vector<char> record(t2_print_header::kSize + 1, '\0');
  char printText[kPrintTextSize] = {};
  GetPrintQ_HdrEx_T2(familyId, clientId, record.data(), t2_print_header::kSize, printText, sizeof printText);
  const std::string name = TextAt(record.data(), t2_print_header::kNameOffset, t2_print_header::kSize);
  // The 10 is an end offset: only characters 6 to 9, the year, are read. atoi gives 0 when they
  // hold no number.
  const int yearEnd = std::atoi(TextAt(record.data(), 6, 10).c_str());
  // The record read as one text ends at the label's end.
  record[kLabelLength] = '\0';
  // Name and year were taken before the zero went in at byte 26. This text stops there, and
  // FillAlbertaOutcome uses its first 15 characters as the sender code.
  const std::string headerText = record.data();

  EfileAuthorizeDlg dialog(printText, kAuthorizeTemplate);
  if (dialog.DoModal() != IDOK) {
    Post(window, FormatHostMessage(kDeclinedMessage));
    return false;
  }

  bool local = false;
  GetZarvoInternalConfig("AlbertaT2Local", &local);
  // A record that cannot be expanded goes as an empty return: the service's answer says why it is
  // refused, and the client's outcome records that.
  std::string returnText;
  ExpandStoredReturn(window, familyId, clientId, kEfileRecord, kRecordPrefix, yearEnd, &returnText);
  const std::string request = BuildAlbertaRequest(returnText);

  ExchangeInput input;
  input.profile = &kAlbertaProfile;
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.localTest = local;
  input.body = request;
  Exchange exchange(std::move(input));
  // An exchange that does not open counts as a stop only when the cancel flag is set; otherwise
  // the result is true, with no outcome stored here.
  if (!exchange.Open()) return !(cancelFlag && *cancelFlag);
  const ExchangeResult& result = exchange.Send();
  // Leaving here means the answer is not read and no outcome is stored.
  if (exchange.StoppedAfter()) return false;
  if (result.status != ExchangeStatus::Completed) return true;
  // The document is dereferenced below, so a missing one has to leave by this branch.
  if (result.AnswerNotXml() || !result.document) {
    Post(window, NotXmlText(kAlbertaProfile));
    return true;
  }
  try {
    AlbertaAnswer answer = ReadAlbertaAnswer(*result.document);
    // The service's texts are UTF-8; the client's records and the log hold Windows-1252.
    for (std::string& text : answer.posted) text = AnswerText(window, text);
    for (AlbertaAnswer::Entry& entry : answer.entries) {
      entry.code = AnswerText(window, entry.code);
      entry.message = AnswerText(window, entry.message);
    }
    // The loops above left answer.confirmation as the service sent it, so FromAnswer gets the raw
    // text.
    std::optional<Confirmation> confirmation = Confirmation::FromAnswer(window, answer.confirmation);
    // Accepted() looks only at whether this text is empty. Clearing it when no Confirmation came
    // out keeps the records in step with the verdict.
    answer.confirmation = confirmation ? confirmation->Text() : std::string();
    for (const std::string& text : answer.posted) PostWrappedToLog(window, text, kLogWidth);
    OutcomeSource source{window, "Alberta", clientId, 3, kSoapResultTag, result.capturePath};
    // Without a single result (a fault, the local test page) there is nothing to record, and the
    // return can be sent again.
    const Verdict verdict = Verdict::From(std::move(confirmation), !answer.entries.empty(), "holds no result");
    if (verdict.GetKind() == Verdict::Kind::NoOutcome) {
      StoreTransmitterOutcome(source, verdict, {}, {});
      return !exchange.StoppedAfter();
    }
    TransmissionHeader header;
    ReturnResult outcome;
    FillAlbertaOutcome(answer, clientId, ctx.taxYear, headerText, name, printText, platform::Now(), &header,
                       &outcome);
    // The audit text is the confirmation for an acceptance and the code list otherwise, such as
    // "101 102 " with a blank after each code.
    if (verdict.IsAcceptance()) {
      const std::string text = "Confirmation=" + answer.confirmation;
      KXAudit_RecordEvent(kReturnAcceptedEvent, clientId, clientId, 0, 0, text.c_str());
    } else {
      KXAudit_RecordEvent(kReturnRejectedEvent, clientId, clientId, 0, 0, answer.codeList.c_str());
    }
    StoreTransmitterOutcome(source, verdict, header, outcome);
  } catch (...) {
    // Whatever is thrown while the answer is read, recorded or stored ends here, so it does not
    // reach the caller.
    exchange.ReportFailure();
  }
  return !exchange.StoppedAfter();
}

}  // namespace kx
