#include "federal/edoc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"
#include "transport/ws_security.h"

namespace kx {
namespace {

using platform::XmlNode;

// Opens each part and, with two more dashes, ends the body. All three places must use this same
// text, or the parts can't be told apart.
constexpr const char* kBoundary = "----=_Part_1_29346106.1340295591232";
constexpr const char* kXmlMime = "http://www.w3.org/2005/05/xmlmime";
constexpr const char* kXopInclude = "http://www.w3.org/2004/08/xop/include";

// Applied both when the parallel lists are copied and when unsent documents are listed, so a
// document past the 25th is neither described, sent nor marked.
constexpr std::size_t kMaxDocuments = 25;
constexpr std::size_t kServiceKeyBuffer = 40;
constexpr int kHistoryGroup = 12502;
constexpr int kDigestKeyword = 29454;
constexpr int kPathKeyword = 29455;
constexpr int kTimestampKeyword = 29456;
constexpr int kConfirmationKeyword = 29457;
constexpr int kSubmittedEvent = 59;

// One row per form: the word sent as form-type, the status its history entries get in group 12502,
// and the keyword that receives a refusal.
struct FormRow {
  int form;
  const char* formType;
  int historyStatus;
  int errorKeyword;
};
constexpr FormRow kForms[] = {{13, "T1135", 61, 29505}, {20, "T1134", 63, 29506}, {21, "T106", 64, 29507}};

const FormRow& FormOf(int form) {
  for (const FormRow& row : kForms)
    if (row.form == form) return row;
  // The routing passes only the three forms; anything else is treated as the first rather than left
  // without an error keyword.
  return kForms[0];
}

// The DOS Latin-1 (850) letters of bytes 80-AF: their Unicode code points (0: the byte's own value).
// From C0 up the Windows-1252 byte is its own code point.
constexpr std::array<int, 0x30> kDosLetters = [] {
  // Starts as zeros, so a byte without a pair keeps 0 and the encoder falls back to the byte's own
  // value.
  std::array<int, 0x30> t{};
  const int pairs[][2] = {{0x80, 199}, {0x82, 233}, {0x83, 226}, {0x85, 224}, {0x87, 231}, {0x88, 234}, {0x8A, 232},
                          {0x8B, 239}, {0x8C, 238}, {0x8D, 236}, {0x90, 201}, {0x93, 244}, {0x94, 246}, {0x95, 242},
                          {0x96, 251}, {0x97, 249}, {0xA0, 225}, {0xA3, 250}, {0xAE, 171}, {0xAF, 187}};
  // The index is the byte less 80 hexadecimal: byte 82 stores 233 at index 2. A pair outside 80-AF
  // would fall outside the table.
  for (const auto& p : pairs) t[p[0] - 0x80] = p[1];
  return t;
}();

// Inserts the value as it stands, so the caller must pass text already fit for XML. Escaping here
// would damage document names, whose "&#233;" would become "&amp;#233;".
void Property(std::string& text, const char* name, const std::string& value) {
  text += "<ns0:Property><ns0:PropertyName>";
  text += name;
  text += "</ns0:PropertyName><ns0:PropertyValue>";
  text += value;
  text += "</ns0:PropertyValue></ns0:Property>";
}

// The leading line break belongs to the boundary, not to the preceding part's data. The blank line
// at the end closes the headers, so the file's bytes must follow directly.
std::string PartHead(const std::string& contentId) {
  return std::string("\r\n--") + kBoundary + "\r\nContent-Id: <" + contentId +
         ">\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";
}

// The namespace prefix the raw answer writes before the first occurrence of `name`.
std::string PrefixBefore(const std::string& text, const std::string& name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos || at == 0) return {};
  // Walks back to the "<" that opens the tag: "<soap:Body>" searched for "Body" gives "soap:", and
  // "<Body>" gives an empty prefix.
  std::size_t start = at;
  while (start > 0 && text[start - 1] != '<') --start;
  return text.substr(start, at - start);
}

// Returns positions in the submission, not copies, in document order. With three documents of
// which the second was sent, the result is 0 and 2. BuildEDocRequest and TransmitEDoc each call
// it, so no sent flag may change between those calls or content ids and files would no longer line
// up.
std::vector<std::size_t> Unsent(const EDocSubmission& submission) {
  std::vector<std::size_t> indexes;
  const std::size_t count = std::min(submission.documents.size(), kMaxDocuments);
  for (std::size_t i = 0; i < count; ++i)
    if (!submission.documents[i].sent) indexes.push_back(i);
  return indexes;
}

}  // namespace

