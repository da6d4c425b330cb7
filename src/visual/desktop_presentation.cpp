#include "visual/desktop_presentation.h"

#include <atomic>
#include <chrono>
#include <new>
#include <system_error>

#include "visual/desktop_presenter.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

// Long enough for a thread that was waiting for pictures to destroy its device (about 5 ms
// under Wine), far shorter than making one.
constexpr std::chrono::milliseconds kTeardownWait{100};

std::atomic<int> g_left_running{0};

// A thread left running must never find its code unmapped: the module stays loaded for the
// rest of the process.
void KeepModuleLoaded() {
#ifdef _WIN32
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &module);
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&KeepModuleLoaded), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

// Shared by the object and its thread, so a thread left running keeps what it uses.
struct DesktopPresentation::State {
  void Run() EXCLUDES(lock);
  // On the thread: makes the presenter at the first picture, then presents the picture.
  void Present(const std::vector<std::uint32_t>& pixels, int width, int height) EXCLUDES(lock);
  bool stopping() EXCLUDES(lock) {
    ScopedLock hold(lock);
    return stop;
  }

  CriticalSection lock;
  std::condition_variable_any wake;      // a picture handed over, or the stop
  std::condition_variable_any finished;  // the thread has nothing left to present, or ended
  std::vector<std::uint32_t> waiting GUARDED_BY(lock);
  int waiting_width GUARDED_BY(lock) = 0;
  int waiting_height GUARDED_BY(lock) = 0;
  bool has_waiting GUARDED_BY(lock) = false;
  bool presenting GUARDED_BY(lock) = false;
  bool stop GUARDED_BY(lock) = false;
  bool started GUARDED_BY(lock) = false;
  bool ended GUARDED_BY(lock) = false;
  bool left_running GUARDED_BY(lock) = false;
  bool out GUARDED_BY(lock) = false;  // the desktop is left out
  bool has_presenter GUARDED_BY(lock) = false;
  // The thread's own.
  std::vector<std::uint32_t> presented;
  bool tried = false;
  std::unique_ptr<DesktopPresenter> presenter;
};

DesktopPresentation::DesktopPresentation() : state_(std::make_shared<State>()) {}

DesktopPresentation::~DesktopPresentation() {
  State& s = *state_;
  bool ended = true;
  {
    ScopedLock hold(s.lock);
    s.stop = true;
    if (thread_.joinable()) {
      s.wake.notify_all();
      const auto deadline = std::chrono::steady_clock::now() + kTeardownWait;
      while (!s.ended && s.finished.wait_until(s.lock, deadline) == std::cv_status::no_timeout) {
      }
      // One thread at a time is left running: opened and closed in quick succession, devices
      // being made while others are torn down slowed each other until they piled up.
      if (!s.ended && g_left_running.load() > 0) {
        while (!s.ended) s.finished.wait(s.lock);
      }
      ended = s.ended;
      if (!ended) {
        s.left_running = true;
        ++g_left_running;
      }
    }
  }
  if (!thread_.joinable()) return;
  if (ended) {
    thread_.join();
  } else {
    KeepModuleLoaded();
    thread_.detach();
  }
}

int DesktopPresentation::threads_left_running() { return g_left_running.load(); }

bool DesktopPresentation::HandOver(std::vector<std::uint32_t>* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0 || pixels->size() / width < static_cast<std::size_t>(height)) return false;
  State& s = *state_;
  {
    ScopedLock hold(s.lock);
    if (s.out || s.stop) return false;
    if (!s.started) {
      try {
        std::shared_ptr<State> state = state_;
        thread_ = std::thread([state] { state->Run(); });
      } catch (const std::system_error&) {
        s.out = true;
        return false;
      }
      s.started = true;
    }
    s.waiting.swap(*pixels);
    s.waiting_width = width;
    s.waiting_height = height;
    s.has_waiting = true;
  }
  s.wake.notify_one();
  return true;
}

void DesktopPresentation::Finish() {
  State& s = *state_;
  ScopedLock hold(s.lock);
  while (s.started && !s.stop && (s.has_waiting || s.presenting)) s.finished.wait(s.lock);
}

bool DesktopPresentation::has_presenter() {
  State& s = *state_;
  ScopedLock hold(s.lock);
  return s.has_presenter;
}

void DesktopPresentation::State::Run() {
  for (;;) {
    int width = 0, height = 0;
    {
      ScopedLock hold(lock);
      while (!has_waiting && !stop) wake.wait(lock);
      if (stop) break;
      // The buffers change places, so neither side allocates from picture to picture.
      presented.swap(waiting);
      width = waiting_width;
      height = waiting_height;
      has_waiting = false;
      presenting = true;
    }
    Present(presented, width, height);
    {
      ScopedLock hold(lock);
      presenting = false;
      has_presenter = presenter != nullptr;
      if (tried && !presenter) out = true;
    }
    finished.notify_all();
  }
  if (presenter) presenter->Destroy();
  presenter.reset();
  bool was_left_running = false;
  {
    ScopedLock hold(lock);
    has_presenter = false;
    has_waiting = false;
    ended = true;
    was_left_running = left_running;
  }
  finished.notify_all();
  if (was_left_running) --g_left_running;
}

void DesktopPresentation::State::Present(const std::vector<std::uint32_t>& pixels, int width, int height) {
  if (!tried) {
    tried = true;
    // Without Direct3D (a remote session, a machine without the runtime) the pictures still
    // reach the player's window; only the desktop is left out.
    std::unique_ptr<DesktopPresenter> made(new (std::nothrow) DesktopPresenter);
    if (made && made->InitDevice(GetDesktopWindow()) >= 0) {
      presenter = std::move(made);
    } else if (made) {
      made->Destroy();
    }
    // Stopped while the device was being made: the teardown follows at once.
    if (stopping()) return;
  }
  if (!presenter) return;
  if (presenter->frame_width() != width || presenter->frame_height() != height || !presenter->frame_swap_chain()) {
    // A device that refuses a swap chain would refuse it again at every picture.
    if (presenter->CreateFrameSwapChain(width, height, width * 4) < 0) {
      presenter->Destroy();
      presenter.reset();
      return;
    }
  }
  presenter->PresentFrame(pixels.data());
}
