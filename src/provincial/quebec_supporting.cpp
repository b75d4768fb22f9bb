/*
 * Delivers a client's files in one transaction made of separate multipart exchanges: an opening
 * that yields a transaction ID, one exchange for each document, and a closing that can yield an
 * acknowledgement number. SendSupportingDocuments drives the order and stops early when no ID
 * comes back or a document is not accepted. RunStage performs each exchange and hands back a
 * StageAnswer, while a Transaction carries the credentials, the address and the gathered capture
 * from stage to stage. CheckSupportingDocuments applies the size limits separately; the sending
 * function does not call it.
 */
#include "provincial/quebec_supporting.h"

#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

#include "documents/code_tables.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "provincial/quebec_common.h"
#include "provincial/quebec_soap.h"
#include "transport/soap_exchange.h"

namespace kx {
namespace {

using platform::BodyPiece;
using platform::EscapeXml;

// The stage's digit is appended to this base. The text holds ':' and '=', which is why HttpHeaders
// puts the boundary in quotes.
constexpr const char* kBoundaryBase = "uuid:1787bf3a-4cdb-4f02-8e22-7a4d55ee821e+id=";
// Appended to the placeholder URI, this forms the Content-ID of the binary part. The envelope's
// xop:Include refers to the same text after "cid:", and the two must match for the document to be
// found.
constexpr const char* kDocumentPartId = "/1/636746769672529005";
constexpr const char* kCrLf = "\r\n";

enum class Stage { Opening, Documents, Closing };

// Each stage is its own exchange; the capture of every stage is gathered in one file afterwards.
constexpr ServiceProfile kStageProfile =
    QuebecProfile("Quebec supporting documents", "pjresponsefile.stage", SendMode::Streamed, PausePoint::AfterLoad,
                  CaptureStyle::Whole, true, false, AnswerRule::None);
// Differs from the stage profile's capture name because each stage's file is deleted once its
// content has been copied here.
constexpr const char* kCaptureName = "pjresponsefile";

// The name becomes the last segment of the addressing action, so it has to match the service's
// operation exactly.
const char* OperationName(Stage stage) {
  switch (stage) {
    case Stage::Opening: return "InitierTransaction";
    case Stage::Documents: return "TransmettrePiecesJustificatives";
    case Stage::Closing: return "TerminerTransaction";
  }
  return "";
}

// Opening ends in 3, documents in 4 and closing in 5. The HTTP header, the part headers and the
// closing delimiter all call this function, which keeps them in agreement; every document's
// exchange reuses 4.
std::string Boundary(Stage stage) {
  return kBoundaryBase + std::to_string(stage == Stage::Opening ? 3 : (stage == Stage::Documents ? 4 : 5));
}

// Content-ID of the envelope part. The "start" parameter in HttpHeaders names the same value,
// which tells the receiver which part is the root.
std::string SoapPartId() { return SettingText("RqPlaceholderUriBase") + "/0"; }

std::string TransactionNamespace() {
  return SettingText("RqRepresentativesNamespaceBase") + "/v001/TransmettrePJDeclModifieePrep";
}

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

// The name is kept as it is on disk, blanks and accents included, so it is escaped when it enters
// the envelope.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// State shared by the stages of one run. RunStage takes it by reference because it writes to the
// capture.
struct Transaction {
  CBatchProgressDlg* window = nullptr;
  bool* cancelFlag = nullptr;
  long familyId = 0;
  long clientId = 0;
  std::string prepNumber;
  std::string password;
  // When empty, CommonHeader leaves out the NoCasEssai element.
  std::string testCase;
  int resultKeyword = 0;
  bool testMode = false;
  std::string host;
  std::string path;
  std::string partnerId;
  std::string productId;
  std::string certification;
  // Stays open across the stages and must be created before the first RunStage, which appends to
  // it.
  CaptureFile capture;
};

// Opens the multipart body with the boundary line and the headers of the envelope part; the
// envelope must follow directly.
std::string SoapPartHeaders(Stage stage) {
  std::string text = "--" + Boundary(stage) + kCrLf + "Content-ID: <" + SoapPartId() + ">" + kCrLf +
                     "Content-Transfer-Encoding: 8bit" + kCrLf;
  // The opening declares UTF-8 and the two other stages ISO-8859-1.
  text += stage == Stage::Opening
              ? "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\""
              : "Content-Type: application/xop+xml;charset=iso-8859-1;type=\"application/soap+xml\"";
  // The first line break ends the Content-Type line and the second makes the empty line that
  // separates the headers from the content.
  return text + kCrLf + kCrLf;
}

// The leading line break belongs to the delimiter, not to the part before it, and the two dashes
// after the boundary mark the end of the multipart body.
std::string ClosingDelimiter(Stage stage) { return std::string(kCrLf) + "--" + Boundary(stage) + "--" + kCrLf + kCrLf; }

// Returns an unfinished envelope that stops right after the opening Body tag. The caller appends
// the operation's element and closes Body and Envelope. The last two arguments matter for the
// Documents stage alone.
std::string CommonHeader(const Transaction& t, Stage stage, const std::string& transactionId = {},
                         const std::string& fileName = {}) {
  std::string text = std::string("<s:Envelope xmlns:s=\"") + kSoap12Namespace + "\" xmlns:a=\"" +
                     kAddressingNamespace + "\" xmlns:u=\"" + kWsseUtilityNamespace + "\"><s:Header>";
  text += stage == Stage::Opening ? "<a:Action s:mustUnderstand=\"1\">" : "<a:Action s:mustUnderstand = \"1\">";
  text += EscapeXml(SettingText("RqRepresentativesNamespaceBase")) +
          "/v001/TransmettrePJDeclModifieePrep/IPiecesJustificatives/" + OperationName(stage) + "</a:Action>";
  // A document's body holds just the reference to the file, so the transaction ID and file name
  // travel in the header. The closing stage puts the ID in its body instead.
  if (stage == Stage::Documents) {
    const std::string ns = EscapeXml(TransactionNamespace());
    text += "<h:IDTransaction xmlns:h=\"" + ns + "\">" + EscapeXml(transactionId) + "</h:IDTransaction>";
    text += "<h:NomFichier xmlns:h=\"" + ns + "\">" + EscapeXml(fileName) + "</h:NomFichier>";
  }
  // Each child declares this namespace itself; otherwise it would inherit the different default
  // namespace of AutorisationProduit.
  const std::string tpj = " xmlns=\"" + EscapeXml(SettingText("RqClientTpjNamespace")) + "\"";
  text += "<AutorisationProduit xmlns=\"" + EscapeXml(SettingText("RqServicesNamespaceBase")) +
          "/I199/012.005.018\" xmlns:i=\"" + kXsiNamespace + "\">";
  text += "<CodeCertification" + tpj + ">" + EscapeXml(t.certification) + "</CodeCertification>";
  text += "<CodeService" + tpj + " >SXRED01CB</CodeService>";
  text += "<IdPartenaire" + tpj + ">" + EscapeXml(t.partnerId) + "</IdPartenaire>";
  text += "<IdProduit" + tpj + ">" + EscapeXml(t.productId) + "</IdProduit>";
  if (!t.testCase.empty()) text += "<NoCasEssai" + tpj + ">" + EscapeXml(t.testCase) + "</NoCasEssai>";
  text += "<NoFormulaire" + tpj + " /><NoVersionFormulaire" + tpj + " /><NoVersionProduit" + tpj + " />";
  text += "</AutorisationProduit>";
  text += std::string("<o:Security s:mustUnderstand=\"1\" xmlns:o=\"") + kWsseSecextNamespace +
          "\"><o:UsernameToken u:Id=\"";
  text += stage == Stage::Opening ? "uuid-9f271428-bdc0-42d8-a4bc-2e133a56ce07-1"
                                  : "uuid-81b9b751-d896-4b35-a200-389420abf3d7-4";
  text += "\"><o:Username>" + EscapeXml(t.prepNumber) + "</o:Username><o:Password Type=\"" + kPasswordTextType +
          "\">" + EscapeXml(t.password) + "</o:Password></o:UsernameToken></o:Security></s:Header><s:Body>";
  return text;
}

// The length must cover the whole multipart body: part headers, envelope, file bytes and closing
// delimiter. The last line break added forms the empty line that ends the request head.
std::string HttpHeaders(const Transaction& t, Stage stage, std::size_t length) {
  std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/related; type=\"application/xop+xml\";start=\"<" +
                     SoapPartId() + ">\";boundary=\"" + Boundary(stage) +
                     "\";start-info=\"application/soap+xml\"\r\nHost: " + t.host +
                     "\r\nContent-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n";
  if (stage == Stage::Opening) text += "Connection: Keep-Alive\r\n";
  return text + kCrLf;
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// What one stage brought back.
struct StageAnswer {
  // Also true for a fault, so this flag alone does not mean that there is an element to read.
  bool completed = false;  // the exchange ran and its answer element was found
  bool failed = false;     // a failure was reported by the standard handling
  bool cancelled = false;
  bool fault = false;      // the answer is a SOAP fault (its element is not looked for)
  std::string raw;
  // Declared before the element taken from it, so it is destroyed after that element.
  std::unique_ptr<platform::XmlDocument> document;
  // Set just for a completed answer that is not a fault. Callers test cancelled, failed and fault
  // before they use it.
  platform::XmlNode element;
};

// Sends one stage and locates its answer element inside the multipart answer.
StageAnswer RunStage(Transaction& t, Stage stage, std::vector<BodyPiece> pieces, std::size_t length) {
  ExchangeInput input;
  input.profile = &kStageProfile;
  input.window = t.window;
  input.cancelFlag = t.cancelFlag;
  input.testMode = t.testMode;
  input.host = t.host;
  input.path = t.path;
  // The caller's length goes out as Content-Length, so it has to equal the total size of the
  // pieces.
  input.headers = HttpHeaders(t, stage, length);
  input.user = t.prepNumber;
  input.password = t.password;
  input.secrets = {t.password};
  Exchange exchange(std::move(input));
  StageAnswer answer;
  if (!exchange.Open()) {
    answer.failed = true;
    return answer;
  }
  const ExchangeResult& result = exchange.Send(std::move(pieces));
  // The capture is closed before it is read back from disk below.
  exchange.CloseCapture();
  // The stage's capture (what was sent, passwords masked, and the answer) joins the transaction's.
  try {
    // Done before the status is examined, so a cancelled or failed stage leaves its trace too. If
    // the file cannot be read, the gathered capture lacks this stage and the run continues.
    t.capture.Write(platform::ReadFile(result.capturePath));
  } catch (const platform::PlatformError&) {
  }
  platform::RemoveFile(result.capturePath);
  if (result.status == ExchangeStatus::Cancelled) {
    answer.cancelled = true;
    return answer;
  }
  if (result.status != ExchangeStatus::Completed) {
    answer.failed = true;
    return answer;
  }
  answer.raw = result.answer;
  // The fault is recognised in the raw text, before any parsing, and the caller shows that raw
  // text to the user.
  if (Contains(answer.raw, "<soapenv:Fault>")) {
    answer.completed = true;
    answer.fault = true;
    return answer;
  }
  try {
    answer.document = std::make_unique<platform::XmlDocument>();
    // The answer is multipart, so the envelope is cut out of its wrapping before the XML parser
    // sees it.
    answer.document->LoadXml(CutSoapEnvelope(result.answer));
    answer.element = SoapBodyAnswer(*answer.document);
    answer.completed = true;
  } catch (...) {
    // The failure is reported here, so a caller that sees failed ends the run without posting
    // anything more.
    exchange.ReportFailure();
    answer.failed = true;
  }
  return answer;
}

bool Stopped(Transaction& t) { return CancelledAfterExchange(t.window, t.cancelFlag); }

// The end of a run: a stop request still counts; otherwise the capture is closed.
bool Finish(Transaction& t) {
  // A failed stage also ends through this function, so the result is true after a reported failure
  // unless the user asked to stop.
  if (Stopped(t)) return false;
  t.capture.Close();
  return true;
}

}  // namespace

bool CheckSupportingDocuments(const std::vector<std::string>& files, std::string* error) {
  long long total = 0;
  for (const std::string& path : files) {
    // The first empty path ends the list: with "a.pdf", "", "b.pdf" just the first file is
    // checked. The sending loop follows the same rule, so both see the same files.
    if (path.empty()) break;
    const long long size = platform::FileSize(path);
    std::string why;
    if (size < 0) {
      why = FormatHostMessage(1536, {path});
    } else if (size == 0) {
      why = FormatHostMessage(1535, {path});
    } else if (size > kSupportingDocumentLimit) {
      // A file exactly at the limit passes.
      why = FormatHostMessage(1534, {path, std::to_string(size)});
    }
    if (!why.empty()) {
      // The first file at fault ends the check, and its message is the one returned. The caller
      // may pass a null error.
      if (error) *error = why;
      return false;
    }
    total += size;
  }
  // The total is judged after the single files, so a problem with one file is reported first. An
  // empty list has a total of 0 and is accepted.
  if (total > kSupportingTotalLimit) {
    if (error) *error = FormatHostMessage(1537, {std::to_string(total)});
    return false;
  }
  return true;
}

bool SendSupportingDocuments(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                             const std::string& prepNumber, const std::string& password, const std::string& sin,
                             const std::string& birthDate, const std::string& testCase,
                             const std::vector<std::string>& files, int resultKeyword, int requestCode) {
  const ModuleContext& context = Context();
  Transaction t;
  t.window = window;
  t.cancelFlag = cancelFlag;
  t.familyId = familyId;
  t.clientId = clientId;
  t.prepNumber = prepNumber;
  t.password = password;
  t.testCase = testCase;
  t.resultKeyword = resultKeyword;
  bool test = false;
  GetZarvoInternalConfig("EfileTestMode", &test);
  t.testMode = test;
  char mappingName[32];
  // The mapping is fixed to program kind 1, whatever the module's own kind. The year is cut to two
  // digits with a leading zero: program year 2005 gives "kx1weq05".
  std::snprintf(mappingName, sizeof mappingName, "kx1weq%02d", GetProgramYear(context.taxYear, 1) % 100);
  const std::string mapping = mappingName;
  t.partnerId = QuebecMappingValue(mapping, test ? "IdPartenaire_Test" : "IdPartenaire_Prod", 256);
  t.productId = QuebecMappingValue(mapping, test ? "IdLogiciel_Test" : "IdLogiciel_Prod", 256);
  // Unlike the partner and product identifiers, the certification code comes from the settings and
  // not from the mapping file.
  t.certification = SettingText(test ? "RqSupportingCertificationTest" : "RqSupportingCertificationProduction");
  const char* urlKey = test ? "TP1PJ_Test" : "TP1PJ_Prod";
  if (!SplitServiceUrl(QuebecMappingValue(mapping, urlKey, 1024), &t.host, &t.path)) {
    PostWrappedToLog(window, std::string("The supporting-document service address (") + urlKey + " of mapping file " +
                                 mapping + ") is missing or not a URL; nothing was sent.", kLogWidth);
    return false;
  }
  try {
    // Created before the first exchange; without it the run ends with nothing sent.
    t.capture.Create(CapturePath(kCaptureName));
  } catch (...) {
    HandleStandardFailure(window, FailureOptions{});
    return false;
  }
  Post(window, FormatHostMessage(1538));

  // Opening.
  std::string transactionId;
  {
    const std::string part = SoapPartHeaders(Stage::Opening) + CommonHeader(t, Stage::Opening) +
                             "<EnvReqInitierTransactionPrep xmlns=\"" + EscapeXml(TransactionNamespace()) +
                             "\"><Annee>" + std::to_string(context.taxYear) + "</Annee><NAS>" + EscapeXml(sin) +
                             "</NAS><DateNaissance>" + EscapeXml(birthDate) +
                             "</DateNaissance></EnvReqInitierTransactionPrep></s:Body></s:Envelope>" +
                             ClosingDelimiter(Stage::Opening);
    // The closing delimiter is already part of the text, so its size is the full body length.
    StageAnswer answer = RunStage(t, Stage::Opening, {BodyPiece::Text(part)}, part.size());
    if (answer.cancelled) return false;
    if (answer.failed) return Finish(t);
    if (answer.fault) {
      // A fault opens no transaction: it is shown, and nothing is sent.
      PostWrappedToLog(window, AnswerText(window, answer.raw), kLogWidth);
      return false;
    }
    const std::string name = answer.element.NodeName();
    // The name is searched and not compared, so a namespace prefix or a longer name such as
    // "EnvRepInitierTransactionPrep" still matches.
    if (!Contains(name, "EnvRepInitierTransaction")) {
      // An unexpected element is named in the log. The ID then stays empty, and the check after
      // this block ends the run.
      Post(window, AnswerText(window, name));
    } else {
      for (platform::XmlNode child = answer.element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        const std::string childName = child.NodeName();
        if (Contains(childName, "IDTransaction")) {
          transactionId = child.Text();
          if (!transactionId.empty()) Post(window, FormatHostMessage(1539));
        } else if (childName == "ListeMessages") {
          ReadMessageList(window, familyId, clientId, child, resultKeyword);
        }
      }
    }
  }
  if (Stopped(t)) return false;
  // Every document request and the closing need the ID, so the run cannot go on without it.
  if (transactionId.empty()) {
    Post(window, FormatHostMessage(1545));
    return false;
  }

  // Documents.
  std::size_t sent = 0;
  std::size_t accepted = 0;
  for (const std::string& path : files) {
    if (path.empty()) break;
    const std::string fileName = FileNameOf(path);
    const long long size = platform::FileSize(path);
    // Opening the file shows that it can be read before a request announces its size. The
    // descriptor is not used further, because the body piece is given the path.
    const int probe = size < 0 ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
      Post(window, FormatHostMessage(1542, {path}));
      return false;
    }
    ::close(probe);
    // Holds the envelope part and then the headers of the binary part. It ends with an empty line,
    // so the file's bytes must follow as the next piece.
    const std::string part1 =
        SoapPartHeaders(Stage::Documents) + CommonHeader(t, Stage::Documents, transactionId, fileName) +
        "<EnvReqTransmPieceJustif xmlns=\"" + EscapeXml(TransactionNamespace()) +
        "\"><PieceJustificative><xop:Include href=\"cid:" + EscapeXml(SettingText("RqPlaceholderUriBase")) +
        kDocumentPartId + "\" xmlns:xop=\"" + kXopNamespace +
        "\"/></PieceJustificative></EnvReqTransmPieceJustif></s:Body></s:Envelope>" + kCrLf + "--" +
        Boundary(Stage::Documents) + kCrLf + "Content-ID: <" + SettingText("RqPlaceholderUriBase") + kDocumentPartId +
        ">" + kCrLf + "Content-Transfer-Encoding: binary" + kCrLf + "Content-Type: application/octet-stream" + kCrLf +
        kCrLf;
    const std::string closing = std::string(kCrLf) + kCrLf + "--" + Boundary(Stage::Documents) + "--" + kCrLf + kCrLf;
    // Counted before the exchange, so an answer without a success status leaves accepted behind
    // and is caught after the loop.
    ++sent;
    // The length is the sum of the three pieces: 2000 bytes of text, a file of 50000 and a closing
    // of 80 announce 52080. The file's size was read earlier, so the file must not change in
    // between.
    StageAnswer answer =
        RunStage(t, Stage::Documents, {BodyPiece::Text(part1), BodyPiece::FromFile(path), BodyPiece::Text(closing)},
                 part1.size() + static_cast<std::size_t>(size) + closing.size());
    if (answer.cancelled) return false;
    if (answer.failed) return Finish(t);
    if (answer.fault) {
      PostWrappedToLog(window, AnswerText(window, answer.raw), kLogWidth);
      return false;
    }
    if (Contains(answer.element.NodeName(), "EnvRepTransmPieceJustif")) {
      for (platform::XmlNode child = answer.element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        const std::string childName = child.NodeName();
        // Acceptance requires this exact text. Any other status is not counted, though the
        // messages that explain it are still read.
        if (childName == "Statut" && child.Text() == "Succes") {
          ++accepted;
          Post(window, FormatHostMessage(1546, {fileName}));
        } else if (childName == "ListeMessages") {
          ReadMessageList(window, familyId, clientId, child, resultKeyword);
        }
      }
    }
    // A stop takes effect between documents, before the next one is sent.
    if (Stopped(t)) return false;
  }
  // The transaction is closed just when each document was accepted: 3 sent and 2 accepted end here
  // with false, and no closing request goes out.
  if (sent != accepted) return false;
  Post(window, FormatHostMessage(1548));
  if (Stopped(t)) return false;

