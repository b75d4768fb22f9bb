// Shared by the batch driver and routing tests: a fresh data folder with the module started on it as
// the host does, batches stored in the host database with a progress window attached, and a
// transmitter table that records every call with its arguments and answers from a script.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "frame/module_context.h"
#include "frame/transmitters.h"
#include "host/batch_ctrl.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host_session.h"
#include "kxwefile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace batchtest {

// One transmitter call: the slot's name and every argument as text, in order. The window and the
// cancel flag are recorded as "window"/"flag" (or "null"); lists as their entries joined by '|'.
struct Call {
  std::string slot;
  std::vector<std::string> args;
  const std::string& operator[](std::size_t i) const { return args.at(i); }
};

struct Recorder {
  std::vector<Call> calls;
  std::map<std::string, bool> results;        // by slot; true when absent
  std::map<std::string, std::string> answers;  // answer, confirmation or error text by slot
  std::function<void(const Call&)> onCall;     // runs after each call is recorded

  std::vector<Call> Of(const std::string& slot) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.slot == slot) out.push_back(c);
    return out;
  }
  std::vector<std::string> Slots() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.slot);
    return out;
  }
};

inline Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

inline std::string ArgText(const std::string& v) { return v; }
inline std::string ArgText(const char* v) { return v ? v : ""; }
inline std::string ArgText(int v) { return std::to_string(v); }
inline std::string ArgText(long v) { return std::to_string(v); }
inline std::string ArgText(char v) { return std::string(1, v); }
inline std::string ArgText(bool v) { return v ? "true" : "false"; }
inline std::string ArgText(CBatchProgressDlg* w) { return w ? "window" : "null"; }
inline std::string ArgText(bool* f) { return f ? "flag" : "null"; }
template <typename T>
std::string ArgText(const std::vector<T>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += '|';
    if constexpr (std::is_same_v<T, std::string>)
      out += list[i];
    else
      out += std::to_string(list[i]);
  }
  return out;
}

template <typename... A>
bool Record(const char* slot, std::string* answer, const A&... args) {
  Recorder& r = TheRecorder();
  Call call{slot, {ArgText(args)...}};
  r.calls.push_back(call);
  auto a = r.answers.find(slot);
  if (answer && a != r.answers.end()) *answer = a->second;
  if (r.onCall) r.onCall(call);
  auto it = r.results.find(slot);
  return it == r.results.end() ? true : it->second;
}

using kx::Text;
using StringList = std::vector<std::string>;

inline kx::TransmitterTable RecordingTable() {
  kx::TransmitterTable t{};
  t.broadcast = [](CBatchProgressDlg* w, bool* c, int before, Text number, Text password) {
    return Record("broadcast", nullptr, w, c, before, number, password);
  };
  t.t1013 = [](CBatchProgressDlg* w, bool* c, long f, long id, Text n98, Text n68, Text prep, Text pw) {
    return Record("t1013", nullptr, w, c, f, id, n98, n68, prep, pw);
  };
  t.pad = [](CBatchProgressDlg* w, bool* c, long f, long id, Text request, Text n98, Text n68, Text prep, Text pw) {
    return Record("pad", nullptr, w, c, f, id, request, n98, n68, prep, pw);
  };
  t.craReturn = [](CBatchProgressDlg* w, bool* c, long f, long id, int form, Text doc, Text name, Text number,
                   Text pw, std::string* answer) {
    return Record("craReturn", answer, w, c, f, id, form, doc, name, number, pw);
  };
  t.edoc = [](CBatchProgressDlg* w, bool* c, long f, long id, int form, Text conf, Text prep, Text pw, Text k20030,
              Text filingDate, Text k20010, const StringList& paths, const StringList& supplements,
              const StringList& hex, const StringList& b64, const std::vector<int>& types,
              const std::vector<long long>& sizes, const std::vector<int>& sent, int count) {
    return Record("edoc", nullptr, w, c, f, id, form, conf, prep, pw, k20030, filingDate, k20010, paths, supplements,
                  hex, b64, types, sizes, sent, count);
  };
  t.netfile = [](Text sin, Text birth, Text body, char language, int year, bool first, Text k103, Text empty,
                 Text k102, Text testCase, std::string* answer) {
    return Record("netfile", answer, sin, birth, body, language, year, first, k103, empty, k102, testCase);
  };
  t.t2Return = [](CBatchProgressDlg* w, bool* c, long f, long id, Text number, Text pw, std::string* conf) {
    return Record("t2Return", conf, w, c, f, id, number, pw);
  };
  t.t2Attachments = [](CBatchProgressDlg* w, bool* c, long f, long id, Text number, Text pw, Text conf,
                       const StringList& attachments) {
    return Record("t2Attachments", nullptr, w, c, f, id, number, pw, conf, attachments);
  };
  t.t2Submit = [](CBatchProgressDlg* w, bool* c, long f, long id, Text path, int mode) {
    return Record("t2Submit", nullptr, w, c, f, id, path, mode);
  };
  // The window and the cancel flag are left out of the record: the trust cases check the rest.
  t.t3Rest = [](CBatchProgressDlg*, bool*, int form, long f, long id, bool test, bool cert, Text prep, Text doc,
                Text k102, Text k30011, Text k30003, std::string* answer) {
    return Record("t3Rest", answer, form, f, id, test, cert, prep, doc, k102, k30011, k30003);
  };
  t.quebecCorporate = [](CBatchProgressDlg* w, bool* c, long f) { return Record("quebecCorporate", nullptr, w, c, f); };
  t.quebecTp1 = [](CBatchProgressDlg* w, bool* c, long f, long id, Text path, Text sin, Text name, Text prep,
                   Text pw) { return Record("quebecTp1", nullptr, w, c, f, id, path, sin, name, prep, pw); };
  t.checkSupportingDocuments = [](const StringList& files, std::string* error) {
    return Record("checkSupportingDocuments", error, files);
  };
  t.sendSupportingDocuments = [](CBatchProgressDlg* w, bool* c, long f, long id, Text prep, Text pw, Text sin,
                                 Text birth, Text testCase, const StringList& files, int keyword, int code) {
    return Record("sendSupportingDocuments", nullptr, w, c, f, id, prep, pw, sin, birth, testCase, files, keyword,
                  code);
  };
  t.quebecMandate = [](CBatchProgressDlg* w, bool* c, long f, long id, Text prep, Text pw, Text caseNumber,
                       Text mandate, Text document, std::string* answer) {
    return Record("quebecMandate", answer, w, c, f, id, prep, pw, caseNumber, mandate, document);
  };
  t.alberta = [](CBatchProgressDlg* w, bool* c, long f) { return Record("alberta", nullptr, w, c, f); };
  return t;
}

