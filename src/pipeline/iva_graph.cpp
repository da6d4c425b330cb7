/*
 * Builds the reader and renderers for one file and moves them together between playing, paused and
 * stopped. A public transition tests the atomic state, takes the graph lock and runs its Locked
 * step, which calls the components and stores the new state last. Seek chains the same steps under
 * one lock: stop, move the reader, tell the renderers where it landed, then restore the earlier
 * state.
 */
#include "pipeline/iva_graph.h"

#include <new>

#include "pipeline/ibass_audio_renderer.h"
#include "pipeline/media_types.h"

IVAGraph::IVAGraph(const Parts& parts) : parts_(parts) {}

IVAGraph::~IVAGraph() {
  ScopedLock hold(lock_);
  StopLocked();
  // The renderers point back at this graph and its reader, so they go first.
  audio_renderer_.reset();
  video_renderer_.reset();
  reader_.reset();
}

int IVAGraph::Build(const char* path, std::int32_t audio_stream) {
  reader_ = parts_.make_reader(path, audio_stream);
  if (!reader_) return 0;

  IBASSAudioRenderer* audio = new (std::nothrow) IBASSAudioRenderer;
  if (audio && !audio->Init(this)) {
    audio->Release();
    audio = nullptr;
  }
  audio_renderer_.reset(audio);

  // A file whose video cannot be shown still plays its sound.
  if (parts_.make_video_renderer) {
    video_renderer_ = parts_.make_video_renderer();
    if (video_renderer_ && !video_renderer_->Init(this)) video_renderer_.reset();
  }

  return audio_renderer_ ? 1 : 0;
}

void IVAGraph::PlayLocked() {
  // Tested again under the lock, as another thread may have finished the transition since the
  // early test.
  if (state_.load(std::memory_order_relaxed) == kPlaying) return;
  if (reader_) reader_->Play();
  if (audio_renderer_) audio_renderer_->Play();
  state_.store(kPlaying, std::memory_order_release);
}

void IVAGraph::PauseLocked() {
  if (state_.load(std::memory_order_relaxed) == kPaused) return;
  if (audio_renderer_) audio_renderer_->Pause();
  if (reader_) reader_->Pause();
  state_.store(kPaused, std::memory_order_release);
}

void IVAGraph::StopLocked() {
  if (state_.load(std::memory_order_relaxed) == kStopped) return;
  if (audio_renderer_) audio_renderer_->Stop();
  if (video_renderer_) video_renderer_->RestartFrameCount();
  state_.store(kStopped, std::memory_order_release);
}

int IVAGraph::Play() {
  // The early test without the lock: Play runs before every pull of samples.
  if (state_.load(std::memory_order_acquire) == kPlaying) return 1;
  ScopedLock hold(lock_);
  PlayLocked();
  return 1;
}

int IVAGraph::Pause() {
  if (state_.load(std::memory_order_acquire) == kPaused) return 1;
  ScopedLock hold(lock_);
  PauseLocked();
  return 1;
}

int IVAGraph::Stop() {
  if (state_.load(std::memory_order_acquire) == kStopped) return 1;
  ScopedLock hold(lock_);
  StopLocked();
  return 1;
}

int IVAGraph::Seek(double seconds) {
  if (!reader_) return 0;
  ScopedLock hold(lock_);
  const std::int32_t previous = state_.load(std::memory_order_acquire);
  // Also leaves the state stopped; otherwise PlayLocked or PauseLocked below would find its own
  // state and return early.
  StopLocked();
  const int moved = reader_->Seek(seconds, kTimeSeconds);
  const double landed = reader_->GetPosition(kTimeSeconds);
  if (audio_renderer_) {
    audio_renderer_->Rebase(landed * 1000.0);
    audio_renderer_->Flush();
  }
  if (video_renderer_) {
    // Needed although StopLocked does it too: on an already stopped graph that step returns early.
    video_renderer_->RestartFrameCount();
    video_renderer_->Rebase(landed);
  }
  if (previous == kPlaying) PlayLocked();
  if (previous == kPaused) PauseLocked();
  return moved;
}
