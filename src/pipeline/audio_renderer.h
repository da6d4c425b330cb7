// The audio renderer of every graph: it answers the host's requests for samples by having the
// graph's reader write float PCM straight into the host's buffer, reports the output format,
// and is the playback clock the video renderer paces pictures against.
//
// The graph owns it; it points back at the graph without owning it. `lock_` (the renderer
// lock) guards what the clock knows of the last seek; it comes after the video renderer's
// pacing lock and before the reader lock (the whole order: host/entry_points.h).
// PlaybackSeconds reads the player's position with the renderer lock held.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"

class MediaGraph;

struct AudioOutputFormat {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
};

class AudioRenderer {
 public:
  // A player's position this far outside what it can be after a seek is one from before it.
  static constexpr double kPositionSlackSeconds = 0.005;

  AudioRenderer() = default;
  AudioRenderer(const AudioRenderer&) = delete;
  AudioRenderer& operator=(const AudioRenderer&) = delete;

  // Keeps the graph and takes the format from its reader's audio stream; 0 when there is no
  // graph or the reader cannot decode audio.
  int Init(MediaGraph* graph);
  AudioOutputFormat format() const { return format_; }
  // Copies up to `bytes` bytes of float PCM into `destination`; how many, fewer at the end of
  // the stream. Takes no lock of its own.
  std::uint32_t Pull(void* destination, std::uint32_t bytes);

  // The player's position in the file's seconds. Right after a seek the player may still
  // report where it was before: a position before the landing, or past the sound delivered
  // since, is one of those, and the landing stands for it until the player reports one that
  // can be the new position.
  double PlaybackSeconds();
  // A seek landed at `seconds` of the file.
  void SeekedTo(double seconds);

 private:
  MediaGraph* graph_ = nullptr;
  AudioOutputFormat format_;
  CriticalSection lock_;
  double landing_ GUARDED_BY(lock_) = 0.0;
  // The player has reported a position since the last seek that can be after it; true until
  // the first seek, as the player starts at 0.
  bool settled_ GUARDED_BY(lock_) = true;
};