  // Closing.
  const std::string part = SoapPartHeaders(Stage::Closing) + CommonHeader(t, Stage::Closing) +
                           "<EnvReqTerminerTransaction xmlns=\"" + EscapeXml(TransactionNamespace()) +
                           "\"><IDTransaction>" + EscapeXml(transactionId) +
                           "</IDTransaction></EnvReqTerminerTransaction></s:Body></s:Envelope>" +
                           ClosingDelimiter(Stage::Closing);
  // This stage carries the transaction ID in its body and sends no file, so a single text piece is
  // enough.
  StageAnswer answer = RunStage(t, Stage::Closing, {BodyPiece::Text(part)}, part.size());
  if (answer.cancelled) return false;
  if (answer.failed) return Finish(t);
  if (answer.fault) {
    PostWrappedToLog(window, AnswerText(window, answer.raw), kLogWidth);
    return false;
  }
  // An unexpected element ends the run with false and without a message, as no acknowledgement can
  // be read from it.
  if (!Contains(answer.element.NodeName(), "EnvRepTerminerTransaction")) return false;
  for (platform::XmlNode child = answer.element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    const std::string childName = child.NodeName();
    // The loop goes on after this message, so an acknowledgement or a message list that follows is
    // still handled.
    if (childName == "Statut" && child.Text() != "Succes") {
      Post(window, FormatHostMessage(1543));
    } else if (childName == "IDAccuseReception") {
      const std::optional<Confirmation> number = Confirmation::FromAnswer(window, child.Text());
      // A missing or unusable number records nothing; the remaining children are still read.
      if (!number) continue;
      const std::string text = FormatHostMessage(1544, {number->Text()});
      Post(window, text);
      Post(window, "");
      // The history row is the caller's request code, so the caller decides which row the
      // acknowledgement fills.
      RecordQuebecAcknowledgement(window, familyId, clientId, requestCode, *number, text);
    } else if (childName == "ListeMessages") {
      ReadMessageList(window, familyId, clientId, child, resultKeyword);
    }
  }
  return Finish(t);
}

}  // namespace kx
