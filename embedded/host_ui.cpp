// The host UI in use and the recording UI that answers from a script.
#include "host/host_ui.h"

#include <atomic>

namespace {

RecordingHostUi& DefaultUi() {
  static RecordingHostUi ui;
  return ui;
}

std::atomic<HostUi*> gInstalled{nullptr};

// The button group is the low four bits of a message box style.
constexpr unsigned kButtonMask = 0x0F;

}  // namespace

int RecordingHostUi::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  boxes.push_back(Box{text, caption, style});
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  return (style & kButtonMask) == MB_YESNO ? IDYES : IDOK;
}

std::vector<std::string> RecordingHostUi::SelectFiles(const std::string& /*title*/, const std::string& /*filter*/,
                                                      bool /*multiple*/) {
  if (fileSelections.empty()) return {};
  std::vector<std::string> chosen = std::move(fileSelections.front());
  fileSelections.erase(fileSelections.begin());
  return chosen;
}

void RecordingHostUi::PostMainWindowMessage(int message, long wParam, long lParam) {
  windowMessages.push_back(WindowMessage{message, wParam, lParam});
}

void RecordingHostUi::ShowReport(const std::string& title, const std::vector<std::string>& pages) {
  reports.emplace_back(title, pages);
}

HostUi& CurrentHostUi() {
  HostUi* ui = gInstalled.load();
  return ui ? *ui : DefaultUi();
}

void SetHostUi(HostUi* ui) { gInstalled.store(ui); }
