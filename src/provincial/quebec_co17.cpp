/*
 * Files a Quebec corporate return through three SOAP requests in a row: a directory lookup, a
 * request for a transmission key, and the return itself with its PDFs attached.
 * TransmitQuebecCorporate gathers settings and header fields in a Run that the request builders
 * share; the directory's answer gives the addresses of the later requests and the second answer
 * gives the key, so the stages cannot change places. SendRequest carries each exchange and adds
 * its answer to one capture file, and a reader function for each stage takes the loaded document
 * apart. Messages and results collect in one TransmissionHeader and one ReturnResult, stored at
 * the end with a Verdict. When the setup password equals the configured test code, local files are
 * written instead and nothing is sent.
 */
#include "provincial/quebec_co17.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "acks/result_records.h"
#include "documents/document_builder.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "frame/outgoing_files.h"
#include "host/audit.h"
#include "host/co17_attachment.h"
#include "host/export_pdf.h"
#include "host/host_ui.h"
#include "host/print_queue.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "host/t2_print_header.h"
#include "import/client_import.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "provincial/quebec_common.h"
#include "provincial/quebec_soap.h"
#include "reports/transmitter_outcome.h"
#include "transport/encoding.h"
#include "transport/soap_answer.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"

namespace kx {
namespace {

using platform::EscapeXml;

constexpr const char* kCaptureName = "responsefile";
constexpr const char* kDirectoryService = "SW1000";
constexpr int kPasswordTemplate = 874;
constexpr int kUnauthorised = 401;
// AddMessage and the reception reader stop at this many entries; messages beyond it are neither
// recorded nor logged.
constexpr int kMaxEntries = 20;
constexpr std::size_t kCodeWidth = 12;
constexpr std::size_t kDescriptionWidth = 264;
constexpr std::size_t kLineWidth = 78;
constexpr int kReturnFamilyQuebecCorporate = 4;

// Each exchange keeps its own capture while it runs; the three answers are gathered, labelled, in
// the run's capture file.
constexpr ServiceProfile kCo17Profile =
    QuebecProfile("Quebec CO-17", "responsefile.stage", SendMode::Whole, PausePoint::AfterSend, CaptureStyle::Whole,
                  false, false, AnswerRule::None);

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

// The window pumps; true (and the cancel flag set) when the user asked to stop.
bool StopRequested(CBatchProgressDlg* window, bool* cancelFlag) { return CancelledAfterExchange(window, cancelFlag); }

// The width counts bytes. In Windows-1252 a byte is a character, so texts are converted with
// AnswerText before they are cut; cutting UTF-8 here could split a letter.
std::string Cut(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

// Presence decides, not content: an attribute that is there but empty wins over a filled one later
// in the list. With none present the result is empty.
std::string FirstAttribute(const platform::XmlNode& node, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (node.HasAttribute(name)) return node.Attribute(name);
  return {};
}

// The search goes on behind the inserted text, so a replacement that holds `from` is not replaced
// again. `from` must not be empty, as an empty text is found everywhere and the loop would not
// end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The answers carry HTML's names for the French letters, which XML does not know; they become the
// letters themselves. XML's own entities are left to the parser: decoding them first would turn a
// description's "&lt;" into markup.
std::string ReplaceLetterEntities(std::string text) {
  // The replacements are the UTF-8 bytes of the letters, C3 A9 for é, so this must run on the
  // answer before it is parsed and not on converted host text.
  text = ReplaceAll(std::move(text), "&eacute;", "\xC3\xA9");
  text = ReplaceAll(std::move(text), "&Eacute;", "\xC3\x89");
  text = ReplaceAll(std::move(text), "&agrave;", "\xC3\xA0");
  text = ReplaceAll(std::move(text), "&egrave;", "\xC3\xA8");
  return ReplaceAll(std::move(text), "&ccedil;", "\xC3\xA7");
}

// The code and the description of a message node, in host text.
void MessageEntry(CBatchProgressDlg* window, const platform::XmlNode& message, char language, bool idFirst,
                  std::string* code, std::string* description) {
  Co17MessageText(message, language, idFirst, code, description);
  *code = AnswerText(window, *code);
  *description = AnswerText(window, *description);
}

void PostMessageEntry(CBatchProgressDlg* window, const std::string& code, const std::string& description) {
  Post(window, FormatHostMessage(839, {code, description}));
}

// Message 839 in pieces of at most 78 characters; a full piece is cut back to its last blank.
void PostMessageInPieces(CBatchProgressDlg* window, const std::string& code, const std::string& description) {
  // The text is cut after formatting, so the words of message 839 itself count towards the width
  // too.
  std::string text = FormatHostMessage(839, {code, description});
  while (!text.empty()) {
    std::size_t n = text.size() < kLineWidth ? text.size() : kLineWidth;
    // A rest of exactly 78 characters goes out whole; only a longer one looks for a blank.
    if (n == kLineWidth && n < text.size()) {
      const std::size_t blank = text.rfind(' ', n - 1);
      // The blank stays at the end of its piece: with the last one at index 70 the piece is 71
      // characters long and the next starts with a word. A blank at index 0 is passed over, since
      // it would give a piece of one blank, and without any blank the text is cut hard at 78.
      if (blank != std::string::npos && blank > 0) n = blank + 1;
    }
    Post(window, text.substr(0, n));
    text.erase(0, n);
  }
}

// Adds a message node's entry; a message without a description adds none.
bool AddMessage(CBatchProgressDlg* window, const platform::XmlNode& message, char language, ReturnResult* detail,
                bool requireDescription) {
  std::string code;
  std::string description;
  MessageEntry(window, message, language, true, &code, &description);
  // Both refusals come before the log line, so a message that is not recorded is not shown either.
  if (requireDescription && description.empty()) return false;
  if (detail->ErrorCount() >= kMaxEntries) return false;
  // The record gets the cut texts, the log the full ones.
  detail->AddError(Cut(code, kCodeWidth), Cut(description, kDescriptionWidth));
  PostMessageEntry(window, code, description);
  return true;
}

// What one call of TransmitQuebecCorporate hands to its helpers. Window and cancel flag are
// borrowed from the caller; the capture belongs to the run and takes the answers of all its
// stages. Texts from setup and print queue are kept in the host's code page and converted when a
// request is built.
struct Run {
  CBatchProgressDlg* window = nullptr;
  bool* cancelFlag = nullptr;
  long familyId = 0;
  std::string mapping;
  bool test = false;
  bool teds = false;  // carrier type 1
  std::string receptionCode, keyCode, sessionName;
  std::string receptionVersion, keyVersion, directoryVersion;
  std::string partnerId, softwareId, formElement, formNamespace, trackingKey, authorisation;
  std::string pdfReturn, pdfAnnex;
  std::string userNumber, serviceUserType, serviceUserSequence;
  CaptureFile capture;
};

// `code` and `version` name the service being called, and `ns` is escaped here, so callers pass it
// raw. The transmitter number is read from the shared setup on each call and so shows the
// upper-casing done at the start of the run.
std::string SessionContext(const Run& r, const std::string& code, const std::string& version, const std::string& ns) {
  const std::string& number = Context().provincialSetup.transmitterNumber;
  // The values are the host's text (setup, print queue); the request goes out in UTF-8.
  auto attribute = [](const std::string& name, const std::string& value) {
    // Each attribute ends with its own blank, which lets the calls below be joined without
    // separators.
    return name + "=\"" + EscapeXml(platform::HostTextToUtf8(value)) + "\" ";
  };
  return "<ContexteSession " + attribute(r.sessionName, number) + attribute("NoUsager", r.userNumber) +
         attribute("TypeSdu", r.serviceUserType) + attribute("SeqSdu", r.serviceUserSequence) +
         attribute("CodeService", code) + attribute("NoVersionService", version) +
         attribute("IdPartenaire", r.partnerId) + attribute("IdLogiciel", r.softwareId) +
         "NoSerieLogiciel=\"1\" CodeFormulaire=\"032\" xmlns=\"" + EscapeXml(ns) + "\" />";
}

std::string EnvelopeStart() {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap11Namespace +
         "\">";
}

// The result is not escaped: callers escape it where it goes into markup and pass it raw as the
// SOAPAction value.
std::string Namespace(const char* tail) { return SettingText("RqNamespaceBase") + tail; }

// `document` is set only when `completed` is true, so callers test that first. A completed answer
// that is not well-formed still has a document, but an empty one.
struct Sent {
  bool completed = false;
  int statusCode = 0;
  std::string answer;
  std::unique_ptr<platform::XmlDocument> document;
};

// Sends one request to `url` and gathers its answer into the run's capture under `label`. The
// document is loaded from the answer after `prepare`.
Sent SendRequest(Run& r, const std::string& url, const std::string& action, const std::string& body, const char* label,
                 bool replaceEntities) {
  Sent sent;
  std::string host;
  std::string path;
  // The addresses of the later stages come from the directory's answer, and the action is written
  // into a header line, so both are checked before a connection is opened.
  if (!SplitServiceUrl(url, &host, &path) || !FitsHeaderLine(action)) {
    PostWrappedToLog(r.window, "The Quebec service address \"" + url + "\" is not a URL; nothing was sent.", kLogWidth);
    return sent;
  }
  const EfileSetupBlock& setup = Context().provincialSetup;
  ExchangeInput input;
  input.profile = &kCo17Profile;
  input.window = r.window;
  input.cancelFlag = r.cancelFlag;
  input.testMode = r.test;
  input.host = host;
  input.path = path;
  // The length counts the bytes of `body`, which is already UTF-8 here; changing the body after
  // this point would make the header wrong.
  input.headers = "Host: " + host +
                  "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nSOAPAction: \"" + action + "\"\r\n\r\n";
  input.user = setup.transmitterNumber;
  input.password = setup.prepPassword;
  input.secrets = {setup.prepPassword};
  input.body = body;
  Exchange exchange(std::move(input));
  if (!exchange.Open()) return sent;
  const ExchangeResult& result = exchange.Send();
  // The stage file is closed before it is removed, as Windows does not normally delete a file that
  // is open. The answer itself is still held in `result`, and the file goes even when the exchange
  // did not complete.
  exchange.CloseCapture();
  platform::RemoveFile(result.capturePath);
  if (result.status != ExchangeStatus::Completed) return sent;
  try {
    // A capture that cannot be written does not spoil the exchange: the answer is still returned
    // and read.
    r.capture.Write(std::string(label) + ": [" + result.answer + "]\n");
  } catch (const platform::PlatformError&) {
  }
  sent.completed = true;
  sent.statusCode = result.statusCode;
  sent.answer = result.answer;
  sent.document = std::make_unique<platform::XmlDocument>();
  // The capture and `answer` keep the text as received; the letters are replaced only in what is
  // parsed. A failed load is not reported here but leaves an empty document for the reader to
  // meet.
  sent.document->LoadXml(replaceEntities ? ReplaceLetterEntities(result.answer) : result.answer);
  return sent;
}

// A failure in the reading of an answer. The directory stage reports before its closing line, the
// later stages after it; an E_POINTER in the directory stage says nothing more.
void ReportStageFailure(CBatchProgressDlg* window, bool directory) {
  if (!directory) Post(window, FormatHostMessage(843));
  try {
    // Rethrows the exception being handled so that its type can be examined, which is why this
    // function may only be called from inside a catch block; without a current exception the
    // program would be terminated.
    throw;
  } catch (const platform::ComError& e) {
    if (e.Error() == platform::E_XML_OBJECT_REQUIRED_HR) {
      // This error code has a message of its own, 853; other COM errors get 882 and then 836 with
      // the number and its description.
      Post(window, FormatHostMessage(853));
    } else if (!(directory && e.Error() == platform::E_POINTER_HR)) {
      Post(window, FormatHostMessage(882));
      Post(window, FormatHostMessage(836, {static_cast<unsigned long>(e.Error()), e.Description()}));
    }
  }
  if (directory) Post(window, FormatHostMessage(843));
}

// Encodes `source` through its Base64 copy `copy`, which is removed after reading.
std::string EncodedContent(const std::string& source, const std::string& copy) {
  // The copy is only a way station and is removed even when it could not be read; the result is
  // then an empty text.
  Base64EncodeFile(source, copy);
  std::string text;
  try {
    text = platform::ReadFile(copy);
  } catch (const platform::PlatformError&) {
  }
  platform::RemoveFile(copy);
  return text;
}

// `content` goes in unescaped because it is Base64, whose letters, digits, "+", "/" and "=" are
// not reserved in XML.
std::string Attachment(const std::string& name, const std::string& content) {
  // The name is the host's text; the request goes out in UTF-8.
  return "<PieceJointe Nom=\"" + EscapeXml(platform::HostTextToUtf8(name)) + "\"><Contenu>" + content +
         "</Contenu></PieceJointe>";
}

// Two versions build the return from print-queue items on both paths, three more only on the test
// path; with other versions ReturnBody uses BuildReturnBody. The comparison is exact, so a version
// string that differs by one blank takes that other way.
bool UsesPrintQueueItems(const std::string& version, bool testPath) {
  if (version == "MRQ 2011.11.11" || version == "MRQ 2010.11.12") return true;
  return testPath && (version == "MRQ 2009.11.13" || version == "MRQ 2007.11.16" || version == "MRQ 2006.10.06");
}

// The callback for GenXmlFromPrintQueue. `target` comes back as a bare pointer and must be the
// std::string whose address ReturnBody passed in.
void AppendGenerated(void* target, const char* text) { static_cast<std::string*>(target)->append(text); }

std::string ReturnBody(const Run& r, const std::string& version, bool testPath) {
  std::string body;
  if (UsesPrintQueueItems(version, testPath)) {
    int error = 0;
    const int year = Context().taxYear;
    // Both calls append to the same text, so the "CO17" part stands ahead of the "MRQGIFI" part in
    // the document.
    GenXmlFromPrintQueue(&body, AppendGenerated, r.familyId, r.familyId, 0, year, r.mapping.c_str(), "CO17", r.window,
                         &error);
    GenXmlFromPrintQueue(&body, AppendGenerated, r.familyId, r.familyId, 0, year, r.mapping.c_str(), "MRQGIFI",
                         r.window, &error);
  } else {
    // The call needs places for a count and a preparer; only the body is used here.
    int count = 0;
    std::string preparer;
    BuildReturnBody(r.window, r.familyId, r.familyId, 2, 6, body, count, preparer);
  }
  return body;
}

// The PDF of `items` at `path`; false (messages 1527 and 1528 posted) when it cannot be made.
bool ExportPdf(const Run& r, const std::string& path, const std::string& items, bool report) {
  // Code 0 is success. With `report` false a failure is returned without the two messages, as the
  // test path wants it.
  const int code =
      ExportSinglePDF(ClientFileIdentity{r.familyId, r.familyId, 0}, path.c_str(), items.c_str(), 'F', false, "", "");
  if (code == 0 || !report) return code == 0;
  Post(r.window, FormatHostMessage(1527, {code}));
  Post(r.window, FormatHostMessage(1528));
  return false;
}

struct Paths {
  std::string returnPdf, returnB64, annexPdf, annexB64, xml;
};

// The family number leads each name, so clients do not overwrite each other's files: family 123
// gets "123co17.pdf", "123form_annex.b64" and "123.xml" in E_OUT. The braces fill Paths by
// position and must follow its member order.
Paths FilePaths(long familyId) {
  const std::string out = platform::JoinPath(Context().dataFolder, "E_OUT");
  const std::string id = std::to_string(familyId);
  return {platform::JoinPath(out, id + "co17.pdf"), platform::JoinPath(out, id + "co17.b64"),
          platform::JoinPath(out, id + "form_annex.pdf"), platform::JoinPath(out, id + "form_annex.b64"),
          platform::JoinPath(out, id + ".xml")};
}

// Writes the aggregated data and the PDFs to disk without opening an exchange. False when the
// mapping has no version or the XML file cannot be written; a PDF that fails does not change the
// result.
bool TestOnlyPath(Run& r, const Paths& paths) {
  const std::string version = QuebecMappingValue(r.mapping, "MRQ_VERSION", 256);
  if (version.empty()) {
    Post(r.window, FormatHostMessage(852, {r.mapping}));
    return false;
  }
  const std::string ns = QuebecMappingValue(r.mapping, "FormulairesUrl", 1024);
  std::string text = "<AGGREGATED_CO17_DATA xmlns=\"" + EscapeXml(ns) + "\" xmlns:xsi=\"" + kXsiNamespace +
                     "\" xsi:schemaLocation=\"" + EscapeXml(ns) + " New_Declaration_201212.Optional.xsd\">" +
                     "<Entete><cleTransmission>String</cleTransmission><noAutorisation>a</noAutorisation></Entete>";
  text += ReturnBody(r, version, true);
  text += "</AGGREGATED_CO17_DATA>";
  try {
    MakeDataSubfolder(OutgoingFolder());
    platform::WriteFileAtomic(paths.xml, text);
  } catch (const platform::PlatformError& e) {
    PostWrappedToLog(r.window, "The test copy " + paths.xml + " could not be written (" + e.what() + ").", kLogWidth);
    return false;
  }
  Post(r.window, "Kelvo Test Mode only: Writing aggregated data and pdf files");
  // The Base64 copies made here stay on disk beside the PDFs, while a real transmission removes
  // its own through EncodedContent.
  ExportPdf(r, paths.returnPdf, r.pdfReturn, false);
  Base64EncodeFile(paths.returnPdf, paths.returnB64);
  ExportPdf(r, paths.annexPdf, r.pdfAnnex, false);
  Base64EncodeFile(paths.annexPdf, paths.annexB64);
  return true;
}

// Reads up to the next zero byte, so the caller must have ended the field inside the record first.
std::string TextAt(const char* record, std::size_t offset) { return std::string(record + offset); }

}  // namespace

platform::XmlNode Co17AnswerElement(const platform::XmlDocument& document) {
  return SoapAnswerElement(document, AnswerDeclaration::Leads);
}

// `idFirst` settles which spelling wins when a node carries both: the directory's fault asks for
// "ID" first, the other messages for "Id". Any language but 'E' gets the French description.
void Co17MessageText(const platform::XmlNode& message, char language, bool idFirst, std::string* code,
                     std::string* description) {
  *code = idFirst ? FirstAttribute(message, {"Id", "ID"}) : FirstAttribute(message, {"ID", "Id"});
  *description = language == 'E' ? FirstAttribute(message, {"DescriptionAn", "DescriptionAN"})
                                 : FirstAttribute(message, {"DescriptionFr", "DescriptionFR"});
}

// An answer that is neither a fault nor the expected response leaves both flags false and the
// availabilities empty, which the caller treats like services that are not available. Of a fault's
// messages only the first is taken, and the texts are still UTF-8.
Co17Directory ReadCo17DirectoryAnswer(const platform::XmlDocument& document, char language) {
  Co17Directory directory;
  const platform::XmlNode answer = Co17AnswerElement(document);
  const std::string name = answer.NodeName();
  if (name == "soap:Fault") {
    directory.fault = true;
    const std::vector<platform::XmlNode> messages = document.GetElementsByTagName("Message");
    if (!messages.empty())
      Co17MessageText(messages.front(), language, false, &directory.faultCode, &directory.faultDescription);
  } else if (name == "ObtenirUrlsServicesResponse") {
    directory.listed = true;
    // The services are told apart by place alone: the first entry is taken as the reception and
    // the second as the key service, in the order the directory request names them.
    const platform::XmlNode first = answer.FirstChild().FirstChild();
    const platform::XmlNode second = first.NextSibling();
    first.NodeName();
    // Called for its check: with a single entry `second` is null and this throws
    // ComError(E_POINTER), for which ReportStageFailure posts only message 843 in the directory
    // stage.
    second.NodeName();
    directory.receptionUrl = first.Attribute("UrlService");
    directory.receptionAvailable = first.Attribute("EstDisponibleEnFrancais");
    directory.keyUrl = second.Attribute("UrlService");
    directory.keyAvailable = second.Attribute("EstDisponibleEnFrancais");
  }
  return directory;
}

// Returns the key, or an empty text when the answer holds none. Messages go into `detail` as they
// are met, so they can be there beside a key as well.
std::string ReadCo17KeyAnswer(CBatchProgressDlg* window, const platform::XmlDocument& document, char language,
                              ReturnResult* detail) {
  std::string key;
  const platform::XmlNode answer = Co17AnswerElement(document);
  const std::string name = answer.NodeName();
  if (name == "ObtenirCleTransmissionResponse") {
    // Each step down needs a node to start from: if one of the two upper levels is missing the
    // next FirstChild throws and the answer counts as unreadable, while an empty innermost level
    // just ends the loop at once.
    for (platform::XmlNode node = answer.FirstChild().FirstChild().FirstChild(); !node.IsNull();
         node = node.NextSibling()) {
      const std::string nodeName = node.NodeName();
      if (nodeName == "CodTrans") {
        // A CodTrans element without content throws here, as its first child is null; it does not
        // pass as an empty key.
        key = node.FirstChild().Text();
        Post(window, FormatHostMessage(838));
      } else if (nodeName == "Messages") {
        // Only the first child of each Messages element is looked at, and it is recorded only if
        // it has a description.
        const platform::XmlNode message = node.FirstChild();
        if (!message.IsNull() && message.NodeName() == "Message") AddMessage(window, message, language, detail, true);
      }
    }
  } else if (name == "soap:Fault") {
    platform::XmlNode detailNode;
    for (platform::XmlNode child = answer.FirstChild(); !child.IsNull(); child = child.NextSibling())
      if (child.NodeName() == "detail") {
        detailNode = child;
        break;
      }
    // A fault without a detail element adds no entry and returns an empty key; the caller then
    // writes its own text for the rejection.
    if (!detailNode.IsNull()) {
      for (platform::XmlNode node = detailNode.FirstChild().FirstChild();
           !node.IsNull() && detail->ErrorCount() < kMaxEntries; node = node.NextSibling())
        if (node.NodeName() == "Message") AddMessage(window, node, language, detail, false);
    }
  }
  return key;
}

Verdict ReadCo17ReceptionAnswer(CBatchProgressDlg* window, const platform::XmlDocument& document,
                                const std::string& capturedText, char language, long familyId,
                                TransmissionHeader* summary, ReturnResult* detail) {
  const platform::XmlNode result = Co17AnswerElement(document).FirstChild();
  result.NodeName();
  const std::string code = result.HasAttribute("CodeRetour") ? result.Attribute("CodeRetour") : "99999";
  char* end = nullptr;
  const long number = std::strtol(code.c_str(), &end, 10);
  // strtol leaves `end` at the start when it reads no number. Without this test a code such as
  // "abc" would be read as 0 and pass for a success.
  const bool numeric = end != code.c_str();
  if (numeric && (number <= 0 || number == 13971)) {
    platform::XmlNode reference;
    for (platform::XmlNode child = result.FirstChild(); !child.IsNull(); child = child.NextSibling())
      if (child.NodeName() == "Reference") {
        reference = child;
        break;
      }
    // A success without its reference cannot be recorded: it is reported as an unreadable answer.
    reference.NodeName();
    std::optional<Confirmation> confirmation = Confirmation::FromAnswer(window, reference.Attribute("NoReference"));
    // The cut comes after the conversion to host text. An absent confirmation gives an empty
    // reference here, and the verdict at the end of this branch settles what that means.
    const std::string referenceNumber = confirmation ? Cut(confirmation->Text(), 29) : std::string();
    const std::string transaction = AnswerText(window, reference.Attribute("IDTransaction"));
    const std::string hash = Cut(AnswerText(window, reference.Attribute("HashMessageRecu")), kDescriptionWidth);
    const std::string when = Cut(AnswerText(window, reference.Attribute("DateHeureReference")), 49);
    detail->SetReference(referenceNumber);
    // atol gives 0 for an identifier that does not start with a number; the log line below still
    // shows it in full.
    summary->SetSecondaryNumber(static_cast<int32_t>(std::atol(transaction.c_str())));
    // On a success the first message slot holds the hash of the received message, not an error.
    detail->SetErrorMessage(0, hash);
    // Nineteen characters are needed for the fixed places read here: "2015-03-04T10:20:30" gives
    // year 115, month 2, day 4 and 10:20:30. The separators are not checked. A shorter text keeps
    // the document time the caller set before.
    if (when.size() >= 19) {
      std::tm tm{};
      tm.tm_year = std::atoi(when.substr(0, 4).c_str()) - 1900;
      tm.tm_mon = std::atoi(when.substr(5, 2).c_str()) - 1;
      tm.tm_mday = std::atoi(when.substr(8, 2).c_str());
      tm.tm_hour = std::atoi(when.substr(11, 2).c_str());
      tm.tm_min = std::atoi(when.substr(14, 2).c_str());
      tm.tm_sec = std::atoi(when.substr(17, 2).c_str());
      // -1 leaves it to mktime to find out whether daylight saving time applied; the text is taken
      // as local time.
      tm.tm_isdst = -1;
      summary->SetDocumentTime(static_cast<int32_t>(std::mktime(&tm)));
    }
    // A hash of fewer than six characters turns the success into a rejection. It overwrites the
    // hash stored above and the accepted count the caller set, and returns before the acceptance
    // is logged or audited.
    if (hash.size() < 6) {
      detail->SetErrorCode(0, "-1");
      detail->SetErrorMessage(0, "no hash");
      detail->SetErrorCountField(1);
      summary->SetAcceptedCount(0);
      summary->SetRejectedCount(1);
      return Verdict::Rejected();
    } else {
      Post(window, FormatHostMessage(842));
      Post(window, FormatHostMessage(844, {referenceNumber, transaction}));
      Post(window, FormatHostMessage(845, {when}));
      Post(window, FormatHostMessage(846, {hash}));
      const std::string audit = Cut("Ref=" + referenceNumber + " Trans ID=" + transaction, 49);
      KXAudit_RecordEvent(31, familyId, familyId, 0, 0, audit.c_str());
    }
    // A success without its reference number cannot be told from a return that was not filed.
    return Verdict::From(std::move(confirmation), false, "reports a success without its reference number (NoReference)");
  }
  Post(window, FormatHostMessage(848));
  // The messages are expected below the last child of the result, whatever its name. Stepping down
  // from a null node would throw, hence the test on the next line.
  platform::XmlNode last;
  for (platform::XmlNode child = result.FirstChild(); !child.IsNull(); child = child.NextSibling()) last = child;
  const platform::XmlNode first = last.IsNull() ? platform::XmlNode() : last.FirstChild();
  // With no message to record, the rejection counts one error and the captured answer goes to the
  // log, so that its reason can still be read there.
  if (first.IsNull()) {
    summary->SetAcceptedCount(0);
    summary->SetRejectedCount(1);
    detail->SetErrorCountField(1);
    PostWrappedToLog(window, "Answer from SW1005: [" + AnswerText(window, capturedText) + "]\n", kLineWidth);
    return Verdict::Rejected();
  }
  std::string codes;
  for (platform::XmlNode node = first; !node.IsNull() && detail->ErrorCount() < kMaxEntries;
       node = node.NextSibling()) {
    if (node.NodeName() != "Message") continue;
    std::string messageCode;
    std::string description;
    MessageEntry(window, node, language, true, &messageCode, &description);
    detail->AddError(Cut(messageCode, kCodeWidth), Cut(description, kDescriptionWidth));
    // The audit text takes the codes uncut, each followed by a blank, such as "12 40 ".
    codes += messageCode + " ";
    PostMessageInPieces(window, messageCode, description);
  }
  KXAudit_RecordEvent(32, familyId, familyId, 0, 0, codes.c_str());
  return Verdict::Rejected();
}

// Only the extension of the user's file name is sent on: "C:\docs\scan.pdf" becomes
// "piece_justf.pdf". A dot that belongs to a folder does not count, so "C:\a.b\scan" gets ".jpg".
// The limit of 19 leaves eight characters for the extension, its dot included.
std::string Co17SupportingName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  const std::string extension =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? ".jpg" : path.substr(dot);
  return Cut("piece_justf" + extension, 19);
}

// Returns false when the user stopped, a stage failed or the outcome could not be kept. Returns
// true after a stored outcome, accepted or not, and also when the client has no print-queue header
// or the services are not available; in those two cases no outcome is stored.
bool TransmitQuebecCorporate(CBatchProgressDlg* window, bool* cancelFlag, long familyId) {
  ModuleContext& context = Context();
  EfileSetupBlock& setup = context.provincialSetup;
  Run r;
  r.window = window;
  r.cancelFlag = cancelFlag;
  r.familyId = familyId;
  char mapping[32];
  // Two digits of the program year make the mapping name: 2009 gives "kx2weq09".
  std::snprintf(mapping, sizeof mapping, "kx2weq%02d", GetProgramYear(context.taxYear, 2) % 100);
  r.mapping = mapping;
  // Read this early because the test path below needs the mapping name and both print lists too.
  r.pdfReturn = QuebecMappingValue(r.mapping, "PDFCO17", 1024);
  r.pdfAnnex = QuebecMappingValue(r.mapping, "PDFCO17ANNEX", 1024);
  const Paths paths = FilePaths(familyId);

  const std::string testCode = SettingText("Co17TestCode");
  // A test code that is not configured must not match, or a password not yet entered would take
  // the test path. The comparison uses the password as it stands in setup, before the upper-casing
  // further down.
  if (!testCode.empty() && setup.prepPassword == testCode) return TestOnlyPath(r, paths);
  if (StopRequested(window, cancelFlag)) return false;

  // The header record: the fiscal period end, and the user and service-user fields.
  char record[t2_print_header::kSize + 1] = {};
  char label[60] = {};
  if (GetPrintQ_HdrEx_T2(familyId, familyId, record, t2_print_header::kSize, label, sizeof label) != 0) {
    // Without its header the return has no fiscal period to ask a key for: this client is left as it
    // is and the batch goes on with the next one.
    PostWrappedToLog(
        window,
        "The CO-17 return of family " + std::to_string(familyId) + " has no print-queue header; it was not sent.",
        kLogWidth);
    return true;
  }
  record[26] = record[37] = record[40] = '\0';
  // Rearranges the first ten characters of the record: "31/12/2014" becomes "20141231", the form
  // sent with the key request.
  const std::string fiscalPeriod = std::string(record + 6, 4) + std::string(record + 3, 2) + std::string(record, 2);
  r.userNumber = TextAt(record, t2_print_header::kUserNumberOffset);
  r.serviceUserType = TextAt(record, t2_print_header::kServiceUserTypeOffset);
  r.serviceUserSequence = TextAt(record, t2_print_header::kServiceUserSequenceOffset);

  try {
    // The capture has to exist before the first request, because SendRequest writes each answer
    // into it.
    r.capture.Create(CapturePath(kCaptureName));
  } catch (...) {
    HandleStandardFailure(window, FailureOptions{});
    return false;
  }
  const std::string version = QuebecMappingValue(r.mapping, "MRQ_VERSION", 256);
  if (version.empty()) {
    Post(window, FormatHostMessage(852, {r.mapping}));
    return false;
  }
  r.test = context.testMode;
  r.teds = setup.carrierType == 1;
  // The carrier type settles the pair of services, the name of the session attribute and the
  // directory address. Codes and address belong together, as the directory is asked for exactly
  // these codes.
  if (r.teds) {
    r.receptionCode = "SW1040";
    r.keyCode = "SW1041";
    r.sessionName = "NoTed";
  } else {
    r.receptionCode = "SW1005";
    r.keyCode = "SW1006";
    r.sessionName = "CodeUtilisateur";
    // This changes the shared setup block, not a copy, because SendRequest and SessionContext read
    // the values from there. The cast matters: accented Windows-1252 letters are negative as
    // signed char, for which toupper is undefined.
    for (char& c : setup.prepPassword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : setup.transmitterNumber) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto value = [&](const std::string& name, std::size_t size) {
    return QuebecMappingValue(r.mapping, name.c_str(), size);
  };
  // In test mode the suffixed settings are read, such as "ANNUAIRE_URL_CON" in place of
  // "ANNUAIRE_URL"; service versions and form names have no test variant.
  const std::string mode = r.test ? "_CON" : "";
  const std::string directoryUrl = value((r.teds ? "ANNUAIRE_IMPOTNET" : "ANNUAIRE_URL") + mode, 1024);
  r.receptionVersion = value("Version" + r.receptionCode, 256);
  r.keyVersion = value("Version" + r.keyCode, 256);
  r.partnerId = value("IdPartenaire" + mode, 256);
  r.softwareId = value("IdLogiciel" + mode, 256);
  r.formElement = value("Formulaires", 256);
  r.formNamespace = value("FormulairesUrl", 1024);
  r.trackingKey = value("CleReperageEmetteur", 256);
  r.directoryVersion = value("VersionSW1000", 256);
  r.authorisation = value("noAutorisation", 256);

  Post(window, FormatHostMessage(832));
  if (StopRequested(window, cancelFlag)) return false;
  // The password is kept in the shared setup block, so the next client is not asked again while it
  // stays there.
  if (setup.prepPassword.empty()) setup.prepPassword = CurrentHostUi().PromptPassword(kPasswordTemplate);

  // Directory.
  const std::string communs = Namespace("/T1A/04111900/Communs");
  Co17Directory directory;
  {
    // The reception code must stand before the key code: ReadCo17DirectoryAnswer assigns the
    // returned addresses by position.
    const std::string body =
        EnvelopeStart() + "<soap:Header>" + SessionContext(r, kDirectoryService, r.directoryVersion, communs) +
        "</soap:Header><soap:Body><ObtenirUrlsServices xmlns=\"" + EscapeXml(Namespace("/T1A/04111900/Annuaire")) +
        "\"><Intrants><ObtenirUrlService_IN CodeService=\"" + r.receptionCode +
        "\" /><ObtenirUrlService_IN CodeService=\"" + r.keyCode + "\" /></Intrants></ObtenirUrlsServices>" +
        "</soap:Body></soap:Envelope>";
    Sent sent = SendRequest(r, directoryUrl, Namespace("/T1A/04111900/Annuaire/ObtenirUrlsServices"), body,
                            "Answer from Annuaire", false);
    if (!sent.completed) return false;
    // Tested before the document is read, so a refused sign-on is told by message 835 and not as
    // an unreadable answer.
    if (sent.statusCode == kUnauthorised) {
      Post(window, FormatHostMessage(835));
      return false;
    }
    try {
      directory = ReadCo17DirectoryAnswer(*sent.document, context.language);
    } catch (...) {
      ReportStageFailure(window, true);
      return false;
    }
    if (directory.fault)
      PostMessageEntry(window, AnswerText(window, directory.faultCode), AnswerText(window, directory.faultDescription));
    if (directory.listed) {
      // Message 833 stands for an available service and 834 for one that is not; the check that
      // ends the run comes after both lines are in the log.
      Post(window, FormatHostMessage(directory.keyAvailable == "true" ? 833 : 834, {r.keyCode}));
      Post(window, FormatHostMessage(directory.receptionAvailable == "true" ? 833 : 834, {r.receptionCode}));
    }
  }
  if (StopRequested(window, cancelFlag)) return false;
  // Only the exact text "true" counts. A fault or an unknown answer ends here as well, because its
  // availabilities stayed empty.
  if (directory.keyAvailable != "true" || directory.receptionAvailable != "true") {
    r.capture.Close();
    return true;
  }
  Post(window, FormatHostMessage(837));
  if (StopRequested(window, cancelFlag)) return false;

  TransmissionHeader summary;
  ReturnResult detail;
  summary.SetReturnFamily(kReturnFamilyQuebecCorporate);
  summary.SetKindWord(kDocSoapResult);
  summary.SetSecondaryId(Cut(setup.transmitterNumber, 15));
  // The record was ended at byte 26 above, so this takes at most the first 15 characters of the
  // label.
  summary.SetSenderCode(Cut(record, 15));
  summary.SetDocumentTime(static_cast<int32_t>(platform::Now()));
  // (taxYear - 2000) * 10000000 + familyId, in the 32-bit arithmetic the stored number has always had.
  summary.SetTransmissionNumber(static_cast<int32_t>(static_cast<uint32_t>(context.taxYear) * 10000000u + 1474836480u +
                                                     static_cast<uint32_t>(familyId)));
  summary.SetRecordCount(1);
  summary.SetAcceptedCount(1);
  detail.SetKindWord(kDocEfileAck);
  detail.SetReturnType(4);
  detail.SetClientNumber(static_cast<int32_t>(familyId));
  detail.SetName1(label);
  detail.SetName2(Cut(r.userNumber + r.serviceUserType + r.serviceUserSequence, 60));
  detail.MarkDetailPlain();

  // Key.
  std::string key;
  {
    // Serves twice: escaped as the namespace of the request, and raw as the stem of its
    // SOAPAction.
    const std::string keyNamespace = Namespace("/A2Y/05052000/A2Y201A1_D_Obtenir_IS/CleTransmissionA2");
    const std::string body = EnvelopeStart() + "<soap:Header>" + SessionContext(r, r.keyCode, r.keyVersion, communs) +
                             "</soap:Header><soap:Body><ObtenirCleTransmission xmlns=\"" + EscapeXml(keyNamespace) +
                             "\"><PerFiscaleVisee>" + EscapeXml(fiscalPeriod) +
                             "</PerFiscaleVisee></ObtenirCleTransmission></soap:Body></soap:Envelope>";
    Sent sent = SendRequest(r, directory.keyUrl, keyNamespace + "/ObtenirCleTransmission", body,
                            "Answer from ObtenirCleTrans", false);
    if (!sent.completed) return false;
    try {
      key = ReadCo17KeyAnswer(window, *sent.document, context.language, &detail);
    } catch (...) {
      ReportStageFailure(window, false);
      return false;
    }
  }

  // Without a key nothing was filed: a rejection, with the key service's messages or with the mark
  // the reception gives a rejection without messages.
  std::optional<Verdict> verdict;
  if (key.empty()) {
    summary.SetRejectedCount(1);
    // Written only when the key service gave no message, since it goes into slot 0 and would
    // replace the first one.
    if (detail.ErrorCount() == 0) detail.SetErrorMessage(0, "no transmission key");
    verdict = Verdict::Rejected();
  }
  if (!key.empty()) {
    Post(window, FormatHostMessage(840));
    if (StopRequested(window, cancelFlag)) return false;
    // Leftovers of an earlier run go first, so that the PDFs attached below are the ones made now.
    platform::RemoveFile(paths.returnPdf);
    platform::RemoveFile(paths.annexPdf);
    const std::string reception = Namespace("/T1A/04111900/ReceptionDocExternes");
    const std::string ns = EscapeXml(reception);
    // The key and the authorisation number stand in the header part ahead of the return data. The
    // form element is opened here and closed after ReturnBody, so both places must use the same
    // name.
    std::string body = EnvelopeStart() + "<soap:Body><RecevoirDocument xmlns=\"" +
                       EscapeXml(Namespace("/T1A/04111900/Reception")) + "\"><oRecpt_IN xmlns=\"" + ns + "\">" +
                       SessionContext(r, r.receptionCode, r.receptionVersion, reception) +
                       "<ClesReperage CleReperageEmetteur=\"" + EscapeXml(r.trackingKey) + "\" xmlns=\"" + ns +
                       "\" /><Document xmlns=\"" + ns + "\"><" + r.formElement + " xmlns=\"" +
                       EscapeXml(r.formNamespace) + "\"><Entete><cleTransmission>" + EscapeXml(key) +
                       "</cleTransmission><noAutorisation>" + EscapeXml(r.authorisation) + "</noAutorisation></Entete>";
    body += ReturnBody(r, version, false);
    body += "</" + r.formElement + "></Document>";
    // The service requires nothing yet at this point: a PDF that cannot be made ends the run
    // before the return is sent.
    if (!ExportPdf(r, paths.returnPdf, r.pdfReturn, true)) return false;
    if (!ExportPdf(r, paths.annexPdf, r.pdfAnnex, true)) return false;
    body += "<PiecesJointes xmlns=\"" + ns + "\">";
    body += Attachment("co17.pdf", EncodedContent(paths.returnPdf, paths.returnB64));
    body += Attachment("form_annex.pdf", EncodedContent(paths.annexPdf, paths.annexB64));
    char supporting[1024] = {};
    int count = 0;
    int error = 0;
    // The supporting document is optional and at most one is attached. Its Base64 copy is written
    // beside it with ".b64" added and then removed; the document itself stays.
    if (GetCo17AttachmentFileNameFirst(familyId, familyId, supporting, sizeof supporting, &count, &error))
      body += Attachment(Co17SupportingName(supporting), EncodedContent(supporting, std::string(supporting) + ".b64"));
    body += "</PiecesJointes></oRecpt_IN></RecevoirDocument></soap:Body></soap:Envelope>";

    Post(window, FormatHostMessage(841));
    // The last point at which a stop keeps the return from being sent.
    if (StopRequested(window, cancelFlag)) return false;
    // Only this answer has its letter entities replaced before parsing; the directory and key
    // answers are parsed as received.
    Sent sent = SendRequest(r, directory.receptionUrl, Namespace("/T1A/04111900/Reception/RecevoirDocument"), body,
                            "Answer from SW1005", true);
    if (!sent.completed) return false;
    try {
      verdict = ReadCo17ReceptionAnswer(window, *sent.document, sent.answer, context.language, familyId, &summary,
                                        &detail);
    } catch (...) {
      ReportStageFailure(window, false);
      return false;
    }
  }

  // The verdict holds a value on each way here: an empty key set it above, and otherwise the
  // reception reader returned one or the function was left. The capture is passed by path.
  const StoredOutcome stored = StoreTransmitterOutcome(
      {window, "CO-17", familyId, 3, kSoapResultTag, r.capture.Path()}, *verdict, summary, detail);
  // With neither a recording nor a result file there is no trace of the outcome, so this counts as
  // a failure.
  if (!stored.recorded && stored.path.empty()) return false;
  if (StopRequested(window, cancelFlag)) return false;
  r.capture.Close();
  return true;
}

}  // namespace kx
