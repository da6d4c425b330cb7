#include "visual/desktop_presentation.h"

#include <new>

#include "visual/desktop_presenter.h"

DesktopPresentation::DesktopPresentation() = default;

DesktopPresentation::~DesktopPresentation() {
  {
    ScopedLock hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DesktopPresentation::HandOver(std::vector<std::uint32_t>* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0 || pixels->size() / width < static_cast<std::size_t>(height)) return false;
  {
    ScopedLock hold(lock_);
    if (out_ || stop_) return false;
    if (!started_) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (...) {
        out_ = true;
        return false;
      }
      started_ = true;
    }
    waiting_.swap(*pixels);
    waiting_width_ = width;
    waiting_height_ = height;
    has_waiting_ = true;
  }
  wake_.notify_one();
  return true;
}

void DesktopPresentation::Finish() {
  ScopedLock hold(lock_);
  while (started_ && !stop_ && (has_waiting_ || presenting_)) finished_.wait(lock_);
}

bool DesktopPresentation::has_presenter() {
  ScopedLock hold(lock_);
  return has_presenter_;
}

void DesktopPresentation::Run() {
  try {
    Loop();
    return;
  } catch (...) {
  }
  // Whatever threw (out of memory, a driver), the desktop is left out and the player's window
  // goes on; nobody waits for this thread's pictures any more.
  try {
    if (presenter_) presenter_->Destroy();
    presenter_.reset();
  } catch (...) {
  }
  {
    ScopedLock hold(lock_);
    presenting_ = has_waiting_ = has_presenter_ = false;
    out_ = true;
  }
  finished_.notify_all();
}

void DesktopPresentation::Loop() {
  for (;;) {
    int width = 0, height = 0;
    {
      ScopedLock hold(lock_);
      while (!has_waiting_ && !stop_) wake_.wait(lock_);
      if (stop_) break;
      // The buffers change places, so neither side allocates from picture to picture.
      presented_.swap(waiting_);
      width = waiting_width_;
      height = waiting_height_;
      has_waiting_ = false;
      presenting_ = true;
    }
    Present(presented_, width, height);
    {
      ScopedLock hold(lock_);
      presenting_ = false;
      has_presenter_ = presenter_ != nullptr;
      if (tried_ && !presenter_) out_ = true;
    }
    finished_.notify_all();
  }
  if (presenter_) presenter_->Destroy();
  presenter_.reset();
  {
    ScopedLock hold(lock_);
    has_presenter_ = false;
    has_waiting_ = false;
  }
  finished_.notify_all();
}

void DesktopPresentation::Present(const std::vector<std::uint32_t>& pixels, int width, int height) {
  if (!tried_) {
    tried_ = true;
    // Without Direct3D (a remote session, a machine without the runtime) the pictures still
    // reach the player's window; only the desktop is left out.
    std::unique_ptr<DesktopPresenter> presenter(new (std::nothrow) DesktopPresenter);
    if (presenter && presenter->InitDevice(GetDesktopWindow()) >= 0) {
      presenter_ = std::move(presenter);
    } else if (presenter) {
      presenter->Destroy();
    }
  }
  if (!presenter_) return;
  if (presenter_->frame_width() != width || presenter_->frame_height() != height || !presenter_->frame_swap_chain()) {
    // A device that refuses a swap chain would refuse it again at every picture.
    if (presenter_->CreateFrameSwapChain(width, height, width * 4) < 0) {
      presenter_->Destroy();
      presenter_.reset();
      return;
    }
  }
  presenter_->PresentFrame(pixels.data());
}
