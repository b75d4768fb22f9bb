/*
 * Decides, client by client, which filing document a batch builds and whether it goes to a
 * transmitter or into a file for the user. RouteSingleFormClient leads to the single-form batches,
 * while RouteFederalReturn, RouteQuebecReturn and RouteAlbertaReturn serve the ordinary ones. The
 * routes take program kind, tax year, test mode and setup blocks from the shared Context(), read
 * the client through ClientKeywords, build a text, and end in Transmitters() or WriteFile. Order
 * matters: a document needs its interchange number before its header is built, and attachments
 * need the confirmation number of the return they belong to.
 */
#include "frame/routing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "acks/fault_points.h"
#include "documents/document_builder.h"
#include "frame/batch_answers.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "frame/transmitters.h"
#include "host/apply_unit.h"
#include "host/batch_host.h"
#include "host/expand.h"
#include "host/famfile.h"
#include "host/host_context.h"
#include "host/keyword_record.h"
#include "host/kwupdater.h"
#include "host/mapping.h"
#include "host/pq_reader.h"
#include "host/print_queue.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "host/summary.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "transport/encoding.h"

namespace kx {
namespace {

// Keywords of the client data the routing reads.
enum Keyword : int {
  kKwId102 = 102,
  kKwId103 = 103,
  kKwSin = 107,
  kKwBirthDate = 108,
  kKwAuthorisationName = 10044,
  kKwFirstTimeFiler = 11015,
  kKwReferenceLine = 12346,
  kKwHistory = 12502,
  kKwTestCase = 14469,
  kKwPriorPath = 15176,
  kKwCertificationCase = 15642,
  kKwTp1DocumentsWanted = 16419,
  kKwTp1DocumentFiles = 16456,
  kKwStandaloneDocumentsWanted = 16457,
  kKwStandaloneDocumentFiles = 16458,
  kKwTp1DocumentResult = 16487,
  kKwStandaloneDocumentResult = 16520,
  kKwMandateFile = 16593,
  kKwMandateDocumentFile = 16594,
  kKwForeignDate20010 = 20010,
  kKwForeignDate20030 = 20030,
  kKwPartnershipType = 25094,
  kKwCorporateAttachments = 26251,
  kKwForeignAttachments = 26370,
  kKwT106Attachments = 26570,
  kKwMandateCaseCorporate = 27280,
  kKwTransmitterOverride = 28518,
  kKwT106Slip = 28798,
  kKwPriorDigest = 29454,
  kKwFilingType = 29501,
  kKwAttachmentPath = 29502,
  kKwAttachmentNumber = 29504,
  kKwTrustId30003 = 30003,
  kKwTrustId30011 = 30011,
  kKwTrustType = 30867,
};

// The window message the host shows at the end of a batch whose file the user sends through the
// authority's web site.
constexpr int kWebSiteFinishMessage = 32925;
// The setup byte that gives a client's type when its type keyword is missing or zero.
constexpr long kDefaultTypeSetupPosition = 5773;
// The feature of the product licence that authorisation requests need.
constexpr uint32_t kAuthorisationFeature = 4096;

// Text shorter than n comes back whole, and empty text is fine because position 0 is valid in an
// empty string.
std::string Limited(const std::string& text, std::size_t n) { return text.substr(0, n); }

// Without a window the text is dropped, so callers need no check of their own.
void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

// The next interchange number, or -1 after saying why: a document never goes out under -1 (another run
// still holds the counter after its wait, or the counter file cannot be written).
int TakeInterchangeNumber(CBatchProgressDlg* window, long clientId) {
  const int number = NextInterchangeNumber();
  if (number < 0)
    Post(window, "Client " + std::to_string(clientId) + " was not sent: the interchange counter " +
                     InterchangeCounterPath() + " could not be advanced (another run holds it, or it cannot be written)");
  return number;
}

// The message is formatted only when there is a window to show it.
void PostMessage(CBatchProgressDlg* window, int number, std::initializer_list<MsgArg> args = {}) {
  if (window) window->PostToLog(FormatHostMessage(number, args));
}

// The message is formatted first and the window is handed on as it is; PostWrappedToLog breaks the
// text at kLogWidth.
void PostWrappedMessage(CBatchProgressDlg* window, int number, std::initializer_list<MsgArg> args = {}) {
  PostWrappedToLog(window, FormatHostMessage(number, args), kLogWidth);
}

// The cast to unsigned char matters: std::toupper is undefined for the negative values a plain
// char can hold.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Runs one item of a mapping file over the client's print-queue data and joins the pieces it
// emits. Callers judge the result by whether the text is empty.
std::string Generate(const std::string& mappingFile, const char* item, long familyId, long clientId,
                     CBatchProgressDlg* window) {
  // The generator's callback is a plain function pointer, so the lambda captures nothing and
  // reaches this string through its void* target. A null piece is appended as empty text.
  std::string out;
  int error = 0;
  GenXmlFromPrintQueue(
      &out, [](void* target, const char* text) { static_cast<std::string*>(target)->append(text ? text : ""); },
      familyId, clientId, 0, Context().taxYear, mappingFile.c_str(), item, window, &error);
  return out;
}

// Expands the "<~E" marks of a body with the host's expansion library; an expansion error keeps the
// body as it was.
std::string Expanded(const std::string& body, int kind) {
  // Expansion can lengthen the text, so the buffer has 10240 bytes more than the body. `length`
  // goes in as the capacity and comes back as the length of the result.
  std::vector<char> output(body.size() + 10240);
  std::size_t length = output.size();
  const int result = ExpandTxBuffer(nullptr, 'E', Context().taxYear, kind, true, body.data(), body.size(),
                                    output.data(), &length);
  // The length is also compared with the buffer, so the string built below never reads past its
  // end.
  if (result != 0 || length > output.size()) return body;
  return std::string(output.data(), length);
}

// A body for transmission: built with the window (the client's line and audit event 7), escaped marks
// restored and expanded with kind 2.
std::string TransmissionBody(CBatchProgressDlg* window, long familyId, long clientId, int form) {
  std::string body;
  std::string prepBuf;
  int count = 0;
  BuildReturnBody(window, familyId, clientId, kFederalJurisdiction, form, body, count, prepBuf);
  // An empty body is returned before any expansion, so callers can test for emptiness to learn
  // that the client has nothing to send.
  if (body.empty()) return body;
  // This has to come before Expanded, which works on the restored marks and not on their escaped
  // form.
  RestoreExpansionMarks(body);
  return Expanded(body, 2);
}

void WriteFile(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int jurisdiction, int form,
               const std::string& path, const std::string& document = std::string()) {
  WriteReturnFile(window, cancelFlag, familyId, clientId, jurisdiction, form, path, document);
}

// The client's type from its type keyword (last two characters as a number), or the setup's default
// type when the keyword is missing or zero.
int ClientType(ClientKeywords& keywords, int keyword) {
  // A value ending in "12" gives 12 and one ending in "01" gives 1. A tail that is not a number
  // gives 0 and so falls back to the setup byte too.
  std::string text;
  int type = keywords.First(keyword, &text) ? LastTwoCharactersNumber(text) : 0;
  if (type == 0) {
    unsigned char byte = 0;
    // If the setup cannot be read either, the type stays 0, which TrustForm and the partnership
    // route treat as a return without a special form.
    if (rwSetup(kDefaultTypeSetupPosition, &byte, 1, false)) type = byte;
  }
  return type;
}

// Records a refused supporting-document request in the client's keyword, with the time, so the user
// finds the reason in the client file; then tells the log.
void RecordDocumentRefusal(CBatchProgressDlg* window, long familyId, long clientId, int keyword,
                           const std::string& error) {
  const ModuleContext& ctx = Context();
  // The stored text looks like "2026-03-05 14:07 Err=No supporting-document file is listed."
  const std::string text = FormatChecked("%s Err=%s", {platform::FormatLocalNow("%Y-%m-%d %H:%M"), error});
  kwUpdater updater;
  // If the client update cannot start, nothing is stored, but the lines below still tell the log.
  if (updater.StartClientUpdate(ctx.programKind, ctx.taxYear, familyId, clientId, 0, nullptr)) {
    updater.SetKeywordData(keyword, text.c_str(), 0);
    updater.CommitClientUpdate();
  }
  PostWrappedToLog(window, error, kLogWidth);
  PostMessage(window, 1532);
}

// The supporting-document list of a client: entries up to the first empty one, at most 25.
std::vector<std::string> DocumentFiles(ClientKeywords& keywords, int keyword) {
  // The entries "a", "", "b" give only "a": an empty entry ends the list instead of being skipped.
  std::vector<std::string> files;
  std::string value;
  for (bool found = keywords.First(keyword, &value); found && files.size() < kMaxSupportingDocuments;
       found = keywords.Next(keyword, &value)) {
    if (value.empty()) break;
    files.push_back(value);
  }
  return files;
}

// Checks and sends a client's supporting documents, or records why they were not sent.
void SendDocuments(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, const Credentials& creds,
                   ClientKeywords& keywords, int filesKeyword, int resultKeyword, int requestCode, bool emptyLineAfter) {
  const std::string sin = WithoutDashes(keywords.Value(kKwSin));
  const std::string birthDate = DayMonthYearToIso(keywords.Value(kKwBirthDate));
  // The certification case is passed on only in test mode; a live submission gets an empty one.
  const std::string testCase = Context().testMode ? keywords.Value(kKwCertificationCase) : std::string();
  const std::vector<std::string> files = DocumentFiles(keywords, filesKeyword);
  // Filled either here, for an empty list, or by the check. Both cases then reach the refusal at
  // the end of the function.
  std::string error;
  if (files.empty()) {
    // Without files there is nothing for the check to judge; the client file still says why nothing went.
    error = "No supporting-document file is listed.";
  } else if (Transmitters().checkSupportingDocuments(files, &error)) {
    // The transmitter gets the same result keyword that RecordDocumentRefusal writes to, so a
    // client's outcome has one place whichever way it ends. The return below keeps a sent request
    // from being recorded as refused.
    Transmitters().sendSupportingDocuments(window, cancelFlag, familyId, clientId, creds.number, creds.password, sin,
                                           birthDate, testCase, files, resultKeyword, requestCode);
    if (emptyLineAfter) Post(window, "");
    return;
  }
  RecordDocumentRefusal(window, familyId, clientId, resultKeyword, error);
}

// ---- Foreign-property forms ----

struct ForeignForm {
  int form;
  // Shown in messages and used to build the name of the output file.
  const char* name;
  // The mapping item generated to find out whether the client has the form at all, when it is
  // written to a file.
  const char* item;
  // The list keyword whose first entry carries the filing type as a member.
  int section;
  // The two history statuses whose reference line can supply the confirmation number of an earlier
  // filing.
  int accepted[2];
  // The history status of entries that describe documents of an earlier submission, with their
  // path and digest.
  int priorDetail;
  // The keyword list of the attachments. T1135 and T1134 share one list and are told apart by the
  // value of each entry; T106 has its own.
  int list;
};

// The table rows are static, so the pointer stays valid after the call. A batch kind that is not
// one of these forms gives null, and the caller then does nothing.
const ForeignForm* ForeignFormOf(int kind) {
  static const ForeignForm kT1135{kFormT1135, "T1135", "1135", 29500, {40, 42}, 61, kKwForeignAttachments};
  static const ForeignForm kT1134{kFormT1134, "T1134", "1134", 29509, {56, 57}, 63, kKwForeignAttachments};
  static const ForeignForm kT106{kFormT106, "T106", "T106", 29508, {54, 55}, 64, kKwT106Attachments};
  switch (kind) {
    case kBatchT1135: return &kT1135;
    case kBatchT1134: return &kT1134;
    case kBatchT106: return &kT106;
    default: return nullptr;
  }
}

// The date at the start of a history entry ("22-12-2026 8") as YYYYMMDD; 0 when it is not a date.
long HistoryDate(const std::string& entry) {
  // "22-12-2026 8" is cut at the blank, becomes "2026-12-22" and ends as 20261222. In this form a
  // later date is also a larger number, which the search for the newest filing relies on.
  const std::string iso = DayMonthYearToIso(entry.substr(0, entry.find(' ')));
  if (iso.size() != 10) return 0;
  long value = 0;
  for (char c : iso) {
    if (c == '-') continue;
    // DayMonthYearToIso only moves characters around, so a text with letters in it is caught here.
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The 32 digest bytes of 64 hexadecimal characters in Base64 without line breaks; empty when the text
// is not such a digest.
std::string Base64OfHexDigest(const std::string& hex) {
  // The length check comes first, since the loop reads characters 0 to 63 without any further
  // test.
  if (hex.size() != 64) return std::string();
  unsigned char bytes[32];
  for (std::size_t i = 0; i < 32; ++i) {
    // Gives the value of one hexadecimal digit in either case, or -1 for any other character.
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::string();
    // The first character is the high half: 'a' and '5' are 10 and 5, which gives 10 * 16 + 5 =
    // 165.
    bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  std::string text = Base64Encode(bytes, sizeof bytes);
  // Encoders may break lines. Without breaks, 32 bytes always make 44 characters.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text;
}

// The seven parallel lists of the document submission.
struct EDocList {
  // Position i in each of the lists describes the same document. Add appends to all of them
  // together, so they keep equal lengths; appending to one alone would shift every later entry.
  std::vector<std::string> paths, supplements, hexDigests, base64Digests;
  std::vector<int> documentTypes;
  std::vector<long long> sizes;
  // 1 for a document taken from the history of an earlier submission, 0 for an attachment of this
  // filing.
  std::vector<int> sentFlags;
  // One list can stand for all because they grow together.
  std::size_t Count() const { return paths.size(); }
  void Add(const std::string& path, const std::string& supplement, const std::string& hex, const std::string& base64,
           int type, long long size, int sent) {
    paths.push_back(path);
    supplements.push_back(supplement);
    hexDigests.push_back(hex);
    base64Digests.push_back(base64);
    documentTypes.push_back(type);
    sizes.push_back(size);
    sentFlags.push_back(sent);
  }
};

// Collects the form's attachments after the prior entries already in `list`. False when an
// attachment stops the transmission (the reason is posted).
bool CollectAttachments(CBatchProgressDlg* window, const ForeignForm& f, ClientKeywords& keywords, EDocList& list,
                        std::size_t* collected) {
  *collected = 0;
  // Starts empty, so duplicates are looked for within this filing only; an attachment may have the
  // same content as a prior entry of `list`.
  std::vector<std::string> digests;  // of the attachments of this filing
  for (const ClientKeywords::Entry& e :
       keywords.Entries(f.list, {kKwT106Slip, kKwAttachmentPath, kKwAttachmentNumber}, 1000)) {
    // The limit counts the prior entries as well, because they are already in the list that is
    // submitted.
    if (list.Count() >= kMaxEDocEntries) break;
    const long value = LastWordNumber(e.value);
    // "00" stays for T1135 and T1134. For T106 it becomes the slip number in two digits, so a slip
    // value ending in "3" gives "03".
    std::string supplement = "00";
    if (f.form == kFormT106) {
      supplement = FormatChecked("%02d", {LastWordNumber(e.Member(kKwT106Slip))});
    } else if (f.form == kFormT1134) {
      // The shared list marks T1134 attachments with 1 or 5 and T1135 attachments with 2 or 6.
      // Entries of the other form are skipped and do not count as errors.
      if (value != 1 && value != 5) continue;
    } else if (value != 2 && value != 6) {
      continue;
    }
    const std::string path = e.Member(kKwAttachmentPath);
    const int type = static_cast<int>(LastWordNumber(e.Member(kKwAttachmentNumber)));
    // The size first: a missing, empty or oversized file is refused before its content is read.
    const long long size = path.empty() ? -1 : platform::FileSize(path);
    // An entry without a path has size -1 and is refused here with the same message as a missing
    // file.
    if (size < 0 || !platform::FileExists(path)) {
      PostWrappedMessage(window, 1554, {path});
      return false;
    }
    if (size == 0) {
      PostWrappedMessage(window, 1553, {path});
      return false;
    }
    if (size > kMaxAttachmentBytes) {
      PostWrappedMessage(window, 1555);
      return false;
    }
    // Streamed: an attachment may be hundreds of megabytes.
    const std::string hex = Sha256FileHex(path);
    // The file passed the size check but gave no digest, so it is reported like a missing one.
    if (hex.empty()) {
      PostWrappedMessage(window, 1554, {path});
      return false;
    }
    // The comparison is by content: the same file stored under two paths is still a duplicate.
    if (std::find(digests.begin(), digests.end(), hex) != digests.end()) {
      PostWrappedMessage(window, 1558, {path});
      return false;
    }
    digests.push_back(hex);
    list.Add(path, supplement, hex, Base64OfHexDigest(hex), type, size, 0);
    // Counts only the new attachments, so the caller can tell them from prior entries, which alone
    // are no reason for a submission.
    ++*collected;
  }
  return true;
}

// The corporate credentials of a foreign-property form: the transmitter number for corporations that
// have one, else the preparer number.
Credentials ForeignCredentials() {
  const ModuleContext& ctx = Context();
  const EfileSetupBlock& fed = ctx.federalSetup;
  Credentials c;
  // A transmitter number in the setup of any other program is not used here. For partnerships,
  // prepNumber may already have been replaced with the individual program's by
  // RouteForeignPropertyForm.
  c.number = (ctx.programKind == kCorporations && !fed.transmitterNumber.empty()) ? fed.transmitterNumber
                                                                                  : fed.prepNumber;
  c.password = fed.prepPassword;
  return c;
}

// The foreign-property document for transmission: trusts through the mapping wrapper, the others as
// header, expanded body and closing. Empty when the body is empty.
std::string ForeignDocument(CBatchProgressDlg* window, const ForeignForm& f, long familyId, long clientId) {
  ModuleContext& ctx = Context();
  if (ctx.programKind == kTrusts) {
    // The mapping wrapper needs the number as an input, so it is taken before it is known whether
    // the document will be empty.
    const int number = TakeInterchangeNumber(window, clientId);
    if (number < 0) return {};
    std::string document;
    BuildMappedDocument(familyId, clientId, ctx.taxYear, ctx.testMode, kFederalJurisdiction, f.form, number,
                        document);
    return document;
  }
  const std::string body = TransmissionBody(window, familyId, clientId, f.form);
  if (body.empty()) return body;
  // Here the number is taken only after the body is known to have content, so a client with
  // nothing to file uses none up.
  const int number = TakeInterchangeNumber(window, clientId);
  if (number < 0) return {};
  std::string header, closing;
  // The header carries 'T' in test mode and 'P' otherwise.
  BuildDocumentHeader(header, kFederalJurisdiction, ctx.testMode ? 'T' : 'P', f.form, ctx.taxYear < 2014, number);
  BuildDocumentClosing(closing, kFederalJurisdiction, f.form);
  return header + body + closing;
}

// ---- Corporate returns ----

// The confirmation number of an earlier filing from the history: the first entry of status 8 decides,
// through its reference line "REF:" + 8 characters + a blank.
std::string PriorCorporateConfirmation(ClientKeywords& keywords) {
  for (const ClientKeywords::Entry& e : keywords.Entries(kKwHistory, {kKwReferenceLine}, 100000)) {
    if (LastWordNumber(e.value) != 8) continue;
    const std::string ref = e.Member(kKwReferenceLine);
    // "REF:12345678 ..." gives "12345678". The size check makes position 12 readable, where the
    // blank must stand.
    if (ref.size() >= 13 && ref.compare(0, 4, "REF:") == 0 && ref[12] == ' ') return ref.substr(4, 8);
    // An entry of status 8 with another kind of reference line ends the search; later entries are
    // not tried.
    return std::string();
  }
  return std::string();
}

// Submits a corporate return and then its attachments. A confirmation number from the history
// stands for a return already filed, in which case only the attachments are sent.
void RouteCorporateReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  ModuleContext& ctx = Context();
  const EfileSetupBlock& fed = ctx.federalSetup;
  // Live returns for 2013 and later use mode 2 whatever the setup says. Only test mode or an
  // earlier year lets autoTransmit decide, so test mode with autoTransmit 0 goes to t2Submit with
  // mode 0.
  const int mode = (ctx.testMode || ctx.taxYear < 2013) ? fed.autoTransmit : 2;
  if (mode != 2) {
    Transmitters().t2Submit(window, cancelFlag, familyId, clientId, FederalOutputPath(clientId), mode);
    return;
  }
  ClientKeywords keywords(familyId, clientId);
  std::string transmitter = fed.transmitterNumber;
  const std::string override = keywords.Value(kKwTransmitterOverride);
  // The client's override counts only when it has exactly 8 characters; anything else leaves the
  // number of the setup in place.
  if (override.size() == 8) transmitter = override;
  transmitter = Limited(transmitter, 9);
  const std::string password = Limited(fed.prepPassword, 9);

  // Collected before any sending, in the client's order, up to kMaxCorporateAttachments.
  std::vector<std::string> attachments;
  std::string value;
  for (bool found = keywords.First(kKwCorporateAttachments, &value);
       found && attachments.size() < kMaxCorporateAttachments; found = keywords.Next(kKwCorporateAttachments, &value))
    attachments.push_back(value);

  std::string confirmation = PriorCorporateConfirmation(keywords);
  // Sends the return only when no earlier confirmation is known, and receives the new one in the
  // same variable.
  if (confirmation.empty()) Transmitters().t2Return(window, cancelFlag, familyId, clientId, transmitter, password, &confirmation);
  // Attachments are filed under the confirmation number, so without one they are not sent.
  if (!attachments.empty() && !confirmation.empty())
    Transmitters().t2Attachments(window, cancelFlag, familyId, clientId, transmitter, password, confirmation,
                                 attachments);
}

// ---- Individual returns ----

const char* const kSoapEnvelopeStart =
    "<soap-env:Envelope xmlns:SOAPSDK1=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:SOAPSDK2=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:SOAPSDK3=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\">";
// Opens the individual return's output file and the pre-authorised debit request.
const char* const kXmlDeclarationStandalone = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";

// The carrier type picks the path: 10 builds a complete document with header and closing, 11 and
// 13 build a NETFILE body, and any other value does nothing.
void RouteIndividualReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  ModuleContext& ctx = Context();
  const EfileSetupBlock& fed = ctx.federalSetup;
  const std::string path = FederalOutputPath(clientId);
  if (fed.carrierType == 10) {
    const std::string prep = Limited(fed.prepNumber, 9);
    const std::string password = Limited(fed.prepPassword, 9);
    std::string sin, name;
    std::string header, body, closing, prepBuf;
    int count = 0;
    {
      // Reading the client and building its document is many small reads and a few writes (the
      // audit trail): one unit of the host makes them one transaction and one durable commit instead
      // of a lock and a commit each. It ends before anything goes on the wire, so no other process
      // waits on the exchange. A host that cannot begin the unit builds the document without it.
      CHostUnit building;
      std::string unitError;
      // The result is not needed here: IsActive() further down tells whether there is a unit to
      // commit.
      building.Begin(nullptr, 0, &unitError);
      ReadClientIdentification(familyId, clientId, &sin, &name);
      const int number = TakeInterchangeNumber(window, clientId);
      if (number < 0) return;  // the unit is undone as it goes
      BuildDocumentHeader(header, kFederalJurisdiction, ctx.testMode ? 'T' : 'P', kFormIndividual,
                          ctx.taxYear < 2014, number);
      BuildReturnBody(window, familyId, clientId, kFederalJurisdiction, kFormIndividual, body, count, prepBuf);
      BuildDocumentClosing(closing, kFederalJurisdiction, kFormIndividual);
      // Stands after the document is complete and before the commit, so what is triggered here
      // meets a preparation that is not yet recorded.
      FaultPoint("return prepared");
      // A unit that could not begin is not active; the commit is then skipped and the return goes
      // on.
      if (building.IsActive() && !building.Commit(&unitError)) {
        // What the building recorded is gone: the return is not sent now and stays for a later batch.
        Post(window, "The return of client " + std::to_string(clientId) +
                         " was not sent: the data folder could not record its preparation (" + unitError + ")");
        return;
      }
    }
    // Tested after the commit, so the interchange number taken above stays used even when nothing
    // is sent.
    if (body.empty()) {
      // An empty body is nothing to send or to write.
      PostMessage(window, 1480, {"T1", clientId});
      return;
    }
    const std::string document = header + body + closing;
    // The transmitter gets the bare document, while the file gets it with the XML declaration and
    // SOAP envelope around it.
    if (fed.autoTransmit != 0) {
      std::string answer;
      Transmitters().craReturn(window, cancelFlag, familyId, clientId, kFormIndividual, document, name, prep, password,
                               &answer);
    } else {
      WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, kFormIndividual, path,
                std::string(kXmlDeclarationStandalone) + kSoapEnvelopeStart + "<soap-env:Body>" + document +
                    "</soap-env:Body></soap-env:Envelope>");
    }
    return;
  }
  if (fed.carrierType == 11 || fed.carrierType == 13) {
    std::string body, prepBuf;
    int count = 0;
    BuildReturnBody(window, familyId, clientId, kFederalJurisdiction, kFormNetfile, body, count, prepBuf);
    if (body.empty()) {
      PostMessage(window, 1480, {"T1", clientId});
      return;
    }
    ClientKeywords keywords(familyId, clientId);
    const std::string sin = WithoutDashes(keywords.Value(kKwSin));
    const std::string birthDate = DayMonthYearToIso(keywords.Value(kKwBirthDate));
    // Only the exact value "1" counts; a missing keyword means the client is not a first-time
    // filer.
    const bool firstTime = keywords.Value(kKwFirstTimeFiler) == "1";
    const std::string id103 = keywords.Value(kKwId103);
    const std::string id102 = keywords.Value(kKwId102);
    const std::string testCase = keywords.Value(kKwTestCase);
    if (fed.autoTransmit != 0) {
      std::string answer;
      const bool netfileAnswered = Transmitters().netfile(sin, birthDate, body, ctx.language, ctx.taxYear, firstTime,
                                                          id103, std::string(), id102, testCase, &answer);
      // The answer is the user's record of the filing; it is written whatever it says.
      const std::string resultPath = NetfileResultFilePath(clientId);
      try {
        // Mode 0600 lets only the file's owner read or write the answer. The write may throw, and
        // the answer is noted only after it, so a client whose answer could not be stored is not
        // counted as answered. The handler reports the failure and the batch can go on.
        platform::WriteFileAtomic(resultPath, answer, 0600);
        // NETFILE records nothing on the client: the batch's own list is where its answer counts.
        if (netfileAnswered) NoteBatchAnswer(clientId, kClientFederal, BatchAnswerKind::Answered);
      } catch (const std::exception&) {
        Post(window, "The NETFILE answer could not be written to " + resultPath);
      }
    } else {
      // No document is passed here; the body built above served to find out whether there is
      // anything to write.
      WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, kFormNetfile, path);
    }
  }
}

// ---- Trusts and partnerships ----

int TrustForm(int type) {
  // Types 10 and 11 share a form. Any type not listed, including 0 for unknown, gets the general
  // trust form.
  switch (type) {
    case 1: return kFormTrustType1;
    case 2: return kFormTrustType2;
    case 10:
    case 11: return kFormTrustTypes10And11;
    default: return kFormTrust;
  }
}

// Trust returns take up to two steps: a JSON document for the special forms of years after 2020,
// then a return file that the user sends through the web site. Type 11 can go through both, the
// others through one or none.
void RouteTrustReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  ModuleContext& ctx = Context();
  const EfileSetupBlock& fed = ctx.federalSetup;
  ClientKeywords keywords(familyId, clientId);
  const std::string id102 = keywords.Value(kKwId102);
  const std::string id30011 = keywords.Value(kKwTrustId30011);
  const std::string id30003 = keywords.Value(kKwTrustId30003);
  const int type = ClientType(keywords, kKwTrustType);
  // Put in upper case so that the search for "CERT" below finds it in any spelling of case.
  const std::string certification = Upper(keywords.Value(kKwCertificationCase));
  int form = TrustForm(type);

