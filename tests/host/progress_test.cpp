/*
 * Exercises the progress window and the replaceable host UI from the outside, through what they
 * store, echo and report back. A test posts lines, steps the bar or pumps messages on a window,
 * then compares the kept log, the counters or the bytes that reached a stream. Echoed output is
 * read back from a temporary file, or from a pseudo-terminal, where the bar is drawn too. The
 * string table and the current UI outlive a single test, so a test that installs one takes it out
 * again before it ends.
 */
#include "host/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_ui.h"
#include "host/strings.h"

namespace {

// The stream was written last, so C requires the flush or the rewind before it may be read.
// Appending by count rather than as a C string keeps any zero byte in the result.
std::string ReadAll(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

TEST(ProgressWindow, LogKeepsCopiesOfEveryLine) {
  CBatchProgressDlg window;
  char modifiable[] = "first";
  window.PostToLog(modifiable);
  modifiable[0] = 'X';  // the window holds its own copy
  window.PostToLog(static_cast<const char*>("second"));
  window.PostToLog(std::string("third"));
  window.PostToLog(static_cast<const char*>(nullptr));  // nothing to post
  window.PostToLog("");
  EXPECT_EQ(window.LogLines(), (std::vector<std::string>{"first", "second", "third", ""}));
  // Newlines separate the lines and do not end them: the last one here stands between "third" and
  // the empty fourth line.
  EXPECT_EQ(window.LogText(), "first\nsecond\nthird\n");
}

TEST(ProgressWindow, PassesStepTheBar) {
  CBatchProgressDlg window;
  window.Init(58702, 3);
  EXPECT_EQ(window.StatusMessage(), 58702);
  EXPECT_EQ(window.Total(), 3);
  window.NextBatchTransaction();
  window.NextBatchTransaction();
  EXPECT_EQ(window.Position(), 2);
  window.Reset(0);
  EXPECT_EQ(window.Position(), 0);
  // Moves the bar to 1 first, so that the zero checked below can only come from Init.
  window.NextBatchTransaction();
  window.Init(58657, 5);  // a new pass starts at the beginning
  EXPECT_EQ(window.Position(), 0);
  EXPECT_EQ(window.Total(), 5);
}

TEST(ProgressWindow, ScriptedCancelFiresOnceAfterThePumps) {
  CBatchProgressDlg window;
  window.CheckForMessages();
  EXPECT_FALSE(window.GetCancelled());  // no script: never cancelled

  // The count starts here. The pump above uses up none of it, so the flag rises on the window's
  // fourth pump, the third after this call.
  window.CancelAfterPumps(3);
  window.CheckForMessages();
  window.CheckForMessages();
  EXPECT_FALSE(window.GetCancelled());
  window.CheckForMessages();
  EXPECT_TRUE(window.GetCancelled());
  EXPECT_EQ(window.Pumps(), 4);

  // The import clears the flag when it is done; further pumps must not cancel again.
  window.SetCancelled(false);
  window.CheckForMessages();
  EXPECT_FALSE(window.GetCancelled());

  CBatchProgressDlg immediate;
  immediate.CancelAfterPumps(0);
  immediate.CheckForMessages();
  EXPECT_TRUE(immediate.GetCancelled());
}

struct HookState {
  int calls = 0;
  int closeAfter = 0;
};

void CloseAfterCalls(CBatchProgressDlg* window, void* context) {
  auto* state = static_cast<HookState*>(context);
  // Counting before comparing makes the first call number 1, and testing for equality closes the
  // window a single time however many pumps follow.
  if (++state->calls == state->closeAfter) window->Destroy();
}

TEST(ProgressWindow, ClosingTheWindowClearsTheCallersPointer) {
  // The client import's closing wait: pump until the user has closed the window.
  CBatchProgressDlg window;
  CBatchProgressDlg* pointer = &window;
  // The window gets the address of the caller's pointer, so that Destroy, run from inside a pump,
  // can null it and end the loop below.
  window.SetBackpointer(&pointer);
  ASSERT_TRUE(window.Create());
  EXPECT_TRUE(window.IsCreated());
  HookState state{0, 3};
  window.SetPumpHook(&CloseAfterCalls, &state);
  // The hook closes the window in the third pump, so the loop stops with guard at 3. The limit of
  // 10 keeps a pointer that is never cleared from hanging the test.
  for (int guard = 0; pointer && guard < 10; ++guard) window.CheckForMessages();
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(state.calls, 3);
  EXPECT_FALSE(window.IsCreated());

  // The pointer is written once; the variable it named need not outlive the window.
  CBatchProgressDlg* other = &window;
  window.Destroy();
  EXPECT_EQ(other, &window);

  CBatchProgressDlg noBackPointer;
  noBackPointer.Destroy();  // harmless
}

TEST(ProgressWindow, EchoesLinesToAFileInUtf8WithoutTheBar) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    CBatchProgressDlg window;
    window.EchoTo(file);
    window.Init(58702, 2);
    window.PostToLog("caf\xE9 ouvert");  // the log's code page is Windows-1252
    window.NextBatchTransaction();
    window.PostToLog("\x80 5");
    window.PostToLog("evil\x1b]0;title\x07\r");  // an answer's escape sequence never reaches the terminal
    window.EchoTo(nullptr);
    window.PostToLog("not echoed");
    EXPECT_EQ(window.LogLines().size(), 4u);
    EXPECT_EQ(window.LogLines()[2], "evil\x1b]0;title\x07\r");
    EXPECT_EQ(window.LogLines()[0], "caf\xE9 ouvert");  // stored as posted
  }
  // 0xE9 becomes C3 A9, and 0x80, the euro sign in Windows-1252, becomes E2 82 AC. Control bytes
  // come out as visible text such as \x1B. Init and the step leave no trace, because the file is
  // not a terminal.
  EXPECT_EQ(ReadAll(file), "caf\xC3\xA9 ouvert\n\xE2\x82\xAC 5\nevil\\x1B]0;title\\x07\\x0D\n");
  std::fclose(file);
}

