#include "visual/desktop_presentation.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <thread>

#include "platform/critical_section.h"
#include "visual/desktop_presenter.h"

namespace {

// What the process's presentation thread shares with the presentations, and its own state.
class Desk {
 public:
  // Never destroyed: the thread may outlive every presentation, and at process exit nothing
  // must wait for it or destroy what it uses.
  static Desk& Get() {
    static Desk* const desk = new Desk;
    return *desk;
  }

  std::uint64_t Join() EXCLUDES(lock_);
  // `shown`: the presentation handed pictures over, so the desktop is to be repainted.
  void Leave(const DesktopPresentation* presentation, bool shown) EXCLUDES(lock_);
  bool HandOver(const DesktopPresentation* presentation, std::uint64_t serial, std::vector<std::uint32_t>* pixels,
                int width, int height) EXCLUDES(lock_);
  void Finish() EXCLUDES(lock_);
  bool has_presenter(std::uint64_t serial) EXCLUDES(lock_);
  void SetLinger(int milliseconds) EXCLUDES(lock_);
  void AwaitTheEnd() EXCLUDES(lock_);

  // The thread's body: presents what is handed over until no presentation is left for the
  // linger, then releases everything.
  void Run() EXCLUDES(lock_);

 private:
  // A thread's own: one still releasing its device may overlap the next.
  struct Worker {
    std::vector<std::uint32_t> presented;
    std::unique_ptr<DesktopPresenter> presenter;
    bool shown_since_repaint = false;
    bool serving = true;  // until it hands the serving over to the next thread
    // Makes the presenter if there is none, then presents the picture; false when no
    // presenter could be had or its device refused a swap chain.
    bool Present(const std::vector<std::uint32_t>& pixels, int width, int height);
    void ReleasePresenter(bool repaint);
  };

  bool StartThreadLocked() REQUIRES(lock_);
  void Loop(Worker& worker) EXCLUDES(lock_);

  CriticalSection lock_;
  std::condition_variable_any wake_;      // a picture handed over, a presentation gone, the linger changed
  std::condition_variable_any finished_;  // nothing left to present, or the thread ended
  std::vector<std::uint32_t> waiting_ GUARDED_BY(lock_);
  const DesktopPresentation* waiting_from_ GUARDED_BY(lock_) = nullptr;
  std::uint64_t waiting_serial_ GUARDED_BY(lock_) = 0;
  int waiting_width_ GUARDED_BY(lock_) = 0;
  int waiting_height_ GUARDED_BY(lock_) = 0;
  bool has_waiting_ GUARDED_BY(lock_) = false;
  bool presenting_ GUARDED_BY(lock_) = false;
  bool running_ GUARDED_BY(lock_) = false;  // a thread serves hand-overs
  int threads_ GUARDED_BY(lock_) = 0;       // threads alive, one still releasing included
  int presentations_ GUARDED_BY(lock_) = 0;
  bool repaint_ GUARDED_BY(lock_) = false;  // a presentation that showed pictures is gone
  std::uint64_t next_serial_ GUARDED_BY(lock_) = 1;
  std::uint64_t out_before_ GUARDED_BY(lock_) = 0;  // presentations made before this serial are out
  bool has_presenter_ GUARDED_BY(lock_) = false;
  int linger_ms_ GUARDED_BY(lock_) = 1000;
  // The threads' own state, listed so that it stays reachable from here while they live.
  std::vector<Worker*> workers_ GUARDED_BY(lock_);
};

#ifdef _WIN32
DWORD WINAPI DeskThread(void* module) {
  Desk::Get().Run();
  // The module's last reference may be this one: nothing of it runs after this call.
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}
#endif

std::uint64_t Desk::Join() {
  ScopedLock hold(lock_);
  ++presentations_;
  return next_serial_++;
}

void Desk::Leave(const DesktopPresentation* presentation, bool shown) {
  {
    ScopedLock hold(lock_);
    --presentations_;
    if (has_waiting_ && waiting_from_ == presentation) {
      has_waiting_ = false;
      waiting_from_ = nullptr;
    }
    if (running_ && shown) repaint_ = true;
  }
  wake_.notify_all();
  finished_.notify_all();
}

bool Desk::StartThreadLocked() {
#ifdef _WIN32
  // The thread's own reference on this module, released as it ends.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DeskThread), &module))
    return false;
  HANDLE thread = CreateThread(nullptr, 0, DeskThread, module, 0, nullptr);
  if (!thread) {
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
#else
  try {
    std::thread([] { Desk::Get().Run(); }).detach();
  } catch (...) {
    return false;
  }
#endif
  running_ = true;
  ++threads_;
  return true;
}

bool Desk::HandOver(const DesktopPresentation* presentation, std::uint64_t serial,
                    std::vector<std::uint32_t>* pixels, int width, int height) {
  {
    ScopedLock hold(lock_);
    if (serial < out_before_) return false;
    if (!running_ && !StartThreadLocked()) {
      out_before_ = serial + 1;
      return false;
    }
    waiting_.swap(*pixels);
    waiting_from_ = presentation;
    waiting_serial_ = serial;
    waiting_width_ = width;
    waiting_height_ = height;
    has_waiting_ = true;
  }
  wake_.notify_all();
  return true;
}

void Desk::Finish() {
  ScopedLock hold(lock_);
  while (running_ && (has_waiting_ || presenting_)) finished_.wait(lock_);
}

bool Desk::has_presenter(std::uint64_t serial) {
  ScopedLock hold(lock_);
  return has_presenter_ && serial >= out_before_;
}

void Desk::SetLinger(int milliseconds) {
  {
    ScopedLock hold(lock_);
    linger_ms_ = milliseconds;
  }
  wake_.notify_all();
}

void Desk::AwaitTheEnd() {
  ScopedLock hold(lock_);
  while (threads_ > 0) finished_.wait(lock_);
}

void Desk::Run() {
  std::unique_ptr<Worker> owned(new (std::nothrow) Worker);
  {
    ScopedLock hold(lock_);
    try {
      if (owned) workers_.push_back(owned.get());
    } catch (...) {
      owned.reset();
    }
    if (!owned) {
      // Out of memory: the desktop is left out for the presentations there are.
      out_before_ = next_serial_;
      running_ = has_waiting_ = false;
      --threads_;
      finished_.notify_all();
      return;
    }
  }
  Worker& worker = *owned;
  try {
    Loop(worker);
  } catch (...) {
    // Whatever threw (out of memory, a driver), the desktop is left out for the presentations
    // there are, and the player's window goes on; nobody waits for this thread's pictures.
    {
      ScopedLock hold(lock_);
      if (worker.serving) {
        out_before_ = next_serial_;
        running_ = presenting_ = has_waiting_ = false;
      }
    }
    try {
      worker.ReleasePresenter(true);
    } catch (...) {
    }
  }
  {
    ScopedLock hold(lock_);
    workers_.erase(std::find(workers_.begin(), workers_.end(), &worker));
    if (!running_) has_presenter_ = false;
  }
  owned.reset();
  {
    ScopedLock hold(lock_);
    --threads_;
  }
  finished_.notify_all();
}

void Desk::Loop(Worker& worker) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    int width = 0, height = 0;
    std::uint64_t serial = 0;
    bool repaint = false;
    {
      ScopedLock hold(lock_);
      while (!has_waiting_ && !repaint_) {
        if (presentations_ > 0) {
          wake_.wait(lock_);
          continue;
        }
        // No presentation left: the device waits the linger for the next file, then goes.
        // The linger is read again at every wake, as a test may shorten it meanwhile.
        const auto idle_since = Clock::now();
        for (;;) {
          const auto until = idle_since + std::chrono::milliseconds(linger_ms_);
          if (has_waiting_ || repaint_ || presentations_ > 0 || Clock::now() >= until) break;
          wake_.wait_until(lock_, until);
        }
        if (!has_waiting_ && !repaint_ && presentations_ == 0) {
          // Hand-overs from now on start a thread of their own.
          running_ = false;
          worker.serving = false;
          waiting_ = std::vector<std::uint32_t>();
          break;
        }
      }
      if (!running_) break;
      if (repaint_) {
        // Before any picture of the next file, which the repaint would wipe.
        repaint = true;
        repaint_ = false;
      } else {
        // The buffers change places, so neither side allocates from picture to picture.
        worker.presented.swap(waiting_);
        width = waiting_width_;
        height = waiting_height_;
        serial = waiting_serial_;
        has_waiting_ = false;
        waiting_from_ = nullptr;
        presenting_ = true;
      }
    }
    if (repaint) {
      // A file ended: the desktop shows what it had before, and the device stays.
      if (worker.presenter && worker.shown_since_repaint) worker.presenter->Repaint();
      worker.shown_since_repaint = false;
      continue;
    }
    const bool presented = worker.Present(worker.presented, width, height);
    {
      ScopedLock hold(lock_);
      presenting_ = false;
      has_presenter_ = worker.presenter != nullptr;
      if (!presented) out_before_ = std::max(out_before_, serial + 1);
    }
    finished_.notify_all();
  }
  worker.ReleasePresenter(worker.shown_since_repaint);
}

