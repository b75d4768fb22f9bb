/*
 * Splits long messages into lines for the batch progress window and polls that window for a user
 * cancel. Each case works on its own CBatchProgressDlg and reads back its log lines or pump count,
 * so no data folder or host session has to be started.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/batch_log.h"
#include "host/progress.h"

namespace {

std::vector<std::string> Posted(const std::string& text, std::size_t width = kx::kLogWidth) {
  CBatchProgressDlg window;
  kx::PostWrappedToLog(&window, text, width);
  return window.LogLines();
}

TEST(PostWrappedToLog, CutsAtWidthBlanksAndLineFeeds) {
  EXPECT_EQ(Posted(std::string(200, 'x')),
            (std::vector<std::string>{std::string(78, 'x'), std::string(78, 'x'), std::string(44, 'x')}));

  const std::string feed = std::string(10, 'a') + "\n" + "bbb";
  EXPECT_EQ(Posted(feed), (std::vector<std::string>{std::string(10, 'a'), "\nbbb"}));

  const std::string endsInBlank = std::string(77, 'c') + " ";
  EXPECT_EQ(Posted(endsInBlank), std::vector<std::string>{endsInBlank});

  // All 78 characters would fit, yet the piece is cut after its last blank, giving 41 and 37. The
  // previous case ends in a blank, so the same rule keeps it whole. "short text" stays uncut
  // because it does not fill the width.
  const std::string blankAt41 = std::string(40, 'd') + " " + std::string(37, 'e');
  ASSERT_EQ(blankAt41.size(), 78u);
  EXPECT_EQ(Posted(blankAt41), (std::vector<std::string>{std::string(40, 'd') + " ", std::string(37, 'e')}));

  // A leading line feed does not end the piece; the next one does.
  EXPECT_EQ(Posted("\nab\ncd"), (std::vector<std::string>{"\nab", "\ncd"}));
  EXPECT_EQ(Posted("short text"), std::vector<std::string>{"short text"});
  EXPECT_TRUE(Posted("").empty());
}

TEST(PostWrappedToLog, NullWindowAndZeroWidthAreHarmless) {
  kx::PostWrappedToLog(nullptr, "anything", 78);
  EXPECT_EQ(Posted("one piece", 0), std::vector<std::string>{"one piece"});
}

TEST(CancelCheck, SetsTheStopFlagOnlyWhenTheUserCancelled) {
  bool stop = false;
  EXPECT_FALSE(kx::CancelRequested(nullptr, &stop));
  CBatchProgressDlg window;
  // The null-window call above pumps nothing here, so the first check is pump 1 and the second,
  // pump 2, reports the cancel.
  window.CancelAfterPumps(2);
  EXPECT_FALSE(kx::CancelRequested(&window, &stop));
  EXPECT_FALSE(stop);
  EXPECT_TRUE(kx::CancelRequested(&window, &stop));
  EXPECT_TRUE(stop);
  EXPECT_EQ(window.Pumps(), 2);
}

}  // namespace
