// The host's batch progress and log window. The embedded host keeps every log line in memory (tests
// and the command-line host read them) unless told to only echo them, can echo lines and a progress
// bar to a terminal, and can be told to report a cancel request after a number of message pumps.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class CBatchProgressDlg {
 public:
  CBatchProgressDlg();
  virtual ~CBatchProgressDlg();
  CBatchProgressDlg(const CBatchProgressDlg&) = delete;
  CBatchProgressDlg& operator=(const CBatchProgressDlg&) = delete;

  // Shows the window (a window the module creates itself). Returns true.
  bool Create();
  // Closes the window as the user would: the back-pointer, when set, receives null (once; the
  // pointer is then forgotten). The object itself stays alive until its owner deletes it.
  void Destroy();
  void ClearStatusLines();
  // Starts a pass: the status text is host message `messageNumber`; the bar has `total` steps.
  void Init(int messageNumber, int total);
  void InitAtomicProgressBar(int steps);
  void Reset(int position);
  void NextBatchTransaction();
  void PostToLog(char* text);
  void PostToLog(const char* text);
  void PostToLog(const std::string& text) { PostToLog(text.c_str()); }
  // Runs pending window messages; counts pumps for a scripted cancel. Returns true.
  bool CheckForMessages();
  bool GetCancelled() const { return cancelled_; }
  void SetCancelled(bool flag) { cancelled_ = flag; }
  void SetBackpointer(CBatchProgressDlg** pointer) { backPointer_ = pointer; }
  void SetWindowsMessageAtFinish(int message) { finishMessage_ = message; }
  int GetWindowsMessageAtFinish() const { return finishMessage_; }

  // --- The embedded host's own controls (not used by the module) ---
  // Every line posted so far, in order.
  const std::vector<std::string>& LogLines() const { return log_; }
  std::string LogText() const;  // the lines joined with '\n'
  std::size_t PostedLines() const { return posted_; }  // kept or not
  int Position() const { return position_; }
  int Total() const { return total_; }
  int StatusMessage() const { return statusMessage_; }
  int Pumps() const { return pumps_; }
  // After `pumps` more calls of CheckForMessages, the window reports cancelled (negative: never).
  void CancelAfterPumps(int pumps) { cancelAfter_ = pumps; }
  // Echo log lines (and the bar on a terminal) to `stream`; null stops echoing.
  void EchoTo(std::FILE* stream);
  // Whether posted lines are kept for LogLines (the default). A host that only echoes them turns
  // this off, so that a batch of any length holds no more than a short one.
  void KeepLogLines(bool keep) { keepLog_ = keep; }
  // Called by CheckForMessages when set; lets a host program end the window's life (the import's
  // closing wait) from its own input.
  void SetPumpHook(void (*hook)(CBatchProgressDlg*, void*), void* context) { hook_ = hook; hookContext_ = context; }
  bool IsCreated() const { return created_; }

 private:
  void DrawBar();
  bool cancelled_ = false;
  bool created_ = false;
  CBatchProgressDlg** backPointer_ = nullptr;
  int finishMessage_ = 0;
  int statusMessage_ = 0;
  int total_ = 0;
  int position_ = 0;
  int atomicSteps_ = 0;
  int pumps_ = 0;
  int cancelAfter_ = -1;
  std::vector<std::string> log_;
  std::vector<std::string> status_;
  std::FILE* echo_ = nullptr;
  bool echoTerminal_ = false;  // whether echo_ is a terminal, asked once rather than for every line
  bool keepLog_ = true;
  std::size_t posted_ = 0;
  void (*hook_)(CBatchProgressDlg*, void*) = nullptr;
  void* hookContext_ = nullptr;
};
