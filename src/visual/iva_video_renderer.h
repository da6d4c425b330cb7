// The video renderer: paces the file's pictures against the player's clock for the drawing
// calls, and shows each picture it hands out on the desktop through the Direct3D 9 presenter.
//
// The graph owns it (through IVideoRenderer) and points it at itself in Init; the renderer
// reaches the reader and the audio renderer's clock through the graph. `lock_` (the video
// renderer lock) guards the pacing state and the presenter and is held through a whole
// GetFrame. Lock order: graph lock, video renderer lock, renderer lock, reader lock.
//
// A picture is due at its own timestamp, counted like the player's position (from the first
// audio sample; the audio clock is zero at the position of the last seek). A picture more than
// 100 ms late is let go unconverted and the decoder then decodes reference pictures only until
// one is on time again; one later than a key-frame interval makes the reader jump to the next
// key frame. When the last picture shown was late by more than the pictures' spacing, the
// next call shows the latest picture due rather than the first within 100 ms. Pictures without
// a timestamp fall back to counting frames at the stream's rate.
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/iva_core_reader.h"
#include "pipeline/ivideo_renderer.h"
#include "platform/critical_section.h"

class CD3DPresenter;
class IVAGraph;

class IVaVideoRenderer final : public IVideoRenderer {
 public:
  static constexpr std::int64_t kLateNanoseconds = 100000000;
  // Pulls one drawing call may make while catching up; the next call goes on from there.
  static constexpr int kMaxPullsPerCall = 256;

  // With `present_on_desktop`, Init also sets up the Direct3D 9 presenter on the desktop
  // window; a presenter that cannot be set up leaves the renderer working without it.
  explicit IVaVideoRenderer(bool present_on_desktop);
  ~IVaVideoRenderer() override;
  IVaVideoRenderer(const IVaVideoRenderer&) = delete;
  IVaVideoRenderer& operator=(const IVaVideoRenderer&) = delete;

  int Init(IVAGraph* graph) override;
  void RestartFrameCount() override;
  void Rebase(double seconds) override;

  // 1 when a frame was consumed, 0 when the next one is not yet due. A consumed frame's
  // pixels go to *picture (the reader's buffer, valid until its next video pull); it stays
  // null when the frame gave no picture (the end of the video, a packet without a picture).
  int GetFrame(const std::uint8_t** picture);

  std::int32_t picture_width() const { return width_; }
  std::int32_t picture_height() const { return height_; }
  // For tests and figures.
  std::uint64_t frame_counter();
  std::uint64_t skipped_frames();
  bool has_presenter();

 private:
  // The clock now, in whole nanoseconds.
  std::int64_t NowLocked() REQUIRES(lock_);
  // Pulls until a picture is held; false when the reader has none to give now.
  bool HoldNextPictureLocked() REQUIRES(lock_);
  // When the held picture is due, in nanoseconds of the clock; false when never.
  bool HeldDueLocked(std::int64_t* due) REQUIRES(lock_);
  void NoteKeyFrameLocked(const VideoPull& pull) REQUIRES(lock_);

  const bool present_on_desktop_;
  CriticalSection lock_;
  IVAGraph* graph_ = nullptr;
  double frame_rate_ = 0.0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint64_t frame_counter_ GUARDED_BY(lock_) = 0;
  std::uint64_t skipped_ GUARDED_BY(lock_) = 0;
  // Seconds of the file at which the clock is zero: 0 until the first seek.
  double base_seconds_ GUARDED_BY(lock_) = 0.0;
  // The next picture, decoded and kept in the reader but not yet shown.
  bool held_ GUARDED_BY(lock_) = false;
  bool held_has_time_ GUARDED_BY(lock_) = false;
  double held_time_ GUARDED_BY(lock_) = 0.0;
  int pulls_this_call_ GUARDED_BY(lock_) = 0;
  // The spacing of the last two pictures, and whether the last picture shown was later than
  // that: the player is behind the video.
  double interval_ns_ GUARDED_BY(lock_) = 0.0;
  bool catching_up_ GUARDED_BY(lock_) = false;
  VideoPullMode next_mode_ GUARDED_BY(lock_) = VideoPullMode::kHold;
  double skip_before_ GUARDED_BY(lock_) = 0.0;  // file seconds: the player's position
  // Key-frame spacing seen so far, for telling a late stretch from a stall.
  bool has_key_time_ GUARDED_BY(lock_) = false;
  double last_key_time_ GUARDED_BY(lock_) = 0.0;
  double key_interval_ GUARDED_BY(lock_) = 0.0;
  std::unique_ptr<CD3DPresenter> presenter_ GUARDED_BY(lock_);
};
