// Shared by the transport tests: a fresh data folder whose settings point the module at an
// in-process sandbox (real TLS on loopback, its CA file trusted), a numbered string table so log
// lines name their message, no pauses, and a progress window that records the log.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host_session.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "sandbox/sandbox.h"
#include "support/settings_file.h"
#include "support/temp_folder.h"

namespace transporttest {

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A peer that hangs up must end a write with an error, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(sandbox_.Start(0, &error)) << error;
    ASSERT_TRUE(kxhost::InitDataFolder(folder_.Path(), kxhost::SetupValues(), &error)) << error;
    kx::Context() = kx::ModuleContext{};
    std::snprintf(kx::Context().dataFolder, sizeof kx::Context().dataFolder, "%s", folder_.Path().c_str());
    ASSERT_TRUE(kx::platform::MakeDirectories(TempPath()));
    SetSettings({{"CraProductionHost", sandbox_.HostPort()},
                 {"CraTestHost", sandbox_.HostPort()},
                 {"LocalTestHost", sandbox_.PlainHostPort()},
                 {"LocalTestSecureHost", "localhost:" + std::to_string(sandbox_.Port())},
                 {"CaFile", sandbox_.CaFilePath()},
                 {"TempFolder", TempPath()},
                 {"ExchangePauseMs", "0"},
                 {"HttpTimeoutSeconds", "5"}});
    InstallNumberedStringTable();
  }

  void TearDown() override {
    sandbox_.Stop();
    InstallStringTable({});
    kxhost::CloseDataFolder();
    kx::Context() = kx::ModuleContext{};
    kx::ReloadModuleSettings();
  }

  // Adds or replaces settings in the data folder's settings file and makes the module re-read it.
  void SetSettings(std::initializer_list<std::pair<const char*, std::string>> values) {
    kxtest::SetSettings(folder_.Path(), values);
  }

  std::string TempPath() const { return folder_.Path() + "tmp/"; }

  kxtest::TempFolder folder_;
  kxsandbox::Sandbox sandbox_;
  CBatchProgressDlg window_;
};

}  // namespace transporttest
