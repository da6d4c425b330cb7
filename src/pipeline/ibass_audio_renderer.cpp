/*
 * Answers a host's format, time and sample requests by forwarding to the graph's reader and clock.
 * Init comes first: it stores the graph that Pull dereferences and the format that GetFormat
 * reports. Rebase moves the zero point of GetTime.
 */
#include "pipeline/ibass_audio_renderer.h"

#include "pipeline/iva_graph.h"
#include "pipeline/media_types.h"

int IBASSAudioRenderer::Release() {
  delete this;
  return 1;
}

int IBASSAudioRenderer::GetFormat(AudioOutputFormat* format) {
  if (!format) return 0;
  format->channels = channel_count_;
  format->sample_rate = sample_rate_;
  return 1;
}

double IBASSAudioRenderer::GetTime() {
  if (!graph_) return 0.0;
  ScopedLock hold(lock_);
  // In nanoseconds: a clock at 12.5 s with a base of 10000 ms gives 2.5e9.
  return graph_->clock().PositionSeconds() * 1e9 - time_base_ * 1e6;
}

int IBASSAudioRenderer::Init(IVAGraph* graph) {
  graph_ = graph;
  if (!graph_) return 0;
  AudioFormatDescription description{};
  // IFFMPEGReader sets audio up once, so a second Init on one reader fails here.
  if (!graph_->reader()->GetMediaFormat(&description, kMediaAudio)) return 0;
  channel_count_ = description.channels;
  sample_rate_ = description.samples_per_second;
  return 1;
}

std::uint32_t IBASSAudioRenderer::Pull(void* destination, std::uint32_t bytes) {
  // Before any lock of ours: the graph's own lock comes first in the lock order.
  graph_->Play();
  return graph_->reader()->ReadData(&destination, bytes, kMediaAudio, nullptr);
}

void IBASSAudioRenderer::Rebase(double milliseconds) {
  ScopedLock hold(lock_);
  time_base_ = milliseconds;
}

double IBASSAudioRenderer::time_base() {
  ScopedLock hold(lock_);
  return time_base_;
}
