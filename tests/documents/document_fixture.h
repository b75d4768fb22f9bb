// Shared by the document and outgoing-file tests: a fresh data folder, the module context pointed at
// it (individuals, 2024), the numbered string table, and fixtures written as JSON.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixture.h"
#include "frame/module_context.h"
#include "host/strings.h"
#include "host_session.h"
#include "platform/clock.h"
#include "support/temp_folder.h"

namespace doctest {

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kx::Context() = kx::ModuleContext{};
    kxhost::SetupValues values;
    values.programKind = 1;
    values.taxYear = 2024;
    std::string error;
    ASSERT_TRUE(kxhost::InitDataFolder(tmp_.Path(), values, &error)) << error;
    kx::ModuleContext& ctx = kx::Context();
    ctx.programKind = 1;
    ctx.taxYear = 2024;
    ctx.language = 'E';
    std::snprintf(ctx.dataFolder, sizeof ctx.dataFolder, "%s", kxhost::CurrentDataFolder().c_str());
    InstallNumberedStringTable();
  }
  void TearDown() override {
    kxhost::CloseDataFolder();
    kx::Context() = kx::ModuleContext{};
    InstallStringTable({});
    kx::platform::SetClock({});
  }
  void Load(const std::string& json) {
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureText(json, &error)) << error;
  }
  const std::string& Folder() const { return tmp_.Path(); }

  kxtest::TempFolder tmp_;
};

}  // namespace doctest
