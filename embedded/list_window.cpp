// The window the transmission list is drawn in.
#include "host/list_window.h"

#include <atomic>

namespace {

std::atomic<ListWindowMaker> gMaker{nullptr};

}  // namespace

ListWindow* MakeListWindow() {
  const ListWindowMaker maker = gMaker.load();
  return maker ? maker() : new RecordingListWindow();
}

void SetListWindowMaker(ListWindowMaker maker) { gMaker.store(maker); }
