// The desktop presentation on a thread of its own, so the desktop never holds up the drawing
// into the player's window: under Wine, making the Direct3D device took most of a second and
// presenting a 1080p picture on a software device 15-18 ms, in the drawing call. The drawing
// hands each picture over by exchanging buffers, so nothing is copied on its side; one not yet
// presented when the next comes is replaced by it.
//
// The thread starts with the first picture handed over and makes the presenter's device then;
// it is the only one that touches the presenter. Destroying this object stops the thread (a
// picture still waiting is dropped), which destroys the presenter. The destructor waits for
// that only a short while: a thread still busy then (making the device took up to 0.6 s under
// load) finishes on its own, with the module kept loaded for it. A presenter that cannot be
// made, or whose device refuses a swap chain, leaves the desktop out from then on.
//
// The state's lock guards what is handed over and the thread's state, and is never held while
// a picture is presented; callers may hold any lock of their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/critical_section.h"

class DesktopPresenter;

class DesktopPresentation {
 public:
  DesktopPresentation();
  ~DesktopPresentation();
  DesktopPresentation(const DesktopPresentation&) = delete;
  DesktopPresentation& operator=(const DesktopPresentation&) = delete;

  // Takes a width x height picture of BGRA pixels, rows top first, in exchange for a buffer of
  // its own (of any size, maybe empty). False, and *pixels left alone, when it is not taken:
  // the desktop is out, the buffer is too small, or no thread could be had.
  bool HandOver(std::vector<std::uint32_t>* pixels, int width, int height);
  // Waits until every picture handed over has been presented or given up; for tests and figures.
  void Finish();
  // A presenter with a device lives on the thread; for tests.
  bool has_presenter();
  // Whether the destructor left the thread to finish on its own; for tests.
  static int threads_left_running();

 private:
  struct State;

  std::shared_ptr<State> state_;
  std::thread thread_;
};
