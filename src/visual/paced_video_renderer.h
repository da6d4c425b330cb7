// The video renderer: paces the file's pictures against the player's clock for the drawing
// calls, draws each picture due into the player's window, fitted with its own proportions or
// stretched, and hands what it drew to the desktop presentation, which presents it through
// Direct3D 9 on a thread of its own. That thread and its device are made at the first picture
// drawn, so a file that is never drawn costs none.
//
// The graph owns it (through VideoRenderer) and points it at itself in Init; the renderer
// reaches the reader and the audio renderer's clock through the graph. `lock_` (the video
// renderer lock) guards the pacing state, the picture on show, the window's picture and the
// desktop presentation, and is held through a whole GetFrame or Draw. Lock order: graph lock, video renderer lock, renderer lock, reader lock.
//
// A picture is due at its own timestamp, and the player's position is compared with it
// directly: both are the file's seconds. A drawing call judges every picture by the position
// at its start, so a call that falls behind while decoding never chases the clock. A picture
// more than 100 ms late is let go unconverted and the decoder then decodes reference pictures
// only until one is on time again; one later than a key-frame interval makes the reader jump
// to the next key frame. A picture whose successor is due as well is passed over for it, so
// the first call after a pause (the window was hidden) shows the picture due now. Pictures without a timestamp fall back to counting frames at the stream's rate from
// where the last seek landed.
//
// The first picture of the file, and the first after each seek, is decoded ahead on a thread
// of its own (the primer) as soon as the file is open or the seek has landed, so the first
// drawing call finds it ready: a threaded decoder took 0.4-1 s to give the first 2160p HEVC
// picture under Wine, a second of pictures never shown. The primer holds the video renderer
// lock while it decodes, and is stopped before each seek and at destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/media_reader.h"
#include "pipeline/video_renderer.h"
#include "platform/critical_section.h"
#include "platform/platform.h"
#include "visual/desktop_presentation.h"
#include "visual/subtitle_overlay.h"
#include "visual/window_picture.h"
class MediaGraph;

class PacedVideoRenderer final : public VideoRenderer {
 public:
  static constexpr double kLateSeconds = 0.1;
  // Pulls one drawing call may make while catching up; the next call goes on from there.
  static constexpr int kMaxPullsPerCall = 256;

  // What the user chose for the pictures.
  struct Settings {
    // Each picture drawn is also presented on the desktop window through Direct3D 9; a
    // presenter that cannot be set up leaves the renderer working without it.
    bool present_on_desktop = true;
    // The picture covers the whole window, out of its shape.
    bool stretch = false;
    // The primer decodes the first picture ahead of the first drawing call, and after seeks.
    bool decode_ahead = true;
    // The file's subtitles (or the file beside it) are drawn over the picture.
    bool show_subtitles = true;
  };

  explicit PacedVideoRenderer(const Settings& settings);
  ~PacedVideoRenderer() override;
  PacedVideoRenderer(const PacedVideoRenderer&) = delete;
  PacedVideoRenderer& operator=(const PacedVideoRenderer&) = delete;

  int Init(MediaGraph* graph) override;
  void Seek(const std::function<double()>& move) override;

  // 1 when a frame was consumed, 0 when the next one is not yet due. A consumed frame's
  // picture goes to *picture, which is left empty when the frame gave none (the end of the
  // video, a packet without a picture) and untouched when nothing was consumed.
  int GetFrame(AVFrame* picture);
  // The drawing call: the picture due now into the width x height area of `dc`, and on the
  // desktop. True when something was drawn: a new picture, or the one on show again when the
  // area's size changed.
  bool Draw(HDC dc, int width, int height);

  // Whether the file has pictures, and whether it has subtitles to draw; a file with
  // subtitles and no pictures shows them on black.
  bool has_video() const { return has_video_; }
  bool has_subtitles() const { return has_subtitles_; }
  std::int32_t picture_width() const { return width_; }
  std::int32_t picture_height() const { return height_; }
  // For tests and figures.
  std::uint64_t frame_counter();
  std::uint64_t skipped_frames();
  bool has_presenter();
  // Waits until the desktop has presented every picture drawn so far.
  void FinishPresenting();
  // Waits until the primer is done.
  void FinishPriming();

 private:
  int GetFrameLocked(AVFrame* picture) REQUIRES(lock_);
  // Draw for a file with subtitles and no pictures.
  bool DrawSubtitlesOnBlackLocked(HDC dc, int width, int height) REQUIRES(lock_);
  // The time the subtitles over the picture on show are drawn for: the picture's own, so the
  // two agree as if burnt in, unless it has been on show a while (a still, a slow film).
  double SubtitleSecondsLocked() REQUIRES(lock_);
  bool PutAndPresentLocked(HDC dc) REQUIRES(lock_);
  // What was held from before a seek to `seconds` is gone.
  void SeekedToLocked(double seconds) REQUIRES(lock_);
  void StartPriming() EXCLUDES(lock_);
  void StopPriming() EXCLUDES(lock_);
  void Prime() EXCLUDES(lock_);
  // Hands the window's picture to the desktop presentation, started at the first picture drawn.
  void PresentLocked() REQUIRES(lock_);
  // Pulls until a picture is held; false when the reader has none to give now.
  bool HoldNextPictureLocked() REQUIRES(lock_);
  // When the held picture is due, in the file's seconds; false when never.
  bool HeldDueLocked(double* due) REQUIRES(lock_);
  // When frame `n` since the last seek is due at the stream's rate; false when never.
  bool CountedDueLocked(std::uint64_t n, double* due) REQUIRES(lock_);
  void NoteKeyFrameLocked(const VideoPull& pull) REQUIRES(lock_);

  const Settings settings_;
  CriticalSection lock_;
  bool has_video_ = false;
  bool has_subtitles_ = false;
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
  // The position the last GetFrame judged by, and when the picture on show was due (NaN when
  // unknown).
  double now_ GUARDED_BY(lock_) = 0.0;
  double shown_due_ GUARDED_BY(lock_) = 0.0;
  // The picture on show and the window it was drawn into.
  FramePtr shown_ GUARDED_BY(lock_);
  FramePtr incoming_ GUARDED_BY(lock_);  // a picture on its way to shown_
  std::unique_ptr<SubtitleOverlay> subtitles_ GUARDED_BY(lock_);
  WindowPicture window_ GUARDED_BY(lock_);
  PictureShape shape_;
  std::unique_ptr<DesktopPresentation> desktop_ GUARDED_BY(lock_);
  // Started and joined only by Init, Seek and the destructor, which the graph serialises (and
  // joined by FinishPriming, for tests).
  std::thread primer_;
  std::atomic<bool> stop_priming_{false};
};
