/*
 * Passes a noted Ctrl-C on to the progress window as a cancel; the flag stays set, so later pumps
 * cancel again.
 */
#include "interrupt.h"

#include "host/progress.h"

namespace kxefile {

void CancelOnInterrupt(CBatchProgressDlg* window, void*) {
  if (gInterrupted) window->SetCancelled(true);
}

}  // namespace kxefile