std::string EncodeCharacterReferences(const std::string& text, std::size_t keep) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, a byte from 80 up could be negative where char is signed, and
    // would fail the range tests and the table lookup below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (i < keep || (c < 0x80 && c != '&' && c != '<' && c != '>')) {
      out += static_cast<char>(c);
      continue;
    }
    int code = c;
    // Two code pages meet here: DOS byte 82 is looked up and Windows byte E9 is taken as is, and
    // both give "&#233;". Byte 81 has no entry and gives "&#129;".
    if (c >= 0x80 && c < 0xB0 && kDosLetters[c - 0x80] != 0) code = kDosLetters[c - 0x80];
    out += "&#" + std::to_string(code) + ";";
  }
  return out;
}

std::string EDocDocumentName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // The last dot decides, so "report.v2.pdf" splits into "report.v2" and ".pdf".
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos) return EncodeCharacterReferences(file) + "jpg";
  // The extension is not encoded, but it must not break the element it stands in.
  return EncodeCharacterReferences(file.substr(0, dot)) + platform::EscapeXml(file.substr(dot));
}

const char* EDocDocumentType(int code) {
  static constexpr const char* kTypes[] = {"FINANCIAL_STMT", "ORG_CHART", "TAXPAYER_LETTER", "TRUST_AGREEMENT",
                                           "OTHER"};
  // The range test comes first because the code indexes the table directly, one lower: code 3
  // reads entry 2, "TAXPAYER_LETTER".
  return code >= 1 && code <= 5 ? kTypes[code - 1] : "OTHER";
}

