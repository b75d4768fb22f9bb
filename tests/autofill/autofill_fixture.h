// Shared by the auto-fill tests: the transport tests' data folder pointed at an in-process sandbox
// with the tax-data delivery answers installed, the module context of an individuals' program, and
// the clock fixed.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/clock.h"
#include "sandbox/autofill_answers.h"
#include "transport/exchange_fixture.h"

namespace autofilltest {

class AutofillTest : public transporttest::SandboxTest {
 protected:
  // 2019-03-07 04:05:06 UTC
  static constexpr std::time_t kNow = 1551931506;

  void SetUp() override {
    transporttest::SandboxTest::SetUp();
    if (HasFatalFailure()) return;
    kx::platform::SetClock([] { return kNow; });
    kx::Context().language = 'E';
    kx::Context().programKind = 1;
    kx::Context().taxYear = 2019;
    kx::Context().secondaryYear = 2019;
    kxsandbox::InstallDefaultServices(sandbox_);
    SetSettings({{"CraSignInHost", sandbox_.HostPort()}});
  }

  void TearDown() override {
    kx::platform::SetClock({});
    transporttest::SandboxTest::TearDown();
  }

  bool LoadFixture(const std::string& text) {
    std::string error;
    const bool ok = kxhost::LoadFixtureText(text, &error);
    EXPECT_TRUE(ok) << error;
    kx::ReloadModuleSettings();
    return ok;
  }

  // Whether `line` was posted, at or after position `from` of the log.
  bool Logged(const std::string& line, std::size_t from = 0) const {
    const auto& lines = window_.LogLines();
    return std::find(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end(), line) != lines.end();
  }
  bool LogMentions(const std::string& part) const { return window_.LogText().find(part) != std::string::npos; }

  // An answer as the module reads it: its lines joined without their line ends.
  static std::string Joined(std::string text) {
    std::erase(text, '\r');
    std::erase(text, '\n');
    return text;
  }

  std::string ReadTemp(const std::string& name) const {
    return kx::platform::FileExists(TempPath() + name) ? kx::platform::ReadFile(TempPath() + name) : std::string();
  }
};

}  // namespace autofilltest
