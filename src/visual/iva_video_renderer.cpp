#include "visual/iva_video_renderer.h"

#include <cmath>
#include <new>

#include "pipeline/iva_graph.h"
#include "pipeline/media_types.h"
#include "visual/cd3d_presenter.h"

namespace {

// Until two key frames have been seen, a stall shorter than this is caught up picture by
// picture.
constexpr double kUnknownKeyIntervalSeconds = 10.0;

}  // namespace

IVaVideoRenderer::IVaVideoRenderer(bool present_on_desktop) : present_on_desktop_(present_on_desktop) {}

IVaVideoRenderer::~IVaVideoRenderer() {
  ScopedLock hold(lock_);
  if (presenter_) presenter_->Destroy();
  presenter_.reset();
}

int IVaVideoRenderer::Init(IVAGraph* graph) {
  if (!graph || !graph->reader()) return 0;
  graph_ = graph;
  VideoFormatDescription description{};
  if (!graph_->reader()->GetMediaFormat(&description, kMediaVideo)) return 0;
  frame_rate_ = description.frame_rate;
  width_ = description.width;
  height_ = description.height;
  ScopedLock hold(lock_);
  frame_counter_ = 0;
  if (present_on_desktop_) {
    // Without Direct3D (a remote session, a machine without the runtime) the pictures still
    // reach the player's window; only the desktop presentation is left out.
    std::unique_ptr<CD3DPresenter> presenter(new (std::nothrow) CD3DPresenter);
    if (presenter && presenter->InitDevice(GetDesktopWindow()) >= 0 &&
        presenter->CreateFrameSwapChain(width_, height_, width_ * 4) >= 0) {
      presenter_ = std::move(presenter);
    } else if (presenter) {
      presenter->Destroy();
    }
  }
  return 1;
}

void IVaVideoRenderer::RestartFrameCount() {
  ScopedLock hold(lock_);
  frame_counter_ = 0;
}

void IVaVideoRenderer::Rebase(double seconds) {
  ScopedLock hold(lock_);
  base_seconds_ = seconds;
  frame_counter_ = 0;
  // The reader has emptied its decoder: what was held is gone.
  held_ = false;
  catching_up_ = false;
  next_mode_ = VideoPullMode::kHold;
}

std::int64_t IVaVideoRenderer::NowLocked() {
  const double time = graph_->audio_renderer() ? graph_->audio_renderer()->GetTime() : 0.0;
  // Not a number counts as not yet: nothing is due.
  if (!std::isfinite(time)) return -1;
  if (time >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(time);
}

namespace {

// Frame n of a constant rate: n x 10^9 / rate, truncated; false when it is never due (a rate
// of zero or not a number).
bool CountedDue(std::uint64_t n, double frame_rate, std::int64_t* due) {
  const double at = static_cast<double>(n) * 1e9 / frame_rate;
  if (!std::isfinite(at) || at < 0 || at >= 9.2e18) return false;
  *due = static_cast<std::int64_t>(at);
  return true;
}

}  // namespace

bool IVaVideoRenderer::HeldDueLocked(std::int64_t* due) {
  if (!held_has_time_) return CountedDue(frame_counter_, frame_rate_, due);
  // To the nearest nanosecond: a timestamp is an exact fraction, and the product may carry
  // more precision than a double holds.
  const double at = (held_time_ - base_seconds_) * 1e9;
  if (!std::isfinite(at) || std::fabs(at) >= 9.2e18) return false;
  *due = std::llround(at);
  return true;
}

void IVaVideoRenderer::NoteKeyFrameLocked(const VideoPull& pull) {
  if (!pull.key_frame || !pull.has_time) return;
  if (has_key_time_ && pull.time > last_key_time_) key_interval_ = pull.time - last_key_time_;
  last_key_time_ = pull.time;
  has_key_time_ = true;
}

bool IVaVideoRenderer::HoldNextPictureLocked() {
  IVaCoreReader* reader = graph_->reader();
  while (pulls_this_call_ < kMaxPullsPerCall) {
    ++pulls_this_call_;
    const VideoPull pull = reader->ReadVideo(next_mode_, skip_before_);
    // After the jump the decoder goes on with reference pictures until one is on time.
    if (next_mode_ == VideoPullMode::kSkipToKeyFrame) next_mode_ = VideoPullMode::kSkip;
    if (pull.picture) {
      NoteKeyFrameLocked(pull);
      if (pull.has_time && held_has_time_ && pull.time > held_time_) interval_ns_ = (pull.time - held_time_) * 1e9;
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

int IVaVideoRenderer::GetFrame(const std::uint8_t** picture) {
  ScopedLock hold(lock_);
  pulls_this_call_ = 0;
  for (;;) {
    const std::int64_t now = NowLocked();
    // Right after a seek the player may still report a position before it: nothing is due,
    // so nothing is skipped either.
    if (now < 0) return 0;
    // In a skip, the pictures already due are the late ones.
    skip_before_ = static_cast<double>(now) * 1e-9 + base_seconds_;
    if (!held_ && !HoldNextPictureLocked()) {
      if (pulls_this_call_ >= kMaxPullsPerCall) return 0;
      // No picture to come now: a due frame is still counted, as the stream's rate has it.
      std::int64_t due = 0;
      if (!CountedDue(frame_counter_, frame_rate_, &due) || due > now) return 0;
      ++frame_counter_;
      return 1;
    }
    std::int64_t due = 0;
    if (!HeldDueLocked(&due) || due > now) return 0;
    const double lateness = static_cast<double>(now) - static_cast<double>(due);
    ++frame_counter_;
    held_ = false;
    if (lateness > static_cast<double>(static_cast<float>(kLateNanoseconds))) {
      ++skipped_;
      const double interval = key_interval_ > 0 ? key_interval_ : kUnknownKeyIntervalSeconds;
      next_mode_ = lateness > interval * 1e9 ? VideoPullMode::kSkipToKeyFrame : VideoPullMode::kSkip;
      if (pulls_this_call_ >= kMaxPullsPerCall) return 0;
      continue;
    }
    next_mode_ = VideoPullMode::kHold;
    const std::uint8_t* pixels = graph_->reader()->ConvertVideoPicture();
    // Still behind after the last picture shown: one late picture a call would never catch up
    // when the player draws about as often as the video changes, so a picture whose successor
    // is due as well is passed over for it (converted already: its pixels stay until then).
    if (pixels && catching_up_ && HoldNextPictureLocked()) {
      std::int64_t next_due = 0;
      if (HeldDueLocked(&next_due) && next_due <= now) {
        ++skipped_;
        continue;
      }
    }
    catching_up_ = interval_ns_ > 0 && lateness > interval_ns_;
    if (pixels && presenter_) presenter_->PresentFrame(pixels);
    if (pixels) *picture = pixels;
    return 1;
  }
}

std::uint64_t IVaVideoRenderer::frame_counter() {
  ScopedLock hold(lock_);
  return frame_counter_;
}

std::uint64_t IVaVideoRenderer::skipped_frames() {
  ScopedLock hold(lock_);
  return skipped_;
}

bool IVaVideoRenderer::has_presenter() {
  ScopedLock hold(lock_);
  return presenter_ != nullptr;
}
