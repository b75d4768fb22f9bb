/*
 * Cuts long text into log lines without losing a character, and passes the window's cancel state
 * on to the caller's flag.
 */
#include "frame/batch_log.h"

#include <string>

#include "host/progress.h"

namespace kx {

void PostWrappedToLog(CBatchProgressDlg* window, std::string_view text, std::size_t width) {
  if (!window) return;
  if (width == 0) {
    if (!text.empty()) window->PostToLog(std::string(text));
    return;
  }
  while (!text.empty()) {
    std::string_view piece = text.substr(0, width);
    // Searching from 1 skips a line feed left in front by the previous cut, so no piece is empty
    // and the loop ends.
    const std::size_t lineFeed = piece.find('\n', 1);
    if (lineFeed != std::string_view::npos) {
      piece = piece.substr(0, lineFeed);
    } else if (piece.size() == width) {
      // At width 10, "abc defghijk" gives "abc " and then "defghijk"; without a blank the cut
      // falls at the full width.
      const std::size_t blank = piece.rfind(' ');
      if (blank != std::string_view::npos) piece = piece.substr(0, blank + 1);
    }
    window->PostToLog(std::string(piece));
    text.remove_prefix(piece.size());
  }
}

bool CancelRequested(CBatchProgressDlg* window, bool* stopFlag) {
  if (!window) return false;
  window->CheckForMessages();
  if (!window->GetCancelled()) return false;
  if (stopFlag) *stopFlag = true;
  return true;
}

}  // namespace kx
