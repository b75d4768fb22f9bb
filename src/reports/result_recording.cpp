#include "reports/result_recording.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "acks/record_fields.h"
#include "acks/result_records.h"
#include "frame/batch_answers.h"
#include "frame/module_context.h"
#include "frame/status_bits.h"
#include "host/app_profile.h"
#include "host/apply_unit.h"
#include "host/client_index.h"
#include "host/famfile.h"
#include "host/flat_extras.h"
#include "host/host_context.h"
#include "host/host_events.h"
#include "host/host_ui.h"
#include "host/kwupdater.h"
#include "host/strings.h"
#include "host/summary.h"
#include "platform/clock.h"

namespace kx {
namespace {

// ---- roles of a return type ---------------------------------------------------------------------

struct BitRoles {
  bool any = false;      // the type has status bits at all
  int accepted = -1;
  int rejected = -1;
  int inProcess = -1;    // -1: the type has no in-process bit
};

BitRoles RolesFor(int returnType) {
  switch (returnType) {
    case 1: case 3: case 8: return {true, FederalAcceptedBit, FederalRejectedBit, FederalInProcessBit};
    case 2: case 4: return {true, QuebecAcceptedBit, QuebecRejectedBit, QuebecInProcessBit};
    case 6: return {true, AlbertaAcceptedBit, AlbertaRejectedBit, -1};
    default: return {};
  }
}

bool IsFinalDocument(int kind) {
  return kind == kDocXmlAck || kind == kDocEfileAck || kind == kDocSoapResult || kind == kDocJsonResult ||
         kind == kDocEdi151;
}

bool IsResultFile(int kind) { return kind == kDocSoapResult || kind == kDocJsonResult; }

// ---- the actions a document asks for --------------------------------------------------------------

struct Actions {
  int status = 0;  // S: the e-file status code for record 30
  bool accept = false, reject = false, setInProcess = false, clearInProcess = false, history = false;
  bool Any() const { return accept || reject || setInProcess || clearInProcess || history; }
};

// A transmission summary reports acceptance with an empty status text or "00".
bool AcceptedSummaryText(int kind, const std::string& statusText) {
  return statusText.empty() || (kind == kDocTransmissionSummary && statusText == "00");
}

bool HasAcceptedErrorCode(const ReturnResult& r) {
  for (int i = 0; i < r.ErrorCount(); ++i) {
    const std::string code = r.ErrorCode(i);
    if (std::atoi(code.c_str()) == 30 || code == "HTXDOU") return true;
  }
  return false;
}

bool Blank(const std::string& text) {
  return text.find_first_not_of(" \t") == std::string::npos;
}

Actions Decide(int kind, const ReturnResult& r, const TransmissionHeader& h, int year) {
  Actions a;
  if (kind == kDocTransmissionReport || kind == kDocTransmissionSummary) {
    if (AcceptedSummaryText(kind, h.StatusText())) {
      a.status = 3;
      a.setInProcess = true;
      a.history = true;
    }
  } else if (IsFinalDocument(kind)) {
    // A result file is the module's own record of an authority's answer: it reads as an acceptance
    // only with the confirmation it was accepted with. One without (written by an older version, or
    // by hand) records nothing, and an error code that would count as accepted counts as any other.
    const bool unconfirmedResult = IsResultFile(kind) && Blank(r.Reference());
    if (unconfirmedResult && r.ErrorCount() == 0) return a;
    a.history = year != 0;
    if (r.ErrorCount() == 0) {
      a.status = 6;
      a.accept = true;
      a.setInProcess = true;
    } else if (!unconfirmedResult && HasAcceptedErrorCode(r)) {
      a.status = 6;
      a.reject = true;
    } else {
      a.status = 5;
      a.reject = true;
      a.clearInProcess = true;
    }
  } else if (kind == kDocLegacyAck) {
    a.status = 12;
    a.clearInProcess = true;
  } else if (kind == kDocEdi997For813 && r.ErrorCount() != 0) {
    a.status = 14;
    a.clearInProcess = true;
  }
  return a;
}

// ---- host pieces --------------------------------------------------------------------------------

struct SumRecDeleter {
  void operator()(CSumRec* r) const {
    if (r) r->Destroy();
  }
};
using SumRecPtr = std::unique_ptr<CSumRec, SumRecDeleter>;

// Releases the family handle in every path.
struct FamilyHandle {
  FamHandle handle = nullptr;
  ~FamilyHandle() {
    if (handle) KXFlat_ReleaseFamHandle(handle);
  }
};

uint32_t HostEventWord() {
  const HostContext* host = Context().hostContext;
  if (!host) return 0;
  return records::GetU32(host->bytes + history::kHostEventWordPosition);
}

int ProgramNumber(int programKind) { return programKind == 4 ? 5013 : programKind; }

std::string PrintFilePath(long familyId) {
  const ModuleContext& ctx = Context();
  std::string folder = ctx.dataFolder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  char tail[96];
  std::snprintf(tail, sizeof tail, "T%d/%d/%ld.P%02d", ProgramNumber(ctx.programKind), ctx.taxYear, familyId,
                ((ctx.taxYear % 100) + 100) % 100);
  return folder + tail;
}

void PutEventText(std::vector<unsigned char>& e, std::size_t offset, std::size_t width, const std::string& text) {
  records::PutText(e.data() + offset, width, text);
}

void SendErrorListEvent(const ReturnResult& r, const TransmissionHeader& h, long familyId, const CSumRec* sum) {
  const ModuleContext& ctx = Context();
  std::vector<unsigned char> e(hostevent::kErrorListSize, 0);
  records::PutU32(e.data() + 0, 1);
  records::PutU32(e.data() + 4, 1);
  records::PutU32(e.data() + hostevent::kTypeOffset, hostevent::kErrorListType);
  PutEventText(e, hostevent::kPrintPathOffset, hostevent::kTextWidth, PrintFilePath(familyId));
  records::PutI32(e.data() + hostevent::kClientOffset, r.ClientNumber());
  PutEventText(e, hostevent::kDisplayTextOffset, hostevent::kTextWidth, sum ? sum->DisplayText() : "");
  int32_t code = 0;
  if (ctx.programKind == kIndividuals)
    code = h.TransmissionKind();
  else if (ctx.programKind == kCorporations && r.ReturnType() == 4)
    code = 6;
  records::PutI32(e.data() + hostevent::kCodeOffset, code);
  char now[32];
  KXFlat_BinaryDateToYYYYDDMMHHMMSS(platform::Now(), now, sizeof now);
  PutEventText(e, hostevent::kTimeTextOffset, hostevent::kTextWidth, now);
  PutEventText(e, hostevent::kReferenceOffset, hostevent::kTextWidth, r.Reference());
  PutEventText(e, hostevent::kErrorsOffset, hostevent::kErrorsWidth, ErrorsDocument(r, hostevent::kErrorsWidth - 1));
  uint32_t reply = 0;
  // The host acts on the event in its own time; its answer is not needed.
  SendEventHelper(e.data(), e.size(), &reply, 300);
}

uint16_t SetupField16(long position) {
  unsigned char b[2] = {};
  if (!ReadSetupField(position, b, 2)) return 0;
  return records::GetU16(b);
}

int ArchivingChoice() {
  const ModuleContext& ctx = Context();
  int choice = GetAppProfileInt("Archiving", "When", 0);
  if (ctx.taxYear >= 2007 && GetKXVersion(ctx.programKind, ctx.taxYear, nullptr, false) > 2099 &&
      SetupField16(8188) != 0)
    choice = SetupField16(8172);
  return choice;
}

void NotifyArchivable(long familyId, long clientId) {
  const int choice = ArchivingChoice();
  if (choice < 1 || choice > 3) return;
  // The block outlives the call, so a host that handles the message later still reads it; the
  // module runs on one thread and the next notification replaces it.
  static int32_t block[3];
  block[0] = static_cast<int32_t>(familyId);
  block[1] = static_cast<int32_t>(clientId);
  block[2] = 0;
  CurrentHostUi().PostMainWindowMessage(history::kArchiveMessage, 0, reinterpret_cast<long>(block));
}

// ---- record 30 ----------------------------------------------------------------------------------

constexpr int kEfileRecord = 30;
constexpr std::size_t kEfileRecordMax = 65535;
constexpr std::size_t kQuebecStatusByte = 74;
constexpr std::size_t kFederalStatusByte = 75;

bool ArchivableCode(unsigned char code) { return code == 0 || code == 6 || code == 7; }

int NibbleShift(int returnType) {
  switch (returnType) {
    case 4: return 0;
    case 6: return 4;
    case 5: return 8;
    default: return 12;
  }
}

// False when a write failed (the caller's unit is then undone, so the return is recorded whole later).
bool RecordStatusCode(const Actions& a, const ReturnResult& r, long familyId, int year) {
  const ModuleContext& ctx = Context();
  const long clientId = r.ClientNumber();
  int error = 0;
  FamilyHandle family;
  family.handle = KXFlat_GetFamHandle(familyId, year, 0, &error);
  if (!family.handle) return true;
  std::vector<unsigned char> record(kEfileRecordMax);
  std::size_t length = 0;
  if (!KXFlat_GetRec(family.handle, clientId, kEfileRecord, 0, record.data(), record.size(), &length, &error))
    return true;  // no record 30: no status code, no lock, no notification
  record.resize(length);
  // The record must reach the two status bytes; a shorter one is extended with zeros.
  if (record.size() <= kFederalStatusByte) record.resize(kFederalStatusByte + 1, 0);

  const int type = r.ReturnType();
  if (ctx.programKind == kIndividuals || ctx.programKind == kTrusts) {
    const bool quebec = type == 2;
    const std::size_t pos = quebec ? kQuebecStatusByte : kFederalStatusByte;
    const unsigned char current = record[pos];
    bool ok = true;
    if (quebec && current == 6) ok = KXFlat_SetVarValue(family.handle, clientId, "cdtf", " ");
    if (current == a.status) return ok;
    // An accepted return keeps its code whatever comes later.
    if (current != 6) record[pos] = static_cast<unsigned char>(a.status);
    const int jurisdiction = (type == 2 || type == 4) ? 2 : 1;
    if (a.setInProcess) ok = KXFlat_LockPrintQForJur(family.handle, clientId, 1, jurisdiction) && ok;
    if (a.clearInProcess) ok = KXFlat_LockPrintQForJur(family.handle, clientId, 0, jurisdiction) && ok;
    ok = KXFlat_SetRec(family.handle, clientId, kEfileRecord, 0, record.data(), record.size(), &error) && ok;
    if (ok && ArchivableCode(record[kQuebecStatusByte]) && ArchivableCode(record[kFederalStatusByte]))
      NotifyArchivable(familyId, clientId);
    return ok;
  } else {
    uint16_t word = records::GetU16(record.data() + kQuebecStatusByte);
    const int shift = NibbleShift(type);
    word = static_cast<uint16_t>((word & ~(0xFu << shift)) | ((static_cast<unsigned>(a.status) & 0xFu) << shift));
    records::PutU16(record.data() + kQuebecStatusByte, word);
    bool ok = KXFlat_SetRec(family.handle, clientId, kEfileRecord, 0, record.data(), record.size(), &error);
    if (type == 3 || type == 4) {
      const int jurisdiction = type == 4 ? 2 : 1;
      if (a.setInProcess) ok = KXFlat_LockPrintQForJur(family.handle, clientId, 1, jurisdiction) && ok;
      if (a.clearInProcess) ok = KXFlat_LockPrintQForJur(family.handle, clientId, 0, jurisdiction) && ok;
    }
    return ok;
  }
}

// ---- history texts ------------------------------------------------------------------------------

int FinalHistoryRow(int returnType, const TransmissionHeader& h) {
  switch (returnType) {
    case 1: case 3: return 8;
    case 2: case 4: return 20;
    case 6: return 23;
    case 8: return h.TransmissionKind() == 26 ? 44 : 8;
    default: return 0;
  }
}

struct TypeHistory {
  const char* label;
  int group;
};

TypeHistory HistoryOf(int returnType) {
  switch (returnType) {
    case 1: return {"FED", 12704};
    case 2: return {"QUE", 12704};
    case 3: return {"FED", 28475};
    case 4: return {"QUE", 27528};
    case 6: return {"ALT", 28393};
    case 8: return {"FED", 30875};
    default: return {"ONT", 25704};
  }
}

int ErrorKeyword(const ReturnResult& r) {
  const int type = r.ReturnType();
  if ((r.KindWord() & ReturnResult::kIsoDateBit) && type == 1) return 12705;
  switch (type) {
    case 6: return 28394;
    case 3: return 28476;
    case 8: return 30876;
    default: return 12706;
  }
}

std::string IsoTime(std::time_t when) {
  const std::tm t = platform::LocalTime(when);
  char text[48];
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d.000", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

// ---- public ---------------------------------------------------------------------------------------

std::string FormatDate(std::time_t when) {
  const std::tm t = platform::LocalTime(when);
  // LocalTime answers an all-zero tm (day 0) for a time it cannot convert.
  if (t.tm_mday == 0) return "  -  -    ";
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  return text;
}

std::string ErrorsDocument(const ReturnResult& result, std::size_t limit) {
  static constexpr const char kOpen[] = "<Errors>";
  static constexpr const char kClose[] = "</Errors>";
  std::string doc = kOpen;
  for (int i = 0; i < result.ErrorCount(); ++i) {
    const std::string entry = "<Error><Code>" + result.ErrorCode(i) + "</Code><Message>" + result.ErrorMessage(i) +
                              "</Message></Error>";
    if (doc.size() + entry.size() + (sizeof kClose - 1) > limit) break;
    doc += entry;
  }
  doc += kClose;
  if (doc.size() > limit) doc.resize(limit);
  return doc;
}

bool WriteHistory(kwUpdater* updater, const ReturnResult* result, const TransmissionHeader* header) {
  if (!updater || !result || !header) return true;
  const ReturnResult& r = *result;
  const TransmissionHeader& h = *header;
  const int kind = h.DocumentKind();
  const int type = r.ReturnType();
  const std::string date = FormatDate(static_cast<std::time_t>(h.DocumentTime()));
  const char* user = Context().userCode;
  const bool resultFile = IsResultFile(kind);
  const char* refWord = resultFile ? "REF" : "DCN";
  const char* numberWord = resultFile ? "ID" : "ISA";
  const std::string reference = r.Reference();
  const bool final = IsFinalDocument(kind);
  // Every text comes from a bounded record field, so a line always fits.
  char line[512];

  if (final && r.ErrorCount() == 0 && !reference.empty()) {
    updater->SetGroup(history::kFinalHistoryGroup, FinalHistoryRow(type, h), date.c_str(), false, 0);
    std::snprintf(line, sizeof line, "%s:%.29s %s:%d %s %s", refWord, reference.c_str(), numberWord,
                  h.TransmissionNumber(), date.c_str(), user);
    updater->SetKeywordData(history::kReferenceKeyword, line, 0);
    if (h.Valid() != 0) updater->SetGroup(history::kFinalHistoryGroup, 51, date.c_str(), false, 0);
  } else if (h.IsoDate()) {
    updater->SetGroup(history::kIsoHistoryGroup, 0, IsoTime(static_cast<std::time_t>(h.DocumentTime())).c_str(),
                      false, 0);
  } else {
    const TypeHistory th = HistoryOf(type);
    const std::string status = h.StatusText();
    const bool acceptedSummary =
        kind == kDocTransmissionSummary && r.ErrorCount() == 0 && (status.empty() || status == "00");
    std::snprintf(line, sizeof line, "%s %s%s:%.29s %s:%d Date:%s %s", th.label, acceptedSummary ? "TRANS:" : "",
                  refWord, reference.c_str(), numberWord, h.TransmissionNumber(), date.c_str(), user);
    updater->SetGroup(th.group, 0, line, false, 0);
  }

  if (r.ErrorCount() >= 1) {
    const int keyword = ErrorKeyword(r);
    bool wrote = false;
    const int entries = r.ErrorCount() < 8 ? r.ErrorCount() : 8;
    for (int i = 0; i < entries; ++i) {
      const std::string code = r.ErrorCode(i);
      const std::string message = r.ErrorMessage(i);
      if (code.empty() && message.empty()) continue;
      std::string text = code.empty() ? message : (type == 2 ? std::string("Err") : code) + ": " + message;
      if (text.size() > 10239) text.resize(10239);
      updater->SetKeywordData(keyword, text.c_str(), 0);
      wrote = true;
    }
    if (!wrote && final && !h.IsoDate()) {
      const std::string text = FormatHostMessage(history::kNoErrorDetailsMessage);
      updater->SetKeywordData(12706, text.c_str(), 0);
    }
  }
  updater->SetGroup(0, 0, nullptr, false, 0);
  return true;
}

bool RecordReturnResult(const ReturnResult* result, const TransmissionHeader* header, int year, int* err) {
  auto report = [err](int value) {
    if (err) *err = value;
  };
  report(kRecordOk);
  if (!result || !header) {
    report(kRecordBadArgument);
    return false;
  }
  const ReturnResult& r = *result;
  const TransmissionHeader& h = *header;
  const ModuleContext& ctx = Context();
  const int effectiveYear = year != 0 ? year : ctx.taxYear;
  const long clientId = r.ClientNumber();

  // 1. The client, its family and its status-bit word.
  KxDbRec index;
  int status = 0;
  const bool indexed = g_pCKxDb->GetKxDbRec(clientId, &index, &status);
  const long familyId = indexed ? index.familyId : 0;
  CSumFile* sumFile = indexed ? g_pCSumFileMgr->GetSumFile(effectiveYear, 0) : nullptr;
  SumRecPtr sum(sumFile ? sumFile->orphanSumRec(index.sumNo, &status) : nullptr);
  const uint32_t word = sum ? sum->StatusWord() : 0;

  // 2. What the document asks for.
  const int kind = h.DocumentKind();
  Actions a = Decide(kind, r, h, year);

  // Everything below is one unit of the host: the event, the bits, the history and record 30 are
  // written together or not at all, so no crash leaves a return half recorded (an accepted word
  // without its history would freeze the client so). Inside the acknowledgement processing's own
  // unit this is a part of that one.
  CHostUnit unit;
  std::string unitError;
  if (!unit.Begin(nullptr, 0, &unitError)) {
    // Nothing can be written (a read-only or damaged database): the return is not recorded, and the
    // caller must keep its answer for a later run.
    report(kRecordWriteFailed);
    return false;
  }
  auto finish = [&](bool result) {
    if (!unit.Commit(&unitError)) {
      report(kRecordWriteFailed);
      return false;
    }
    return result;
  };

  // 3. The error list goes to the host for final documents, whatever else happens; a client the index
  // does not know gets none, as nothing else is recorded for it.
  if (IsFinalDocument(kind) && year != 0 && familyId >= 1 && HostEventWord() != 0)
    SendErrorListEvent(r, h, familyId, sum.get());

  // 4. A document dated in ISO form only writes its history.
  if (h.IsoDate()) {
    const bool keepHistory = a.history;
    a = Actions();
    a.history = keepHistory;
  }

  // 5.
  if (!a.Any()) return finish(true);
  if (familyId < 1) {
    report(kRecordNoClient);
    return false;
  }
  // The batch in progress learns what the authority answered even when the client keeps what it had
  // (a return sent again on the office's request, accepted before).
  if (a.accept || a.reject)
    NoteBatchAnswer(clientId, JurisdictionOfReturnType(r.ReturnType()),
                    a.accept ? BatchAnswerKind::Accepted : BatchAnswerKind::Rejected);

  // 6. A return once accepted is frozen. Return types without status bits never touch the word.
  const BitRoles roles = RolesFor(r.ReturnType());
  if (roles.any && (word & StatusBitMask(roles.accepted))) return finish(true);

  // 7. The bits, each change reported as its "YBIT" keyword.
  kwUpdater updater;
  if (!updater.StartClientUpdate(ctx.programKind, effectiveYear, familyId, clientId, 0, nullptr)) {
    report(kRecordUpdateRefused);
    return finish(true);
  }
  uint32_t newWord = word;
  bool changed = false;
  auto change = [&](int bit, bool set) {
    const uint32_t mask = StatusBitMask(static_cast<unsigned>(bit));
    if (((newWord & mask) != 0) == set) return;
    newWord = set ? (newWord | mask) : (newWord & ~mask);
    changed = true;
    char text[16];
    std::snprintf(text, sizeof text, "YBIT %d", set ? bit : -bit);
    updater.SetKeywordData(history::kStatusBitKeyword, text, 0);
  };
  if (roles.any) {
    if (a.accept) change(roles.accepted, true);
    if (a.reject) change(roles.rejected, true);
    if (a.accept) change(roles.rejected, false);
    if (roles.inProcess >= 0) {
      if (a.clearInProcess) change(roles.inProcess, false);
      if (a.setInProcess) change(roles.inProcess, true);
    }
  }

  // 8. History, then the word and the keywords.
  bool ok = true;
  if (a.history) WriteHistory(&updater, &r, &h);
  if (a.history || changed) {
    if (sum && changed) {
      sum->SetStatusWord(newWord);
      if (!sumFile->Write(sum.get(), &status)) ok = false;
    }
    if (!updater.CommitClientUpdate()) ok = false;
    if (!ok) report(kRecordWriteFailed);
  }

  // A write that failed leaves nothing of the return: the unit is undone, so a rerun records it whole.
  if (!ok) return false;

  // 9. The status code in record 30, with the print-queue lock and the archiving notification.
  if (a.status != 0 && !RecordStatusCode(a, r, familyId, effectiveYear)) {
    report(kRecordWriteFailed);
    return false;
  }
  return finish(true);
}

}  // namespace kx