bool Desk::Worker::Present(const std::vector<std::uint32_t>& pixels, int width, int height) {
  if (!presenter) {
    // Without Direct3D (a remote session, a machine without the runtime) the pictures still
    // reach the player's window; only the desktop is left out.
    std::unique_ptr<DesktopPresenter> made(new (std::nothrow) DesktopPresenter);
    if (!made) return false;
    if (made->InitDevice(GetDesktopWindow()) < 0) {
      made->Destroy();
      return false;
    }
    presenter = std::move(made);
  }
  if (presenter->frame_width() != width || presenter->frame_height() != height || !presenter->frame_swap_chain()) {
    // A device that refuses a swap chain would refuse it again at every picture.
    if (presenter->CreateFrameSwapChain(width, height, width * 4) < 0) {
      ReleasePresenter(shown_since_repaint);
      return false;
    }
  }
  presenter->PresentFrame(pixels.data());
  shown_since_repaint = true;
  return true;
}

void Desk::Worker::ReleasePresenter(bool repaint) {
  if (presenter) presenter->Destroy(repaint);
  presenter.reset();
  shown_since_repaint = false;
}

}  // namespace

DesktopPresentation::DesktopPresentation() : serial_(Desk::Get().Join()) {}

DesktopPresentation::~DesktopPresentation() { Desk::Get().Leave(this, handed_over_); }

bool DesktopPresentation::HandOver(std::vector<std::uint32_t>* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0 || pixels->size() / width < static_cast<std::size_t>(height)) return false;
  if (!Desk::Get().HandOver(this, serial_, pixels, width, height)) return false;
  handed_over_ = true;
  return true;
}

void DesktopPresentation::Finish() { Desk::Get().Finish(); }

bool DesktopPresentation::has_presenter() { return Desk::Get().has_presenter(serial_); }

void DesktopPresentation::SetLinger(int milliseconds) { Desk::Get().SetLinger(milliseconds); }

void DesktopPresentation::AwaitTheEnd() { Desk::Get().AwaitTheEnd(); }
