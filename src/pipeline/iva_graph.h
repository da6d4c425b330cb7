// The media graph: for one file, the reader that opens and decodes it and the renderers that
// play it. The entry layer makes one for the file being played and throwaway ones to test or
// measure other files; nothing else makes graphs.
//
// The graph owns its components and releases them in its destructor; the renderers point back
// at it. Component pointers are set by Build and cleared by the destructor only, so they may be
// read without a lock while the graph is alive. `lock_` (the graph lock) serialises the
// transitions, Seek and destruction; the state code is written only under it, but read without
// it by the transitions' early test. Lock order: graph lock, video renderer lock, renderer lock,
// reader lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pipeline/iva_audio_renderer.h"
#include "pipeline/iva_core_reader.h"
#include "pipeline/ivideo_renderer.h"
#include "pipeline/playback_clock.h"
#include "platform/critical_section.h"

class IVAGraph {
 public:
  enum State : std::int32_t { kPlaying = 0, kPaused = 1, kStopped = 2 };
  using ReaderFactory = ReaderPtr (*)(const char* path, std::int32_t audio_stream);

  // What a graph is made with: the player's clock (it outlives the graph), how to make the
  // reader, and how to make the video renderer (none: the graph shows no video).
  struct Parts {
    PlaybackClock* clock = nullptr;
    ReaderFactory make_reader = &CreateReader;
    VideoRendererFactory make_video_renderer = nullptr;
  };

  // An empty, stopped graph.
  explicit IVAGraph(const Parts& parts);
  virtual ~IVAGraph();
  IVAGraph(const IVAGraph&) = delete;
  IVAGraph& operator=(const IVAGraph&) = delete;

  // 1 when the file opened and its audio can be played; a file whose video cannot be shown
  // still builds. `audio_stream` is the user's choice of audio stream. Whatever was made stays
  // until the destructor, also on failure.
  int Build(const char* path, std::int32_t audio_stream);

  // Always 1. Play on a playing graph costs one comparison and takes no lock.
  int Play();
  int Pause();
  int Stop();
  // Moves the reader, re-bases the audio clock on the new position and restores the state. The
  // reader's result: 0 when its seek failed (the rest is done all the same) or there is none.
  int Seek(double seconds);

  IVaCoreReader* reader() const { return reader_.get(); }
  IVAAudioRenderer* audio_renderer() const { return audio_renderer_.get(); }
  IVideoRenderer* video_renderer() const { return video_renderer_.get(); }
  PlaybackClock& clock() const { return *parts_.clock; }
  std::int32_t state() const { return state_.load(std::memory_order_acquire); }

 private:
  struct RendererReleaser {
    void operator()(IVAAudioRenderer* renderer) const { renderer->Release(); }
  };

  // The steps of each transition; the graph lock is held.
  void PlayLocked() REQUIRES(lock_);
  void PauseLocked() REQUIRES(lock_);
  void StopLocked() REQUIRES(lock_);

  std::unique_ptr<IVAAudioRenderer, RendererReleaser> audio_renderer_;
  VideoRendererPtr video_renderer_;
  ReaderPtr reader_;
  std::atomic<std::int32_t> state_{kStopped};
  CriticalSection lock_;
  const Parts parts_;
};
