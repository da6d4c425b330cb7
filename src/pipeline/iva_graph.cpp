#include "pipeline/iva_graph.h"

#include <new>

#include "pipeline/media_types.h"

IVAGraph::IVAGraph(ReaderFactory make_reader) : make_reader_(make_reader) {}

IVAGraph::~IVAGraph() {
  Stop();
  ScopedLock hold(lock_);
  audio_renderer_.reset();
  // VIDEO RENDERER: destroyed here, between the audio renderer and the reader.
  reader_.reset();
}

int IVAGraph::Build(const char* path, OpenPurpose purpose) {
  reader_ = make_reader_(path, purpose);
  if (!reader_) return 0;

  IBASSAudioRenderer* audio = new (std::nothrow) IBASSAudioRenderer;
  if (audio && !audio->Init(this)) {
    audio->Release();
    audio = nullptr;
  }
  audio_renderer_.reset(audio);

  // VIDEO RENDERER: made here with a frame counter of 0 and started with Init(this); one that
  // cannot start is dropped, and the file plays without video.

  return audio_renderer_ ? 1 : 0;
}

template <typename Steps>
int IVAGraph::Transition(State target, Steps steps) {
  if (state_.load(std::memory_order_acquire) == target) return 1;
  ScopedLock hold(lock_);
  steps();
  state_.store(target, std::memory_order_release);
  return 1;
}

int IVAGraph::Play() {
  return Transition(kPlaying, [this] {
    if (reader_) reader_->Play();
    if (audio_renderer_) audio_renderer_->Play();
  });
}

int IVAGraph::Pause() {
  return Transition(kPaused, [this] {
    if (audio_renderer_) audio_renderer_->Pause();
    if (reader_) reader_->Pause();
  });
}

int IVAGraph::Stop() {
  return Transition(kStopped, [this] {
    if (audio_renderer_) audio_renderer_->Stop();
    // VIDEO RENDERER: its frame counter = 0, under the video renderer lock.
  });
}

int IVAGraph::Seek(double seconds) {
  if (!reader_) return 0;
  ScopedLock hold(lock_);
  const std::int32_t previous = state_.load(std::memory_order_acquire);
  Stop();
  const int moved = reader_->Seek(seconds, kTimeSeconds);
  if (audio_renderer_) {
    {
      ScopedLock clock(audio_renderer_->renderer_lock());
      audio_renderer_->set_time_base_locked(reader_->GetPosition(kTimeSeconds) * 1000.0);
    }
    audio_renderer_->Flush();
  }
  // VIDEO RENDERER: its frame counter = 0, under the video renderer lock.
  if (previous == kPlaying) Play();
  if (previous == kPaused) Pause();
  return moved;
}
