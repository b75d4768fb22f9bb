// The host's user interface as the module reaches it: message boxes, file selection, the main
// window's messages and the report viewer. The command-line host answers on the terminal; tests
// install a scripted one. With none installed, a recording default answers OK to everything.
#pragma once

#include <string>
#include <vector>

// Message box styles and answers, with the suite's values.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONSTOP = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class HostUi {
 public:
  virtual ~HostUi() = default;
  // Shows a message box; returns the button pressed.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
  // Lets the user choose files matching `filter` (e.g. "*.xml"); empty when cancelled.
  virtual std::vector<std::string> SelectFiles(const std::string& title, const std::string& filter,
                                               bool multiple) = 0;
  // A window message posted to the host's main window (number and the two parameters).
  virtual void PostMainWindowMessage(int message, long wParam, long lParam) = 0;
  // Shows a report (pages of text) in the host's report viewer.
  virtual void ShowReport(const std::string& title, const std::vector<std::string>& pages) = 0;
  // Shows the password prompt of dialog template `templateId` (one edit control); returns the text
  // it holds when it closes (empty after Cancel). A host without the prompt gives an empty text.
  virtual std::string PromptPassword(int templateId) {
    (void)templateId;
    return {};
  }
};

// A host UI that records everything and answers from a script (tests, scripts without a terminal).
class RecordingHostUi : public HostUi {
 public:
  struct Box { std::string text, caption; unsigned style; };
  struct WindowMessage { int message; long wParam, lParam; };

  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  std::vector<std::string> SelectFiles(const std::string& title, const std::string& filter, bool multiple) override;
  void PostMainWindowMessage(int message, long wParam, long lParam) override;
  void ShowReport(const std::string& title, const std::vector<std::string>& pages) override;
  std::string PromptPassword(int templateId) override {
    passwordPrompts.push_back(templateId);
    if (passwords.empty()) return {};
    std::string text = passwords.front();
    passwords.erase(passwords.begin());
    return text;
  }

  std::vector<Box> boxes;
  std::vector<WindowMessage> windowMessages;
  std::vector<std::pair<std::string, std::vector<std::string>>> reports;
  std::vector<int> answers;                        // next answers, front first; IDOK/IDYES when empty
  std::vector<std::vector<std::string>> fileSelections;  // next file selections, front first
  std::vector<int> passwordPrompts;                // templates of the password prompts shown
  std::vector<std::string> passwords;              // next password prompt texts, front first
};

// The host UI in use. Never null: the default is a process-wide RecordingHostUi.
HostUi& CurrentHostUi();
// Installs `ui` (owned by the caller, must outlive its use); null restores the default.
void SetHostUi(HostUi* ui);
