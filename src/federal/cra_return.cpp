#include "federal/cra_return.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "acks/fault_points.h"
#include "acks/result_records.h"
#include "documents/code_tables.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/apply_unit.h"
#include "host/audit.h"
#include "host/famfile.h"
#include "host/host_storage.h"
#include "host/keyword_record.h"
#include "host/kwupdater.h"
#include "host/mapping.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/xml.h"
#include "reports/result_recording.h"
#include "reports/transmitter_outcome.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"

namespace kx {
namespace {


using platform::XmlNode;

// The consent and the older return services still read the 2002/04 draft of WS-Security.
constexpr const char* kSecextDraftNamespace = "http://schemas.xmlsoap.org/ws/2002/04/secext";
// The pfeo wrapper declares its xsi prefix with the schema namespace itself; the service expects
// exactly this.
constexpr const char* kXmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kNoaIndicator =
    "<ef:EfilerNOARetrievalAuthorizationIndicator>1</ef:EfilerNOARetrievalAuthorizationIndicator>";

constexpr int kHistoryGroup = 12502;
constexpr std::size_t kKeywordRecordSize = 65535;
constexpr std::size_t kFaultKeywordWidth = 200;
constexpr std::size_t kEolMessageWidth = 180;
constexpr std::size_t kEfilerNumberWidth = 9;

// The return result of a result file carries this kind word (the header carries the file's kind).
constexpr uint32_t kReturnKindWord = 4;

constexpr CraReturnKind kKinds[] = {
    {13, "T1135", Service::InformationReturns, 15941, " 40", " 42", 45},
    {20, "T1134", Service::InformationReturns, 28157, " 56", " 57", 50},
    {21, "T106", Service::InformationReturns, 28154, " 54", " 55", 51},
    {22, "REP", Service::BusinessConsent, 27048, " 58", " 58", 52},
    {23, "REPX", Service::BusinessConsent, 28349, " 59", " 59", 53},
};

// The 48 accepted result codes of the individual return.
const std::vector<std::string>& IndividualAcceptedCodes() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> list = {"180", "180-01", "180-02", "180-03", "181"};
    for (int i = 1; i <= 7; ++i) list.push_back("181-0" + std::to_string(i));
    list.push_back("182");
    for (int i = 1; i <= 7; ++i) list.push_back("182-0" + std::to_string(i));
    for (const char* c : {"183", "183-01", "183-02", "183-03"}) list.emplace_back(c);
    for (const char* base : {"580", "581", "582", "587", "588", "589"}) {
      list.emplace_back(base);
      for (int i = 1; i <= 3; ++i) list.push_back(std::string(base) + "-0" + std::to_string(i));
    }
    return list;
  }();
  return codes;
}

bool ContainsAny(const std::string& name, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (CraNameContains(name, word)) return true;
  }
  return false;
}

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

