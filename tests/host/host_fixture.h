// Shared by the host tests: a fresh data folder opened in a temporary folder for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host_session.h"
#include "support/temp_folder.h"

namespace hosttest {

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(kxhost::InitDataFolder(tmp_.Path(), kxhost::SetupValues(), &error)) << error;
  }
  void TearDown() override { kxhost::CloseDataFolder(); }
  const std::string& Folder() const { return tmp_.Path(); }

  kxtest::TempFolder tmp_;
};

}  // namespace hosttest
