#include "pipeline/seek_planner.h"

#include <algorithm>
#include <cmath>

SeekPlanner::SeekPlanner(double target, double origin, double container_start, double first_audio, bool audio,
                         bool pictures)
    : target_(target),
      origin_(origin),
      container_start_(container_start),
      first_audio_(first_audio),
      audio_(audio),
      pictures_(pictures) {}

SeekPlanner::Step SeekPlanner::First() {
  landing_ = target_ + origin_ - (audio_ ? kPrerollSeconds : 0.0);
  // Some containers refuse a position before their start, or land on their first index entry,
  // after sound that comes before it.
  if (landing_ <= container_start_ || target_ <= 0.0) return FromStart(0);
  return SeekTo(By::kDefaultStream, landing_);
}

SeekPlanner::Step SeekPlanner::Next(const Landing& landing) {
  // From the start, nothing may be lost: not even a packet before the target.
  const double keep_from = from_start_ && std::isfinite(first_audio_) ? std::min(target_, first_audio_) : target_;
  // A landing that reads no sound at all is past its end (FLV lands there for any target past
  // it): the result must say where the sound ends, so the container goes back to find it.
  const bool sound_lost = audio_ && landing.moved &&
                          (!landing.audio_seen || (landing.audio_timed && landing.audio_from > keep_from + kTimestampSlackSeconds));
  // A landing mid-interval shows nothing until the next key frame.
  const bool pictures_lost = pictures_ && landing.video_seen && !landing.video_key;
  if (from_start_) {
    // Opened again, the file is at its start whatever it holds.
    if (landing.moved && (way_ == 2 || (!sound_lost && !pictures_lost))) return Done(Move::kAccept);
    if (attempt_ < 2) return FromStart(attempt_ + 1);
    return Done(landing.moved ? Move::kAccept : Move::kGiveUp);
  }
  if (!landing.moved) return FromStart(0);
  if (!sound_lost && !pictures_lost) return Done(Move::kAccept);
  if (sound_lost && !pictures_lost && by_ == By::kDefaultStream && audio_) return SeekTo(By::kAudioStream, landing_ - back_);
  back_ = back_ > 0 ? back_ * 2 : 1.0;
  if (back_ > kFurthestBackSeconds || landing_ - back_ <= container_start_) return FromStart(0);
  return SeekTo(By::kDefaultStream, landing_ - back_);
}

double SeekPlanner::Result(bool kept, bool kept_timed, double audio_from, bool end_known, double audio_end) const {
  // The sound is the open's, which the player counts from 0 whatever its stamps say.
  if (kept && AtTheStart()) return 0.0;
  double result = target_;
  if (kept && kept_timed) {
    // Trimmed to the target, give or take a timestamp's rounding; elsewhere the sound starts
    // where it starts (a gap in the stream, or frames that could not be trimmed).
    if (audio_from > target_ + kTimestampSlackSeconds || audio_from < target_ - kTimestampSlackSeconds)
      result = audio_from;
  } else if (end_known && (!kept || audio_end < target_)) {
    // Past the end: the position is the end of the sound read, not a header's length. What a
    // decoder still gives at the end without a timestamp (its delay) is of the sound's tail.
    result = std::min(target_, audio_end);
  }
  return std::max(result, 0.0);
}

SeekPlanner::Step SeekPlanner::SeekTo(By by, double stream_seconds) {
  ++moves_;
  by_ = by;
  return Step{Move::kSeekTo, by, stream_seconds};
}

SeekPlanner::Step SeekPlanner::FromStart(int attempt) {
  // The player's start is what an open gives: only a fresh opening reads a damaged file as the
  // open did (a Matroska demuxer that lost a cluster reading on finds it after a move).
  static const int kOrder[2][3] = {{0, 1, 2}, {2, 0, 1}};
  attempt_ = attempt;
  int way = kOrder[target_ <= 0.0 ? 1 : 0][attempt];
  // Without audio, moving by the audio stream is moving by the default one.
  if (way == 0 && !audio_) way = 1;
  ++moves_;
  from_start_ = true;
  way_ = way;
  by_ = way == 0 ? By::kAudioStream : way == 1 ? By::kDefaultStream : By::kOpeningAgain;
  return Step{Move::kFromStart, by_, container_start_};
}
