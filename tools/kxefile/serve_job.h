// The desk's background work: one batch or acknowledgement run at a time per data folder, run as a
// child `kxefile` process so a fault in it cannot take the desk down, with its log captured live.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace kxefile {

class DeskJob {
 public:
  struct Snapshot {
    int id = 0;                    // 0: nothing has run since the desk started
    std::string kind;              // "batch" or "incoming"
    bool running = false;
    bool cancelRequested = false;
    int exitCode = -1;             // the child's exit code once it ended normally
    std::time_t started = 0, ended = 0;
    std::vector<std::string> log;  // the child's standard error, line by line
    std::string result;            // its standard output (the JSON summary)
    // The question the run waits on (a message box's caption, text and buttons, or a password
    // prompt), null when none; questionId counts the questions asked, so an answer names its question.
    nlohmann::json question;
    int questionId = 0;
    std::string summary;  // what the run came to, in a sentence (the desk's pages fill it in)
  };

  explicit DeskJob(std::string dataFolder) : folder_(std::move(dataFolder)) {}
  ~DeskJob();  // waits for a running child (after asking it to stop)
  DeskJob(const DeskJob&) = delete;
  DeskJob& operator=(const DeskJob&) = delete;

  // Starts `argv` (argv[0] a path) with KXEFILE_ASK=desk: the questions it asks are held here for the
  // person at the desk, their answers written to its standard input. False with *error when a job
  // runs already here or in another desk on the same data folder (an exclusive lock on the folder's
  // desk.lock, held until the child ends), or when the child cannot be started.
  bool Start(const std::string& kind, const std::vector<std::string>& argv, std::string* error);
  // The window's cancel button: an interrupt to the child, which the batch reads as Cancel, and the end
  // of its input, so a question it waits on is answered Cancel. False when nothing runs.
  bool Cancel();
  // The answer to question `questionId` (one line: "yes" or "no", "ok" or "cancel" as its buttons are,
  // or a password). The answer is passed on and not kept.
  enum class Answered { Passed, NoSuchQuestion, NotAnAnswer };
  Answered Answer(int questionId, const std::string& answer, std::string* error);
  Snapshot Get() const;

 private:
  void Collect(int outFd, int errFd, pid_t pid, int lockFd);
  void AddLogText(std::string* pending, const char* data, std::size_t size, bool flush);
  void TakeLineLocked(const std::string* line);
  void CloseAnswersLocked();

  const std::string folder_;
  mutable std::mutex mutex_;
  Snapshot state_;
  pid_t pid_ = -1;
  int answerFd_ = -1;  // the child's standard input, while it runs
  std::thread collector_;
};

}  // namespace kxefile
