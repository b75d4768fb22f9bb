// Batches asked for on the office network while another run holds the data folder: they wait here,
// in the order asked, and each starts when the folder is free (also of another desk's run), instead
// of being refused. One preparer's batch never runs inside another's.
#pragma once

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve_job.h"

namespace kxefile {

class DeskQueue {
 public:
  struct Waiting {
    int number = 0;
    std::string user, what;
    std::time_t since = 0;
  };

  explicit DeskQueue(DeskJob& job);
  ~DeskQueue();  // the waiting batches are dropped (they were never started)
  DeskQueue(const DeskQueue&) = delete;
  DeskQueue& operator=(const DeskQueue&) = delete;

  // Starts the run now when nothing waits and the folder is free; otherwise it waits its turn.
  // False with *error only when the run could not be started for another reason than a run in progress.
  bool Submit(const std::string& kind, const std::vector<std::string>& argv, const std::string& user,
              const std::string& what, std::string* error);
  std::vector<Waiting> List() const;
  // The waiting list as a section of the batches page ("" when nothing waits).
  std::string Section() const;

 private:
  struct Entry {
    Waiting shown;
    std::string kind;
    std::vector<std::string> argv;
  };
  void Run();

  DeskJob& job_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> waiting_;
  int last_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kxefile