  // Year 2020 is still outside: its special forms go straight to the file step below, as does the
  // general form in any year.
  if (ctx.taxYear > 2020 && form != kFormTrust) {
    const int number = TakeInterchangeNumber(window, clientId);
    if (number < 0) return;
    std::string document;
    BuildMappedDocument(familyId, clientId, ctx.taxYear, ctx.testMode, kFederalJurisdiction, form, number,
                        document);
    if (document.empty()) {
      // Nothing to file or to write: an empty JSON file would only mislead the user.
      PostMessage(window, 1480, {"T3", clientId});
      return;
    }
    // Writing and sending are separate decisions: a live batch with autoTransmit 0 both writes the
    // JSON file and sends the document.
    if (fed.autoTransmit == 0)
      WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, form,
                TrustJsonFilePath(clientId), document);
    // Sending is skipped only in test mode with autoTransmit other than 2. Outside test mode the
    // document is sent whatever autoTransmit says.
    if (!(ctx.testMode && fed.autoTransmit != 2)) {
      std::string answer;
      const bool ok = Transmitters().t3Rest(window, cancelFlag, form, familyId, clientId, ctx.testMode,
                                            certification.find("CERT") != std::string::npos, fed.prepNumber, document,
                                            id102, id30011, id30003, &answer);
      if (!answer.empty()) PostWrappedToLog(window, answer, kLogWidth);
      // After a failed submission type 11 stops here too, so its general return is not written.
      if (!ok) return;
    }
    // Only type 11 files a second return. Resetting the form makes the step below write the
    // general trust return for it.
    if (type != 11) return;
    form = kFormTrust;
  }
  // Types outside this set, such as 0 or 6 to 9, have no file written.
  if ((type >= 1 && type <= 5) || type == 10 || type == 11) {
    if (window) window->SetWindowsMessageAtFinish(kWebSiteFinishMessage);
    WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, form, FederalOutputPath(clientId));
  }
}

void RoutePartnershipReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  int form = kFormPartnership;
  // The type matters only from 2024 on; for earlier years the client's data is not even opened and
  // the general form is used.
  if (Context().taxYear >= 2024) {
    ClientKeywords keywords(familyId, clientId);
    // Type 1 and types 12 to 14 have forms of their own; every other type, including an unknown 0,
    // keeps the general one.
    const int type = ClientType(keywords, kKwPartnershipType);
    if (type == 1)
      form = kFormPartnershipType1;
    else if (type >= 12 && type <= 14)
      form = kFormPartnershipTypes12To14;
  }
  WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, form, FederalOutputPath(clientId));
}

// Keyword 10044 of the client's keyword record (family record 22), cut to 60 characters, with the
// host's formatting marks (control characters) removed and surrounding blanks dropped.
std::string AuthorisationName(long familyId, long clientId) {
  int error = 0;
  FamHandle family = KXFlat_GetFamHandle(familyId, 0, 0, &error);
  if (!family) return std::string();
  std::vector<unsigned char> record(keyword_record::kMaxRecordSize);
  std::size_t length = 0;
  std::string text;
  if (KXFlat_GetRec(family, clientId, keyword_record::kRecordNumber, 0, record.data(), record.size(), &length,
                    &error)) {
    // The reader gets the smaller of the reported length and the buffer size, so it cannot run
    // past the buffer.
    keyword_record::Reader reader(record.data(), std::min(length, record.size()));
    keyword_record::Entry entry;
    while (reader.Next(&entry)) {
      // Entries of other keywords are passed over, and the first one that matches decides.
      if (entry.keyword != kKwAuthorisationName) continue;
      // The cut to 60 comes before the marks and blanks are removed, so formatting marks use up
      // part of the 60 characters.
      text.assign(entry.text.substr(0, 60));
      break;
    }
  }
  // Reached whether or not the record was found, so a handle obtained above is always given back.
  // `text` holds its own copy by now.
  KXFlat_ReleaseFamHandle(family);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
             text.end());
  const std::size_t first = text.find_first_not_of(' ');
  // A name of blanks alone counts as empty, which RouteAuthorisationRequest treats as missing.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// ---- ClientKeywords ----