// A fresh data folder per test; the test fills it with a fixture, stores a batch and runs it. Fresh()
// starts over with a new folder, window and host UI (for tables of cases).
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kx::Context() = kx::ModuleContext{};
    TheRecorder() = Recorder{};
    tmp_ = std::make_unique<kxtest::TempFolder>();
    window_ = std::make_unique<CBatchProgressDlg>();
    ui_ = std::make_unique<RecordingHostUi>();
    cancel_ = false;
    SetHostUi(ui_.get());
    InstallNumberedStringTable();
    std::string error;
    ASSERT_TRUE(kxhost::InitDataFolder(tmp_->Path(), kxhost::SetupValues(), &error)) << error;
  }
  void TearDown() override {
    if (setupFd_ >= 0) close(setupFd_);
    setupFd_ = -1;
    for (int batch : batches_) kxhost::AttachBatchWindow(batch, nullptr);
    batches_.clear();
    kx::platform::SetClock(nullptr);
    SetHostUi(nullptr);
    InstallStringTable({});
    kxhost::CloseDataFolder();
    kx::Context() = kx::ModuleContext{};
  }
  void Fresh() {
    TearDown();
    SetUp();
  }

  void Load(const std::string& json) {
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureText(json, &error)) << error;
  }

  // Stores a batch with the test's window attached.
  int Batch(int kind, const std::vector<kxhost::BatchClient>& clients, uint32_t internetFlags = 0,
            unsigned char preFilingFlags = 0) {
    kxhost::BatchDefinition d;
    d.kind = kind;
    d.internetFlags = internetFlags;
    d.preFilingFlags = preFilingFlags;
    d.clients = clients;
    int batch = 0;
    std::string error;
    EXPECT_TRUE(kxhost::CreateBatch(d, &batch, &error)) << error;
    kxhost::AttachBatchWindow(batch, window_.get());
    batches_.push_back(batch);
    return batch;
  }

  // Starts the module on the folder as the host does (its open setup file, its context and policy).
  void StartModule() {
    if (setupFd_ < 0) setupFd_ = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    context_.SetPolicy(&policy_);
    InitEfileDLL(setupFd_, &context_);
  }

  // Runs the batch through the export with the recording table in place.
  bool Transmit(int batch) {
    StartModule();
    kx::ScopedTransmitters scope(RecordingTable());
    return EfileTransmitBatch(batch, &cancel_);
  }

  const std::vector<std::string>& Log() const { return window_->LogLines(); }
  bool Logged(const std::string& line) const {
    return std::find(Log().begin(), Log().end(), line) != Log().end();
  }
  // Whether a line starting with "[number]" was posted.
  bool LoggedMessage(int number) const {
    const std::string prefix = "[" + std::to_string(number) + "]";
    return std::any_of(Log().begin(), Log().end(),
                       [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
  }
  std::string Out(const std::string& name) const { return tmp_->Path() + "E_OUT/" + name; }
  std::string File(const std::string& name) const { return tmp_->File(name); }
  const Recorder& Calls() const { return TheRecorder(); }
  Recorder& Script() { return TheRecorder(); }

  std::unique_ptr<kxtest::TempFolder> tmp_;
  std::unique_ptr<CBatchProgressDlg> window_;
  std::unique_ptr<RecordingHostUi> ui_;
  HostContext context_;
  cKelvoPolicy policy_;
  bool cancel_ = false;
  int setupFd_ = -1;
  std::vector<int> batches_;
};

}  // namespace batchtest
