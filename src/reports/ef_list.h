// The transmission list window (EfList) and its entry point EfileListReports: at most one window,
// modeless, over the year's archive. The logic is the TransmissionList's; this class connects it to
// the host's window (host/list_window.h) and to the host's report viewer.
#pragma once

#include <memory>
#include <string>

#include "host/list_window.h"
#include "reports/transmission_list.h"

namespace kx {

class EfList {
 public:
  // The message posted to the host's main window with the report file's descriptor: the host views or
  // prints the report and closes the descriptor.
  static constexpr int kReportMessage = 32804;

  EfList();
  // Clears the variable the back pointer names.
  ~EfList();
  EfList(const EfList&) = delete;
  EfList& operator=(const EfList&) = delete;

  void SetBackpointer(EfList** slot) { backpointer_ = slot; }
  // Opens the archive of the program and tax year and fills the list. False when the archive cannot
  // be opened (the window then shows an empty list).
  bool OnInitDialog();
  void OnRefresh();
  std::string CellText(int item, int column) const { return list_.Cell(item, column); }
  void OnHeaderClicked(int column);
  void OnViewReport() { PrintViewReport(kReportMessage); }
  void OnPrintReport() { PrintViewReport(kReportMessage); }
  void OnPrintReportDouble() { PrintViewReport(kReportMessage); }
  // Writes the report file of the selected documents and hands it to the host. False when no report
  // could be made (nothing is shown then).
  bool PrintViewReport(int message);

  ListWindow& Window() { return *window_; }
  TransmissionList& List() { return list_; }

 private:
  EfList** backpointer_ = nullptr;
  std::unique_ptr<ListWindow> window_;
  TransmissionList list_;
};

// Opens the list window, or refreshes and shows the one that is open. Always true.
bool EfileListReports();
// The open list window, or null.
EfList* OpenTransmissionList();
// Closes the list window when one is open (the batch driver does before a batch).
void CloseTransmissionList();

}  // namespace kx
