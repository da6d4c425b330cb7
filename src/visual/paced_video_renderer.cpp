#include "visual/paced_video_renderer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

#include "pipeline/media_graph.h"

namespace {

// Until two key frames have been seen, a stall shorter than this is caught up picture by
// picture.
constexpr double kUnknownKeyIntervalSeconds = 10.0;

// Times are compared to the nanosecond: a timestamp is an exact fraction, and a sum of doubles
// may carry a rounding step more or less.
constexpr double kTimeTolerance = 0.5e-9;

bool DueBy(double due, double now) { return due <= now + kTimeTolerance; }

}  // namespace

PacedVideoRenderer::PacedVideoRenderer(const Settings& settings) : settings_(settings) {}

PacedVideoRenderer::~PacedVideoRenderer() {
  StopPriming();
  std::unique_ptr<DesktopPresentation> desktop;
  {
    ScopedLock hold(lock_);
    desktop = std::move(desktop_);
  }
  // Joins the presentation's thread, which never takes this renderer's lock.
  desktop.reset();
}

int PacedVideoRenderer::Init(MediaGraph* graph) {
  if (!graph || !graph->reader()) return 0;
  graph_ = graph;
  VideoFormatDescription description{};
  has_video_ = graph_->reader()->SetUpVideo(&description) != 0;
  if (has_video_) {
    frame_rate_ = description.frame_rate;
    width_ = description.width;
    height_ = description.height;
    shape_ = graph_->reader()->VideoShape();
  }
  {
    ScopedLock hold(lock_);
    if (settings_.show_subtitles) {
      // The script's positions go with the picture as decoded, turned upright.
      const bool quarter = shape_.clockwise_turns % 2 != 0;
      subtitles_ = SubtitleOverlay::Create(graph_->reader()->SetUpSubtitles(), quarter ? height_ : width_,
                                           quarter ? width_ : height_);
    }
    has_subtitles_ = subtitles_ != nullptr;
    if (!has_video_ && !has_subtitles_) return 0;
    shown_.reset(av_frame_alloc());
    incoming_.reset(av_frame_alloc());
    if (!shown_ || !incoming_) return 0;
  }
  StartPriming();
  return 1;
}

void PacedVideoRenderer::Seek(const std::function<double()>& move) {
  StopPriming();
  {
    ScopedLock hold(lock_);
    SeekedToLocked(move());
  }
  StartPriming();
}

void PacedVideoRenderer::SeekedToLocked(double seconds) {
  landing_ = seconds;
  frame_counter_ = 0;
  // The reader has emptied its decoder: what was held is gone.
  held_ = false;
  catching_up_ = false;
  next_mode_ = VideoPullMode::kHold;
}

void PacedVideoRenderer::StartPriming() {
  if (!has_video_ || !settings_.decode_ahead || primer_.joinable()) return;
  try {
    primer_ = std::thread([this] { Prime(); });
  } catch (const std::system_error&) {
    // Without the thread the first drawing call decodes the picture itself.
  }
}

void PacedVideoRenderer::StopPriming() {
  if (!primer_.joinable()) return;
  stop_priming_ = true;
  primer_.join();
  stop_priming_ = false;
}

void PacedVideoRenderer::Prime() {
  ScopedLock hold(lock_);
  if (held_) return;
  pulls_this_call_ = 0;
  HoldNextPictureLocked();
}

void PacedVideoRenderer::FinishPriming() {
  if (primer_.joinable()) primer_.join();
}

bool PacedVideoRenderer::CountedDueLocked(std::uint64_t n, double* due) {
  const double at = landing_ + static_cast<double>(n) / frame_rate_;
  if (!std::isfinite(at)) return false;
  *due = at;
  return true;
}

bool PacedVideoRenderer::HeldDueLocked(double* due) {
  if (!held_has_time_) return CountedDueLocked(frame_counter_, due);
  if (!std::isfinite(held_time_)) return false;
  *due = held_time_;
  return true;
}

