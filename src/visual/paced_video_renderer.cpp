#include "visual/paced_video_renderer.h"

#include <cmath>
#include <new>

#include "pipeline/media_graph.h"
#include "visual/desktop_presenter.h"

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
  ScopedLock hold(lock_);
  if (presenter_) presenter_->Destroy();
  presenter_.reset();
}

int PacedVideoRenderer::Init(MediaGraph* graph) {
  if (!graph || !graph->reader()) return 0;
  graph_ = graph;
  VideoFormatDescription description{};
  if (!graph_->reader()->SetUpVideo(&description)) return 0;
  frame_rate_ = description.frame_rate;
  width_ = description.width;
  height_ = description.height;
  shape_ = graph_->reader()->VideoShape();
  ScopedLock hold(lock_);
  shown_.reset(av_frame_alloc());
  return shown_ ? 1 : 0;
}

void PacedVideoRenderer::SeekedTo(double seconds) {
  ScopedLock hold(lock_);
  landing_ = seconds;
  frame_counter_ = 0;
  // The reader has emptied its decoder: what was held is gone.
  held_ = false;
  catching_up_ = false;
  next_mode_ = VideoPullMode::kHold;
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
  while (pulls_this_call_ < kMaxPullsPerCall) {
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
    if (!pull.consumed_packet) return false;
  }
  return false;
}

int PacedVideoRenderer::GetFrame(AVFrame* picture) {
  ScopedLock hold(lock_);
  return GetFrameLocked(picture);
}

int PacedVideoRenderer::GetFrameLocked(AVFrame* picture) {
  pulls_this_call_ = 0;
  for (;;) {
    const double now = graph_->audio_renderer() ? graph_->audio_renderer()->PlaybackSeconds() : 0.0;
    // Not a number counts as not yet: nothing is due.
    if (std::isnan(now)) return 0;
    // In a skip, the pictures already due are the late ones.
    skip_before_ = now;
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
      const double interval = key_interval_ > 0 ? key_interval_ : kUnknownKeyIntervalSeconds;
      next_mode_ = lateness > interval ? VideoPullMode::kSkipToKeyFrame : VideoPullMode::kSkip;
      if (pulls_this_call_ >= kMaxPullsPerCall) return 0;
      continue;
    }
    next_mode_ = VideoPullMode::kHold;
    if (!graph_->reader()->TakeVideoPicture(picture)) av_frame_unref(picture);
    // Still behind after the last picture shown: one late picture a call would never catch up
    // when the player draws about as often as the video changes, so a picture whose successor
    // is due as well is passed over for it.
    if (picture->data[0] && catching_up_ && HoldNextPictureLocked()) {
      double next_due = 0.0;
      if (HeldDueLocked(&next_due) && DueBy(next_due, now)) {
        ++skipped_;
        continue;
      }
    }
    catching_up_ = interval_ > 0 && lateness > interval_;
    return 1;
  }
}

bool PacedVideoRenderer::Draw(HDC dc, int width, int height) {
  ScopedLock hold(lock_);
  if (!shown_) return false;
  const bool resized = width != window_.width() || height != window_.height();
  if (GetFrameLocked(shown_.get()) == 0 && !resized) return false;
  if (!shown_->data[0]) return false;
  if (!window_.DrawFrame(*shown_, shape_, settings_.stretch, width, height) || !window_.PutInto(dc)) return false;
  // After the player's window: the desktop never holds it up.
  PresentLocked();
  return true;
}

void PacedVideoRenderer::PresentLocked() {
  if (!settings_.present_on_desktop) return;
  if (!presenter_tried_) {
    presenter_tried_ = true;
    // Without Direct3D (a remote session, a machine without the runtime) the pictures still
    // reach the player's window; only the desktop presentation is left out.
    std::unique_ptr<DesktopPresenter> presenter(new (std::nothrow) DesktopPresenter);
    if (presenter && presenter->InitDevice(GetDesktopWindow()) >= 0) {
      presenter_ = std::move(presenter);
    } else if (presenter) {
      presenter->Destroy();
    }
  }
  if (!presenter_) return;
  if (presenter_->frame_width() != window_.width() || presenter_->frame_height() != window_.height() ||
      !presenter_->frame_swap_chain()) {
    // A device that refuses a swap chain would refuse it again at every picture: the desktop is
    // left out from then on.
    if (presenter_->CreateFrameSwapChain(window_.width(), window_.height(), window_.width() * 4) < 0) {
      presenter_->Destroy();
      presenter_.reset();
      return;
    }
  }
  presenter_->PresentFrame(window_.pixels());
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
  return presenter_ != nullptr;
}