ClientKeywords::ClientKeywords(long familyId, long clientId) : reader_(KXWFlat_GetPQPageRdrHandle()) {
  // The object holds one reader handle for its whole life, set here to one client in the tax year
  // of the context.
  int error = 0;
  KXWFlat_PQPageRdr_StartClient(reader_, familyId, clientId, Context().taxYear, &error);
}

// Returns the handle taken in the constructor.
ClientKeywords::~ClientKeywords() { KXWFlat_ReleasePQPageRdrHandle(reader_); }

// Moves the reader to the first value of the keyword. `value` may be null when only the move is
// wanted; on a miss it is cleared, so no earlier value survives in it.
bool ClientKeywords::First(int keyword, std::string* value) {
  char buffer[256] = {};
  int error = 0;
  const bool found = KXWFlat_PQPageRdr_GetKeywordDataFirst(reader_, keyword, buffer, sizeof buffer, &error);
  if (value) *value = found ? std::string(buffer) : std::string();
  return found;
}

// Goes on from where the cursor stands, even if the last read was for another keyword. Entries
// depends on that to look for a member behind a list entry.
bool ClientKeywords::Next(int keyword, std::string* value) {
  char buffer[256] = {};
  int error = 0;
  const bool found = KXWFlat_PQPageRdr_GetKeywordDataNext(reader_, keyword, buffer, sizeof buffer, &error);
  if (value) *value = found ? std::string(buffer) : std::string();
  return found;
}

