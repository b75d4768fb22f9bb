#include "federal/t2_submit.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "documents/edi_writer.h"
#include "documents/stored_return.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/console_spawn.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host/t2_813.h"
#include "host/t2_print_header.h"
#include "host/t2efile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "reports/transmitter_outcome.h"

namespace kx {
namespace {

// The stored record starts with 4 bytes of its own bookkeeping before the return text.
constexpr std::size_t kRecordPrefix = 4;
constexpr std::size_t kLabelSize = 60;
constexpr std::size_t kRecordTextLength = 26;
constexpr int kFirstExpandedYear = 2009;
constexpr int kWriteOnlyMessage = 491;
constexpr int kFileMessage = 58875;
constexpr int kAcceptedMessage = 59417;
constexpr int kConfirmationMessage = 59418;
constexpr int kAcceptedRow = 8;
constexpr int kSuiteBitBase = 100;

// The block the batch chose; the federal one when none was chosen yet (a corporate return is federal).
const EfileSetupBlock& ActiveSetup() {
  const ModuleContext& ctx = Context();
  return ctx.activeSetup ? *ctx.activeSetup : ctx.federalSetup;
}

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

// Stops at a zero byte within the width, so a short field gives a shorter text and not embedded
// zeros.
std::string Slice(const char* record, std::size_t offset, std::size_t width) {
  return std::string(record + offset, strnlen(record + offset, width));
}

// The expanded stored record: record 15 for program years before 2016, record 20 from 2016 on.
bool WriteExpandedReturn(CBatchProgressDlg* window, std::FILE* file, long familyId, long clientId, int yearEnd) {
  // The context's tax year picks the record number here, whereas the return's own year end decided
  // that this format is used at all.
  const int recordNumber = Context().taxYear < 2016 ? 15 : 20;
  std::string text;
  if (!ExpandStoredReturn(window, familyId, clientId, recordNumber, kRecordPrefix, yearEnd, &text)) return false;
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// The interchange of the older years: the envelope around the host's 813 set, with the T2 NETFILE
// characters for this file only.
bool WriteInterchange(std::FILE* file, long familyId, long clientId) {
  char global[16];
  std::memset(global, ' ', sizeof global);
  global[sizeof global - 1] = '\0';
  GetGlobalData(global, sizeof global);
  // Takes exactly nine characters, whatever they are; the blanks set above stand wherever the host
  // writes nothing.
  const EdiEnvelope envelope = EnvelopeAt(platform::Now(), std::string(global, 9));
  ScopedEdiCharacters t2(kT2ElementSeparator, kT2SegmentTerminator);
  bool ok = WriteT2EnvelopeStart(file, ActiveSetup(), envelope);
  std::unique_ptr<CEfileT2, void (*)(CEfileT2*)> generator(GetT2Efile813Generator(1), ReleaseT2EfileGenerator);
  if (generator) {
    generator->Init("KX2WEF");
    generator->StartClient(familyId, clientId);
    generator->StartRecordSetNoEnv(file);
    generator->DoRecord(nullptr);
    // EndClient stands first so that it runs even when an earlier step failed; the same holds for
    // the envelope end below.
    ok = generator->EndClient() && ok;
  } else {
    ok = false;
  }
  ok = WriteT2EnvelopeEnd(file, envelope) && ok;
  // Comes after the envelope end is written, and only for a generator that was obtained.
  if (generator) generator->EndRecordSet();
  return ok;
}

void RecordConfirmation(CBatchProgressDlg* window, long familyId, long clientId, int yearEnd,
                        const std::string& confirmationPath) {
  if (!platform::FileExists(confirmationPath)) return;
  std::string text;
  try {
    text = T2ConfirmationText(platform::ReadFile(confirmationPath));
  } catch (const std::exception&) {
    return;
  }
  const std::optional<Confirmation> confirmation = Confirmation::FromHostText(text);
  if (!confirmation) return;
  Post(window, FormatHostMessage(kAcceptedMessage));
  Post(window, FormatHostMessage(kConfirmationMessage, {text}));
  RecordConfirmationKeywords({window, Context().programKind, yearEnd, familyId, clientId, confirmationPath},
                             *confirmation, kAcceptedRow, text);
}

}  // namespace

// An empty value still yields its switch, such as "/c=", so the vector has twelve elements in
// every case. A forced French test run gives "/a=1", "/l=f" and "/t=1".
std::vector<std::string> T2SubmitArguments(const std::string& program, const T2SubmitSwitches& s) {
  const char language = static_cast<char>(std::tolower(static_cast<unsigned char>(s.language)));
  return {program,
          "/e=" + s.transmitterNumber,
          "/p=" + s.password,
          "/f=" + s.path,
          std::string("/a=") + (s.forced ? "1" : "0"),
          "/b=" + s.businessNumber,
          "/c=" + s.label,
          "/y=" + s.year,
          "/m=" + s.month,
          "/d=" + s.day,
          std::string("/l=") + language,
          std::string("/t=") + (s.testMode ? "1" : "0")};
}

int T2SubmitResultCode(int exitStatus) {
  if (exitStatus == 0) return kT2SubmitAccepted;
  // The cancel code 0x1 fits an exit status as it is, so a program may end with it unchanged.
  if (exitStatus == 0x1) return exitStatus;
  // Only the bits of the suite's codes stand for a code. Any other status, also one between 100 and
  // 130, is no code: it is logged as the status it is, not as a bit nobody defined.
  if (exitStatus >= kSuiteBitBase && exitStatus < kSuiteBitBase + 31) {
    const int code = 1 << (exitStatus - kSuiteBitBase);
    if (code == kT2SubmitAccepted || !T2SubmitFailureMessages(code).empty()) return code;
  }
  return kT2SubmitNoCode;
}

std::vector<int> T2SubmitFailureMessages(int code) {
  switch (code) {
    case 0x1:
    case 0x10000: return {59421, 59422};
    case 0x4000: return {59419, 59420};
    case 0x40000: return {59423, 59424};
    case 0x80000: return {59425, 59426};
    case 0x100000: return {59427, 59428};
    case 0x200000: return {59429};
    case 0x400000: return {59430, 59431};
    case 0x800000: return {59432, 59433};
    default: return {};
  }
}

// Only trailing line ends and blanks go; "AB 12 \r\n" becomes "AB 12", with the inner blank kept.
std::string T2ConfirmationText(const std::string& bytes) {
  // The keyword holds a C text: what follows a zero byte would be lost there anyway.
  std::string text = bytes.substr(0, bytes.find('\0'));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string T2ConfirmationPath(const std::string& path) {
  // The dot survives because just three characters are cut: "a/77.TXT" gives "a/77.CFM". A path
  // shorter than three characters gives plain "CFM".
  return (path.size() >= 3 ? path.substr(0, path.size() - 3) : std::string()) + "CFM";
}

bool SubmitT2Netfile(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                     const std::string& path, int mode) {
  ModuleContext& ctx = Context();
  InitT2EfileDLL(ctx.setupFile);
  namespace h = t2_print_header;
  char record[h::kSize + 1] = {};
  char label[kLabelSize] = {};
  if (GetPrintQ_HdrEx_T2(familyId, clientId, record, h::kSize, label, sizeof label) != 0) {
    Post(window, "Client " + std::to_string(clientId) + " has no T2 return in the print queue; nothing was submitted.");
    return false;
  }
  record[kRecordTextLength] = '\0';
  T2SubmitSwitches switches;
  switches.day = Slice(record, 0, 2);
  switches.month = Slice(record, 3, 2);
  switches.year = Slice(record, 6, 4);
  switches.businessNumber = Slice(record, h::kBusinessNumberOffset, kRecordTextLength - h::kBusinessNumberOffset);
  switches.label = label;
  const int yearEnd = std::atoi(switches.year.c_str());

  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (!file) {
    Post(window, "The T2 return file " + path + " could not be written: " + std::strerror(errno));
    return false;
  }
  const bool written = yearEnd >= kFirstExpandedYear ? WriteExpandedReturn(window, file, familyId, clientId, yearEnd)
                                                     : WriteInterchange(file, familyId, clientId);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // A partial return is never submitted: the program would send what the authority cannot read.
    Post(window, "The T2 return file " + path + " could not be written whole; nothing was submitted.");
    return false;
  }

  if (mode == 0) {
    Post(window, FormatHostMessage(kWriteOnlyMessage));
    Post(window, FormatHostMessage(kFileMessage, {path}));
    return false;
  }

  switches.transmitterNumber = ActiveSetup().transmitterNumber;
  switches.password = ActiveSetup().prepPassword;
  switches.path = path;
  switches.forced = mode == 2;
  switches.language = ctx.language ? ctx.language : 'E';
  switches.testMode = ctx.testMode;
  int status = -1;
  std::string why;
  const std::string program = SettingText("SubmitProgram");
  if (!ConsoleSpawn(T2SubmitArguments(program, switches), 1, false, &status, nullptr, &why)) {
    // The file stays for a manual submission: the program never saw it.
    Post(window, "The submit program could not be started (" + why + "); the return stays in " + path + ".");
    return false;
  }
  platform::RemoveFile(path);

  const int code = T2SubmitResultCode(status);
  if (code == kT2SubmitAccepted) {
    RecordConfirmation(window, familyId, clientId, yearEnd, T2ConfirmationPath(path));
    return true;
  }
  if (window) window->CheckForMessages();
  if (window && window->GetCancelled()) {
    if (cancelFlag) *cancelFlag = true;
    return false;
  }
  const std::vector<int> messages = T2SubmitFailureMessages(code);
  for (int message : messages) Post(window, FormatHostMessage(message));
  if (messages.empty()) Post(window, FormatChecked("Return code: %d", {status}));
  return false;
}

}  // namespace kx