// Each id appears twice in a request, in the XML reference and in the part's header, so it is made
// once per document and passed in rather than made where it is used.
std::string NewEDocContentId() {
  std::string id = "part" + NewGuid() + "@" + SettingText("CraContentIdDomain");
  // Works on the whole id, so dashes in the configured domain disappear along with the GUID's.
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// Reads no file: it returns the texts and the paths, and the caller interleaves them. partHeads
// and paths run parallel, one entry per unsent document.
EDocRequest BuildEDocRequest(const EDocSubmission& submission, const std::vector<std::string>& contentIds,
                             const std::string& tokenUser, const std::string& serviceKey, const std::string& created) {
  using platform::EscapeXml;
  const std::vector<std::size_t> unsent = Unsent(submission);
  EDocRequest request;
  std::string& text = request.soapPart;
  // This boundary opens the body, so unlike those of the file parts it has no line break before
  // it.
  text = std::string("--") + kBoundary +
         "\r\nContent-ID: <soapPart>\r\nContent-Type: application/xop+xml;charset=utf-8;type=\"text/xml\"\r\n"
         "Content-Transfer-Encoding: binary\r\n\r\n";
  text += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
  text += "<soap-env:Envelope xmlns:soap-env=\"";
  text += kSoap11Namespace;
  text += "\"><soap-env:Header>" + BuildWSSecurityHeader(tokenUser, serviceKey, created) + "</soap-env:Header>";
  text += "<soap-env:Body><ns0:EDocRequest xmlns:ns0=\"" + EscapeXml(SettingText("CraNamespaceBase")) +
          "/xmlns/tdd/edoc/1-0-0\" xmlns:ns1=\"" + kXmlMime + "\" xmlns:xop=\"" + kXopInclude + "\">";
  // The credentials and properties are element text: a value holding '&' or '<' must not end it.
  text += "<ns0:UserCredential><ns0:Username>" + EscapeXml(submission.number) + "</ns0:Username><ns0:Password>" +
          EscapeXml(submission.password) + "</ns0:Password></ns0:UserCredential>";
  text += "<ns0:Submission>";
  Property(text, "fiscal-period-end-date", EscapeXml(submission.periodEnd));
  Property(text, "client-id", EscapeXml(submission.clientId));
  Property(text, "form-confirmation-number", EscapeXml(submission.formConfirmation));
  Property(text, "program", "FRRMS");
  Property(text, "fiscal-period-start-date", EscapeXml(submission.periodStart));
  Property(text, "form-type", FormOf(submission.form).formType);
  text += "</ns0:Submission><ns0:Documents>";
  for (std::size_t i : unsent) {
    const EDocDocument& d = submission.documents[i];
    // The id is the position in the full list plus one, so documents sent earlier leave gaps:
    // positions 0 and 2 become ids 1 and 3. The DocumentFile elements below must use the same
    // numbers to match a file to its description.
    text += "<ns0:DocumentDescription id=\"" + std::to_string(i + 1) + "\">";
    Property(text, "document-type", EDocDocumentType(d.type));
    // Not escaped here, because the name comes back already encoded.
    Property(text, "document-name", EDocDocumentName(d.path));
    Property(text, "supplement-sequence-number", EscapeXml(d.supplement));
    Property(text, "document-hash", EscapeXml(d.base64Digest));
    text += "</ns0:DocumentDescription>";
  }
  text += "</ns0:Documents><ns0:DocumentFiles>";
  for (std::size_t n = 0; n < unsent.size(); ++n) {
    // Content ids are counted over the unsent documents, hence n and not the document's position.
    // A list that is too short gives an empty id instead of a read past its end.
    const std::string& id = n < contentIds.size() ? contentIds[n] : std::string();
    // The reference after "cid:" must equal the id that PartHead puts between angle brackets; that
    // match is how the XML finds its binary part.
    text += "<ns0:DocumentFile id=\"" + std::to_string(unsent[n] + 1) + "\"><xop:Include href=\"cid:" + id +
            "\" /></ns0:DocumentFile>";
    request.partHeads.push_back(PartHead(id));
    request.paths.push_back(submission.documents[unsent[n]].path);
  }
  text += "</ns0:DocumentFiles></ns0:EDocRequest></soap-env:Body></soap-env:Envelope>";
  request.closing = std::string("\r\n--") + kBoundary + "--\r\n\r\n";
  return request;
}

EDocAnswer ReadEDocAnswer(const std::string& text, const platform::XmlDocument& document, int errorKeyword) {
  EDocAnswer answer;
  const std::string bodyName = PrefixBefore(text, "Body") + "Body";
  const std::string answerName = PrefixBefore(text, "EDocResponse") + "EDocResponse";
  const std::string prefix = answerName.substr(0, answerName.size() - std::string("EDocResponse").size());
  const std::vector<XmlNode> bodies = document.GetElementsByTagName(bodyName);
  if (bodies.size() != 1) return answer;
  answer.interpreted = true;
  for (XmlNode child = bodies[0].FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    if (child.NodeName() != answerName) continue;
    for (XmlNode item = child.FirstChild(); !item.IsNull(); item = item.NextSibling()) {
      const std::string name = item.NodeName();
      if (name == prefix + "ReturnCode") {
        const std::string code = answer.steps.Text(item.Text());
        if (std::strtol(code.c_str(), nullptr, 10) == 0) {
          answer.success = true;
        } else {
          answer.steps.Post("Return Code: " + code);
          answer.returnCode = code;
        }
      } else if (name == prefix + "ErrorReason") {
        const std::string reason = answer.steps.Text(item.Text());
        if (!reason.empty()) answer.steps.PostWrapped(reason);
        answer.steps.Update({{false, errorKeyword, 0,
                              platform::FormatLocalNow("%Y-%m-%d %H:%M") + " " + answer.returnCode + ":" + reason}});
      } else if (name == prefix + "ConfirmationNumber") {
        answer.confirmation = answer.steps.Text(item.Text());
        answer.steps.Post(FormatHostMessage(1557, {answer.confirmation}));
      } else if (name == prefix + "Timestamp") {
        answer.timestamp = answer.steps.Text(item.Text());
      }
    }
  }
  // A return code of zero without a confirmation number is no submission the documents can be
  // recorded by.
  if (answer.success && !Confirmation::FromHostText(answer.confirmation)) {
    answer.success = false;
    answer.steps.PostWrapped("The answer carries no confirmation number; the documents are not recorded as sent.");
  }
  return answer;
}

bool TransmitEDoc(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                  EDocSubmission& submission) {
  ModuleContext& context = Context();
  bool testMode = false;
  GetZarvoInternalConfig("EfileTestMode", &testMode);
  context.testMode = testMode;
  const char* tokenUser = context.programKind == kPartnerships ? "P001" : "KX45";
  char mapping[16];
  std::snprintf(mapping, sizeof mapping, "kx%dwef%02d", context.programKind,
                GetProgramYear(context.taxYear, context.programKind) % 100);
  const std::string serviceKey = MappingText(mapping, testMode ? "EDocKey_Test" : "EDocKey_Prod", kServiceKeyBuffer);
  const FormRow& form = FormOf(submission.form);

  ExchangeInput input = FilingExchangeInput(Service::EDoc, window, cancelFlag, submission.password);
  input.testMode = testMode;
  input.secrets.push_back(serviceKey);
  Exchange exchange(std::move(input));
  if (!exchange.Open()) {
    exchange.StoppedAfter();
    return false;
  }
  const std::string created = WsSecurityCreated(platform::Now());
  if (!exchange.CheckCancel()) return false;

  const std::vector<std::size_t> unsent = Unsent(submission);
  std::vector<std::string> ids;
  for (std::size_t n = 0; n < unsent.size(); ++n) ids.push_back(NewEDocContentId());
  const EDocRequest request = BuildEDocRequest(submission, ids, tokenUser, serviceKey, created);
  std::vector<platform::BodyPiece> pieces;
  pieces.push_back(platform::BodyPiece::Text(request.soapPart));
  for (std::size_t n = 0; n < request.paths.size(); ++n) {
    pieces.push_back(platform::BodyPiece::Text(request.partHeads[n]));
    platform::BodyPiece file = platform::BodyPiece::FromFile(request.paths[n]);
    // Each document is announced as its turn comes; the user may stop between two documents.
    file.onStart = [window, cancelFlag, path = request.paths[n], first = n == 0] {
      if (!first && CancelRequested(window, cancelFlag)) return false;
      PostWrappedToLog(window, FormatHostMessage(1556, {path}), kLogWidth);
      return true;
    };
    pieces.push_back(std::move(file));
  }
  platform::BodyPiece closing = platform::BodyPiece::Text(request.closing);
  closing.onStart = [window, cancelFlag] { return !CancelRequested(window, cancelFlag); };
  pieces.push_back(std::move(closing));

  bool success = false;
  const ExchangeResult& result = exchange.Send(std::move(pieces));
  if (result.status == ExchangeStatus::Completed) {
    try {
      if (result.answer.empty()) {
        // No document could be made of an empty answer; a status of 0 means none came at all.
        if (result.statusCode != 0) throw platform::ComError(platform::E_POINTER_HR, "the answer is empty");
      } else if (result.parsed && result.document) {
        EDocAnswer answer = ReadEDocAnswer(result.answer, *result.document, form.errorKeyword);
        ApplyAnswerSteps(window, answer.steps, context.programKind, familyId, clientId, result.capturePath);
        success = answer.success;
        if (const std::optional<Confirmation> confirmation =
                success ? Confirmation::FromHostText(answer.confirmation) : std::nullopt) {
          std::vector<KeywordWrite> writes;
          const std::string today = platform::FormatLocalNow("%d-%m-%Y");
          for (std::size_t i : unsent) {
            writes.push_back({true, kHistoryGroup, form.historyStatus, today});
            writes.push_back({false, kDigestKeyword, 0, submission.documents[i].hexDigest});
            writes.push_back({false, kPathKeyword, 0, submission.documents[i].path});
            writes.push_back({false, kTimestampKeyword, 0, answer.timestamp});
            writes.push_back({false, kConfirmationKeyword, 0, answer.confirmation});
          }
          AnswerSteps record;
          if (!writes.empty()) record.Confirmed(*confirmation, std::move(writes));
          // The event belongs to the client whose documents were recorded.
          record.Audit(kSubmittedEvent, ConfirmationAuditText(answer.confirmation));
          // A document is marked sent only once its history entry is stored.
          if (ApplyAnswerSteps(window, record, context.programKind, familyId, clientId, result.capturePath)) {
            for (std::size_t i : unsent) submission.documents[i].sent = true;
          }
        } else if (testMode) {
          PostWrappedToLog(window, result.answer, kLogWidth);
        }
      }
    } catch (...) {
      exchange.ReportFailure();
      success = false;
    }
  }
  exchange.CloseCapture();
  if (exchange.StoppedAfter()) return false;
  return success;
}

// Gathers the parallel lists into a local submission and hands it to the overload above. The sent
// flags set there end with that local copy; sentFlags itself is not changed.
bool TransmitEDoc(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int form,
                  const std::string& confirmation, const std::string& number, const std::string& password,
                  const std::string& keyword20030, const std::string& filingDate, const std::string& keyword20010,
                  const std::vector<std::string>& paths, const std::vector<std::string>& supplements,
                  const std::vector<std::string>& hexDigests, const std::vector<std::string>& base64Digests,
                  const std::vector<int>& documentTypes, const std::vector<long long>& sizes,
                  const std::vector<int>& sentFlags, int count) {
  EDocSubmission submission;
  submission.form = form;
  submission.formConfirmation = confirmation;
  submission.number = number;
  submission.password = password;
  submission.clientId = keyword20030;
  // filingDate goes out as the start of the fiscal period and keyword20010 as its end.
  submission.periodStart = filingDate;
  submission.periodEnd = keyword20010;
  // Takes the shortest list, so no index passes an end: a count of 3 with one list of 2 gives 2
  // documents. A negative count is raised to 0 first, since converting it to an unsigned size
  // would give a huge number.
  const std::size_t n =
      std::min({static_cast<std::size_t>(std::max(count, 0)), kMaxDocuments, paths.size(), supplements.size(),
                hexDigests.size(), base64Digests.size(), documentTypes.size(), sizes.size(), sentFlags.size()});
  for (std::size_t i = 0; i < n; ++i) {
    submission.documents.push_back(
        {paths[i], supplements[i], hexDigests[i], base64Digests[i], documentTypes[i], sizes[i], sentFlags[i] != 0});
  }
  return TransmitEDoc(window, cancelFlag, familyId, clientId, submission);
}

}  // namespace kx