// A host that only echoes (the command line's transmit) keeps nothing, whatever the batch's length,
// and echoes exactly what a keeping window would.
TEST(ProgressWindow, AnEchoOnlyWindowKeepsNoLines) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    CBatchProgressDlg window;
    window.EchoTo(file);
    window.KeepLogLines(false);
    for (int i = 0; i < 1000; ++i) window.PostToLog("caf\xE9 " + std::to_string(i));
    EXPECT_TRUE(window.LogLines().empty());
    EXPECT_EQ(window.LogText(), "");
    EXPECT_EQ(window.PostedLines(), 1000u);
    window.KeepLogLines(true);
    window.PostToLog("kept");
    EXPECT_EQ(window.LogLines(), std::vector<std::string>{"kept"});
  }
  const std::string echoed = ReadAll(file);
  // Each of these lines takes 8 bytes, as the accented letter needs two in UTF-8, so three make
  // 24. At the end, 10 bytes for number 999 and 5 for the last line make 15.
  EXPECT_EQ(echoed.substr(0, 24), "caf\xC3\xA9 0\ncaf\xC3\xA9 1\ncaf\xC3\xA9 2\n");
  EXPECT_EQ(echoed.substr(echoed.size() - 15), "caf\xC3\xA9 999\nkept\n");
  std::fclose(file);
}

TEST(ProgressWindow, DrawsTheBarOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const char* slaveName = ptsname(master);
  const int slave = slaveName ? open(slaveName, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    close(master);
    GTEST_SKIP() << "no pseudo-terminal";
  }
  std::FILE* terminal = fdopen(slave, "w");
  ASSERT_NE(terminal, nullptr);
  // The slave end is still open when the output is read, so a blocking read would wait forever
  // once the data is drained. Non-blocking, it returns -1 and the loop ends.
  fcntl(master, F_SETFL, O_NONBLOCK);

  SetHostLanguage('E');
  InstallStringTable({{58702, "Sending"}});
  {
    CBatchProgressDlg window;
    window.EchoTo(terminal);
    window.Init(58702, 10);
    for (int i = 0; i < 5; ++i) window.NextBatchTransaction();
    window.PostToLog("a line");
  }
  InstallStringTable({});
  std::fflush(terminal);

  std::string seen;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<std::size_t>(n));
  std::fclose(terminal);
  close(master);

  EXPECT_NE(seen.find("\r\x1b[K[                    ] 0/10 Sending"), std::string::npos) << seen;
  // The bar is 20 cells wide, so 5 of 10 passes fill 10 of them.
  EXPECT_NE(seen.find("[##########          ] 5/10 Sending"), std::string::npos) << seen;
  // The log line replaces the bar and the bar is drawn again below it.
  EXPECT_NE(seen.find("\r\x1b[Ka line"), std::string::npos) << seen;
  EXPECT_GT(seen.rfind("5/10 Sending"), seen.find("a line"));
}

TEST(HostUi, RecordingUiAnswersFromItsScript) {
  RecordingHostUi ui;
  // With no scripted answer left, a yes/no box gets IDYES and the other styles used here get IDOK.
  EXPECT_EQ(ui.MessageBox("Proceed?", "Kelvo", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(ui.MessageBox("Done", "Kelvo", MB_OK | MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(ui.MessageBox("Send?", "Kelvo", MB_OKCANCEL), IDOK);
  ui.answers = {IDNO, IDCANCEL};
  EXPECT_EQ(ui.MessageBox("Replace?", "Kelvo", MB_YESNO), IDNO);
  EXPECT_EQ(ui.MessageBox("Send?", "Kelvo", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(ui.MessageBox("Again?", "Kelvo", MB_YESNO), IDYES);  // script used up
  ASSERT_EQ(ui.boxes.size(), 6u);
  EXPECT_EQ(ui.boxes[3].text, "Replace?");
  EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION));

  ui.fileSelections = {{"/a.xml", "/b.xml"}};
  EXPECT_EQ(ui.SelectFiles("Import", "*.xml", true), (std::vector<std::string>{"/a.xml", "/b.xml"}));
  EXPECT_TRUE(ui.SelectFiles("Import", "*.xml", true).empty());  // no more: cancelled

  ui.PostMainWindowMessage(0x809C, 0, 12);
  ui.ShowReport("Report", {"page 1"});
  ASSERT_EQ(ui.windowMessages.size(), 1u);
  EXPECT_EQ(ui.windowMessages[0].message, 0x809C);
  EXPECT_EQ(ui.windowMessages[0].lParam, 12);
  ASSERT_EQ(ui.reports.size(), 1u);
  EXPECT_EQ(ui.reports[0].second, std::vector<std::string>{"page 1"});
}

TEST(HostUi, CurrentUiIsTheInstalledOneOrTheDefault) {
  HostUi& fallback = CurrentHostUi();
  RecordingHostUi mine;
  SetHostUi(&mine);
  EXPECT_EQ(&CurrentHostUi(), &mine);
  CurrentHostUi().MessageBox("x", "y", MB_OK);
  EXPECT_EQ(mine.boxes.size(), 1u);
  // This must happen before mine goes out of scope, or the installed pointer would dangle.
  SetHostUi(nullptr);
  EXPECT_EQ(&CurrentHostUi(), &fallback);
  EXPECT_NE(dynamic_cast<RecordingHostUi*>(&fallback), nullptr);
}

}  // namespace
