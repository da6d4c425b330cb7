// The media graph: for one file, the reader that opens and decodes it and the renderers that
// play it. The entry layer makes one for the file being played and throwaway ones to test or
// measure other files; nothing else makes graphs.
//
// The graph owns its components and releases them in its destructor; the renderers point back
// at it. Component pointers are set by Build and cleared by the destructor only, so they may be
// read without a lock while the graph is alive. `lock_` (the graph lock) serialises Seek and
// destruction. The lock order is written once, in host/entry_points.h.
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/audio_renderer.h"
#include "pipeline/media_reader.h"
#include "pipeline/playback_clock.h"
#include "pipeline/video_renderer.h"
#include "platform/critical_section.h"

class MediaGraph {
 public:
  using ReaderFactory = ReaderPtr (*)(const char* path, std::int32_t audio_stream);

  // What a graph is made with: the player's clock (it outlives the graph), how to make the
  // reader, and how to make the video renderer (none: the graph shows no video).
  struct Parts {
    PlaybackClock* clock = nullptr;
    ReaderFactory make_reader = &CreateReader;
    VideoRendererFactory make_video_renderer = nullptr;
  };

  // An empty graph.
  explicit MediaGraph(const Parts& parts);
  ~MediaGraph();
  MediaGraph(const MediaGraph&) = delete;
  MediaGraph& operator=(const MediaGraph&) = delete;

  // 1 when the file opened and its audio can be played; a file whose video cannot be shown
  // still builds. `audio_stream` is the user's choice of audio stream. Whatever was made stays
  // until the destructor, also on failure.
  int Build(const char* path, std::int32_t audio_stream);

  // Moves the reader and tells both renderers once where it landed (the reader's position,
  // also when its seek failed). The reader's result: 0 when its seek failed or there is none.
  int Seek(double seconds);
  // The graph is about to be destroyed: the drawing gives up what it is pulling, so the calls
  // still using the graph return soon.
  void Interrupt();

  MediaReader* reader() const { return reader_.get(); }
  AudioRenderer* audio_renderer() const { return audio_renderer_.get(); }
  VideoRenderer* video_renderer() const { return video_renderer_.get(); }
  PlaybackClock& clock() const { return *parts_.clock; }

 private:
  std::unique_ptr<AudioRenderer> audio_renderer_;
  VideoRendererPtr video_renderer_;
  ReaderPtr reader_;
  CriticalSection lock_;
  const Parts parts_;
};
