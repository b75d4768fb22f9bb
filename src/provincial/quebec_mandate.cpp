/*
 * Sends a signed authorisation file, with an optional second file, as base64 text inside one SOAP
 * 1.2 envelope and acts on the reply. TransmitQuebecMandate checks and encodes the files before it
 * looks up the service, so a refused file ends the call before an exchange exists. The test-mode
 * setting then picks the identifiers, the address and whether a case number is sent. The reply is
 * copied to the caller and the capture file first, and parsed afterwards: a fault is posted, while
 * an acknowledgement number is posted and recorded for the client.
 */
#include "provincial/quebec_mandate.h"

#include <optional>

#include "documents/code_tables.h"
#include "documents/document_builder.h"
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
#include "transport/encoding.h"
#include "transport/soap_exchange.h"

namespace kx {
namespace {

using platform::EscapeXml;

constexpr int kMandateForm = 25;
// Row of the Quebec history group that receives the acknowledgement number.
constexpr int kMandateHistoryRow = 60;
// Keyword under which ReadMessageList stores the descriptions of the service's messages.
constexpr int kMandateMessageKeyword = 16592;
constexpr int kUnauthorised = 401;
constexpr const char* kCaptureName = "mr69responsefile";

// The two false arguments are captureSentCopy and localTest, in that order.
constexpr ServiceProfile kMandateProfile =
    QuebecProfile("Quebec MR-69 mandate", kCaptureName, SendMode::Whole, PausePoint::AfterSend, CaptureStyle::Whole,
                  false, false, AnswerRule::Unlocated);

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

// Both members go into the envelope without escaping: the name holds just the characters
// MandateFileName lets through, and the base64 alphabet has no XML markup characters.
struct EncodedFile {
  std::string name;
  std::string base64;
};

// Reads and encodes a file whose size was checked; posts why when it cannot.
std::optional<EncodedFile> Encode(CBatchProgressDlg* window, const std::string& path) {
  // Either separator counts, whichever comes last: "in\2024/a.pdf" gives "a.pdf".
  const std::size_t slash = path.find_last_of("/\\");
  const std::string bareName = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string bytes;
  try {
    bytes = platform::ReadFile(path);
  } catch (const platform::PlatformError&) {
    Post(window, FormatHostMessage(1542, {bareName}));
    return std::nullopt;
  }
  // The name sent is the cleaned one, which can differ from the file on disk: "mandat 2024.pdf" is
  // sent as "mandat2024.pdf".
  EncodedFile file{MandateFileName(path), Base64Encode(bytes)};
  // An empty name means a character the service name may not hold, or nothing left once the blanks
  // are gone. The user has to rename the file, so the call stops here.
  if (file.name.empty()) {
    Post(window, FormatHostMessage(1488));
    return std::nullopt;
  }
  return file;
}

// The size checks of both files: false (and the message posted) for a file that cannot be sent.
bool SizeRefused(CBatchProgressDlg* window, const std::string& path, long long size) {
  // The limit itself is accepted: 31457280 bytes pass and 31457281 are refused. The result is true
  // for a refusal, so callers give up on true.
  if (size <= kMandateFileLimit) return false;
  Post(window, FormatHostMessage(1534, {path, std::to_string(size)}));
  return true;
}

}  // namespace

std::string MandateFileName(const std::string& path) {
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
  const std::size_t slash = path.find_last_of("/\\");
  std::string name;
  for (char c : slash == std::string::npos ? path : path.substr(slash + 1)) {
    // Just the space character is dropped. A tab is not in the allowed set and empties the whole
    // result.
    if (c == ' ') continue;
    // The test is made byte by byte, so an accented letter such as the one in "signé.pdf" rejects
    // the name instead of being left out of it.
    if (kAllowed.find(c) == std::string_view::npos) return {};
    name += c;
  }
  return name;
}

MandateFault ReadMandateFault(const platform::XmlDocument& document, char language) {
  MandateFault fault;
  const std::vector<platform::XmlNode> messages = document.GetElementsByTagName("Message");
  // Without a "Message" element both fields stay empty, and the caller still posts its fault
  // message with them.
  if (messages.empty()) return fault;
  const platform::XmlNode& message = messages.front();
  // The code's attribute is accepted in two spellings, with "ID" preferred when it is present.
  fault.code = message.HasAttribute("ID") ? message.Attribute("ID") : message.Attribute("Id");
  const bool english = language == 'E';
  // The description attribute also comes in two spellings, tried in this order. Any language other
  // than 'E' reads the French text.
  const char* first = english ? "DescriptionAn" : "DescriptionFr";
  const char* second = english ? "DescriptionAN" : "DescriptionFR";
  fault.description = message.HasAttribute(first) ? message.Attribute(first) : message.Attribute(second);
  return fault;
}

bool TransmitQuebecMandate(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                           const std::string& prepNumber, const std::string& password, const std::string& caseNumber,
                           const std::string& mandatePath, const std::string& supportingPath, std::string* answer) {
  const ModuleContext& context = Context();
  // The paths are compared as text. This also catches two empty paths, so a call without any file
  // ends here.
  if (mandatePath == supportingPath) {
    Post(window, FormatHostMessage(1487));
    return false;
  }
  // A negative size stands for a file that cannot be found or measured and zero for an empty one;
  // each has its own message.
  const long long mandateSize = platform::FileSize(mandatePath);
  if (mandateSize < 0) {
    Post(window, FormatHostMessage(1536, {mandatePath}));
    return false;
  }
  if (mandateSize == 0) {
    Post(window, FormatHostMessage(1535, {mandatePath}));
    return false;
  }
  if (SizeRefused(window, mandatePath, mandateSize)) return false;
  const std::optional<EncodedFile> mandate = Encode(window, mandatePath);
  if (!mandate) return false;

  std::optional<EncodedFile> attachment;
  // Without a supporting path the size becomes -1, the block below is skipped and the mandate goes
  // alone.
  const long long attachmentSize = supportingPath.empty() ? -1 : platform::FileSize(supportingPath);
  if (attachmentSize > 0) {
    if (SizeRefused(window, supportingPath, attachmentSize)) return false;
    attachment = Encode(window, supportingPath);
    if (!attachment) return false;
  }

  bool test = false;
  GetZarvoInternalConfig("EfileTestMode", &test);
  const std::string mapping = QuebecMappingName(context.programKind);
  const std::string partnerId = QuebecMappingValue(mapping, test ? "IdPartenaire_Test" : "IdPartenaire_Prod", 256);
  const std::string productId = QuebecMappingValue(mapping, test ? "IdLogiciel_Test" : "IdLogiciel_Prod", 256);
  const std::string certification =
      QuebecMappingValue(mapping, test ? "MR69CodeCert_Test" : "MR69CodeCert_Prod", 100);
  const char* urlKey = test ? "MR69URL_Test" : "MR69URL_Prod";
  std::string host;
  std::string path;
  // The path and host stay unset on failure, so the call must end here. The log names the variable
  // and the mapping file, which tells the user which entry to correct.
  if (!SplitServiceUrl(QuebecMappingValue(mapping, urlKey, 200), &host, &path)) {
    PostWrappedToLog(window, std::string("The MR-69 service address (") + urlKey + " of mapping file " + mapping +
                                 ") is missing or not a URL; the mandate of client " + std::to_string(clientId) +
                                 " was not sent.", kLogWidth);
    return false;
  }

  // This suffix must be the same in the addressing action, the HTTP Action line and the body
  // element. With an attachment all three name "TransmettreMandatAvecPJ", otherwise
  // "TransmettreMandat".
  const std::string withAttachment = attachment ? "AvecPJ" : "";
  std::string envelope = std::string("<s:Envelope xmlns:s=\"") + kSoap12Namespace + "\" xmlns:tran=\"" +
                         EscapeXml(SettingText("RqRepresentativesNamespaceBase")) +
                         "/v001/TransmettreMandatRep\"><s:Header xmlns:a=\"" + kAddressingNamespace + "\">";
  envelope += std::string("<o:Security s:mustUnderstand=\"true\" xmlns:o=\"") + kWsseSecextNamespace +
              "\"><o:UsernameToken><o:Username>" + EscapeXml(prepNumber) +
              "</o:Username><o:Password Type=\"PasswordText\">" + EscapeXml(password) +
              "</o:Password></o:UsernameToken></o:Security>";
  if (attachment) {
    envelope += "<tran:DocumentPJ>" + attachment->base64 + "</tran:DocumentPJ><tran:NomFichierPJ>" +
                attachment->name + "</tran:NomFichierPJ>";
  }
  envelope += "<a:Action s:mustUnderstand=\"1\">TransmettreMandat" + withAttachment + "</a:Action>";
  envelope += "<AutorisationProduit xmlns=\"" + EscapeXml(SettingText("RqServicesNamespaceBase")) +
              "/I199/012.005.018\" xmlns:i=\"" + kXsiNamespace + "\"><CodeCertification>" + EscapeXml(certification) +
              "</CodeCertification><CodeService>SXRED02CB</CodeService><IdPartenaire>" + EscapeXml(partnerId) +
              "</IdPartenaire><IdProduit>" + EscapeXml(productId) + "</IdProduit>";
  // The case number belongs to test mode; in production the caller's value is ignored.
  if (test) envelope += "<NoCasEssai>" + EscapeXml(caseNumber) + "</NoCasEssai>";
  envelope += "<NoFormulaire /><NoVersionFormulaire /><NoVersionProduit /></AutorisationProduit>";
  envelope += "<tran:NomFichierMandat>" + mandate->name + "</tran:NomFichierMandat>";
  std::string data;
  std::string preparer;
  int count = 0;
  // The form's data is placed inside the SOAP header, after the mandate's file name and before the
  // body that carries the document.
  BuildReturnBody(window, familyId, clientId, 2, kMandateForm, data, count, preparer);
  envelope += data;
  envelope += "</s:Header><s:Body><tran:EnvReqTransmettreMandat" + withAttachment + "><tran:DocumentMandat>" +
              mandate->base64 + "</tran:DocumentMandat></tran:EnvReqTransmettreMandat" + withAttachment +
              "></s:Body></s:Envelope>";

  ExchangeInput input;
  input.profile = &kMandateProfile;
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.testMode = test;
  input.host = host;
  input.path = path;
  // Content-Length is taken from the finished envelope, so nothing may be appended to it after
  // this point. The empty line at the end closes the request head.
  input.headers = "Host: " + host + "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nAction: TransmettreMandat" +
                  withAttachment + "\r\nContent-Length: " + std::to_string(envelope.size()) + "\r\n\r\n";
  input.user = prepNumber;
  input.password = password;
  input.secrets = {password};
  Exchange exchange(std::move(input));
  // A capture file that cannot be made is reported by the standard handling, after which the call
  // ends as any handled failure does.
  if (!exchange.Open()) return !exchange.StoppedAfter();
  Post(window, FormatHostMessage(1489));
  // A stop requested by now ends the call before the envelope is handed over.
  if (!exchange.CheckCancel()) return false;

  const ExchangeResult& result = exchange.Send(std::move(envelope));
  if (result.status == ExchangeStatus::Cancelled) return false;
  // Refused credentials are handled before the answer is copied, so *answer keeps its earlier
  // value in this case.
  if (result.status == ExchangeStatus::Completed && result.statusCode == kUnauthorised) {
    Post(window, FormatHostMessage(835));
    return false;
  }
  if (answer) *answer = result.answer;
  // The capture keeps the answer in the form the support desk reads.
  exchange.CloseCapture();
  // The exchange's own capture is closed just above because the same path is opened again here. A
  // failure costs the support copy alone: it is logged and the answer is still processed.
  try {
    CaptureFile capture;
    capture.Create(result.capturePath);
    capture.Write("Answer from MR69: [" + result.answer + "]\n");
  } catch (const platform::PlatformError& error) {
    PostWrappedToLog(window, std::string("The MR-69 answer could not be kept in the capture file: ") + error.what(),
                     kLogWidth);
  }

  // Any other status skips the parsing and leaves the result to the stop check at the end.
  if (result.status == ExchangeStatus::Completed) {
    try {
      const platform::XmlNode element = SoapBodyAnswer(*result.document);
      const std::string name = element.NodeName();
      if (name == "soap:Fault") {
        const MandateFault fault = ReadMandateFault(*result.document, context.language);
        Post(window, FormatHostMessage(839, {AnswerText(window, fault.code), AnswerText(window, fault.description)}));
      } else if (name == "EnvRepMandat") {
        for (platform::XmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
          const std::string childName = child.NodeName();
          if (childName == "Statut") {
            if (child.Text() == "Succes") Post(window, FormatHostMessage(1490));
          } else if (childName == "NoAccusRecep") {
            const std::optional<Confirmation> number = Confirmation::FromAnswer(window, child.Text());
            // Without a usable number nothing is recorded, and the remaining children are still
            // read.
            if (!number) continue;
            const std::string text = FormatHostMessage(1544, {number->Text()});
            Post(window, text);
            Post(window, "");
            // The sentence shown in the log is also the text stored in the client's reference
            // keyword.
            RecordQuebecAcknowledgement(window, familyId, clientId, kMandateHistoryRow, *number, text);
          } else if (childName == "ListeMessages") {
            ReadMessageList(window, familyId, clientId, child, kMandateMessageKeyword);
          }
        }
      }
    } catch (...) {
      // Reached, for instance, when SoapBodyAnswer finds no element in the body. Whatever the loop
      // recorded before the exception stays recorded.
      exchange.ReportFailure();
    }
  }
  return !exchange.StoppedAfter();
}

}  // namespace kx