void PacedVideoRenderer::NoteKeyFrameLocked(const VideoPull& pull) {
  if (!pull.key_frame || !pull.has_time) return;
  if (has_key_time_ && pull.time > last_key_time_) key_interval_ = pull.time - last_key_time_;
  last_key_time_ = pull.time;
  has_key_time_ = true;
}

bool PacedVideoRenderer::HoldNextPictureLocked() {
  MediaReader* reader = graph_->reader();
  // A seek waits for the pull under way only.
  while (pulls_this_call_ < kMaxPullsPerCall && !stop_priming_) {
    ++pulls_this_call_;
    const VideoPull pull = reader->ReadVideo(next_mode_, skip_before_);
    // After the jump the decoder goes on with reference pictures until one is on time.
    if (next_mode_ == VideoPullMode::kSkipToKeyFrame) next_mode_ = VideoPullMode::kSkip;
    if (pull.picture) {
      NoteKeyFrameLocked(pull);
      if (pull.has_time && held_has_time_ && pull.time > held_time_) interval_ = pull.time - held_time_;
      held_ = true;
      held_has_time_ = pull.has_time;
      held_time_ = pull.time;
      return true;
    }
    // Nothing consumed: the end of the video, or the reader will not read further ahead now.
    // A skip never drains the decoder at the end, so the pictures it held back come in a hold.
    if (!pull.consumed_packet) {
      if (next_mode_ != VideoPullMode::kSkip) return false;
      next_mode_ = VideoPullMode::kHold;
    }
  }
  return false;
}

int PacedVideoRenderer::GetFrame(AVFrame* picture) {
  ScopedLock hold(lock_);
  return GetFrameLocked(picture);
}

int PacedVideoRenderer::GetFrameLocked(AVFrame* picture) {
  pulls_this_call_ = 0;
  const double now = graph_->audio_renderer() ? graph_->audio_renderer()->PlaybackSeconds() : 0.0;
  now_ = now;
  // Not a number counts as not yet: nothing is due.
  if (std::isnan(now)) return 0;
  // In a skip, the pictures due more than two spacings ago are the late ones: one within them
  // is the picture due now when the calls come further apart than the pictures, and two allow
  // for stamps that stray from an even spacing (a 24 a second film stamped on a 1/30 s grid).
  // Until two pictures have shown the spacing, the stream's rate tells it.
  const double spacing = interval_ > 0 ? interval_ : frame_rate_ > 0 ? 1 / frame_rate_ : 0;
  skip_before_ = spacing > 0 && std::isfinite(spacing) ? now - std::min(2 * spacing, kLateSeconds) : now;
  bool let_late_go = false;
  for (;;) {
    if (!held_ && !HoldNextPictureLocked()) {
      if (pulls_this_call_ >= kMaxPullsPerCall) return 0;
      // No picture to come now: a due frame is still counted, as the stream's rate has it.
      double due = 0.0;
      if (!CountedDueLocked(frame_counter_, &due) || !DueBy(due, now)) return 0;
      ++frame_counter_;
      av_frame_unref(picture);
      return 1;
    }
    double due = 0.0;
    if (!HeldDueLocked(&due) || !DueBy(due, now)) return 0;
    const double lateness = now - due;
    ++frame_counter_;
    held_ = false;
    if (lateness > kLateSeconds + kTimeTolerance) {
      ++skipped_;
      let_late_go = true;
      const double interval = key_interval_ > 0 ? key_interval_ : kUnknownKeyIntervalSeconds;
      next_mode_ = lateness > interval ? VideoPullMode::kSkipToKeyFrame : VideoPullMode::kSkip;
      if (pulls_this_call_ >= kMaxPullsPerCall) return 0;
      continue;
    }
    next_mode_ = VideoPullMode::kHold;
    if (!graph_->reader()->TakeVideoPicture(picture)) av_frame_unref(picture);
    // A picture whose successor is due as well is not the one due now: after a pause, or
    // behind (one late picture a call would never catch up when the player draws about as
    // often as the video changes). Only then is the successor decoded before this one is shown.
    const bool successor_may_be_due =
        catching_up_ || let_late_go || (interval_ > 0 && lateness + kTimeTolerance >= interval_);
    if (picture->data[0] && successor_may_be_due && HoldNextPictureLocked()) {
      double next_due = 0.0;
      if (HeldDueLocked(&next_due) && DueBy(next_due, now)) {
        ++skipped_;
        continue;
      }
    }
    catching_up_ = interval_ > 0 && lateness > interval_;
    shown_due_ = due;
    return 1;
  }
}

