#include "visual/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace {

// Times are compared to the nanosecond: a timestamp is an exact fraction, and a sum of doubles
// may carry a rounding step more or less.
constexpr double kTimeTolerance = 0.5e-9;

bool DueBy(double due, double now) { return due <= now + kTimeTolerance; }

}  // namespace

void FramePacer::Restart(double landing) {
  landing_ = landing;
  frame_counter_ = 0;
  // The reader has emptied its decoder: what was held is gone, and the spacings are learnt anew.
  held_ = false;
  held_has_time_ = false;
  last_pull_whole_ = true;
  catching_up_ = false;
  interval_ = 0.0;
  key_interval_ = 0.0;
  mode_ = VideoPullMode::kHold;
  phase_ = Phase::kDone;
}

void FramePacer::BeginCall(double now, int most_pulls) {
  now_ = now;
  pulls_ = quiet_pulls_ = 0;
  most_pulls_ = most_pulls;
  let_late_go_ = false;
  // Not a number counts as not yet: nothing is due.
  phase_ = std::isnan(now) ? Phase::kDone : Phase::kFind;
  // In a skip, the pictures due more than two spacings ago are the late ones: one within them
  // is the picture due now when the calls come further apart than the pictures, and two allow
  // for stamps that stray from an even spacing (a 24 a second film stamped on a 1/30 s grid).
  // Until two pictures have shown the spacing, the stream's rate tells it. A picture due less
  // than one spacing ago is the one on show now, however slow the film.
  const double spacing = Spacing();
  skip_before_ = spacing > 0 ? now - std::max(spacing, std::min(2 * spacing, kLateSeconds)) : now;
}

double FramePacer::Spacing() const {
  const double spacing = interval_ > 0 ? interval_ : frame_rate_ > 0 ? 1 / frame_rate_ : 0;
  return std::isfinite(spacing) ? spacing : 0.0;
}

bool FramePacer::CountedDue(std::uint64_t n, double* due) const {
  const double at = landing_ + static_cast<double>(n) / frame_rate_;
  if (!std::isfinite(at)) return false;
  *due = at;
  return true;
}

bool FramePacer::HeldDue(double* due) const {
  if (!held_has_time_) return CountedDue(frame_counter_, due);
  if (!std::isfinite(held_time_)) return false;
  *due = held_time_;
  return true;
}

FramePacer::Action FramePacer::Next() {
  switch (phase_) {
    case Phase::kFind:
      if (held_) return JudgeHeld();
      if (OutOfPulls()) break;
      return Action::kPull;
    case Phase::kTake:
      return Action::kTake;
    case Phase::kSuccessor:
      if (OutOfPulls()) return Show();
      return Action::kPull;
    case Phase::kShow:
      return Show();
    case Phase::kNoPicture:
      return NoPictureNow();
    case Phase::kDone:
      break;
  }
  phase_ = Phase::kDone;
  return Action::kNothing;
}

FramePacer::Action FramePacer::Show() {
  phase_ = Phase::kDone;
  catching_up_ = interval_ > 0 && lateness_ > interval_;
  shown_due_ = due_;
  return Action::kShow;
}

FramePacer::Action FramePacer::NoPictureNow() {
  phase_ = Phase::kDone;
  if (OutOfPulls()) return Action::kNothing;
  // A due frame is still counted, as the stream's rate has it.
  double due = 0.0;
  if (!CountedDue(frame_counter_, &due) || !DueBy(due, now_)) return Action::kNothing;
  ++frame_counter_;
  return Action::kCount;
}

FramePacer::Action FramePacer::JudgeHeld() {
  double due = 0.0;
  if (!HeldDue(&due) || !DueBy(due, now_)) {
    phase_ = Phase::kDone;
    return Action::kNothing;
  }
  // A picture that started before the seek's landing is the one on show there: it is due at
  // the landing, not late.
  const double lateness = now_ - std::max(due, landing_);
  ++frame_counter_;
  held_ = false;
  // Late is more than 100 ms and more than a spacing: a still a second half a second old is
  // still the picture due.
  // A late picture whose successor is known not to be due yet is the one due (before a still).
  const bool successor_not_due = held_successor_known_ && !DueBy(held_successor_time_, now_);
  if (lateness > std::max(kLateSeconds, Spacing()) + kTimeTolerance && !successor_not_due) {
    ++skipped_;
    let_late_go_ = true;
    // A jump pays only where key frames are further apart than pictures: else a skip drops
    // as much, and keeps the pictures in flight.
    const double keys = key_interval_ > 0 ? key_interval_ : kUnknownKeyIntervalSeconds;
    mode_ = lateness > keys && keys > Spacing() + kTimeTolerance ? VideoPullMode::kSkipToKeyFrame
                                                                : VideoPullMode::kSkip;
    return Next();
  }
  mode_ = VideoPullMode::kHold;
  due_ = due;
  lateness_ = lateness;
  phase_ = Phase::kTake;
  return Action::kTake;
}

void FramePacer::Taken(bool picture) {
  if (phase_ != Phase::kTake) return;
  // A picture whose successor is due as well is not the one due now: after a pause, or behind
  // (one late picture a call would never catch up when the player draws about as often as the
  // video changes). Only then is the successor decoded before this one is shown.
  const bool successor_may_be_due =
      catching_up_ || let_late_go_ || (interval_ > 0 && lateness_ + kTimeTolerance >= interval_);
  phase_ = picture && successor_may_be_due ? Phase::kSuccessor : Phase::kShow;
}

bool FramePacer::OutOfPulls() const {
  return pulls_ >= most_pulls_ || quiet_pulls_ >= std::max(most_pulls_, kMaxQuietPullsPerCall);
}

void FramePacer::Pulled(const VideoPull& pull) {
  if (phase_ != Phase::kFind && phase_ != Phase::kSuccessor) return;
  if (pull.picture)
    ++pulls_;
  else
    ++quiet_pulls_;
  if (pull.key_interval > 0) key_interval_ = pull.key_interval;
  // The spacing is measured between pictures decoded whole one after the other: a skip or a
  // jump leaves others out between them.
  const bool whole = mode_ == VideoPullMode::kHold;
  const bool follows_on = whole && last_pull_whole_;
  last_pull_whole_ = whole;
  // After the jump the decoder goes on with reference pictures until one is on time.
  if (mode_ == VideoPullMode::kSkipToKeyFrame) mode_ = VideoPullMode::kSkip;
  if (pull.picture) {
    if (follows_on && pull.has_time && held_has_time_ && pull.time > held_time_) interval_ = pull.time - held_time_;
    held_ = true;
    held_has_time_ = pull.has_time;
    held_time_ = pull.time;
    held_successor_known_ = pull.successor_known;
    held_successor_time_ = pull.successor_time;
    if (phase_ == Phase::kSuccessor) {
      double next_due = 0.0;
      const bool due = HeldDue(&next_due) && DueBy(next_due, now_);
      // A successor due as well: the picture taken is passed over for it.
      if (due) ++skipped_;
      phase_ = due ? Phase::kFind : Phase::kShow;
    }
    return;
  }
  // Nothing consumed: the end of the video, or the reader will not read further ahead now. A
  // skip never drains the decoder at the end, so the pictures it held back come in a hold.
  if (pull.consumed_packet) return;
  if (mode_ == VideoPullMode::kSkip) {
    mode_ = VideoPullMode::kHold;
    return;
  }
  phase_ = phase_ == Phase::kSuccessor ? Phase::kShow : Phase::kNoPicture;
}
