/*
 * Joins a graph's reader to the host's sound output, and holds the clock at the landing after a
 * seek until the player catches up. Init must have kept a graph with a reader before Pull or
 * PlaybackSeconds runs, as neither tests for one.
 */
#include "pipeline/audio_renderer.h"

#include "pipeline/media_graph.h"
#include "pipeline/media_types.h"

int AudioRenderer::Init(MediaGraph* graph) {
  graph_ = graph;
  if (!graph_ || !graph_->reader()) return 0;
  AudioFormatDescription description{};
  if (!graph_->reader()->SetUpAudio(&description)) return 0;
  format_.channels = description.channels;
  format_.sample_rate = description.samples_per_second;
  return 1;
}

std::uint32_t AudioRenderer::Pull(void* destination, std::uint32_t bytes) {
  return graph_->reader()->ReadAudio(destination, bytes);
}

double AudioRenderer::PlaybackSeconds() {
  ScopedLock hold(lock_);
  const double position = graph_->clock().PositionSeconds();
  if (settled_) return position;
  // With a landing at 10.0 and sound delivered to 10.5, a reading of 10.3 settles the clock, while
  // 12.5 gives 10.0.
  const double delivered_to = graph_->reader()->PositionSeconds();
  // Not a number compares false and stays unsettled.
  if (position >= landing_ - kPositionSlackSeconds && position <= delivered_to + kPositionSlackSeconds) {
    settled_ = true;
    return position;
  }
  return landing_;
}

void AudioRenderer::SeekedTo(double seconds) {
  ScopedLock hold(lock_);
  landing_ = seconds;
  settled_ = false;
}
