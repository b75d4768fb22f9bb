#include "serve_queue.h"

#include <chrono>
#include <cstdio>

#include "output.h"
#include "serve_pages.h"

namespace kxefile {
namespace {

// The refusals of DeskJob::Start that mean "the folder is busy" (this desk's run, or another desk's
// lock), as against a child that could not be started at all.
bool Busy(const std::string& refusal) {
  return refusal.find("in progress") != std::string::npos || refusal.find("another desk") != std::string::npos;
}

}  // namespace

DeskQueue::DeskQueue(DeskJob& job) : job_(job), thread_([this] { Run(); }) {}

DeskQueue::~DeskQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool DeskQueue::Submit(const std::string& kind, const std::vector<std::string>& argv, const std::string& user,
                       const std::string& what, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_.empty()) {
    std::string refusal;
    if (job_.Start(kind, argv, &refusal)) return true;
    // Another desk's run holds the folder's lock: this one waits for it like any other.
    if (!Busy(refusal)) {
      *error = refusal;
      return false;
    }
  }
  waiting_.push_back(Entry{Waiting{++last_, user, what, std::time(nullptr)}, kind, argv});
  wake_.notify_all();
  return true;
}

std::vector<DeskQueue::Waiting> DeskQueue::List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Waiting> list;
  for (const Entry& e : waiting_) list.push_back(e.shown);
  return list;
}

std::string DeskQueue::Section() const {
  const std::vector<Waiting> list = List();
  if (list.empty()) return "";
  std::string html = "<section id=\"waiting\"><h2>Waiting</h2><p>These start one after the other when the run in "
                     "progress ends.</p><ol>";
  for (const Waiting& w : list)
    html += "<li>" + desk::Escape(w.what) + ", asked for by " + desk::Escape(w.user) + " at " +
            desk::Escape(IsoTime(w.since)) + "</li>";
  return html + "</ol></section>";
}

void DeskQueue::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // A run ends without telling the queue: it looks twice a second, which is quick enough for a
    // person and costs nothing while nothing waits.
    wake_.wait_for(lock, std::chrono::milliseconds(500));
    if (stop_ || waiting_.empty() || job_.Get().running) continue;
    Entry next = waiting_.front();
    std::string error;
    if (job_.Start(next.kind, next.argv, &error)) {
      waiting_.pop_front();
    } else if (!Busy(error)) {
      std::fprintf(stderr, "kxefile serve: the waiting batch of %s could not start: %s\n", next.shown.user.c_str(),
                   error.c_str());
      waiting_.pop_front();
    }
  }
}

}  // namespace kxefile