// A missing keyword and an empty value look the same here. The call moves the shared cursor, so
// using it inside a First/Next loop on the same object would lose the loop's place.
std::string ClientKeywords::Value(int keyword) {
  std::string value;
  First(keyword, &value);
  return value;
}

// An entry that lacks the member gives empty text, which LastWordNumber turns into 0.
std::string ClientKeywords::Entry::Member(int keyword) const {
  auto it = members.find(keyword);
  return it == members.end() ? std::string() : it->second;
}

std::vector<ClientKeywords::Entry> ClientKeywords::Entries(int listKeyword, std::initializer_list<int> members,
                                                           std::size_t limit) {
  // Built in two passes: the first gathers the entries, the second finds the members of each one
  // by position.
  std::vector<Entry> entries;
  std::string value;
  for (bool found = First(listKeyword, &value); found; found = Next(listKeyword, &value)) entries.push_back({value, {}});
  // Counted before the cut to `limit`, because the position check below counts the entries up to
  // the real end of the list.
  const std::size_t total = entries.size();
  if (entries.size() > limit) entries.resize(limit);
  // The reader moves one cursor through the client's data. A member belongs to entry k when, read
  // after entry k, it is followed by exactly the entries after k: then no entry of the list stands
  // between them.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    for (int member : members) {
      // Every lookup starts over: First and then k calls of Next put the cursor on entry k. The
      // work grows with the square of the list length, so a caller that needs one entry should
      // pass a small limit.
      First(listKeyword, nullptr);
      for (std::size_t i = 0; i < k; ++i) Next(listKeyword, nullptr);
      std::string memberValue;
      if (!Next(member, &memberValue)) continue;
      std::size_t after = 0;
      while (Next(listKeyword, nullptr)) ++after;
      // With three entries, a member of entry 0 is followed by 2 entries, and 3 - 1 - 0 = 2. If
      // the member found stands behind entry 1, only 1 follows, so it is not credited to entry 0.
      if (after == total - 1 - k) entries[k].members[member] = memberValue;
    }
  }
  return entries;
}

// ---- Keyword conventions ----

std::string LastWord(const std::string& text) {
  // "22-12-2026 8" gives "8". A text without blanks is its own last word, and one that ends in a
  // blank gives empty text.
  const std::size_t blank = text.find_last_of(' ');
  return blank == std::string::npos ? text : text.substr(blank + 1);
}

