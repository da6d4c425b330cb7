// The desktop presentation on a thread of its own, so the desktop never holds up the drawing
// into the player's window: under Wine, making the Direct3D device took most of a second and
// presenting a 1080p picture on a software device 15-18 ms, in the drawing call. The drawing
// hands each picture over by exchanging buffers, so nothing is copied on its side; one not yet
// presented when the next comes is replaced by it.
//
// One thread and one device serve the whole process, file after file: the thread starts with
// the first picture handed over and makes the device then. Destroying a presentation never
// waits for the thread: a picture of its own still waiting is dropped, and the thread repaints
// the desktop, keeps the device for the next file a while (the linger) and, with no
// presentation left by then, releases it and ends. Under Windows the thread holds a reference
// on the plugin's module and lets go of it as it ends (FreeLibraryAndExitThread), so the
// player may unload the plugin at any time without the thread running code that is gone.
//
// A presenter that cannot be made, or whose device refuses a swap chain, leaves the desktop
// out for every presentation that existed then; one made later tries again.
//
// The presentation lock guards what is handed over and the thread's state, and is never held
// while a picture is presented; callers may hold any lock of their own.
#pragma once

#include <cstdint>
#include <vector>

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
  // A presenter with a device lives on the thread, and this presentation may use it; for tests.
  bool has_presenter();

  // How long the thread keeps its device once no presentation is left (1 s unless set): long
  // enough for the next file of a playlist, short enough that a player closing soon after
  // finds it gone.
  static void SetLinger(int milliseconds);
  // Waits until the thread has released everything and ended; for tests and figures.
  static void AwaitTheEnd();

 private:
  const std::uint64_t serial_;  // presentations made before a failure are left out
  bool handed_over_ = false;    // the owner's, as every call is
};
