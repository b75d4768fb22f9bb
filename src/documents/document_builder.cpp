/*
 * Turns a client's print-queue data into the text of a return document. BuildReturnDocument joins
 * a header, a body and a closing; the body comes from a mapping list whose item references are
 * replaced by generated text, and batch writers can call BuildReturnBody directly, with a running
 * count and preparer buffer carried between calls. BuildMappedDocument takes another path: it
 * collects the raw records and hands them to the host's mapping wrapper, with
 * ReadPrintQueueParagraph as its callback. Both paths depend on Context() for program kind and tax
 * year, so the context must describe the wanted return before either starts.
 */
#include "documents/document_builder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "documents/code_tables.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/audit.h"
#include "host/expand.h"
#include "host/famfile.h"
#include "host/family_records.h"
#include "host/map_wrapper.h"
#include "host/mapping.h"
#include "host/print_queue.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/xml.h"

namespace kx {
namespace {

// The trailing blank is part of the output: it separates the declaration from the header text
// appended straight after it.
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// Used when the settings name no Quebec namespace base of their own.
constexpr const char* kRqT3NamespaceBaseDefault = "http://www.revenu.gouv.qc.ca";
constexpr std::size_t kMappingListSize = 1024;
constexpr std::size_t kFederalHeaderSize = 5120;
constexpr std::size_t kQuebecEfileHeaderSize = 4000;
constexpr std::size_t kRecordBufferSize = 65535;
// Room added to the body's own size for the expansion buffer, so a body of 2000 bytes gets a
// buffer of 12240.
constexpr std::size_t kExpansionReserve = 10240;
constexpr int kIdentificationRecord = 30;
constexpr int kReturnHeaderKind = 30;
constexpr int kAuditReturnBuilt = 7;
constexpr int kClientLineMessage = 58756;
// The Windows-1252 byte for the character written as &#233; elsewhere, for headers that need the
// byte itself and not the reference.
constexpr char kEAcute = '\xE9';

// Continues after each inserted text, so a replacement that contains the searched text is not
// replaced again. An empty search text would match at every position, hence the early return.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A mapping variable read into a buffer of `size` bytes, as the suite's callers read them; the error
// word goes to *error.
std::string ReadMapping(const std::string& file, const char* variable, std::size_t size, int* error) {
  // The zeroed buffer makes a read that writes nothing come back as an empty string. The result
  // ends at the first NUL, and callers that pass a null error pointer can judge by the text alone.
  std::vector<char> buffer(size, '\0');
  int e = KXM_OK;
  GetMappingVariable_FileLevel(file.c_str(), variable, buffer.data(), static_cast<int>(size), &e);
  if (error) *error = e;
  return std::string(buffer.data());
}

// The two digits used in mapping file names: a program year of 2024 gives 24.
int ProgramYear2() {
  const ModuleContext& ctx = Context();
  return GetProgramYear(ctx.taxYear, ctx.programKind) % 100;
}

// Looks in three places in turn: the module setting, the default registered for that setting, then
// the constant above.
std::string QuebecNamespaceBase() {
  const char* fallback = SettingDefault("RqT3NamespaceBase");
  return ModuleSettings().Get("RqT3NamespaceBase", fallback ? fallback : kRqT3NamespaceBaseDefault);
}

// ---- the mapping list ----------------------------------------------------------------------------

struct MappingList {
  const char* variable = nullptr;  // null: the fixed list below
  const char* fixed = nullptr;
  bool declaration = false;        // the output opens with the declaration element
};

// Chooses by jurisdiction first, since the same form number means a different list in each: form
// 12 is MapListEfile in both, but form 7 is a Quebec case of its own that switches to BarCodeList
// for tax years after 2015. Unlisted forms fall to the default of their jurisdiction, and only
// Quebec entries ask for a declaration element.
MappingList ListFor(int jurisdiction, int form) {
  if (jurisdiction == kQuebecJurisdiction) {
    switch (form) {
      case 6:
      case 10: return {"MapListCO17"};
      case 12:
      case 16: return {"MapListEfile"};
      case 25: return {"MapListMR69"};
      case 7:
        if (Context().taxYear > 2015) return {"BarCodeList", nullptr, true};
        return {"MapList", nullptr, true};
      default: return {"MapList", nullptr, true};
    }
  }
  switch (form) {
    case 9: return {"MapListNetFile"};
    case 13: return {"MapListT1135"};
    case 17: return {nullptr, "{1135}"};
    case 20: return {"MapListT1134"};
    case 21: return {"MapListT106"};
    case 22: return {"MapListRC59"};
    case 23: return {"MapListRC59X"};
    case 15: return {"MapListEfileT3Ret"};
    case 28: return {"MapListEfileSlip"};
    case 29: return {"MapListEfileRet"};
    default: return {"MapListEfile"};
  }
}

// "{OAB}" and "{CAB}" are marks for '<' and '>' that a list uses where it cannot write them; they are
// never item names.
bool IsAngleMark(const std::string& name) { return name == "OAB" || name == "CAB"; }

// Must run after the references have been expanded, because the marks pass through ExpandList in
// their braces.
void ReplaceAngleMarks(std::string& text) {
  ReplaceAll(text, "{OAB}", "<");
  ReplaceAll(text, "{CAB}", ">");
}

// Callback for GenXmlFromPrintQueue. The untyped target must be the std::string given to Generate;
// text is appended, so an item delivered in several calls accumulates.
void AppendText(void* target, const char* text) {
  if (text) static_cast<std::string*>(target)->append(text);
}

// Binds the family, client and mapping file of one return, so that ExpandList only has to supply
// item names.
class ItemGenerator {
 public:
  ItemGenerator(long familyId, long clientId, std::string file)
      : familyId_(familyId), clientId_(clientId), file_(std::move(file)) {}
  // Appends to the target without clearing it. The error word is not passed on; ExpandList goes by
  // whether any text arrived.
  void Generate(const std::string& item, std::string& target) const {
    int error = KXG_OK;
    GenXmlFromPrintQueue(&target, AppendText, familyId_, clientId_, 0, Context().taxYear, file_.c_str(), item.c_str(),
                         nullptr, &error);
  }

