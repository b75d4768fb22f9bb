// The host's side of the transmission list window: the window system draws the list (owner-data: it
// holds only the item count and asks the module for each cell's text), beeps, minimises and closes.
// The embedded host has no window system; its default window records what it was asked to do and
// takes its selection from the caller, so the list's logic can be driven without one.
#pragma once

#include <vector>

class ListWindow {
 public:
  virtual ~ListWindow() = default;
  virtual void SetItemCount(int count) = 0;
  virtual std::vector<int> SelectedItems() = 0;
  virtual void Beep() = 0;
  virtual void Minimize() = 0;
  virtual void ShowNormal() = 0;
  // The window is gone (OK, Cancel, its close box, or the batch driver closing it).
  virtual void Destroy() = 0;
};

class RecordingListWindow : public ListWindow {
 public:
  void SetItemCount(int count) override { itemCount = count; }
  std::vector<int> SelectedItems() override { return selected; }
  void Beep() override { ++beeps; }
  void Minimize() override { minimized = true; }
  void ShowNormal() override {
    minimized = false;
    ++shown;
  }
  void Destroy() override { destroyed = true; }

  int itemCount = 0;
  std::vector<int> selected;
  int beeps = 0;
  int shown = 0;
  bool minimized = false;
  bool destroyed = false;
};

// Makes the window of a new transmission list (owned by the list); a recording one unless the host
// installed a maker.
using ListWindowMaker = ListWindow* (*)();
ListWindow* MakeListWindow();
void SetListWindowMaker(ListWindowMaker maker);
