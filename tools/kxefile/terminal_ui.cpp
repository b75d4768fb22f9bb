#include "terminal_ui.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace kxefile {

int TerminalHostUi::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  std::fprintf(stderr, "[%s] %s\n", caption.empty() ? "kxwefile" : caption.c_str(), text.c_str());
  const unsigned buttons = style & 0xF;
  if (buttons == MB_OK) return IDOK;
  // Without a terminal nobody is asked: the default answer is taken, and said, so the log shows why
  // the run went on.
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "[%s] answered %s: standard input is not a terminal\n",
                 caption.empty() ? "kxwefile" : caption.c_str(), buttons == MB_YESNO ? "yes" : "OK");
    return buttons == MB_YESNO ? IDYES : IDOK;
  }
  std::fprintf(stderr, buttons == MB_YESNO ? "Yes or no? [y/n] " : "OK or cancel? [o/c] ");
  std::string answer;
  std::getline(std::cin, answer);
  const char c = answer.empty() ? 'y' : answer[0];
  if (buttons == MB_YESNO) return (c == 'n' || c == 'N') ? IDNO : IDYES;
  return (c == 'c' || c == 'C') ? IDCANCEL : IDOK;
}

std::vector<std::string> TerminalHostUi::SelectFiles(const std::string&, const std::string&, bool multiple) {
  std::vector<std::string> files;
  files.swap(preselectedFiles);
  if (!multiple && files.size() > 1) files.resize(1);
  return files;
}

void TerminalHostUi::PostMainWindowMessage(int message, long wParam, long lParam) {
  std::fprintf(stderr, "[main window] message %d (%ld, %ld)\n", message, wParam, lParam);
}

void TerminalHostUi::ShowReport(const std::string& title, const std::vector<std::string>& pages) {
  std::printf("==== %s ====\n", title.c_str());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) std::printf("\f\n");
    std::printf("%s\n", pages[i].c_str());
  }
}

TerminalHostUi& TheTerminalUi() {
  static TerminalHostUi ui;
  return ui;
}

}  // namespace kxefile
