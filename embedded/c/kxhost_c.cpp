// The embedded host's C entry set (include/kxhost.h): the same steps as kxefile's init, load,
// transmit and acks, for programs that speak C only.
#include "kxhost.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"
#include "frame/archive_incoming.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "host/batch_ctrl.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host/strings.h"
#include "client_view.h"
#include "host_session.h"
#include "kxwefile.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// What the suite keeps while the module is loaded: its context record, its policy object and the open
// setup file. The context must stay where it is: the module keeps its address.
struct Host {
  HostContext context;
  cKelvoPolicy policy;
  // -1 means no descriptor is held, so kxhost_close can run at any point without closing a stray
  // one.
  int setupFd = -1;
  // Set only as the last step of StartModule; the calls that need a folder test it.
  bool open = false;
};

// The function-local static is built on first use and keeps one address until the program ends,
// which is what lets StartModule hand out pointers to its members.
Host& TheHost() {
  static Host host;
  return host;
}

// Atomic so that a thread other than the one running the batch can set it. Both runs clear it as
// they start, so a cancel requested before a run has no effect on that run.
std::atomic<bool> cancelRequested{false};

// Returns `code` unchanged so a caller can report and return in one statement. The text is cut to
// fit with its terminator: an `errorSize` of 8 keeps at most 7 bytes. With a null buffer or size 0
// only the code is given.
int Say(int code, const std::string& text, char* error, size_t errorSize) {
  if (error && errorSize > 0) {
    const size_t n = text.size() < errorSize - 1 ? text.size() : errorSize - 1;
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
  }
  return code;
}

// The log of one run: lines handed to the caller as they are posted (at each pump of the window and at
// the end), in UTF-8. Message boxes go to the same log, answered with their default button, since a
// program without a screen has nobody to ask.
class RunLog : public HostUi {
 public:
  RunLog(kxhost_log_fn log, void* context) : log_(log), context_(context) {
    window.Create();
    window.SetPumpHook(&RunLog::Pump, this);
    SetHostUi(this);
  }
  // Lines posted since the last pump are handed over here, while the window still exists. The host
  // UI pointer is then cleared so that nothing can reach this object once it is gone.
  ~RunLog() override {
    Flush();
    SetHostUi(nullptr);
    window.Destroy();
  }
  // Not copyable, because the pump hook and the host UI both hold this object's address.
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override {
    // The low four bits of a message box style name its buttons; icon flags lie above them. A
    // question-icon yes/no box is 0x24, and 0x24 & 0xF is 4, MB_YESNO, so the answer is IDYES.
    const unsigned buttons = style & 0xF;
    const int answer = buttons == MB_YESNO ? IDYES : IDOK;
    Tell("[" + (caption.empty() ? std::string("kxwefile") : caption) + "] " + text +
         (buttons == MB_OK ? "" : buttons == MB_YESNO ? " (answered yes)" : " (answered OK)"));
    return answer;
  }
  std::vector<std::string> SelectFiles(const std::string&, const std::string&, bool) override { return {}; }
  void PostMainWindowMessage(int, long, long) override {}
  void ShowReport(const std::string&, const std::vector<std::string>&) override {}

  void Flush() {
    const std::vector<std::string>& lines = window.LogLines();
    for (; sent_ < lines.size(); ++sent_) Tell(lines[sent_]);
  }

  CBatchProgressDlg window;

 private:
  static void Pump(CBatchProgressDlg* window, void* self) {
    // A cancel request reaches the window only here, so it takes effect at the next pump and not
    // at once.
    if (cancelRequested.load()) window->SetCancelled(true);
    static_cast<RunLog*>(self)->Flush();
  }
  void Tell(const std::string& cp1252) {
    // The converted text is a temporary that lives only for this call; a callback that wants to
    // keep the line must copy it.
    if (log_) log_(kx::platform::HostTextToUtf8(cp1252).c_str(), context_);
  }

  kxhost_log_fn log_;
  void* context_;
  size_t sent_ = 0;
};

// On false, `*code` holds what the caller must return; on true it is left alone.
bool NeedsFolder(char* error, size_t errorSize, int* code) {
  if (TheHost().open && !kxhost::CurrentDataFolder().empty()) return true;
  *code = Say(KXHOST_USAGE, "no data folder is open (kxhost_open)", error, errorSize);
  return false;
}

int StartModule(char* error, size_t errorSize) {
  Host& host = TheHost();
  // The caller must have opened the data folder already, as the setup path is asked for without
  // naming one.
  host.setupFd = ::open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (host.setupFd < 0) {
    // The folder is closed here because `open` is still false, and kxhost_close closes it only
    // when that is true.
    kxhost::CloseDataFolder();
    return Say(KXHOST_CANNOT_OPEN, "cannot open the setup file " + kxhost::SetupFilePath(), error, errorSize);
  }
  host.context.SetPolicy(&host.policy);
  InitEfileDLL(host.setupFd, &host.context);
  // Read after InitEfileDLL, once the module has been given the setup file. Any value other than
  // 'F' counts as English.
  const char language = kx::Context().language == 'F' ? 'F' : 'E';
  host.context.SetLanguage(language);
  SetHostLanguage(language);
  host.open = true;
  return KXHOST_OK;
}

bool Given(const char* text) { return text && *text; }

}  // namespace