// Gives 0 when the last word does not start with a number, so 0 also means "no value" to the
// callers.
long LastWordNumber(const std::string& text) {
  const std::string word = LastWord(text);
  return std::strtol(word.c_str(), nullptr, 10);
}

// "112" gives 12, and a tail such as " 5" gives 5 because strtol skips leading blanks. A tail that
// starts with a letter gives 0.
int LastTwoCharactersNumber(const std::string& text) {
  const std::string tail = text.size() > 2 ? text.substr(text.size() - 2) : text;
  return static_cast<int>(std::strtol(tail.c_str(), nullptr, 10));
}

std::string WithoutDashes(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '-') out.push_back(c);
  return out;
}

// "22-12-2026" loses its dashes, becomes "22122026" and is put together as "2026-12-22". Fewer
// than 8 characters give empty text, and characters after the eighth are ignored. Digits are not
// checked.
std::string DayMonthYearToIso(const std::string& text) {
  const std::string s = WithoutDashes(text);
  if (s.size() < 8) return std::string();
  return s.substr(4, 4) + "-" + s.substr(2, 2) + "-" + s.substr(0, 2);
}

// ---- Mapping files and paths ----

std::string FederalMappingFile() { return MappingFileName(kFederalJurisdiction); }
std::string QuebecMappingFile() { return MappingFileName(kQuebecJurisdiction); }

std::string DebitMappingFile() {
  const ModuleContext& ctx = Context();
  char name[32];
  // Only the last two digits of the program year are used: 2026 gives "kx1wef26".
  std::snprintf(name, sizeof name, "kx1wef%02d", GetProgramYear(ctx.taxYear, ctx.programKind) % 100);
  return name;
}

std::string FederalOutputPath(long clientId) { return ReturnFilePath(clientId, Context().programKind); }

// ---- Single-form batches ----

void RouteSingleFormClient(int kind, CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                           const CSumRec& summary, const Credentials& defaults) {
  // A kind not listed here leaves the client untouched. Only the first two routes need the summary
  // and the default credentials.
  switch (kind) {
    case kBatchAuthorisationRequests:
      RouteAuthorisationRequest(window, cancelFlag, familyId, clientId, summary, defaults);
      break;
    case kBatchPreAuthorisedDebit:
      RoutePreAuthorisedDebit(window, cancelFlag, familyId, clientId, summary, defaults);
      break;
    case kBatchT1135:
    case kBatchT1134:
    case kBatchT106:
      RouteForeignPropertyForm(kind, window, cancelFlag, familyId, clientId);
      break;
    case kBatchBusinessConsent:
      RouteBusinessConsent(window, cancelFlag, familyId, clientId);
      break;
    case kBatchQuebecSupportingDocuments:
      RouteQuebecSupportingDocuments(window, cancelFlag, familyId, clientId);
      break;
    case kBatchMandate:
      // The result is not used here, since RouteMandate posts its own refusals.
      RouteMandate(window, cancelFlag, familyId, clientId);
      break;
    default:
      break;
  }
}

void RouteAuthorisationRequest(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                               const CSumRec& summary, const Credentials& defaults) {
  const ModuleContext& ctx = Context();
  // The name is demanded only for years after 2013 and only when the host has a policy and the
  // licence has the feature; otherwise the request goes out without this check.
  if (ctx.taxYear > 2013 && ctx.hostContext && ctx.hostContext->Policy() && GetFeatureBit(kAuthorisationFeature)) {
    if (AuthorisationName(familyId, clientId).empty()) {
      PostMessage(window, 977, {clientId});
      return;
    }
  }
  Transmitters().t1013(window, cancelFlag, familyId, clientId, summary.FirstName(), summary.LastName(), defaults.number,
                       defaults.password);
}

void RoutePreAuthorisedDebit(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                             const CSumRec& summary, const Credentials& defaults) {
  ModuleContext& ctx = Context();
  const std::string file = DebitMappingFile();
  const std::string generated = Generate(file, "PADT", familyId, clientId, window);
  // No generated text means that the client has no debit to request, which is posted under the
  // client's name.
  if (generated.empty()) {
    PostMessage(window, 1483, {summary.FirstName(), summary.LastName()});
    Post(window, " ");
    return;
  }
  char header[2048] = {};
  int error = 0;
  GetMappingVariable_FileLevel(file.c_str(), "EPADHeader", header, sizeof header, &error);
  // The header variable holds the attributes of the envelope tag, so it stands inside the tag,
  // before its closing bracket.
  std::string request = std::string(kXmlDeclarationStandalone) + "<soap-env:Envelope " + header + ">" +
                        "<soap-env:Body>" + generated + "</soap-env:Body></soap-env:Envelope>";
  // Every {DQ} placeholder, in header or body, becomes a double quote. The replacement is one
  // character long, so the search resumes right behind it.
  for (std::size_t at = request.find("{DQ}"); at != std::string::npos; at = request.find("{DQ}", at + 1))
    request.replace(at, 4, "\"");
  ctx.activeSetup = &ctx.federalSetup;
  if (ctx.federalSetup.autoTransmit != 0) {
    Transmitters().pad(window, cancelFlag, familyId, clientId, request, summary.FirstName(), summary.LastName(),
                       defaults.number, defaults.password);
  } else {
    WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, 0,
              PadRequestFilePath(clientId), request);
  }
}

