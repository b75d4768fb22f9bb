// The transmission list window on the embedded host: one window at most, the report handed to the
// host's main window, and the batch driver closing the window before a batch.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "acks/archive.h"
#include "acks/incoming_folder.h"
#include "acks/readers.h"
#include "frame/outgoing_files.h"
#include "host/list_window.h"
#include "kxwefile.h"
#include "report_view.h"
#include "reports/ef_list.h"
#include "reports/recording_fixture.h"

namespace {

class ListWindowTest : public recordtest::RecordingTest {
 protected:
  void TearDown() override {
    kx::CloseTransmissionList();
    RecordingTest::TearDown();
  }
  // Archives a result file in the year's archive, as the end of a batch does.
  void ArchiveResult(long client) {
    kx::CEfileArchive archive;
    ASSERT_TRUE(archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str()));
    const std::string path = data_.File("result.bin");
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      const std::string text = inbox::ResultFile(client, true, static_cast<int32_t>(client));
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    int err = 0;
    ASSERT_TRUE(archive.AddDocumentFile(path.c_str(), &err)) << err;
  }
  static RecordingListWindow& Window() { return static_cast<RecordingListWindow&>(kx::OpenTransmissionList()->Window()); }
};

TEST_F(ListWindowTest, OneWindowWhoseReportGoesToTheHostAndWhichABatchCloses) {
  ASSERT_NO_FATAL_FAILURE(ArchiveResult(11));
  EXPECT_TRUE(kx::EfileListReports());
  ASSERT_NE(kx::OpenTransmissionList(), nullptr);
  EXPECT_EQ(Window().itemCount, 1);
  EXPECT_EQ(Window().shown, 1);

  // A second call refreshes the same window.
  ASSERT_NO_FATAL_FAILURE(ArchiveResult(21));
  kx::EfList* first = kx::OpenTransmissionList();
  EXPECT_TRUE(kx::EfileListReports());
  EXPECT_EQ(kx::OpenTransmissionList(), first);
  EXPECT_EQ(Window().itemCount, 2);
  EXPECT_EQ(Window().shown, 2);
  EXPECT_EQ(first->CellText(0, 0), "New 21");

  // The report of the selected line goes to the main window as an open descriptor.
  Window().selected = {0};
  ASSERT_TRUE(first->PrintViewReport(kx::EfList::kReportMessage));
  EXPECT_TRUE(Window().minimized);
  ASSERT_EQ(ui_.windowMessages.size(), 1u);
  EXPECT_EQ(ui_.windowMessages[0].message, 32804);
  const int fd = static_cast<int>(ui_.windowMessages[0].wParam);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const kxhost::ReportDocument doc = kxhost::ParseReport(bytes);
  EXPECT_TRUE(doc.problems.empty());
  ASSERT_EQ(doc.pages.size(), 1u);
  // No report folder in the setup file: the report is made in the data folder.
  EXPECT_EQ(::access(data_.File("KX#EAB12").c_str(), F_OK), 0);
  first->OnRefresh();
  EXPECT_EQ(first->CellText(0, 0), "    21");

  // The batch driver closes the window before it starts, even for a batch it cannot open.
  bool cancel = false;
  EfileTransmitBatch(987654, &cancel);
  EXPECT_EQ(kx::OpenTransmissionList(), nullptr);
}

}  // namespace
