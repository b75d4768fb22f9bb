/*
 * Keeps at most one transmission list window alive through a file-level pointer, which the
 * window's destructor clears by way of its back pointer. Opening refreshes and shows the existing
 * window, or builds one, registers the closer with the batch driver, fills the list and shows it.
 * Reports are written to an open file whose descriptor travels to the host in a message.
 */
#include "reports/ef_list.h"

#include <unistd.h>

#include "frame/batch_driver.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/host_ui.h"
#include "platform/files.h"

namespace kx {

namespace {

EfList* gListWindow = nullptr;

}  // namespace

EfList::EfList() : window_(MakeListWindow()) { RefreshTestMode(); }

EfList::~EfList() {
  if (backpointer_ && *backpointer_ == this) *backpointer_ = nullptr;
}

bool EfList::OnInitDialog() {
  // Before the module is started there is no data folder, and no archive to show.
  const bool opened = Context().dataFolder[0] != '\0' && list_.Open();
  // Runs even when the open failed, so that the window's item count still agrees with the list.
  OnRefresh();
  return opened;
}

void EfList::OnRefresh() {
  list_.Refresh();
  window_->SetItemCount(list_.RowCount());
}

void EfList::OnHeaderClicked(int column) {
  const std::string temp = platform::TempFolder(SettingText("TempFolder"));
  const auto action = list_.HeaderClick(column, window_->SelectedItems(), temp);
  if (action == TransmissionList::HeaderAction::Refreshed)
    window_->SetItemCount(list_.RowCount());
  else
    window_->Beep();
}

bool EfList::PrintViewReport(int message) {
  const int fd = CreateReportFile(nullptr);
  if (fd < 0) return false;
  int reported = 0;
  // Writing leaves the file offset at the end, so it is rewound before the descriptor is passed
  // on. Until the message is posted this method owns the descriptor and closes it on failure.
  if (!list_.GenerateReport(window_->SelectedItems(), fd, &reported) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return false;
  }
  CurrentHostUi().PostMainWindowMessage(message, fd, 0);
  window_->Minimize();
  return true;
}

bool EfileListReports() {
  if (gListWindow) {
    gListWindow->OnRefresh();
    gListWindow->Window().ShowNormal();
    return true;
  }
  auto* list = new EfList();
  gListWindow = list;
  list->SetBackpointer(&gListWindow);
  // The batch driver closes the window before a batch changes the archive under it.
  SetTransmissionListCloser(&CloseTransmissionList);
  list->OnInitDialog();
  list->Window().ShowNormal();
  return true;
}

EfList* OpenTransmissionList() { return gListWindow; }

void CloseTransmissionList() {
  if (!gListWindow) return;
  EfList* list = gListWindow;
  list->Window().Destroy();
  delete list;  // clears gListWindow through its back pointer
}

}  // namespace kx
