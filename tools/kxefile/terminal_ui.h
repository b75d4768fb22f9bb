// The command-line host's user interface: message boxes are printed on standard error and answered
// from the terminal when there is one, with the default answer otherwise (scripts, CI).
#pragma once

#include "host/host_ui.h"

namespace kxefile {

// The marker of a question a run started by the desk puts on standard error (KXEFILE_ASK=desk).
inline constexpr const char* kDeskQuestionMarker = "kxefile-question: ";

class TerminalHostUi : public HostUi {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  std::vector<std::string> SelectFiles(const std::string& title, const std::string& filter, bool multiple) override;
  void PostMainWindowMessage(int message, long wParam, long lParam) override;
  void ShowReport(const std::string& title, const std::vector<std::string>& pages) override;
  std::string PromptPassword(int templateId) override;

  // Files the command line named, handed out by the next SelectFiles.
  std::vector<std::string> preselectedFiles;
};

// The process's terminal UI, installed as the host UI by the commands that start the module.
TerminalHostUi& TheTerminalUi();

}  // namespace kxefile
