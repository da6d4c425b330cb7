// The audio renderer of every graph. The graph owns it and disposes of it through Release; it
// points back at the graph without owning it.
//
// `lock_` (the renderer lock) guards the time base, which only the graph's Seek writes. Lock
// order: graph lock, video renderer lock, renderer lock, reader lock. GetTime reads the graph's
// playback clock with the renderer lock held.
#pragma once

#include <cstdint>

#include "pipeline/iva_audio_renderer.h"
#include "platform/critical_section.h"

class IBASSAudioRenderer final : public IVAAudioRenderer {
 public:
  IBASSAudioRenderer() = default;
  IBASSAudioRenderer(const IBASSAudioRenderer&) = delete;
  IBASSAudioRenderer& operator=(const IBASSAudioRenderer&) = delete;

  int Unnamed1() override { return 100; }
  int Unnamed2(std::int32_t) override { return 1; }
  int Unnamed3() override { return 0; }
  int Unnamed4(std::int32_t) override { return 0; }
  int Release() override;
  int GetFormat(AudioOutputFormat* format) override;
  double GetTime() override;
  int Init(IVAGraph* graph) override;
  // The hooks change nothing here.
  int Play() override { return 1; }
  int Pause() override { return 1; }
  int Stop() override { return 1; }
  int Flush() override { return 1; }
  int Unnamed13(std::int32_t, std::int32_t) override { return 1; }
  double Unnamed14() override { return 1.0; }
  std::uint32_t Pull(void* destination, std::uint32_t bytes) override;
  int Unnamed16(std::int32_t) override { return 0; }
  int Unnamed17(std::int32_t) override { return 0; }
  int Unnamed18(std::int32_t, std::int32_t) override { return 0; }
  int Unnamed19(std::int32_t, std::int32_t) override { return 0; }
  int Unnamed20(std::int32_t, std::int32_t) override { return 0; }
  int Unnamed21(std::int32_t) override { return 0; }
  int Unnamed22() override { return 0; }
  virtual ~IBASSAudioRenderer() = default;

  void Rebase(double milliseconds) override;
  double time_base();

 private:
  std::uint32_t channel_count_ = 0;
  std::uint32_t sample_rate_ = 0;
  IVAGraph* graph_ = nullptr;
  CriticalSection lock_;
  double time_base_ GUARDED_BY(lock_) = 0.0;
};
