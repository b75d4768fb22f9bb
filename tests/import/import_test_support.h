// A data folder on the embedded host with the module started on it, a scripted file selection and the
// import's window scripted through its hooks: closed at once when the import waits for its user,
// its log kept when the import lets go of it.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/module_context.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/progress.h"
#include "host_session.h"
#include "import/client_import.h"
#include "kxwefile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace importtest {

// ---- Building import documents ----

inline std::string Pair(const char* element, const std::string& name, const std::string& value) {
  return "<" + std::string(element) + "><Name>" + name + "</Name><Value>" + value + "</Value></" + element + ">";
}
inline std::string Keyword(const std::string& name, const std::string& value) {
  return Pair("KeyWordPair", name, value);
}
inline std::string Attachment(const std::string& name, const std::string& base64) {
  return Pair("AttachmentPair", name, base64);
}
inline std::string Member(const std::string& pairs) {
  return "<ClientInfo><KeyWordUpdates>" + pairs + "</KeyWordUpdates></ClientInfo>";
}
inline std::string Person(const std::string& first, const std::string& last, const std::string& sin) {
  return Keyword("105", first) + Keyword("106", last) + Keyword("107", sin);
}
// A whole document; `familyAttributes` goes into the Family tag as it stands (" TaxYear=\"2023\"").
inline std::string Document(const std::string& familyAttributes, const std::string& members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZarvoXMLInterface>\n  <Family" + familyAttributes + ">\n" +
         members + "\n  </Family>\n</ZarvoXMLInterface>\n";
}

class ImportFixture : public ::testing::Test {
 protected:
  // 2024-03-05 14:07:09 UTC
  static constexpr std::time_t kNow = 1709647629;

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    kx::platform::SetClock([] { return kNow; });
    kx::Context() = kx::ModuleContext{};
    values_.userCode = "AB12";
    values_.language = 'E';
    values_.programKind = 1;
    values_.taxYear = 2024;
    std::string error;
    ASSERT_TRUE(kxhost::InitDataFolder(data_.Path(), values_, &error)) << error;
    setupFd_ = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(setupFd_, 0);
    SetHostUi(&ui_);
    InitEfileDLL(setupFd_, &host_);
    ASSERT_STREQ(kx::Context().dataFolder, data_.Path().c_str());

    kx::ImportWindowHooks hooks;
    hooks.context = this;
    hooks.created = [](CBatchProgressDlg& window, void* self) {
      auto* f = static_cast<ImportFixture*>(self);
      ++f->windowsCreated_;
      if (f->cancelAfterPumps_ >= 0) window.CancelAfterPumps(f->cancelAfterPumps_);
    };
    hooks.closingWait = [](CBatchProgressDlg& window, void* self) {
      static_cast<ImportFixture*>(self)->waited_ = true;
      // The user closes the window on the first pump of the closing wait.
      window.SetPumpHook(
          [](CBatchProgressDlg* w, void* f) {
            static_cast<ImportFixture*>(f)->closedWhileCancelled_ = w->GetCancelled();
            w->Destroy();
          },
          self);
    };
    hooks.released = [](CBatchProgressDlg& window, void* self) {
      auto* f = static_cast<ImportFixture*>(self);
      f->log_ = window.LogLines();
      f->releasedOpen_ = window.IsCreated();
    };
    kx::SetImportWindowHooks(hooks);
  }

  void TearDown() override {
    kx::SetImportWindowHooks(kx::ImportWindowHooks{});
    SetHostUi(nullptr);
    if (setupFd_ >= 0) close(setupFd_);
    kxhost::CloseDataFolder();
    kx::Context() = kx::ModuleContext{};
    kx::platform::SetClock({});
  }

  // Writes an import file into the input folder; returns its full path.
  std::string WriteInput(const std::string& name, const std::string& content) {
    const std::string path = input_.File(name);
    kx::platform::WriteFileAtomic(path, content);
    return path;
  }

  // The user chooses `files` and the import runs.
  bool Import(const std::vector<std::string>& files) {
    ui_.fileSelections.push_back(files);
    return OstvaleClientImport(setupFd_);
  }

  std::string AttachmentFolder() const { return data_.Path() + "T1/2024/Attachments"; }

  int Count(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(kxhost::CurrentDatabase(), sql, -1, &stmt, nullptr), SQLITE_OK);
    int n = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }
  int Families() const { return Count("SELECT COUNT(*) FROM families"); }

  // The log lines after the four of the header.
  std::vector<std::string> Body() const {
    return log_.size() > 4 ? std::vector<std::string>(log_.begin() + 4, log_.end()) : std::vector<std::string>{};
  }

  kxtest::TempFolder data_;
  kxtest::TempFolder input_;
  kxhost::SetupValues values_;
  HostContext host_;
  RecordingHostUi ui_;
  int setupFd_ = -1;

  int cancelAfterPumps_ = -1;  // set before Import to script a cancel
  int windowsCreated_ = 0;
  bool waited_ = false;
  bool closedWhileCancelled_ = true;
  bool releasedOpen_ = false;
  std::vector<std::string> log_;
};

}  // namespace importtest
