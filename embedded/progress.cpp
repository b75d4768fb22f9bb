// The embedded host's batch progress and log window: an in-memory log with an optional echo to a
// stream, and a one-line progress bar when that stream is a terminal.
#include "host/progress.h"

#include <unistd.h>

#include <algorithm>

#include "host/strings.h"
#include "platform/text.h"

namespace {

constexpr int kBarCells = 20;


bool IsTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

// The bar stays on the terminal's last line; end that line so that what follows starts on its own.
void FinishBarLine(std::FILE* stream, const CBatchProgressDlg& window) {
  const bool drawn = window.StatusMessage() != 0 || window.Total() > 0 || window.Position() > 0 ||
                     window.PostedLines() > 0;
  if (drawn && IsTerminal(stream)) {
    std::fputc('\n', stream);
    std::fflush(stream);
  }
}

}  // namespace

CBatchProgressDlg::CBatchProgressDlg() = default;

CBatchProgressDlg::~CBatchProgressDlg() { FinishBarLine(echo_, *this); }

bool CBatchProgressDlg::Create() {
  created_ = true;
  return true;
}

void CBatchProgressDlg::Destroy() {
  created_ = false;
  if (backPointer_) {
    *backPointer_ = nullptr;
    // Written once: the caller's variable may not outlive the window.
    backPointer_ = nullptr;
  }
  // A closed window draws nothing more.
  FinishBarLine(echo_, *this);
  echo_ = nullptr;
}

void CBatchProgressDlg::ClearStatusLines() { status_.clear(); }

void CBatchProgressDlg::Init(int messageNumber, int total) {
  statusMessage_ = messageNumber;
  total_ = std::max(total, 0);
  position_ = 0;
  DrawBar();
}

void CBatchProgressDlg::InitAtomicProgressBar(int steps) { atomicSteps_ = std::max(steps, 0); }

void CBatchProgressDlg::Reset(int position) {
  position_ = std::max(position, 0);
  DrawBar();
}

void CBatchProgressDlg::NextBatchTransaction() {
  ++position_;
  DrawBar();
}

void CBatchProgressDlg::PostToLog(char* text) { PostToLog(static_cast<const char*>(text)); }

void CBatchProgressDlg::EchoTo(std::FILE* stream) {
  echo_ = stream;
  echoTerminal_ = IsTerminal(stream);
}

void CBatchProgressDlg::PostToLog(const char* text) {
  if (!text) return;
  ++posted_;
  if (keepLog_) log_.emplace_back(text);
  if (!echo_) return;
  const bool terminal = echoTerminal_;
  // On a terminal the bar occupies the last line: clear it, print the log line, draw it again.
  if (terminal) std::fputs("\r\x1b[K", echo_);
  // Log lines carry texts from authorities' answers: control characters (an escape sequence could
  // rewrite the terminal) are shown escaped when echoed. The kept line is unchanged.
  std::fputs(kx::platform::HostTextForTerminal(text, true).c_str(), echo_);
  std::fputc('\n', echo_);
  if (terminal)
    DrawBar();
  else
    std::fflush(echo_);
}

bool CBatchProgressDlg::CheckForMessages() {
  ++pumps_;
  if (hook_) hook_(this, hookContext_);
  if (cancelAfter_ >= 0) {
    if (cancelAfter_ > 0) --cancelAfter_;
    if (cancelAfter_ == 0) {
      cancelled_ = true;
      cancelAfter_ = -1;  // a window cancels once; a later SetCancelled(false) stays in force
    }
  }
  return true;
}

std::string CBatchProgressDlg::LogText() const {
  std::string text;
  for (std::size_t i = 0; i < log_.size(); ++i) {
    if (i) text += '\n';
    text += log_[i];
  }
  return text;
}

void CBatchProgressDlg::DrawBar() {
  if (!echo_ || !echoTerminal_) return;
  const int shown = std::min(position_, total_);
  const int filled = total_ > 0 ? static_cast<int>(static_cast<long long>(shown) * kBarCells / total_) : 0;
  std::string line = "\r\x1b[K[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarCells - filled), ' ');
  line += "] " + std::to_string(position_) + "/" + std::to_string(total_);
  const std::string status = LoadHostString(statusMessage_);
  if (!status.empty()) line += " " + kx::platform::HostTextForTerminal(status);
  std::fputs(line.c_str(), echo_);
  std::fflush(echo_);
}