bool PacedVideoRenderer::Draw(HDC dc, int width, int height) {
  ScopedLock hold(lock_);
  if (!shown_) return false;
  if (!has_video_) return DrawSubtitlesOnBlackLocked(dc, width, height);
  const bool resized = width != window_.width() || height != window_.height();
  bool new_picture = false;
  if (!subtitles_) {
    new_picture = GetFrameLocked(shown_.get()) != 0;
  } else if (GetFrameLocked(incoming_.get()) != 0 && incoming_->data[0]) {
    // With subtitles the last picture stays after the film's pictures end, for the lines
    // still to come over it.
    av_frame_unref(shown_.get());
    av_frame_move_ref(shown_.get(), incoming_.get());
    new_picture = true;
  }
  if (!shown_->data[0]) return false;
  // Subtitles that change between pictures (a karaoke sweep, a line coming or going over a
  // still) draw the picture on show again.
  PictureRect rect;
  bool subtitles_changed = false;
  if (subtitles_) {
    rect = WindowPicture::FrameRect(*shown_, shape_, settings_.stretch, width, height);
    subtitles_changed = subtitles_->Update(SubtitleSecondsLocked(), rect.width, rect.height);
  }
  if (!new_picture && !resized && !subtitles_changed) return false;
  if (!window_.DrawFrame(*shown_, shape_, settings_.stretch, width, height)) return false;
  if (subtitles_) subtitles_->BlendInto(window_.mutable_pixels(), width, height, rect);
  return PutAndPresentLocked(dc);
}

bool PacedVideoRenderer::DrawSubtitlesOnBlackLocked(HDC dc, int width, int height) {
  const bool resized = width != window_.width() || height != window_.height();
  const double now = graph_->audio_renderer() ? graph_->audio_renderer()->PlaybackSeconds() : 0.0;
  if (std::isnan(now)) return false;
  const bool changed = subtitles_->Update(now, width, height);
  if (!changed && !resized) return false;
  if (!window_.Fill(0, width, height)) return false;
  subtitles_->BlendInto(window_.mutable_pixels(), width, height, PictureRect{0, 0, width, height});
  return PutAndPresentLocked(dc);
}

double PacedVideoRenderer::SubtitleSecondsLocked() {
  if (std::isfinite(shown_due_) && std::isfinite(now_) && now_ - shown_due_ <= kLateSeconds) return shown_due_;
  return now_;
}

bool PacedVideoRenderer::PutAndPresentLocked(HDC dc) {
  if (!window_.PutInto(dc)) return false;
  PresentLocked();
  return true;
}

void PacedVideoRenderer::PresentLocked() {
  if (!settings_.present_on_desktop) return;
  if (!desktop_) {
    desktop_.reset(new (std::nothrow) DesktopPresentation);
    if (!desktop_) return;
  }
  // The window's buffer goes to the presentation, and the one it gives back (or, refused, the
  // window's own) is where the next picture is drawn.
  std::vector<std::uint32_t> pixels;
  window_.ExchangeBuffer(&pixels);
  desktop_->HandOver(&pixels, window_.width(), window_.height());
  window_.ExchangeBuffer(&pixels);
}

std::uint64_t PacedVideoRenderer::frame_counter() {
  ScopedLock hold(lock_);
  return frame_counter_;
}

std::uint64_t PacedVideoRenderer::skipped_frames() {
  ScopedLock hold(lock_);
  return skipped_;
}

bool PacedVideoRenderer::has_presenter() {
  ScopedLock hold(lock_);
  return desktop_ && desktop_->has_presenter();
}

void PacedVideoRenderer::FinishPresenting() {
  ScopedLock hold(lock_);
  if (desktop_) desktop_->Finish();
}