void PostWrapped(CBatchProgressDlg* window, const std::string& text) { PostWrappedToLog(window, text, kLogWidth); }

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reads a vendor-credential value of the year's mapping file; empty when it has none.
std::string MappingValue(const std::string& file, const char* variable) {
  char buffer[20] = {};
  int error = 0;
  GetMappingVariable_FileLevel(file.c_str(), variable, buffer, sizeof buffer, &error);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

// Why the client could not be written, as the host database said it, for the log.
std::string RecordingFailureReason(int recordError = kRecordWriteFailed) {
  if (recordError == kRecordNoClient) return "the client index has no single client of that number";
  std::string fault;
  return KXHost_DatabaseFault(&fault) ? fault : "the client could not be updated";
}

// An answer that was read but could not be recorded: the batch must not end as a success, and the
// user must learn where the answer is, so that the return is not sent a second time.
void ReportUnrecorded(CBatchProgressDlg* window, long clientId, const std::string& reference,
                      const std::string& where, const std::string& reason = RecordingFailureReason()) {
  std::string text = "The authority's answer for client " + std::to_string(clientId);
  if (!reference.empty()) text += " (confirmation " + reference + ")";
  text += " could not be recorded: " + reason + ". " + where;
  PostWrappedToLog(window, text, kLogWidth);
  NoteUnrecordedAnswer();
}

bool FrenchInterface() { return Context().language == 'F'; }

// One call's reading of the answer and the records it fills.
class Outcome {
 public:
  Outcome(CBatchProgressDlg* window, long familyId, long clientId, int kind, std::string* confirmation)
      : window_(window), familyId_(familyId), clientId_(clientId), kind_(kind), row_(FindCraReturnKind(kind)),
        confirmation_(confirmation) {}

  TransmissionHeader header;
  ReturnResult result;

  // Set once an answer of the newer return shape was accepted.
  bool Accepted() const { return accepted_; }
  // The answer had one of the four shapes (so there is an outcome to record).
  bool Recognised() const { return recognised_; }
  // The confirmation as the answer gave it (before it is cut to its field's width).
  const std::string& Reference() const { return reference_; }
  // Where the exchange kept the raw answer, for the log when the outcome cannot be recorded.
  void SetCapturePath(const std::string& path) { capturePath_ = path; }
  const std::string& CapturePath() const { return capturePath_; }

  void ReadAnswer(const XmlNode& answer) {
    const std::string name = answer.NodeName();
    if (ContainsAny(name, {"EfileReturnResponse", "T2EfileReturnResponse", "T3FrrmsReturnResponse",
                           "FrrmsEfileReturnResponse", "T5ReturnResponse"})) {
      recognised_ = true;
      ReadNewerAnswer(answer);
    } else if (name == "pfeo:EolResponse") {
      recognised_ = true;
      ReadEolAnswer(answer);
    } else if (ContainsAny(name, {"EfileRC59XResponseType", "EfileRC59ResponseType"})) {
      recognised_ = true;
      ReadConsentAnswer(answer);
    } else if (name == "soapenv:Fault") {
      recognised_ = true;
      ReadFault(answer);
    }
  }

  // What the individual return's answer says: an acceptance needs both the answer's acceptance (no
  // filled slot) and its confirmation; a filled slot is a rejection; an acceptance without its
  // confirmation says nothing that can be recorded.
  Verdict IndividualVerdict() const {
    std::optional<Confirmation> confirmation = confirmed_ ? Confirmation::FromHostText(reference_) : std::nullopt;
    if (filled_ > 0) return Verdict::Rejected();
    return Verdict::From(std::move(confirmation), false, "accepts the return without a confirmation number");
  }

  // Stores the counters gathered while reading into the records.
  void Finish() {
    result.SetErrorCountField(std::clamp(filled_, 0, ReturnResult::kMaxErrors));
    header.SetAcceptedCount(confirmed_ ? 1 : 0);
    result.SetAreaU32(ReturnResult::kDetailStatusOffset,
                      errorListed_ ? ReturnResult::kDetailStatusErrorListed : ReturnResult::kDetailStatusPlain);
  }

 private:
  // ---- The newer return answer ----

  void ReadNewerAnswer(const XmlNode& answer) {
    for (XmlNode child = answer.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
      const std::string name = child.NodeName();
      if (ContainsAny(name, {"ResultCode", "T2ResultCode", "t3ResultCode", "T5ResultCode"})) {
        resultCode_ = AnswerText(window_, child.Text());
        result.SetErrorCode(filled_, resultCode_);
        Post(window_, FormatHostMessage(851, {resultCode_}));
      } else if (ContainsAny(name, {"TransmissionNumber", "T2TransmissionNumber", "T3TransmissionNumber",
                                    "T5TransmissionNumber"})) {
        const std::string number = AnswerText(window_, child.Text());
        if (number.size() > 3) {
          SetReference(number);
          if (confirmation_) *confirmation_ = number;
          confirmed_ = true;
          Post(window_, FormatHostMessage(59438, {number}));
        } else {
          ++filled_;
        }
      } else if (CraNameContains(name, "CorporationName")) {
        result.SetErrorMessage(ReturnResult::kMaxErrors - 1, AnswerText(window_, child.Text()));
      } else if (ContainsAny(name, {"BusinessNumber", "PartnershipNumber", "GivenName"})) {
        result.SetName1(AnswerText(window_, child.Text()));
      } else if (CraNameContains(name, "TimeStamp")) {
        Post(window_, AnswerText(window_, child.Text()));
      } else if (CraNameContains(name, "DocumentControlNumber")) {
        ReadControlNumber(child, false);
      } else if (CraNameContains(name, "FamilyName")) {
        result.SetName2(TrimTrailingBlanks(AnswerText(window_, child.Text())));
      } else if (CraNameContains(name, "CvIndicator")) {
        const std::string value = AnswerText(window_, child.Text());
        if (!value.empty()) {
          const int number = ReadCvIndicator(value);
          PostWrapped(window_, FormatHostMessage(number == 2139 || number == 2327 ? 59434 : 59435));
        }
      } else if (CraNameContains(name, "FileReturnResponse")) {
        ReadFileReturnResponse(child);
      }
    }

    if (IsAcceptedCraResultCode(kind_, resultCode_)) {
      filled_ = 0;
      const std::string text = "ConfirmationDCN=" + result.Reference();
      KXAudit_RecordEvent(row_ ? row_->acceptanceEvent : kReturnAcceptedEvent, familyId_, clientId_, 0, 0, text.c_str());
      // An accepted code is an acceptance only with the transmission number that confirms it.
      const std::optional<Confirmation> confirmation =
          confirmed_ ? Confirmation::FromHostText(reference_) : std::nullopt;
      accepted_ = confirmation.has_value();
      if (kind_ != 1 && row_) {
        if (confirmation) {
          RecordConfirmationKeywords(Target(), *confirmation, ChooseCraGroupRow(familyId_, clientId_, kind_), text);
        } else {
          PostWrapped(window_, "The answer for client " + std::to_string(clientId_) + " accepts the " +
                                   row_->serviceWord + " without a transmission number; nothing was recorded. The "
                                   "answer is in the capture file " + capturePath_ + ".");
        }
      }
    } else {
      const std::string list = ErrorList();
      ++filled_;
      if (kind_ != 1 && row_ && row_->errorKeyword != 0) {
        const std::string text = platform::FormatLocalNow("%Y-%m-%d %H:%M") + " Err=" + resultCode_ + " " + list +
                                 " " + result.ErrorMessage(0);
        RecordAnswerKeywords(Target(), {{false, row_->errorKeyword, 0, text}});
      }
    }
  }

  // The document control number: the efiler number and the return's control number, appended to the
  // confirmation field.
  void ReadControlNumber(const XmlNode& number, bool eol) {
    for (XmlNode part = number.FirstChild(); !part.IsNull(); part = part.NextSibling()) {
      const std::string name = part.NodeName();
      const bool efiler = eol ? name == "TaxPreparerEfilerNumber" : CraNameContains(name, "TaxPreparerEfilerNumber");
      const bool control =
          eol ? name == "TaxPreparerReturnControlNumber" : CraNameContains(name, "TaxPreparerReturnControlNumber");
      if (efiler) {
        const std::string text = AnswerText(window_, part.Text());
        SetReference(reference_ + " - " + text);
        efilerNumber_ = text.substr(0, kEfilerNumberWidth);
      } else if (control) {
        const std::string text = AnswerText(window_, part.Text());
        SetReference(reference_ + text);
        if (eol) {
          Post(window_, "Confirmation - DCN " + result.Reference());
        } else {
          Post(window_, "DCN - " + efilerNumber_ + text);
        }
      }
    }
  }

  int ReadCvIndicator(const std::string& value) {
    Post(window_, std::string("CV Indicat") + (FrenchInterface() ? "eu" : "o") + "r = " + value);
    const int number = std::atoi(value.c_str());
    result.SetStatusCode(number);
    return number;
  }

  bool MessageInLanguage(const std::string& name) const {
    return CraNameContains(name, FrenchInterface() ? "FrenchMessage" : "EnglishMessage");
  }

  void ReadFileReturnResponse(const XmlNode& response) {
    for (XmlNode part = response.FirstChild(); !part.IsNull(); part = part.NextSibling()) {
      if (!ContainsAny(part.NodeName(), {"Confirmation", "ProcessingError", "Rejection", "SystemError"})) continue;
      for (XmlNode item = part.FirstChild(); !item.IsNull(); item = item.NextSibling()) {
        const std::string name = item.NodeName();
        if (MessageInLanguage(name)) {
          ReadMessage(item);
        } else if (CraNameContains(name, "ErrorCodeDescription")) {
          ReadErrorDescription(item);
        }
      }
    }
  }

  void ReadMessage(const XmlNode& message) {
    for (XmlNode piece = message.FirstChild(); !piece.IsNull(); piece = piece.NextSibling()) {
      const std::string name = piece.NodeName();
      const std::string text = AnswerText(window_, piece.Text(), AnswerTextRule::Strict);
      if (CraNameContains(name, "MessageText")) {
        PostWrapped(window_, text);
        if (filled_ < ReturnResult::kMaxErrors) {
          result.SetErrorMessage(filled_, text);
          ++filled_;
        }
      }
      if (CraNameContains(name, "Hyperlink")) {
        for (XmlNode link = piece.FirstChild(); !link.IsNull(); link = link.NextSibling()) {
          if (ContainsAny(link.NodeName(), {"HyperlinkText", "HyperlinkTarget"})) {
            PostWrapped(window_, AnswerText(window_, link.Text(), AnswerTextRule::Strict));
          }
        }
      }
    }
  }

  void ReadErrorDescription(const XmlNode& description) {
    for (XmlNode item = description.FirstChild(); !item.IsNull(); item = item.NextSibling()) {
      const std::string name = item.NodeName();
      if (CraNameContains(name, "ErrorCode")) {
        if (filled_ < ReturnResult::kMaxErrors - 1) {
          ++filled_;
          result.SetErrorCode(filled_, AnswerText(window_, item.Text()));
          errorListed_ = true;
        }
      } else if (MessageInLanguage(name)) {
        bool stored = false;
        for (XmlNode piece = item.FirstChild(); !piece.IsNull(); piece = piece.NextSibling()) {
          const std::string text = AnswerText(window_, piece.Text(), AnswerTextRule::Strict);
          if (!CraNameContains(piece.NodeName(), "MessageText")) continue;
          if (!stored) {
            result.SetErrorMessage(filled_, text);
            stored = true;
          }
          PostWrapped(window_, text);
        }
      }
    }
  }

  // ---- The older EOL answer ----

  void ReadEolAnswer(const XmlNode& answer) {
    for (XmlNode child = answer.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
      const std::string name = child.NodeName();
      if (name == "resultCode") {
        resultCode_ = AnswerText(window_, child.Text());
        Post(window_, FormatHostMessage(851, {resultCode_}));
        if (const std::optional<std::string> explanation = ExplainReturnError(resultCode_)) {
          resultText_ = resultCode_ + ":" + *explanation;
          PostWrapped(window_, *explanation);
        } else {
          resultText_ = resultCode_ + ":";
        }
      } else if (name == "confirmationNumberDcn") {
        const std::string text = AnswerText(window_, child.Text());
        SetReference(text);
        if (text.size() > 3) {
          confirmed_ = true;
        } else {
          ++filled_;
        }
      } else if (name == "TransmissionNumber") {
        const std::string text = AnswerText(window_, child.Text());
        SetReference(text);
        if (confirmation_) *confirmation_ = text;
      } else if (name == "DocumentControlNumber") {
        ReadControlNumber(child, true);
      } else if (const int clue = ErrorClueNumber(name); clue > 0) {
        result.SetErrorCode(clue, AnswerText(window_, child.Text()));
        filled_ = clue;
      } else if (name == "surname") {
        result.SetName2(TrimTrailingBlanks(AnswerText(window_, child.Text())));
      } else if (name == "givenName") {
        result.SetName1(AnswerText(window_, child.Text()));
      } else if (name == "cvIndicator") {
        const std::string value = AnswerText(window_, child.Text());
        if (!value.empty()) ReadCvIndicator(value);
      }
    }

    if (resultCode_ == "180" || resultCode_ == "182" || resultCode_ == "183") {
      const std::string text = "ConfirmationDCN=" + result.Reference();
      KXAudit_RecordEvent(kReturnAcceptedEvent, familyId_, clientId_, 0, 0, text.c_str());
    } else {
      ErrorList();
      result.SetErrorCode(0, resultText_.substr(0, 3));
      result.SetErrorMessage(0, resultText_.size() > 4 ? resultText_.substr(4, kEolMessageWidth) : std::string());
      ++filled_;
    }
  }

  // 1 to 16 for "errorClue1" to "errorClue16", else 0.
  static int ErrorClueNumber(const std::string& name) {
    static constexpr std::string_view kPrefix = "errorClue";
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.size() > 2 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return 0;
    }
    const int number = std::atoi(digits.c_str());
    return number >= 1 && number <= 16 ? number : 0;
  }

  // The error list of a rejection (a blank, then a blank and each code of slots 1..n), recorded and
  // posted when it names at least one code.
  std::string ErrorList() {
    std::string list = " ";
    bool anyCode = false;
    for (int slot = 1; slot <= std::min(filled_, ReturnResult::kMaxErrors - 1); ++slot) {
      const std::string code = result.ErrorCode(slot);
      anyCode = anyCode || !code.empty();
      list += " " + code;
    }
    if (anyCode) {
      KXAudit_RecordEvent(kReturnRejectedEvent, familyId_, clientId_, 0, 0, list.c_str());
      Post(window_, list);
    }
    return list;
  }

  // ---- The consent answer ----

  bool ConsentMessageText(const std::string& name) const {
    return FrenchInterface() ? ContainsAny(name, {"errorMessageFrenchText", "frenchMessageText"})
                             : ContainsAny(name, {"errorMessageEnglishText", "englishMessageText"});
  }

  void ReadConsentAnswer(const XmlNode& answer) {
    for (XmlNode child = answer.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
      const std::string name = child.NodeName();
      if (CraNameContains(name, "efileID")) {
        confirmed_ = true;
      } else if (CraNameContains(name, "timestampDateTime")) {
        const std::string text = AnswerText(window_, child.Text());
        SetReference(text);
        if (confirmation_) *confirmation_ = text;
        const int row = row_ ? std::atoi(row_->firstGroup) : 0;
        const std::string message = FormatHostMessage(1529, {CraServiceWord(kind_, Context().language), text});
        Post(window_, message);
        // The consent's time stamp is the authority's confirmation of it.
        if (const std::optional<Confirmation> confirmation = Confirmation::FromHostText(text))
          RecordConfirmationKeywords(Target(), *confirmation, row, message);
      } else if (CraNameContains(name, "instructionMessage")) {
        for (XmlNode text = child.FirstChild(); !text.IsNull(); text = text.NextSibling()) {
          if (ConsentMessageText(text.NodeName())) PostWrapped(window_, AnswerText(window_, text.Text()));
        }
      }
    }
  }

  // ---- The fault ----

  void ReadFault(const XmlNode& fault) {
    static constexpr std::array<const char*, 3> kConsentFaults = {
        "ca.gc.cra.klco.webservices.genFaults.SecuritySoapFaultType",
        "ca.gc.cra.klco.webservices.genFaults.SystemSoapFaultType",
        "ca.gc.cra.klco.webservices.genFaults.InvalidDataSoapFaultType",
    };
    const bool consent = kind_ == 22 || kind_ == 23;
    for (XmlNode child = fault.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
      const std::string name = child.NodeName();
      if (name != "faultstring" && name != "soapenv:Detail" && name != "detail") continue;
      if (!consent) {
        const std::string text = AnswerText(window_, child.Text());
        PostWrapped(window_, FormatHostMessage(314, {text}));
        result.SetErrorCode(0, "soap Fault");
        result.SetErrorMessage(0, text);
        filled_ = 1;
        continue;
      }
      for (XmlNode type = child.FirstChild(); !type.IsNull(); type = type.NextSibling()) {
        const std::string typeName = type.NodeName();
        if (std::find(kConsentFaults.begin(), kConsentFaults.end(), typeName) == kConsentFaults.end()) continue;
        for (XmlNode part = type.FirstChild(); !part.IsNull(); part = part.NextSibling()) {
          if (!ContainsAny(part.NodeName(), {"description", "validationError"})) continue;
          for (XmlNode text = part.FirstChild(); !text.IsNull(); text = text.NextSibling()) {
            if (ConsentMessageText(text.NodeName())) RecordConsentFault(AnswerText(window_, text.Text()));
          }
        }
      }
    }
  }

  void RecordConsentFault(const std::string& text) {
    if (row_ && row_->errorKeyword != 0) {
      const std::string value = (platform::FormatLocalNow("%d-%m-%Y") + "-" + text).substr(0, kFaultKeywordWidth);
      RecordAnswerKeywords(Target(), {{false, row_->errorKeyword, 0, value}});
    }
    PostWrapped(window_, FormatHostMessage(314, {text}));
  }

  void SetReference(const std::string& text) {
    reference_ = text;
    result.SetReference(text);
  }

  // These kinds keep no result file: the answer is only in the capture file.
  KeywordTarget Target() const {
    const ModuleContext& context = Context();
    return {window_, context.programKind, context.taxYear, familyId_, clientId_, "the capture file " + capturePath_};
  }

  CBatchProgressDlg* window_;
  long familyId_;
  long clientId_;
  int kind_;
  const CraReturnKind* row_;
  std::string* confirmation_;

  bool recognised_ = false;
  bool accepted_ = false;
  bool confirmed_ = false;    // the answer carried a confirmation (the header's accepted count)
  bool errorListed_ = false;  // an error code was listed (the detail status word)
  int filled_ = 0;            // filled code slots
  std::string resultCode_;
  std::string resultText_;    // EOL: the code, a colon and its explanation
  std::string reference_;     // the confirmation field before it is cut to its width
  std::string efilerNumber_;
  std::string capturePath_;
};