 private:
  long familyId_;
  long clientId_;
  std::string file_;
};

// A produced group: its marks become angle brackets, and braces its items generated are written as
// character references, so the outer walk never takes them for item references.
void FinishGroup(std::string& group) {
  // The marks have to be converted before the braces are escaped, otherwise their own braces would
  // become character references and the marks would no longer be recognised.
  ReplaceAngleMarks(group);
  std::string escaped;
  escaped.reserve(group.size());
  for (char c : group) {
    if (c == '{') escaped += "&#123;";
    else if (c == '}') escaped += "&#125;";
    else escaped.push_back(c);
  }
  group.swap(escaped);
}

// Expands the list: first the groups (each kept only when one of its references generated text), then
// the references outside groups, generated in place. `identification` receives the text of the first
// reference outside groups.
std::string ExpandList(const std::string& list, const ItemGenerator& generator, std::string* identification) {
  std::string intermediate;
  std::size_t i = 0;
  while (i < list.size()) {
    if (list[i] != '[') {
      intermediate.push_back(list[i++]);
      continue;
    }
    // The group ends at the first closing bracket, so groups do not nest.
    const std::size_t close = list.find(']', i + 1);
    if (close == std::string::npos) {  // a group that never closes is text
      intermediate.append(list, i, std::string::npos);
      break;
    }
    std::string group;
    bool produced = false;
    std::size_t g = i + 1;
    while (g < close) {
      // A brace counts as a reference only when it closes inside the group; one that closes later,
      // or not at all, is copied as plain text.
      const std::size_t end = list[g] == '{' ? list.find('}', g + 1) : std::string::npos;
      if (end == std::string::npos || end > close) {
        group.push_back(list[g++]);
        continue;
      }
      const std::string name = list.substr(g + 1, end - g - 1);
      if (IsAngleMark(name)) {
        // Marks are kept as they are for FinishGroup and do not count as generated text, so a
        // group holding nothing but marks and literals is dropped.
        group.append(list, g, end - g + 1);
      } else {
        // A separate string shows whether this one item yielded text, which the group, already
        // holding literals, could not show.
        std::string scratch;
        generator.Generate(name, scratch);
        produced = produced || !scratch.empty();
        group += scratch;
      }
      g = end + 1;
    }
    if (produced) {
      FinishGroup(group);
      intermediate += group;
    }
    i = close + 1;
  }

  std::string out;
  bool first = true;
  i = 0;
  while (i < intermediate.size()) {
    // Kept groups no longer contain braces at this point, so the references found here come from
    // the list's text outside groups. Text generated below goes straight to the output and is not
    // scanned again.
    const std::size_t end = intermediate[i] == '{' ? intermediate.find('}', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      out.push_back(intermediate[i++]);
      continue;
    }
    const std::string name = intermediate.substr(i + 1, end - i - 1);
    if (IsAngleMark(name)) {
      out.append(intermediate, i, end - i + 1);
    } else {
      generator.Generate(name, out);
      // The first item is generated a second time into its own string, so the identifying tags are
      // searched in that item alone and not in the whole body. It is the first reference even if
      // it yields nothing, in which case the identification stays empty.
      if (first) {
        generator.Generate(name, *identification);
        first = false;
      }
    }
    i = end + 1;
  }
  return out;
}

// The text after the first `tag` up to the next '<'.
std::string TagValue(const std::string& text, const char* tag) {
  const std::size_t at = text.find(tag);
  if (at == std::string::npos) return {};
  const std::size_t from = at + std::strlen(tag);
  const std::size_t end = text.find('<', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

struct Identification {
  std::string preparer, sin, givenName, familyName;
};

Identification Identify(const std::string& text, int jurisdiction) {
  // The order of the tags in both tables must match the order of the members of Identification,
  // which is filled by position.
  static const char* const kFederal[] = {"TaxPreparerEfilerNumber>", "TaxpayerSocialInsuranceNumber>",
                                         "comm:GivenName>", "comm:FamilyName>"};
  static const char* const kQuebec[] = {"NoPrep>", "TP11>", "TP2>", "TP1>"};
  const char* const* tags = jurisdiction == kQuebecJurisdiction ? kQuebec : kFederal;
  return {TagValue(text, tags[0]), TagValue(text, tags[1]), TagValue(text, tags[2]), TagValue(text, tags[3])};
}

// Starts from the highest byte, so the bytes 34 12 (hex) give 0x1234. The result holds at most
// four bytes.
uint32_t LittleEndian(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void RecordReturnBuilt(long familyId, long clientId) {
  unsigned char header[print_queue_header::kSize] = {};
  int error = KXG_OK;
  // A client without a header still gets its event; the memo then describes a header of zeros.
  KXW_FLAT_GetPrintQueueHdr(familyId, clientId, kReturnHeaderKind, header, sizeof header, &error);
  const auto kind = static_cast<uint16_t>(LittleEndian(header + print_queue_header::kResultKindOffset, 2));
  const uint32_t amount = LittleEndian(header + print_queue_header::kAmountOffset, 4);
  const std::string memo = AuditCalcedMemo(kind, amount, "");
  KXAudit_RecordEvent(kAuditReturnBuilt, familyId, clientId, 0, 0, memo.c_str());
}

// A fixed-width text field of a record: up to its first NUL, trailing blanks dropped.
std::string FixedText(const char* record, std::size_t length, std::size_t offset, std::size_t width) {
  if (length <= offset) return {};
  const std::size_t available = length - offset < width ? length - offset : width;
  std::string text(record + offset, strnlen(record + offset, available));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Tells whether the form's body goes through ExpandTxBuffer and with which kind. Kind is left
// untouched when the answer is false.
bool IsExpandedForm(int form, int* kind) {
  switch (form) {
    case 11: case 12: case 28: case 29: *kind = 4; return true;
    case 14: case 15: case 26: case 27: *kind = 3; return true;
    case 20: case 21: case 22: case 23: *kind = 2; return true;
    case 16: *kind = 1; return true;
    default: return false;
  }
}

}  // namespace

std::string MappingFileName(int jurisdiction) {
  char name[32];
  std::snprintf(name, sizeof name, "kx%dwe%c%02d", Context().programKind,
                jurisdiction == kQuebecJurisdiction ? 'q' : 'f', ProgramYear2());
  return name;
}

// Replaces whatever the caller had in the output. A jurisdiction that is neither federal nor
// Quebec gets just the optional declaration and KXM_OK.
int BuildDocumentHeader(std::string& out, int jurisdiction, char, int form, bool withDeclaration,
                        long transmissionNumber) {
  out = withDeclaration ? kXmlDeclaration : "";
  int error = KXM_OK;
  if (jurisdiction == kFederalJurisdiction) {
    const std::string file = MappingFileName(jurisdiction);
    const char* variable = "EfileHeader";
    // Form 9 takes its own header whatever the program kind; form 13 has a special one only for
    // partnerships and otherwise shares EfileHeader.
    if (form == 9) variable = "NetfileHeader";
    else if (form == 13 && Context().programKind == kPartnerships) variable = "T5013_T1135_EHeader";
    std::string text = ReadMapping(file, variable, kFederalHeaderSize, &error);
    if (form == 20) {
      int t1134Error = KXM_OK;
      std::string t1134 = ReadMapping(file, "EfileHeaderT1134", kFederalHeaderSize, &t1134Error);
      // Text and error word are replaced together, so the returned error describes the header
      // really used. When the T1134 variable is empty, the general header and its error stand.
      if (!t1134.empty()) {
        text = t1134;
        error = t1134Error;
      }
    }
    out += text;
    ReplaceAll(out, "{DQ}", "\"");
  } else if (jurisdiction == kQuebecJurisdiction) {
    const std::string file = MappingFileName(jurisdiction);
    if (form == 12 || form == 16) {
      out += ReadMapping(file, "EfileHeader", kQuebecEfileHeaderSize, &error);
      ReplaceAll(out, "{DQ}", "\"");
    } else if (form == 25) {
      // Form 25 has no header at all: this also removes the XML declaration put in at the start.
      out.clear();
    } else {
      int e1 = KXM_OK, e2 = KXM_OK, e3 = KXM_OK;
      const std::string year = ReadMapping(file, "TP1Year", 20, &e1);
      const std::string version = ReadMapping(file, "TP1Version", 20, &e2);
      const std::string location = ReadMapping(file, "TP1Location", 100, &e3);
      // Three variables feed one start tag, but only one error word can be returned: the first
      // that is not zero, in the order year, version, location.
      error = e1 ? e1 : e2 ? e2 : e3;
      out += "<ted:TP-1D  versionSch&#233;ma=\"";
      out += version;
      out += "\"  ann&#233;eImpot=\"";
      out += year;
      out += "\"";
      out += " xmlns:ted=\"" + QuebecNamespaceBase() + "/T3\"";
      out += std::string(" xmlns:xsi=\"") + kXsiNamespace + "\"";
      out += " xsi:schemaLocation=\"" + location + "\">";
      if (form == 4 || form == 18) {
        const std::tm now = platform::LocalTime(platform::Now());
        char date[32], time[32], number[32];
        std::snprintf(date, sizeof date, "%d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
        // Padded with zeros to nine digits, so 42 is written as 000000042.
        std::snprintf(number, sizeof number, "%09ld", transmissionNumber);
        out += "<Transmission>";
        out += std::string("<DateTransm>") + date + "</DateTransm>";
        out += std::string("<HeureTransm>") + time + "</HeureTransm>";
        out += std::string("<NoTransm>") + number + "</NoTransm>";
        out += "</Transmission>";
      }
      if (form == 7) ReplaceAll(out, "&#233;", std::string(1, kEAcute));
    }
  }
  return error;
}

// Must be given the same jurisdiction, form and context as the header, since it closes the element
// the header opened.
int BuildDocumentClosing(std::string& out, int jurisdiction, int form) {
  const ModuleContext& ctx = Context();
  if (jurisdiction == kFederalJurisdiction) {
    // These forms close the same element for every program kind, so they are settled before the
    // program kind is looked at.
    switch (form) {
      case 11: case 14: case 15: case 26: case 27: case 28: case 29:
        out = "</Submission>";
        return 0;
      default: break;
    }
    if (ctx.programKind == kCorporations) out = "</t2rq:T2EfileReturnRequest>";
    else if (ctx.programKind == kPartnerships) out = "</t5rq:T5ReturnRequest>";
    else if (ctx.taxYear < 2014) out = form == 9 ? "</net:T1Netfile></net:Netfile>" : "</efile:Efile>";
    else out = form == 9 ? "</t1rq:FileReturnRequest>" : "</t1rq:EfileReturnRequest>";
  } else if (jurisdiction == kQuebecJurisdiction) {
    if (form == 12 || form == 16) out = "</Transmission>";
    else if (form == 25) out.clear();
    else out = "</ted:TP-1D>";
  }
  return 0;
}

int BuildReturnBody(CBatchProgressDlg* window, long familyId, long clientId, int jurisdiction, int form,
                    std::string& out, int& count, std::string& prepBuf) {
  const std::string file = MappingFileName(jurisdiction);
  out.clear();
  // Counted before anything can fail, so a return that ends in -1 has also used up a number; a
  // caller that wants an unbroken sequence must correct the count itself.
  ++count;

  const MappingList which = ListFor(jurisdiction, form);
  // The read error is not asked for; an empty list is the sign of failure.
  const std::string list = which.variable ? ReadMapping(file, which.variable, kMappingListSize, nullptr) : which.fixed;
  // A list that cannot be read gives no body at all, not a declaration element with nothing in it.
  if (list.empty()) return -1;

  const ItemGenerator generator(familyId, clientId, file);
  std::string identificationText;
  if (which.declaration) {
    char declaration[64];
    // The number is the count after the increment, so the first return of a file that starts at 0
    // carries "0001".
    std::snprintf(declaration, sizeof declaration, "<Declaration noSeqDecl=\"%04d\">", count);
    out = declaration;
  }
  std::string body = ExpandList(list, generator, &identificationText);
  // Done on the body before its length is compared with the list below, and covers the marks that
  // stood outside groups.
  ReplaceAngleMarks(body);
  out += body;

  const Identification id = Identify(identificationText, jurisdiction);
  // The buffer keeps what it can hold of the preparer, so the comparison is made on that same key;
  // returns without a preparer share the key "NOAGT".
  std::string key = id.preparer.empty() ? std::string(kNoPreparer) : id.preparer;
  // Preparers that agree in their first five characters share a key and so stay in one batch file:
  // "A12345" and "A12346" both become "A1234".
  if (key.size() > kPreparerKeyLength) key.resize(kPreparerKeyLength);
  // An emptied buffer tells the caller that the preparer changed, because the "nothing generated"
  // exit further down leaves the key in place.
  if (!prepBuf.empty() && prepBuf != key) {
    out.clear();
    prepBuf.clear();
    return -1;
  }
  if (prepBuf.empty()) prepBuf = key;

  // Without a window the body is built silently: neither the log line nor the audit event is
  // produced. The names come from generated XML, so their character references are decoded for
  // display.
  if (window) {
    const std::string name = DecodeNumericReferences(id.givenName + " " + id.familyName);
    window->PostToLog(FormatHostMessage(kClientLineMessage, {clientId, name}));
    RecordReturnBuilt(familyId, clientId);
  }
  // Nothing was generated when the expansion is no longer than the list itself (its literal text). The
  // declaration element is not counted, so a declaration around nothing is not taken for a return; such
  // a body is dropped so that no caller can mistake the bare literals for one.
  if (body.size() <= list.size()) {
    // For the fixed list "{1135}", six characters long, an expansion of up to six characters
    // counts as nothing generated, and seven are needed for a return.
    out.clear();
    return -1;
  }
  return 0;
}

// Judges success by the body alone; the return values of the three builders are not looked at.
// Count starts at 0, so a Quebec declaration is number 0001, and the empty preparer buffer means
// the preparer comparison cannot reject the return.
bool BuildReturnDocument(long familyId, long clientId, int taxYear, bool testMode, int jurisdiction, int form,
                         long transmissionNumber, std::string& out) {
  std::string header;
  BuildDocumentHeader(header, jurisdiction, testMode ? 'T' : 'P', form, true, transmissionNumber);
  if (form == 4) ReplaceAll(header, "&#233;", std::string(1, kEAcute));

  std::string body;
  int count = 0;
  std::string prepBuf;
  BuildReturnBody(nullptr, familyId, clientId, jurisdiction, form, body, count, prepBuf);
  // Has to come before the expansion, since generation leaves the marks in escaped form.
  RestoreExpansionMarks(body);

  std::string closing;
  BuildDocumentClosing(closing, jurisdiction, form);

  int kind = 0;
  if (!body.empty() && IsExpandedForm(form, &kind)) {
    std::vector<char> expanded;
    try {
      expanded.resize(body.size() + kExpansionReserve);
    } catch (const std::bad_alloc&) {
      expanded.clear();
    }
    // Goes in as the buffer's capacity and comes back as the length of the result, which is
    // checked against the buffer before it is copied.
    std::size_t length = expanded.size();
    // An expansion that fails keeps the body as it was generated.
    if (!expanded.empty() &&
        ExpandTxBuffer(nullptr, 'E', taxYear, kind, true, body.data(), body.size(), expanded.data(), &length) == 0 &&
        length <= expanded.size())
      body.assign(expanded.data(), length);
  }
  // Cleared only here, after the body has been completed, so these forms still go through the
  // expansion (kind 2).
  if (form == 22 || form == 23) {
    header.clear();
    closing.clear();
  }
  out = header + body + closing;
  return !body.empty();
}

bool ReadPrintQueueData(long familyId, long clientId, int taxYear, int programKind, std::string* data) {
  namespace pq = print_queue_data;
  data->clear();
  CFamFile family(familyId, taxYear, programKind, false);
  if (!family.InitializeFromFile()) return false;
  CFamMember* member = family.FindMember(clientId);
  if (!member) return false;
  // All records are read one behind another into this single buffer; used is the end of the data
  // so far and the place where the next record goes.
  std::vector<char> buffer(kRecordBufferSize);
  std::size_t used = 0;
  for (int i = 0; i < pq::kMaxRecords; ++i) {
    const int record = pq::kFirstRecord + i;
    std::size_t length = 0;
    int error = KXF_OK;
    bool ok = member->GetRecord(record, buffer.data() + used, buffer.size() - used, &length, &error);
    if (!ok && error == KXF_BUFFER_TOO_SMALL) {
      // Longer data than the buffer: grow to what is needed and read the record again.
      try {
        // The failed read has set length to the size it needs: with 60000 bytes used and a record
        // of 10000, the buffer grows to 70001. Records already read are kept by the resize.
        buffer.resize(used + length + 1);
      } catch (const std::bad_alloc&) {
        return false;
      }
      ok = member->GetRecord(record, buffer.data() + used, buffer.size() - used, &length, &error);
    }
    if (!ok) {
      // The first record is required, while a later one that cannot be read merely ends the chain
      // and keeps what was collected.
      if (i == 0) return false;
      break;
    }
    // Taken after the possible resize, which may move the buffer and would leave an earlier
    // pointer dangling.
    const char* start = buffer.data() + used;
    used += length;
    // A record too short to contain the continuation byte is treated as the last one.
    if (length <= pq::kMoreOffset || start[pq::kMoreOffset] == 0) break;
  }
  data->assign(buffer.data(), used);
  return true;
}

bool ReadPrintQueueParagraph(long familyId, long clientId, char section, int kind, int paragraph, int line,
                             char* buffer, int* length) {
  if (!length) return false;
  // Length has two roles: on entry the buffer's capacity, on return the text's length without its
  // NUL. It is zeroed at once, so a failed lookup reports 0, whereas a buffer that is missing or
  // too small reports the needed length, and a caller can retry with one byte more.
  const int capacity = *length;
  *length = 0;
  const ModuleContext& ctx = Context();
  CFamFile family(familyId, ctx.taxYear, ctx.programKind, false);
  if (!family.InitializeFromFile()) return false;
  CFamMember* member = family.FindMember(clientId);
  if (!member) return false;
  CParagraphManager* manager =
      member->GetParagraphManager(kind == 1 ? paragraph_record::kRecordKindB : paragraph_record::kRecordKindA);
  if (!manager) return false;
  const CParagraph* p = manager->GetParagraph(section, paragraph);
  if (!p) return false;
  std::string text;
  // A negative line number is treated as the first line.
  const std::size_t first = line > 0 ? static_cast<std::size_t>(line) : 0;
  for (std::size_t i = first; i < p->lines.size(); ++i) {
    text += p->lines[i];
    // The stated length governs only the joining blanks: once the text has reached it, further
    // lines are appended without a blank. No blank follows the last line.
    if (i + 1 < p->lines.size() && text.size() < p->statedLength) text.push_back(' ');
  }
  // Keeps the length, and the length plus its NUL, within the range of an int.
  if (text.size() > 0x7ffffffe) return false;
  *length = static_cast<int>(text.size());
  if (!buffer || capacity < 0 || text.size() + 1 > static_cast<std::size_t>(capacity)) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

bool BuildMappedDocument(long familyId, long clientId, int taxYear, bool, int, int form, long transmissionNumber,
                         std::string& out) {
  out.clear();
  const ModuleContext& ctx = Context();
  const char* section = nullptr;
  bool json = true;
  // Trusts from 2022 are tested first because form 13 is the one case that yields XML. In 2021
  // form 13 matches neither branch, leaves the section null and ends in false.
  if (form == 13 && ctx.programKind == kTrusts && taxYear >= 2022) {
    section = "[EFILET1135]";
    json = false;
  } else if (taxYear >= 2021) {
    if (form == 15) section = "[EFILET3]";
    else if (form == 26) section = "[EFILET3M]";
    else if (form == 27) section = "[EFILET3P]";
  }
  if (!section) return false;

  std::string data;
  if (!ReadPrintQueueData(familyId, clientId, taxYear, ctx.programKind, &data)) return false;

  std::string parameters;
  try {
    platform::XmlWriter writer;
    const auto params = writer.CreateElement("Params");
    writer.SetAttribute(params, "ISA", std::to_string(transmissionNumber));
    parameters = writer.ToText();
  } catch (const platform::ComError&) {
    return false;
  }

  TaxContext_t tax;
  tax.programKind = static_cast<unsigned char>(ctx.programKind);
  tax.taxYear = static_cast<int16_t>(taxYear);
  tax.language = ctx.language ? ctx.language : 'E';
  MapWrapperCpp wrapper(tax);
  CPrintQueueData queue(familyId, clientId, 0, ReadPrintQueueParagraph);
  queue.SetData(data.data(), data.size());

  std::vector<char> output(kRecordBufferSize);
  // Sets length to the current buffer size on each call, because the wrapper overwrites it; the
  // second call therefore offers the enlarged buffer.
  auto map = [&] {
    int length = static_cast<int>(output.size());
    const bool ok = json ? wrapper.MapPrintQueueDataToEfileJson(tax, section, &queue, parameters.c_str(),
                                                               output.data(), &length)
                         : wrapper.MapPrintQueueDataToEfileXml(tax, section, &queue, parameters.c_str(),
                                                              output.data(), &length);
    return std::make_pair(ok, length);
  };
  auto [ok, length] = map();
  // Retried once, and only when the reported length exceeds the first buffer: a report of 70000
  // leads to 70001 bytes. A failure with a smaller length is final.
  if (!ok && length > static_cast<int>(kRecordBufferSize)) {
    try {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::tie(ok, length) = map();
  }
  // The length is checked against the buffer before copying. A successful call that reports no
  // text returns true with an empty output.
  if (ok && length > 0 && static_cast<std::size_t>(length) <= output.size()) out.assign(output.data(), length);
  return ok;
}

bool ReadClientIdentification(long familyId, long clientId, std::string* sin, std::string* name) {
  namespace pq = print_queue_data;
  if (sin) sin->clear();
  if (name) name->clear();
  int error = KXF_OK;
  FamHandle family = KXFlat_GetFamHandle(familyId, 0, 0, &error);
  if (!family || error != KXF_OK) {
    // A handle can come back along with an error, and it still has to be released; every exit
    // below releases it too.
    if (family) KXFlat_ReleaseFamHandle(family);
    return false;
  }
  std::vector<char> buffer;
  try {
    buffer.resize(kRecordBufferSize);
  } catch (const std::bad_alloc&) {
    KXFlat_ReleaseFamHandle(family);
    return false;
  }
  std::size_t length = 0;
  const bool read = KXFlat_GetRec(family, clientId, kIdentificationRecord, 0, buffer.data(), buffer.size(), &length,
                                  &error);
  // The record has already been copied into the local buffer, so the handle can go before the
  // fields are taken out.
  KXFlat_ReleaseFamHandle(family);
  if (!read) return false;
  const char* r = buffer.data();
  if (sin) *sin = FixedText(r, length, pq::kSinOffset, pq::kSinSize);
  // The blank between the names is always written, so a record without a family name gives the
  // given name with a blank behind it.
  if (name)
    *name = FixedText(r, length, pq::kGivenNameOffset, pq::kGivenNameSize) + " " +
            FixedText(r, length, pq::kFamilyNameOffset, pq::kFamilyNameSize);
  return true;
}

// Works in a single pass over the input and does not look at its own output again: "&#38;#60;"
// becomes "&#60;" and stays so.
std::string DecodeNumericReferences(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "&#") == 0) {
      std::size_t j = i + 2;
      unsigned long code = 0;
      while (j < text.size() && j - i - 2 < 7 && text[j] >= '0' && text[j] <= '9') code = code * 10 + (text[j++] - '0');
      // At most seven digits are read, which keeps the code from overflowing. With an eighth digit
      // the next character is not a semicolon, so the reference stays as text.
      if (j > i + 2 && j < text.size() && text[j] == ';') {
        int byte = -1;
        // Codes up to 255 are taken as the byte itself. Higher ones are looked up among the
        // characters of bytes 0x80 to 0xFF, so &#8364;, the euro sign, becomes byte 0x80. Code 0
        // finds nothing, since empty table entries are skipped.
        if (code >= 1 && code <= 0xff) {
          byte = static_cast<int>(code);
        } else {
          const auto upper = Windows1252UpperRange();
          for (std::size_t k = 0; k < upper.size(); ++k)
            if (upper[k] != 0 && upper[k] == code) byte = static_cast<int>(0x80 + k);
        }
        if (byte >= 0) {
          out.push_back(static_cast<char>(byte));
          i = j + 1;
          continue;
        }
      }
    }
    // Also reached when a reference could not be decoded: its "&" is copied and the rest follows
    // as ordinary characters.
    out.push_back(text[i++]);
  }
  return out;
}

void RestoreExpansionMarks(std::string& text) {
  static const std::string kOpen = "&#60;~E";
  static const std::string kClose = "&#62;";
  std::size_t at = 0;
  while ((at = text.find(kOpen, at)) != std::string::npos) {
    const std::size_t amp = text.find('&', at + kOpen.size());
    // With no further "&" in the text, neither this mark nor a later one can be closed.
    if (amp == std::string::npos) break;
    if (text.compare(amp, kClose.size(), kClose) != 0) {
      // That "&" may itself begin a mark, so the search resumes on it and not behind it.
      at = amp;  // not a mark: go on from the '&' that ended it
      continue;
    }
    const std::string inner = text.substr(at + kOpen.size(), amp - at - kOpen.size());
    const std::string mark = "<~E" + inner + ">";
    text.replace(at, amp + kClose.size() - at, mark);
    at += mark.size();
  }
}

}  // namespace kx