// Handles T1135, T1134 and T106 alike: it works out what is to be sent, collects the attachments,
// then sends the form and submits the attachments under its confirmation number. In test mode
// without automatic transmission the form is only written to a file.
void RouteForeignPropertyForm(int kind, CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  const ForeignForm* f = ForeignFormOf(kind);
  if (!f) return;
  ModuleContext& ctx = Context();
  // Stays empty except for individuals, the only program whose form is sent with a client name.
  std::string clientName;
  if (ctx.programKind == kIndividuals) {
    std::string sin;
    ReadClientIdentification(familyId, clientId, &sin, &clientName);
  } else if (ctx.programKind == kPartnerships) {
    // Partnerships file these forms under the preparer of the individual program.
    CEfileSetupIO individual(ctx.dataFolder, kIndividuals);
    int error = 0;
    // Replaces the values in the shared context, where ForeignCredentials reads them later, and
    // they stay replaced after this call. If the read fails, the values already there are used.
    if (individual.Read(0, &error)) {
      ctx.federalSetup.prepNumber = individual.GetPrepNum();
      ctx.federalSetup.prepPassword = individual.GetPrepPw();
    }
  }

  ClientKeywords keywords(familyId, clientId);
  bool sendForm = true;
  bool wantAttachments = false;
  std::string filingDate, date20010, date20030, confirmation;
  EDocList list;
  // Only these two programs look at filing type, dates and history. For the others the defaults
  // hold: the form is sent, without attachments.
  if (ctx.programKind == kCorporations || ctx.programKind == kPartnerships) {
    // A limit of 1 is enough because only the first entry of the section decides the filing type.
    const auto sections = keywords.Entries(f->section, {kKwFilingType}, 1);
    const long filingType = sections.empty() ? 0 : LastWordNumber(sections[0].Member(kKwFilingType));
    // Type 1 sends the form with its attachments, and type 3 sends attachments for a form filed
    // earlier. Any other value sends the form alone.
    if (filingType == 1 || filingType == 3) {
      wantAttachments = true;
      char field[256] = {};
      int error = 0;
      GetFieldFromPrintQFirst(familyId, clientId, ctx.taxYear, "R13", 3001, field, sizeof field, &error);
      filingDate = DayMonthYearToIso(field);
      // Without a filing date the attachments are dropped, but a form of type 1 is still sent.
      if (filingDate.empty()) {
        PostWrappedMessage(window, 1551, {f->name});
        wantAttachments = false;
      }
    }
    date20010 = keywords.Value(kKwForeignDate20010);
    // A value of up to 9 characters is kept as it is; "22-12-2026" has 10 and becomes
    // "2026-12-22".
    if (date20010.size() > 9) date20010 = DayMonthYearToIso(date20010);
    date20030 = keywords.Value(kKwForeignDate20030);
    if (date20030.size() > 9) date20030 = DayMonthYearToIso(date20030);

    // Starting at -1 lets an entry whose date cannot be read, and so counts as 0, still supply a
    // confirmation when there is no better one. Of two entries with the same date the first is
    // kept.
    long best = -1;
    for (const ClientKeywords::Entry& e :
         keywords.Entries(kKwHistory, {kKwReferenceLine, kKwPriorPath, kKwPriorDigest}, 100000)) {
      const long status = LastWordNumber(e.value);
      if (status == f->accepted[0] || status == f->accepted[1]) {
        const long date = HistoryDate(e.value);
        const std::string ref = e.Member(kKwReferenceLine);
        // The line must have '=' at position 15, and the confirmation number is the 8 characters
        // from 16 to 23. The size of at least 24 covers both.
        if (date > best && ref.size() >= 24 && ref[15] == '=') {
          confirmation = ref.substr(16, 8);
          best = date;
        }
      } else if (status == f->priorDetail && list.Count() < kMaxEDocEntries) {
        const std::string path = e.Member(kKwPriorPath);
        const std::string hex = e.Member(kKwPriorDigest);
        // A file that is gone since the earlier submission is still listed, with size 0 instead of
        // a negative one.
        const long long size = platform::FileSize(path);
        list.Add(path, "00", hex, Base64OfHexDigest(hex), 0, size > 0 ? size : 0, 1);
      }
    }
    // Type 3 never sends the form again. Without an earlier confirmation its attachments have
    // nothing to refer to, so nothing goes out.
    if (filingType == 3) {
      sendForm = false;
      if (confirmation.empty()) {
        PostWrappedMessage(window, 1552, {f->name});
        wantAttachments = false;
      }
    }
  }

  std::size_t collected = 0;
  // Runs after the history loop so that prior entries come first in the list. One refused
  // attachment holds back the form as well, so that it is not filed without it.
  if (wantAttachments && !CollectAttachments(window, *f, keywords, list, &collected)) {
    sendForm = false;
    wantAttachments = false;
  }

  ctx.activeSetup = &ctx.federalSetup;
  const EfileSetupBlock& fed = ctx.federalSetup;
  // Outside test mode the form is always transmitted; autoTransmit makes a difference only in test
  // mode.
  if (fed.autoTransmit != 0 || !ctx.testMode) {
    const Credentials creds = ForeignCredentials();
    if (sendForm) {
      const std::string document = ForeignDocument(window, *f, familyId, clientId);
      if (document.empty()) {
        PostMessage(window, 1480, {f->name, clientId});
      } else {
        std::string answer;
        const std::string name = ctx.programKind == kIndividuals ? clientName : std::string();
        if (Transmitters().craReturn(window, cancelFlag, familyId, clientId, f->form, document, name, creds.number,
                                     creds.password, &answer))
          confirmation = answer;
      }
    }
    // All three must hold: attachments are wanted, the confirmation is longer than 5 characters,
    // and at least one attachment is new. Prior entries alone do not start a submission.
    if (wantAttachments && confirmation.size() > 5 && collected > 0) {
      Transmitters().edoc(window, cancelFlag, familyId, clientId, f->form, confirmation, creds.number, creds.password,
                          date20030, filingDate, date20010, list.paths, list.supplements, list.hexDigests,
                          list.base64Digests, list.documentTypes, list.sizes, list.sentFlags,
                          static_cast<int>(list.Count()));
    }
    return;
  }
  // Test mode without automatic transmission: the form is written for the user.
  const std::string path = FormFilePath(f->name, clientId);
  // Trusts have their whole document built here and handed over; for the other programs WriteFile
  // gets only the form and the path.
  if (ctx.programKind == kTrusts) {
    const int number = TakeInterchangeNumber(window, clientId);
    if (number < 0) return;
    std::string document;
    BuildMappedDocument(familyId, clientId, ctx.taxYear, ctx.testMode, kFederalJurisdiction, f->form, number,
                        document);
    if (document.empty())
      PostMessage(window, 1480, {f->name, clientId});
    else
      WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, f->form, path, document);
    return;
  }
  // The generated text is used only to see whether the client has the form.
  if (Generate(FederalMappingFile(), f->item, familyId, clientId, window).empty())
    PostMessage(window, 1480, {f->name, clientId});
  else
    WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, f->form, path);
}

// Tries two consent forms in turn, and a client may have both, one or neither. The "nothing to
// send" message appears only when neither produced anything.
void RouteBusinessConsent(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  struct Step {
    int form;
    const char* item;
    const char* prefix;
  };
  static const Step kSteps[] = {{kFormRc59x, "R59X", "REPX"}, {kFormRc59, "RC59", "REP"}};
  ModuleContext& ctx = Context();
  ctx.activeSetup = &ctx.federalSetup;
  const EfileSetupBlock& fed = ctx.federalSetup;
  const std::string file = FederalMappingFile();
  bool done = false;
  for (const Step& step : kSteps) {
    // Decides only the file branch; a transmission builds its own body and goes by that.
    const std::string generated = Generate(file, step.item, familyId, clientId, window);
    if (fed.autoTransmit != 0 || !ctx.testMode) {
      const std::string body = TransmissionBody(window, familyId, clientId, step.form);
      if (body.empty()) continue;
      std::string answer;
      Transmitters().craReturn(window, cancelFlag, familyId, clientId, step.form, body, std::string(),
                               fed.transmitterNumber, fed.prepPassword, &answer);
      // Set once the form has been handed over, whatever the transmitter reports.
      done = true;
    } else if (!generated.empty()) {
      WriteFile(window, cancelFlag, familyId, clientId, kFederalJurisdiction, step.form,
                FormFilePath(step.prefix, clientId));
      done = true;
    }
  }
  if (!done) PostMessage(window, 1480, {"REP/REPX", clientId});
}

void RouteQuebecSupportingDocuments(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  ModuleContext& ctx = Context();
  ctx.activeSetup = &ctx.provincialSetup;
  // The number comes from transmitterNumber here, whereas the documents that follow an individual
  // Quebec return use prepNumber.
  const Credentials creds{ctx.provincialSetup.transmitterNumber, ctx.provincialSetup.prepPassword};
  ClientKeywords keywords(familyId, clientId);
  // Only the exact value "1" is a request; a missing keyword is answered with message 1547.
  if (keywords.Value(kKwStandaloneDocumentsWanted) != "1") {
    PostMessage(window, 1547, {familyId});
    Post(window, "");
    return;
  }
  // The file list and the result keyword are separate from those of the individual return, so the
  // two kinds of request do not overwrite each other's outcome.
  SendDocuments(window, cancelFlag, familyId, clientId, creds, keywords, kKwStandaloneDocumentFiles,
                kKwStandaloneDocumentResult, 55, true);
}