// The records as they stand before the answer is read.
void PrepareRecords(Outcome& outcome, long clientId, int kind, const std::string& document,
                    const std::string& clientName, const std::string& number) {
  const ModuleContext& context = Context();
  TransmissionHeader& header = outcome.header;
  header.SetReturnFamily(context.programKind == 1 ? 1 : 3);
  header.SetValid(HasNoaRetrievalAuthorisation(document) ? 1 : 0);
  header.SetKindWord(kDocSoapResult);
  header.SetSecondaryId(number);
  header.SetDocumentTime(static_cast<int32_t>(platform::Now()));
  header.SetTransmissionNumber(static_cast<int32_t>(clientId));
  header.SetTaxYear(context.taxYear);
  header.SetTransmissionKind(kind);
  header.SetRecordCount(1);

  ReturnResult& result = outcome.result;
  result.SetKindWord(kReturnKindWord);
  result.SetReturnType(1);
  const std::size_t blank = clientName.rfind(' ');
  if (blank == std::string::npos) {
    result.SetName2(clientName);
  } else {
    result.SetName1(clientName.substr(0, blank));
    result.SetName2(clientName.substr(blank));
  }
  result.SetClientNumber(static_cast<int32_t>(clientId));
  result.MarkDetailPlain();
  result.SetAreaByte(ReturnResult::kDetailFlag2Offset, 0);
}

