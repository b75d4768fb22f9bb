#include "terminal_ui.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/text.h"

namespace kxefile {
namespace {

// Run by the desk, the questions go to the person at the desk: each is one line on standard error,
// the marker and the question as JSON, and its answer comes back as one line on standard input. The
// desk holds the batch there until that person answers; the end of input (the desk cancelled the run
// or went away) is the Cancel button, never a yes.
bool AskedThroughDesk() {
  const char* mode = std::getenv("KXEFILE_ASK");
  return mode && std::string(mode) == "desk";
}

bool DeskAnswer(const nlohmann::json& question, std::string* answer) {
  std::fprintf(stderr, "%s%s\n", kDeskQuestionMarker, question.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stderr);
  return static_cast<bool>(std::getline(std::cin, *answer));
}

}  // namespace

int TerminalHostUi::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  // The module's texts are the host's Windows-1252 and may quote an answer: converted, controls escaped.
  std::fprintf(stderr, "[%s] %s\n", caption.empty() ? "kxwefile" : kx::platform::HostTextForTerminal(caption).c_str(),
               kx::platform::HostTextForTerminal(text, true).c_str());
  const unsigned buttons = style & 0xF;
  if (buttons == MB_OK) return IDOK;
  if (AskedThroughDesk()) {
    std::string answer;
    const char* choices = buttons == MB_YESNO ? "yesno" : "okcancel";
    if (!DeskAnswer({{"kind", "box"}, {"caption", caption}, {"text", text}, {"buttons", choices}}, &answer)) {
      std::fprintf(stderr, "No answer came from the desk: the question is answered %s.\n",
                   buttons == MB_YESNO ? "No" : "Cancel");
      return buttons == MB_YESNO ? IDNO : IDCANCEL;
    }
    if (buttons == MB_YESNO) return answer == "yes" ? IDYES : IDNO;
    return answer == "ok" ? IDOK : IDCANCEL;
  }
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

std::string TerminalHostUi::PromptPassword(int templateId) {
  if (AskedThroughDesk()) {
    std::string answer;
    if (DeskAnswer({{"kind", "password"}, {"template", templateId}}, &answer)) return answer;
    std::fprintf(stderr, "No password came from the desk: none is given.\n");
    return {};
  }
  if (isatty(STDIN_FILENO)) {
    // Typed without echo, as a password prompt is.
    termios saved{};
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
      termios silent = saved;
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::fprintf(stderr, "Password: ");
    std::string answer;
    std::getline(std::cin, answer);
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
    return answer;
  }
  // No way to ask here: say so, rather than let an empty password look like the one the office gave.
  std::fprintf(stderr, "A password is asked for, but this run has no one to ask: none is given. "
                       "Keep the password in the e-file setup, or run the batch from the desk.\n");
  return {};
}

std::vector<std::string> TerminalHostUi::SelectFiles(const std::string&, const std::string&, bool multiple) {
  std::vector<std::string> files;
  // The swap empties the stored list, so the files are handed out once and a second call returns
  // none.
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
    // The form feed goes between pages, not after the last.
    if (i) std::printf("\f\n");
    std::printf("%s\n", pages[i].c_str());
  }
}

TerminalHostUi& TheTerminalUi() {
  static TerminalHostUi ui;
  return ui;
}

}  // namespace kxefile
