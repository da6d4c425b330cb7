// The desktop presentation on a thread of its own, so the desktop never holds up the drawing
// into the player's window: under Wine, making the Direct3D device took most of a second and
// presenting a 1080p picture on a software device 15-18 ms, in the drawing call. The drawing
// hands each picture over by exchanging buffers, so nothing is copied on its side; one not yet
// presented when the next comes is replaced by it.
//
// The thread starts with the first picture handed over and makes the presenter's device then;
// it is the only one that touches the presenter. Destroying this object stops the thread (a
// picture still waiting is dropped) and destroys the presenter on it. A presenter that cannot
// be made, or whose device refuses a swap chain, leaves the desktop out from then on.
//
// `lock_` guards what is handed over and the thread's state, and is never held while a picture
// is presented; callers may hold any lock of their own.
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
  bool HandOver(std::vector<std::uint32_t>* pixels, int width, int height) EXCLUDES(lock_);
  // Waits until every picture handed over has been presented or given up; for tests and figures.
  void Finish() EXCLUDES(lock_);
  // A presenter with a device lives on the thread; for tests.
  bool has_presenter() EXCLUDES(lock_);

 private:
  void Run() EXCLUDES(lock_);
  void Loop() EXCLUDES(lock_);
  // On the thread: makes the presenter at the first picture, then presents the picture.
  void Present(const std::vector<std::uint32_t>& pixels, int width, int height);

  CriticalSection lock_;
  std::condition_variable_any wake_;      // a picture handed over, or the stop
  std::condition_variable_any finished_;  // the thread has nothing left to present
  std::vector<std::uint32_t> waiting_ GUARDED_BY(lock_);
  int waiting_width_ GUARDED_BY(lock_) = 0;
  int waiting_height_ GUARDED_BY(lock_) = 0;
  bool has_waiting_ GUARDED_BY(lock_) = false;
  bool presenting_ GUARDED_BY(lock_) = false;
  bool stop_ GUARDED_BY(lock_) = false;
  bool started_ GUARDED_BY(lock_) = false;
  bool out_ GUARDED_BY(lock_) = false;  // the desktop is left out
  bool has_presenter_ GUARDED_BY(lock_) = false;
  std::thread thread_;
  // The thread's own.
  std::vector<std::uint32_t> presented_;
  bool tried_ = false;
  std::unique_ptr<DesktopPresenter> presenter_;
};