extern "C" {

int kxhost_create(const char* folder, int programKind, int taxYear, const char* userCode, char* error,
                  size_t errorSize) {
  if (!Given(folder) || programKind < 1 || programKind > 4 || taxYear < 1990 || taxYear > 2100 || !Given(userCode) ||
      std::strlen(userCode) > 4)
    return Say(KXHOST_USAGE, "a folder, a program kind 1 to 4, a tax year and a user code of 1 to 4 characters",
               error, errorSize);
  // Closing comes after the argument check, so a call with bad arguments leaves the open folder as
  // it was. If a later step fails, the earlier folder is already closed.
  kxhost_close();
  kxhost::SetupValues values;
  values.programKind = programKind;
  values.taxYear = taxYear;
  values.secondaryYear = taxYear;
  values.userCode = userCode;
  std::string problem;
  if (!kxhost::InitDataFolder(folder, values, &problem)) return Say(KXHOST_CANNOT_OPEN, problem, error, errorSize);
  return StartModule(error, errorSize);
}

int kxhost_open(const char* folder, char* error, size_t errorSize) {
  if (!Given(folder)) return Say(KXHOST_USAGE, "no data folder named", error, errorSize);
  kxhost_close();
  std::string problem;
  if (!kxhost::OpenDataFolder(folder, &problem)) return Say(KXHOST_CANNOT_OPEN, problem, error, errorSize);
  return StartModule(error, errorSize);
}

int kxhost_load_fixture(const char* path, char* error, size_t errorSize) {
  int code = KXHOST_OK;
  if (!NeedsFolder(error, errorSize, &code)) return code;
  if (!Given(path)) return Say(KXHOST_USAGE, "no fixture file named", error, errorSize);
  std::string problem;
  if (!kxhost::LoadFixtureFile(path, &problem)) return Say(KXHOST_CANNOT_OPEN, problem, error, errorSize);
  return KXHOST_OK;
}

int kxhost_run_batch(int batch, kxhost_log_fn log, void* context, char* error, size_t errorSize) {
  int code = KXHOST_OK;
  if (!NeedsFolder(error, errorSize, &code)) return code;
  kxhost::BatchDefinition definition;
  if (batch <= 0 || !kxhost::LoadBatch(batch, &definition))
    return Say(KXHOST_NOT_FOUND, "no batch " + std::to_string(batch) + " in " + kxhost::CurrentDataFolder(), error,
               errorSize);
  // An unknown client would only be "the form holds no data" in the log: named before anything is sent.
  for (const kxhost::BatchClient& c : definition.clients)
    if (!kxhost::ClientExists(c.familyId, c.clientId))
      return Say(KXHOST_NOT_FOUND,
                 "batch " + std::to_string(batch) + " names no client " + std::to_string(c.familyId) + "/" +
                     std::to_string(c.clientId) + " of " + kxhost::CurrentDataFolder() + "; nothing was sent",
                 error, errorSize);
  cancelRequested.store(false);
  bool cancelFlag = false;
  bool completed = false;
  bool windowCancelled = false;
  {
    // The inner scope ends the log before the result is worked out, so the caller has received
    // every line by the time the code is returned.
    RunLog run(log, context);
    kxhost::AttachBatchWindow(batch, &run.window);
    completed = EfileTransmitBatch(batch, &cancelFlag);
    // Detached before `run` is destroyed, since the attached window is a member of it.
    kxhost::AttachBatchWindow(batch, nullptr);
    windowCancelled = run.window.GetCancelled();
  }
  // Completion is tested first: a cancel that arrives too late to stop the batch still returns
  // KXHOST_OK.
  if (completed) return KXHOST_OK;
  // The request flag is tested as well, because a cancel made after the last pump never reached
  // the window.
  if (cancelFlag || windowCancelled || cancelRequested.load())
    return Say(KXHOST_CANCELLED, "the batch was cancelled", error, errorSize);
  return Say(KXHOST_CANNOT_OPEN, "the batch could not start; its message is in the log", error, errorSize);
}

int kxhost_process_acks(kxhost_log_fn log, void* context, char* error, size_t errorSize) {
  int code = KXHOST_OK;
  if (!NeedsFolder(error, errorSize, &code)) return code;
  cancelRequested.store(false);
  bool cancel = false;
  bool ok = false;
  {
    RunLog run(log, context);
    ok = kx::ArchiveAndProcessIncoming(&run.window, &cancel);
    cancel = cancel || run.window.GetCancelled();
  }
  // Here a cancel outranks the result, unlike in kxhost_run_batch.
  if (cancel) return Say(KXHOST_CANCELLED, "the processing was cancelled", error, errorSize);
  if (!ok) return Say(KXHOST_CANNOT_OPEN, "the archive could not be opened; the log says why", error, errorSize);
  // Counts what still matches in both folders after processing: 2 sent files and 1 incoming file
  // give 3, and the call returns KXHOST_INCOMPLETE.
  const size_t kept = kx::platform::FindFiles(kx::OutgoingFolder(), kx::kSentFilesPattern).size() +
                      kx::platform::FindFiles(kx::IncomingFolder(), kx::kIncomingFilesPattern).size();
  if (kept > 0)
    return Say(KXHOST_INCOMPLETE, std::to_string(kept) + " files stay in E_OUT or E_IN; the log says why", error,
               errorSize);
  return KXHOST_OK;
}

int kxhost_client_status(long familyId, long clientId, uint32_t* word) {
  // There is no error text here, only the code, and `*word` is written only on success.
  if (!word || !TheHost().open) return KXHOST_USAGE;
  if (!kxhost::ClientExists(familyId, clientId)) return KXHOST_NOT_FOUND;
  *word = kxhost::GetClientStatusWord(familyId, clientId);
  return KXHOST_OK;
}

void kxhost_cancel(void) { cancelRequested.store(true); }

// Can be called repeatedly or with nothing open, as each step checks its own state and then resets
// it.
void kxhost_close(void) {
  Host& host = TheHost();
  if (host.setupFd >= 0) ::close(host.setupFd);
  host.setupFd = -1;
  if (host.open) kxhost::CloseDataFolder();
  host.open = false;
}

}  // extern "C"
