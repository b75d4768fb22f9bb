// Logging to the host's progress window and the standard cancel check.
#pragma once

#include <cstddef>
#include <string_view>

class CBatchProgressDlg;

namespace kx {

// Authority texts are posted in lines of at most this many characters unless a caller says otherwise.
inline constexpr std::size_t kLogWidth = 78;

// Posts `text` in pieces of at most `width` characters: a piece ends before a line feed that is not its
// first character, else (when it is a full width long) after its last blank. A null window posts
// nothing. A width of 0 posts the text as one line.
void PostWrappedToLog(CBatchProgressDlg* window, std::string_view text, std::size_t width = kLogWidth);

// The standard cancel check: with a window, lets it pump its messages and, when the user asked to
// cancel, sets *stopFlag (when given) and answers true. With no window there is no check (false).
bool CancelRequested(CBatchProgressDlg* window, bool* stopFlag);

}  // namespace kx
