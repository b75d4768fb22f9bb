// Ctrl-C as the progress window's Cancel button, for the commands that run an entry point with a
// window: install InterruptAsCancel for the duration and CancelOnInterrupt as the window's pump hook.
#pragma once

#include <csignal>

class CBatchProgressDlg;

namespace kxefile {

inline volatile std::sig_atomic_t gInterrupted = 0;

inline void OnInterrupt(int) { gInterrupted = 1; }

// The window's message pump: a Ctrl-C since the last pump is the user pressing Cancel.
void CancelOnInterrupt(CBatchProgressDlg* window, void*);

// Ctrl-C sets the flag once; a second Ctrl-C ends the program as usual.
class InterruptAsCancel {
 public:
  InterruptAsCancel() {
    gInterrupted = 0;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptAsCancel() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptAsCancel(const InterruptAsCancel&) = delete;
  InterruptAsCancel& operator=(const InterruptAsCancel&) = delete;

 private:
  struct sigaction previous_ = {};
};

}  // namespace kxefile
