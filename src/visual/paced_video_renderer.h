// The video renderer: paces the file's pictures against the player's clock for the drawing
// calls, draws each picture due into the player's window, fitted with its own proportions or
// stretched, and hands what it drew to the desktop presentation, which presents it through
// Direct3D 9 on a thread of its own. That thread and its device are made at the first picture
// drawn, so a file that is never drawn costs none.
//
// The graph owns it (through VideoRenderer) and points it at itself in Init; the renderer
// reaches the reader and the audio renderer's clock through the graph. Which picture is on show
// is a FramePacer's decision; the renderer pulls and takes pictures as it says.
//
// The first picture of the file, and the first after each seek, is decoded ahead on a thread
// of its own (the primer) as soon as the file is open or the seek has landed, so the first
// drawing call finds it ready: a threaded decoder took 0.4-1 s to give the first 2160p HEVC
// picture under Wine, a second of pictures never shown.
//
// Its three locks (the whole order of the plugin's threads and locks: host/entry_points.h):
// `draw_lock_` serialises the drawing calls and the primer, and guards what they draw with:
// the picture on show, the window's picture, the subtitles and the desktop presentation.
// `pull_lock_` is held through one pull or take only, so a seek waits for no more than one
// decode, never for a catching-up drawing call: a pull gives up as soon as a seek or a close
// is under way. `lock_` (the pacing lock) guards the pacing state and is never held while
// decoding or drawing. A seek counts a generation up; a drawing call that began before it
// drops what it had, and the picture on show from before it is never drawn again.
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
#include "visual/frame_pacer.h"
#include "visual/subtitle_layer.h"
#include "visual/window_picture.h"
class MediaGraph;

class PacedVideoRenderer final : public VideoRenderer {
 public:
  static constexpr int kMaxPullsPerCall = FramePacer::kMaxPullsPerCall;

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
    // Interlaced pictures are deinterlaced, one picture per field.
    bool deinterlace = true;
  };

  explicit PacedVideoRenderer(const Settings& settings);
  ~PacedVideoRenderer() override;
  PacedVideoRenderer(const PacedVideoRenderer&) = delete;
  PacedVideoRenderer& operator=(const PacedVideoRenderer&) = delete;

  int Init(MediaGraph* graph) override;
  void Seek(const std::function<double()>& move) override;
  void Interrupt() override;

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
  int GetFrameLocked(AVFrame* picture, std::uint64_t* generation) REQUIRES(draw_lock_);
  // Carries out the pacer's steps from `action` on; what GetFrame gives.
  int RunPacerLocked(FramePacer::Action action, std::uint64_t generation, AVFrame* picture) REQUIRES(draw_lock_);
  // One pull or take as the pacer asks; false when a seek came between, or one is under way.
  bool PullLocked(std::uint64_t generation, FramePacer::Action* action) REQUIRES(draw_lock_);
  bool TakeLocked(std::uint64_t generation, AVFrame* picture, FramePacer::Action* action) REQUIRES(draw_lock_);
  bool Interrupted() const { return seeking_ > 0 || closing_ || stop_priming_; }
  // Draw for a file with subtitles and no pictures.
  bool DrawSubtitlesOnBlackLocked(HDC dc, int width, int height) REQUIRES(draw_lock_);
  // The time the subtitles over the picture on show are drawn for: the picture's own, so the
  // two agree as if burnt in, unless it has been on show a while (a still, a slow film).
  double SubtitleSeconds() EXCLUDES(lock_);
  bool PutAndPresentLocked(HDC dc) REQUIRES(draw_lock_);
  void StartPriming() EXCLUDES(draw_lock_, lock_);
  void StopPriming() EXCLUDES(draw_lock_, lock_);
  void Prime() EXCLUDES(draw_lock_, lock_);
  // Hands the window's picture to the desktop presentation, started at the first picture drawn.
  void PresentLocked() REQUIRES(draw_lock_);
  double PlaybackSeconds();

  const Settings settings_;
  CriticalSection draw_lock_ ACQUIRED_BEFORE(pull_lock_);
  CriticalSection pull_lock_ ACQUIRED_BEFORE(lock_);
  CriticalSection lock_;
  bool has_video_ = false;
  bool has_subtitles_ = false;
  MediaGraph* graph_ = nullptr;
  double frame_rate_ = 0.0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  FramePacer pacer_ GUARDED_BY(lock_){0.0};
  std::uint64_t generation_ GUARDED_BY(lock_) = 0;
  std::atomic<int> seeking_{0};
  std::atomic<bool> closing_{false};
  // The picture on show, the seek generation it belongs to, and the window it was drawn into.
  FramePtr shown_ GUARDED_BY(draw_lock_);
  std::uint64_t shown_generation_ GUARDED_BY(draw_lock_) = 0;
  FramePtr incoming_ GUARDED_BY(draw_lock_);  // a picture on its way to shown_
  std::unique_ptr<SubtitleLayer> subtitles_ GUARDED_BY(draw_lock_);
  WindowPicture window_ GUARDED_BY(draw_lock_);
  PictureShape shape_;
  std::unique_ptr<DesktopPresentation> desktop_ GUARDED_BY(draw_lock_);
  // Started and joined only by Init, Seek and the destructor, which the graph serialises (and
  // joined by FinishPriming, for tests).
  std::thread primer_;
  std::atomic<bool> stop_priming_{false};
};