// The individual return's outcome: kept as a result file in E_IN and recorded on the client. The
// result file's path, or "" when it could not be kept.
std::string StoreIndividualOutcome(CBatchProgressDlg* window, long clientId, Outcome& outcome) {
  return StoreTransmitterOutcome({window, "return filing", clientId, 5, kSoapResultTag, outcome.CapturePath()},
                                 outcome.IndividualVerdict(), outcome.header, outcome.result)
      .path;
}

}  // namespace

const CraReturnKind* FindCraReturnKind(int kind) {
  for (const CraReturnKind& row : kKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

std::string CraServiceWord(int kind, char language) {
  if (const CraReturnKind* row = FindCraReturnKind(kind)) return row->serviceWord;
  return language == 'F' ? "TED" : "EOL";
}

Service CraReturnService(int kind, int programYear) {
  if (const CraReturnKind* row = FindCraReturnKind(kind)) return row->service;
  if (kind == 1 && programYear < 2015) return Service::ReturnFilingEol;
  return Service::ReturnFiling;
}

std::string BuildCraReturnRequest(const CraReturnRequest& request) {
  const bool consent = request.kind == 22 || request.kind == 23;
  const bool securityHeader = consent || (request.kind == 1 && request.programYear < 2014);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
  text += "<soap-env:Envelope xmlns:soap-env=\"";
  text += kSoap11Namespace;
  text += "\">";
  if (securityHeader) {
    text += "<soap-env:Header><wsse:Security xmlns:wsse=\"";
    text += kSecextDraftNamespace;
    // Credentials are element text: a password holding '&' or '<' must not end the element.
    text += "\"><wsse:UsernameToken><wsse:Username>";
    text += platform::EscapeXml(request.preparerNumber);
    text += "</wsse:Username><wsse:Password>";
    text += platform::EscapeXml(request.preparerPassword);
    text += "</wsse:Password></wsse:UsernameToken></wsse:Security>";
    if (consent) {
      text += "<wsse:VendorCredential soap-env:actor=\"ca.gc.ccra.klco\" xmlns:wsse=\"";
      text += kSecextDraftNamespace;
      text += "\"><xskl:VendorCredentialsTypeRequest xmlns:xskl=\"";
      text += platform::EscapeXml(SettingText("CraNamespaceBase"));
      // The vendor credential comes from the mapping file: escaped like the credentials above.
      text += "/xmlns/xskl/request/1-0-0\"><xskl:softwareID>";
      text += platform::EscapeXml(request.softwareId);
      text += "</xskl:softwareID><xskl:softwareRevisionDate>";
      text += platform::EscapeXml(request.revisionDate);
      text += "</xskl:softwareRevisionDate><xskl:softwareIDTypeCode>T2</xskl:softwareIDTypeCode>"
              "</xskl:VendorCredentialsTypeRequest></wsse:VendorCredential>";
    }
    text += "</soap-env:Header>";
  }
  text += "<soap-env:Body>";
  if (request.programYear >= 2014) {
    text += request.document;
  } else {
    text += "<pfeo:Request xmlns:pfeo=\"";
    text += platform::EscapeXml(SettingText("CraShortNamespaceBase"));
    text += "/pfeo\" xmlns:xsi=\"";
    text += kXmlSchemaNamespace;
    text += "\" xsi:type=\"pfeo:Request\"><TaxYear>";
    text += std::to_string(request.programYear);
    text += "</TaxYear><file><![CDATA[";
    text += request.document;
    text += "]]></file></pfeo:Request>";
  }
  text += "</soap-env:Body></soap-env:Envelope>";
  return text;
}

bool HasNoaRetrievalAuthorisation(const std::string& document) {
  return document.find(kNoaIndicator) != std::string::npos;
}

bool IsAcceptedCraResultCode(int kind, const std::string& code) {
  if (kind != 1) return code == "480" || code == "481";
  const std::vector<std::string>& codes = IndividualAcceptedCodes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

int ChooseCraGroupRow(long familyId, long clientId, int kind) {
  const CraReturnKind* row = FindCraReturnKind(kind);
  if (!row) return 0;
  const int first = std::atoi(row->firstGroup);
  const int second = std::atoi(row->secondGroup);

  int error = 0;
  FamHandle family = KXFlat_GetFamHandle(familyId, 0, 0, &error);
  if (!family) return first;
  std::vector<unsigned char> buffer(kKeywordRecordSize);
  std::size_t length = 0;
  const bool found =
      KXFlat_GetRec(family, clientId, keyword_record::kRecordNumber, 0, buffer.data(), buffer.size(), &length, &error);
  KXFlat_ReleaseFamHandle(family);
  if (!found) return first;

  auto endsWith = [](std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
  };
  keyword_record::Reader reader(buffer.data(), std::min(length, buffer.size()));
  keyword_record::Entry entry;
  while (reader.Next(&entry)) {
    if (entry.keyword != kHistoryGroup) continue;
    if (endsWith(entry.text, row->firstGroup) || endsWith(entry.text, row->secondGroup)) return second;
  }
  return first;
}

bool CraNameContains(const std::string& name, const char* word) {
  return name.size() > 1 && name.find(word, 1) != std::string::npos;
}

bool TransmitCraReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int kind,
                       const std::string& document, const std::string& clientName, const std::string& number,
                       const std::string& password, std::string* confirmation) {
  const ModuleContext& context = Context();
  const int programYear = context.taxYear;

  std::string ignoredConfirmation;
  ExchangeInput input;
  input.profile = &Profile(CraReturnService(kind, programYear));
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.localTest = IsLocalTestCode(password);
  input.secrets = {password};
  input.failure.style = FailureStyle::ReturnFiling;
  input.failure.confirmation = confirmation ? confirmation : &ignoredConfirmation;
  Exchange exchange(std::move(input));
  if (!exchange.Open()) {
    // No connection ends the call at once; a capture file that cannot be made was reported.
    if (exchange.Result().status == ExchangeStatus::Failed) exchange.StoppedAfter();
    return false;
  }
  if (!exchange.CheckCancel()) return false;

  CraReturnRequest request;
  request.kind = kind;
  request.programYear = programYear;
  request.document = document;
  request.preparerNumber = number;
  request.preparerPassword = password;
  if (kind == 22 || kind == 23) {
    char mapping[32];
    std::snprintf(mapping, sizeof mapping, "kx%dwef%02d", context.programKind,
                  GetProgramYear(programYear, context.programKind) % 100);
    request.softwareId = MappingValue(mapping, "RC59SoftwareID");
    request.revisionDate = MappingValue(mapping, "RC59RevisionDate");
  }

  Outcome outcome(window, familyId, clientId, kind, confirmation);
  PrepareRecords(outcome, clientId, kind, document, clientName, number);
  Post(window, FormatHostMessage(309, {CraServiceWord(kind, context.language), clientName}));

  const ExchangeResult& result = exchange.Send(BuildCraReturnRequest(request));

  if (result.status == ExchangeStatus::Completed) {
    outcome.SetCapturePath(result.capturePath);
    // Reading the answer writes its audit events and the client's history; the individual return's
    // recording follows. All of it is one unit of the host, so a return costs one durable commit
    // here instead of one per write. It begins only now that the answer is in: the database's write
    // lock is never held across the network. Begun or not, each write below says for itself when it
    // fails (without a unit each commits on its own, as it would anyway).
    CHostUnit recording;
    std::string unitError;
    recording.Begin(nullptr, 0, &unitError);
    std::string kept;
    bool read = false;
    try {
      outcome.ReadAnswer(result.answerElement);
      if (!outcome.Recognised() && result.localTest) {
        // The local test page is not the authority and answers with none of the service's shapes;
        // that answer is what a successful rehearsal looks like.
        throw platform::ComError(platform::E_INVALIDARG_HR, "the local test page's answer is not a filing answer");
      }
      read = true;
    } catch (...) {
      exchange.ReportFailure();
    }
    if (read && !outcome.Recognised()) {
      PostWrappedToLog(window, "The answer was not understood: its element \"" + result.answerElement.NodeName() +
                                   "\" is none that this service answers with. Nothing was recorded; the answer is "
                                   "in the capture file " + result.capturePath + ".", kLogWidth);
    }
    // The result file is written only after a completed reading. An answer of no known shape leaves
    // no outcome: recording its empty records would count the return as accepted.
    if (read && kind == 1 && outcome.Recognised()) {
      outcome.Finish();
      kept = StoreIndividualOutcome(window, clientId, outcome);
    }
    const std::string reference = outcome.Reference();
    auto unrecorded = [window, clientId, reference, kept, capture = result.capturePath](const std::string& why) {
      // The answer itself is not lost: the result file in E_IN (when it could be written) is applied
      // by the batch's end or the next run; otherwise the capture file holds it.
      ReportUnrecorded(window, clientId, reference,
                       kept.empty() ? "The answer is in the capture file " + capture +
                                          "; record it by hand; do not send this return again."
                                    : "The answer is kept in " + kept +
                                          "; the next batch or acknowledgement run applies it.",
                       "the data folder could not commit it (" + why + ")");
    };
    if (recording.IsActive()) {
      const bool recognised = read && outcome.Recognised();
      bool committed = false;
      if (recognised && !kept.empty()) {
        // The result file in E_IN is the answer's durable copy, applied exactly once by whichever
        // run comes next if this recording is lost: so the recording needs no commit of its own and
        // commits with the next return's preparation, one durable commit a return instead of two.
        // The window outlives that commit: the batch makes it before it ends.
        committed = recording.CommitWithNext(unrecorded, &unitError);
        FaultPoint("answer kept, its recording not yet committed");
      } else {
        committed = recording.Commit(&unitError);
      }
      if (!committed && recognised) unrecorded(unitError);
    }
  }

  if (exchange.StoppedAfter()) return false;
  if (result.status != ExchangeStatus::Completed) return false;
  exchange.CloseCapture();
  return outcome.Accepted();
}

}  // namespace kx
