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

#include "pipeline/ibass_audio_renderer.h"
#include "pipeline/iva_core_reader.h"
#include "platform/critical_section.h"

class IVAGraph {
 public:
  enum State : std::int32_t { kPlaying = 0, kPaused = 1, kStopped = 2 };
  using ReaderFactory = ReaderPtr (*)(const char* path, OpenPurpose purpose);

  // An empty, stopped graph that makes its reader with `make_reader`.
  explicit IVAGraph(ReaderFactory make_reader = &CreateReader);
  virtual ~IVAGraph();
  IVAGraph(const IVAGraph&) = delete;
  IVAGraph& operator=(const IVAGraph&) = delete;

  // 1 when the file opened and its audio can be played; a file whose video cannot be shown
  // still builds. Whatever was made stays until the destructor, also on failure.
  int Build(const char* path, OpenPurpose purpose);

  // Always 1. Play on a playing graph costs one comparison and takes no lock.
  int Play();
  int Pause();
  int Stop();
  // Moves the reader, re-bases the audio clock on the new position and restores the state. The
  // reader's result: 0 when its seek failed (the rest is done all the same) or there is none.
  int Seek(double seconds);

  IVaCoreReader* reader() const { return reader_.get(); }
  IVAAudioRenderer* audio_renderer() const { return audio_renderer_.get(); }
  std::int32_t state() const { return state_.load(std::memory_order_acquire); }

 private:
  struct RendererReleaser {
    void operator()(IBASSAudioRenderer* renderer) const { renderer->Release(); }
  };

  // Runs a transition's steps under the graph lock unless the graph is in `target` already.
  template <typename Steps>
  int Transition(State target, Steps steps);

  std::unique_ptr<IBASSAudioRenderer, RendererReleaser> audio_renderer_;
  // VIDEO RENDERER: the graph's IVaVideoRenderer goes here (owned; null when the file has no
  // video or the renderer cannot start). See Build, Stop, Seek and the destructor.
  ReaderPtr reader_;
  std::atomic<std::int32_t> state_{kStopped};
  CriticalSection lock_;
  ReaderFactory make_reader_;
};
