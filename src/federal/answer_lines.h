// What a reader of an authority's answer wants shown in the log, kept apart from the posting so that
// the readers can be exercised (and fuzzed) on an answer alone.
#pragma once

#include <string>
#include <vector>

class CBatchProgressDlg;

namespace kx {

struct AnswerLine {
  std::string text;
  bool wrapped = false;  // posted in pieces of at most the log width (an empty text posts nothing)
};

using AnswerLines = std::vector<AnswerLine>;

// Posts the lines in order; without a window nothing is posted.
void PostAnswerLines(CBatchProgressDlg* window, const AnswerLines& lines);

}  // namespace kx
