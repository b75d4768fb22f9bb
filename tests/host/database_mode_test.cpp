#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host_session.h"
#include "support/temp_folder.h"

namespace {

// The host database holds social insurance numbers and preparer credentials.
TEST(HostDatabase, IsReadableByItsOwnerOnly) {
  kxtest::TempFolder folder;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(folder.Path(), kxhost::SetupValues{}, &error)) << error;
  ASSERT_TRUE(kxhost::CreateClient(1, 1, 1, 2024, "Ann", "Lee"));
  struct stat st {};
  ASSERT_EQ(stat(folder.File(kxhost::kDatabaseFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  kxhost::CloseDataFolder();
}

}  // namespace