bool RouteMandate(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  ModuleContext& ctx = Context();
  // Refusals end through this one exit, so message 1549 always comes with a false result.
  auto fail = [&]() {
    PostMessage(window, 1549, {"MR-69", "MR-69", clientId});
    return false;
  };
  const std::string file = QuebecMappingFile();
  const std::string exceptions = Generate(file, "MR69X", familyId, clientId, window);
  const std::string mandate = Generate(file, "MR69", familyId, clientId, window);
  // An exceptions text of 30 characters or more stops the mandate, as does an empty mandate.
  // Anything shorter counts as no exceptions.
  if (!(exceptions.size() < 30 && !mandate.empty())) return fail();

  CMR69SetupIO setup(ctx.dataFolder, ctx.programKind);
  int error = 0;
  setup.Read(1, &error);
  // The mandate is written to a file only in test mode with automatic sending off; a live batch
  // always goes on to the transmitter.
  if (setup.GetAuto() == 0 && ctx.testMode) {
    WriteFile(window, cancelFlag, familyId, clientId, kQuebecJurisdiction, kFormMandate,
              Mr69FilePath(clientId));
    return true;
  }
  Credentials creds;
  // The mandate setup either has its own credentials or borrows those of the return programs.
  if (setup.GetRetrieveT1() == 0) {
    creds = {setup.GetPrepNum(), setup.GetPrepPW()};
  } else {
    CEfileSetupIO individual(ctx.dataFolder, kIndividuals);
    CEfileSetupIO corporate(ctx.dataFolder, kCorporations);
    const bool haveIndividual = individual.Read(1, &error);
    const bool haveCorporate = corporate.Read(1, &error);
    // The individual setup must be marked correct, and in the corporate program it is used only if
    // the corporate carrier type is 0. Otherwise a correct corporate setup with carrier type 1
    // serves, with its transmitter number.
    if (haveIndividual && individual.GetCorrectSetup() == 1 &&
        (ctx.programKind != kCorporations || corporate.GetCarrierType() == 0)) {
      creds = {individual.GetPrepNum(), individual.GetPrepPw()};
    } else if (haveCorporate && corporate.GetCorrectSetup() == 1 && corporate.GetCarrierType() == 1) {
      creds = {corporate.GetTransNum(), corporate.GetPrepPw()};
    } else {
      // Message 1491 gives the cause, and fail() adds the general refusal after it.
      PostMessage(window, 1491);
      return fail();
    }
  }
  ClientKeywords keywords(familyId, clientId);
  const std::string mandateFile = keywords.Value(kKwMandateFile);
  const std::string documentFile = keywords.Value(kKwMandateDocumentFile);
  // Corporations and partnerships keep their case number under a keyword of their own.
  const int caseKeyword =
      (ctx.programKind == kIndividuals || ctx.programKind == kTrusts) ? kKwTestCase : kKwMandateCaseCorporate;
  const std::string caseNumber = Limited(keywords.Value(caseKeyword), 19);
  // The test line shows what will be sent, but leaves out the password.
  if (ctx.testMode)
    Post(window, FormatChecked("MR-69 test: family %ld, preparer %s, case %s, mandate %s, document %s",
                               {familyId, creds.number, caseNumber, mandateFile, documentFile}));
  std::string answer;
  if (!Transmitters().quebecMandate(window, cancelFlag, familyId, clientId, creds.number, creds.password, caseNumber,
                                    mandateFile, documentFile, &answer))
    return fail();
  return true;
}

void RouteBroadcastMessages(CBatchProgressDlg* window, bool* cancelFlag, int beforeReturn) {
  const EfileSetupBlock& fed = Context().federalSetup;
  // Number and password are cut to 9 characters, as for the returns themselves.
  Transmitters().broadcast(window, cancelFlag, beforeReturn, Limited(fed.transmitterNumber, 9),
                           Limited(fed.prepPassword, 9));
}

// ---- Ordinary batches ----

void RouteFederalReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  // A program kind not listed here sends nothing.
  switch (Context().programKind) {
    case kIndividuals: RouteIndividualReturn(window, cancelFlag, familyId, clientId); break;
    case kCorporations: RouteCorporateReturn(window, cancelFlag, familyId, clientId); break;
    case kTrusts: RouteTrustReturn(window, cancelFlag, familyId, clientId); break;
    case kPartnerships: RoutePartnershipReturn(window, cancelFlag, familyId, clientId); break;
    default: break;
  }
}

// Only the corporate branch passes on the transmitter's result. The others return true even when
// an individual return was not accepted, so true does not mean that the return was filed.
bool RouteQuebecReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId) {
  ModuleContext& ctx = Context();
  switch (ctx.programKind) {
    case kPartnerships:
    case kTrusts: {
      const bool rl15 = ctx.programKind == kPartnerships;
      const std::string path = rl15 ? Rl15FilePath(clientId) : Rl16FilePath(clientId);
      PostMessage(window, 58850, {path});
      if (window) window->SetWindowsMessageAtFinish(kWebSiteFinishMessage);
      WriteFile(window, cancelFlag, familyId, clientId, kQuebecJurisdiction, rl15 ? kFormRl15 : kFormRl16, path);
      return true;
    }
    case kCorporations:
      // Takes the family and no client, unlike the other branches.
      return Transmitters().quebecCorporate(window, cancelFlag, familyId);
    case kIndividuals: {
      const std::string path = QuebecReturnFilePath(clientId);
      PostMessage(window, 58850, {path});
      std::string sin, name;
      ReadClientIdentification(familyId, clientId, &sin, &name);
      const EfileSetupBlock& prov = ctx.provincialSetup;
      // The provincial setup decides here, independently of the federal one.
      if (prov.autoTransmit == 0) {
        WriteFile(window, cancelFlag, familyId, clientId, kQuebecJurisdiction, kFormQuebecIndividual, path);
        return true;
      }
      const Credentials creds{Limited(prov.prepNumber, 9), Limited(prov.prepPassword, 9)};
      // Supporting documents follow only after a return that the transmitter reports as
      // successful; a failure ends the client here.
      if (!Transmitters().quebecTp1(window, cancelFlag, familyId, clientId, path, WithoutDashes(sin), name,
                                    creds.number, creds.password))
        return true;
      // Opened only after the transmission, so the keywords are read as they stand once the return
      // has been sent.
      ClientKeywords keywords(familyId, clientId);
      if (keywords.Value(kKwTp1DocumentsWanted) == "1")
        SendDocuments(window, cancelFlag, familyId, clientId, creds, keywords, kKwTp1DocumentFiles,
                      kKwTp1DocumentResult, 53, false);
      return true;
    }
    default:
      return true;
  }
}

// Works on the whole family, and the transmitter's result is the caller's result.
bool RouteAlbertaReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId) {
  return Transmitters().alberta(window, cancelFlag, familyId);
}

}  // namespace kx
