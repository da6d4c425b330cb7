// The video renderer: paces the file's pictures against the player's clock for the drawing
// calls, and shows each picture it hands out on the desktop through the Direct3D 9 presenter.
//
// The graph owns it (through VideoRenderer) and points it at itself in Init; the renderer
// reaches the reader and the audio renderer's clock through the graph. `lock_` (the video
// renderer lock) guards the pacing state and the presenter and is held through a whole
// GetFrame. Lock order: graph lock, video renderer lock, renderer lock, reader lock.
//
// A picture is due at its own timestamp, and the player's position is compared with it
// directly: both are the file's seconds. A picture more than 100 ms late is let go unconverted
// and the decoder then decodes reference pictures only until one is on time again; one later
// than a key-frame interval makes the reader jump to the next key frame. When the last picture
// shown was late by more than the pictures' spacing, the next call shows the latest picture
// due rather than the first within 100 ms. Pictures without a timestamp fall back to counting
// frames at the stream's rate from where the last seek landed.
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/media_reader.h"
#include "pipeline/video_renderer.h"
#include "platform/critical_section.h"

class DesktopPresenter;
class MediaGraph;

class PacedVideoRenderer final : public VideoRenderer {
 public:
  static constexpr double kLateSeconds = 0.1;
  // Pulls one drawing call may make while catching up; the next call goes on from there.
  static constexpr int kMaxPullsPerCall = 256;

  // With `present_on_desktop`, Init also sets up the Direct3D 9 presenter on the desktop
  // window; a presenter that cannot be set up leaves the renderer working without it.
  explicit PacedVideoRenderer(bool present_on_desktop);
  ~PacedVideoRenderer() override;
  PacedVideoRenderer(const PacedVideoRenderer&) = delete;
  PacedVideoRenderer& operator=(const PacedVideoRenderer&) = delete;

  int Init(MediaGraph* graph) override;
  void SeekedTo(double seconds) override;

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
  // Pulls until a picture is held; false when the reader has none to give now.
  bool HoldNextPictureLocked() REQUIRES(lock_);
  // When the held picture is due, in the file's seconds; false when never.
  bool HeldDueLocked(double* due) REQUIRES(lock_);
  // When frame `n` since the last seek is due at the stream's rate; false when never.
  bool CountedDueLocked(std::uint64_t n, double* due) REQUIRES(lock_);
  void NoteKeyFrameLocked(const VideoPull& pull) REQUIRES(lock_);

  const bool present_on_desktop_;
  CriticalSection lock_;
  MediaGraph* graph_ = nullptr;
  double frame_rate_ = 0.0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint64_t frame_counter_ GUARDED_BY(lock_) = 0;
  std::uint64_t skipped_ GUARDED_BY(lock_) = 0;
  // Where the last seek landed, in the file's seconds (0 before any): frame 0 of the count.
  double landing_ GUARDED_BY(lock_) = 0.0;
  // The next picture, decoded and kept in the reader but not yet shown.
  bool held_ GUARDED_BY(lock_) = false;
  bool held_has_time_ GUARDED_BY(lock_) = false;
  double held_time_ GUARDED_BY(lock_) = 0.0;
  int pulls_this_call_ GUARDED_BY(lock_) = 0;
  // The spacing of the last two pictures, and whether the last picture shown was later than
  // that: the player is behind the video.
  double interval_ GUARDED_BY(lock_) = 0.0;
  bool catching_up_ GUARDED_BY(lock_) = false;
  VideoPullMode next_mode_ GUARDED_BY(lock_) = VideoPullMode::kHold;
  double skip_before_ GUARDED_BY(lock_) = 0.0;  // the player's position
  // Key-frame spacing seen so far, for telling a late stretch from a stall.
  bool has_key_time_ GUARDED_BY(lock_) = false;
  double last_key_time_ GUARDED_BY(lock_) = 0.0;
  double key_interval_ GUARDED_BY(lock_) = 0.0;
  std::unique_ptr<DesktopPresenter> presenter_ GUARDED_BY(lock_);
};
