// A data folder on the embedded host with the module started on it and the sandbox running in-process
// on loopback (real TLS, a throwaway certificate), its federal return-filing answers installed, and
// the data folder's settings pointing at it.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/result_records.h"
#include "fixture.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/audit.h"
#include "host/host_context.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host_session.h"
#include "kxwefile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sandbox/cra_answers.h"
#include "sandbox/sandbox.h"
#include "support/started_module.h"
#include "support/temp_folder.h"

namespace federaltest {

// Common ground for the tests in these files that need a running module and an authority to answer
// it. SetUp starts the module on the data folder, then the sandbox, and only then writes the
// settings, because they carry the sandbox's ports and certificate path. Tests act through the
// module and read the outcome back from the sandbox's recorded requests, the E_IN folder, the
// audit events and the log window. A derived SetUp calls this one first, then adds its own answers
// and data.
class SandboxFixture : public ::testing::Test {
 protected:
  // 2024-03-05 14:07:09 UTC
  static constexpr std::time_t kNow = 1709647629;
  static constexpr long kFamily = 7;
  static constexpr long kClient = 701;

  void SetUp() override {
    kxhost::SetupValues values;
    values.userCode = "AB12";
    values.language = 'E';
    values.programKind = 1;
    values.taxYear = 2024;
    // A fatal assertion inside a helper only leaves the helper, so the macro is what ends SetUp
    // here when the module fails to start.
    ASSERT_NO_FATAL_FAILURE(module_.Start(data_.Path(), kNow, values, &host_));
    InstallNumberedStringTable();

    std::string error;
    ASSERT_TRUE(sandbox_.Start(kxsandbox::SandboxOptions{}, &error)) << error;
    kxsandbox::cra::InstallCraAnswers(sandbox_);
    // The ports exist only once the sandbox has started, so this text cannot be built earlier.
    // Both CRA hosts get the same TLS address, while LocalTestHost gets the plain one.
    ASSERT_TRUE(Load(R"({"settings": {"CraProductionHost": ")" + sandbox_.HostPort() + R"(", "CraTestHost": ")" +
                     sandbox_.HostPort() + R"(", "LocalTestHost": ")" + sandbox_.PlainHostPort() +
                     R"(", "CaFile": ")" + sandbox_.CaFilePath() + R"(", "TempFolder": ")" + temp_.Path() +
                     R"(", "ExchangePauseMs": 0, "HttpTimeoutSeconds": 20}})"));
    kx::ReloadModuleSettings();
    ASSERT_TRUE(kxhost::CreateClient(kFamily, kClient, 1, 2024, "Jean", "Tremblay"));
  }

  void TearDown() override {
    sandbox_.Stop();
    InstallStringTable({});
    module_.Stop();
    kx::ReloadModuleSettings();
  }

  // The EXPECT reports the loader's error text, and the result is returned so that a caller can
  // still stop with ASSERT_TRUE.
  bool Load(const std::string& fixture) {
    std::string error;
    const bool ok = kxhost::LoadFixtureText(fixture, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  std::string EIn() const { return data_.Path() + "E_IN/"; }
  std::vector<std::string> ResultFiles() const { return kx::platform::FindFiles(EIn(), "KX&*.*"); }
  // The one result file in E_IN, read back.
  kx::ResultFile ReadResultFile() const {
    kx::ResultFile file;
    const std::vector<std::string> names = ResultFiles();
    EXPECT_EQ(names.size(), 1u);
    // With no file the expectation above has already failed the test; returning an empty record
    // avoids indexing an empty list.
    if (names.empty()) return file;
    std::string error;
    const std::string bytes = kx::platform::ReadFile(EIn() + names[0]);
    EXPECT_EQ(bytes.size(), kx::kResultFileSize);
    EXPECT_TRUE(kx::DecodeResultFile(bytes, &file, &error)) << error;
    return file;
  }
  std::vector<AuditEvent> Events(long family = kFamily, long client = kClient) const {
    return KXAudit_ListEvents(family, client);
  }
  // Matches one whole log line exactly. A message that the window wraps over several lines needs
  // LogContains, or the lines joined, instead.
  bool LogHas(const std::string& line) const {
    for (const std::string& l : window_.LogLines())
      if (l == line) return true;
    return false;
  }
  bool LogContains(const std::string& text) const { return window_.LogText().find(text) != std::string::npos; }

  // Members are destroyed in reverse order, so the module goes before the host context and the
  // folders declared above it.
  kxtest::TempFolder data_;
  kxtest::TempFolder temp_;
  HostContext host_;
  kxtest::StartedModule module_;
  kxsandbox::Sandbox sandbox_;
  CBatchProgressDlg window_;
};

}  // namespace federaltest
