/*
 * Turns packet stamps into seconds and back through one scale factor, and works out where playback
 * starts. SetUp comes first and wipes all state; the first two audio packets are then noted in
 * order, and RepairScale may settle the scale once. Stamps are stored raw and converted on each
 * query, so a repair also moves packets noted before it. The jump and codec delay derived from
 * those packets feed Origin and TrimPosition.
 */
#include "pipeline/timeline.h"

#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rejects the 0/1 that the base fields default to, so a base never set yields NaN, not 0 seconds.
bool IsBase(AVRational base) { return base.num > 0 && base.den > 0; }

}  // namespace

void Timeline::SetUp(const Stated& stated) {
  *this = Timeline{};
  if (stated.container_start != AV_NOPTS_VALUE) container_start_ = stated.container_start;
  if (stated.container_length != AV_NOPTS_VALUE && stated.container_length >= 0) container_length_ = stated.container_length;
  if (!IsBase(stated.audio_base)) return;
  audio_base_ = stated.audio_base;
  if (stated.audio_start != AV_NOPTS_VALUE) audio_start_ = stated.audio_start;
  if (stated.audio_length != AV_NOPTS_VALUE && stated.audio_length > 0) audio_length_ = stated.audio_length;
}

double Timeline::StreamSeconds(std::int64_t stamp, AVRational stated) const {
  if (stamp == AV_NOPTS_VALUE || stamp == INT64_MIN || !IsBase(stated)) return kNaN;
  return static_cast<double>(stamp) * av_q2d(TimeBase(stated));
}

// Floors to the tick at or before the time, so -0.0005 s in milliseconds gives -1, not 0.
std::int64_t Timeline::Stamp(double seconds, AVRational stated) const {
  const AVRational base = TimeBase(stated);
  if (!IsBase(base) || !std::isfinite(seconds)) return AV_NOPTS_VALUE;
  const double ticks = std::floor(seconds / av_q2d(base));
  // Just inside the int64 range (about 9.22e18): casting a double beyond it is undefined.
  if (ticks >= 9.2e18 || ticks <= -9.2e18) return AV_NOPTS_VALUE;
  return static_cast<std::int64_t>(ticks);
}

AVRational Timeline::TimeBase(AVRational stated) const {
  if (!IsBase(stated)) return stated;
  AVRational base{0, 1};
  // The 64-bit products of 32-bit terms cannot overflow. With 1/109636 stated and a scale of
  // 27409/11025, this reduces to 1/44100.
  av_reduce(&base.num, &base.den, static_cast<std::int64_t>(stated.num) * scale_.num,
            static_cast<std::int64_t>(stated.den) * scale_.den, INT32_MAX);
  return base;
}

void Timeline::NoteFirstAudioPacket(std::int64_t stamp, std::int64_t duration, AVRational stated, int sample_rate,
                                    int delay_samples) {
  // A packet without a stamp leaves the state alone, so the next stamped one counts as the first.
  if (start_ != Start::kNothingRead || stamp == AV_NOPTS_VALUE || !IsBase(stated)) return;
  start_ = Start::kFirstAudioRead;
  first_audio_ = stamp;
  first_duration_ = duration > 0 ? duration : 0;
  first_base_ = stated;
  first_rate_ = sample_rate;
  first_delay_samples_ = delay_samples;
}

void Timeline::NoteSecondAudioPacket(std::int64_t stamp, AVRational stated) {
  if (start_ != Start::kFirstAudioRead || stamp == AV_NOPTS_VALUE || !IsBase(stated)) return;
  start_ = Start::kFirstStampChecked;
  second_audio_ = av_rescale_q(stamp, stated, first_base_);
}

double Timeline::PacketEndSeconds(std::int64_t stamp, std::int64_t duration, AVRational stated) const {
  const double start = StreamSeconds(stamp, stated);
  const double length = duration > 0 ? StreamSeconds(duration, stated) : 0.0;
  // 96,000,000 ticks stated in nanoseconds read as 96,000 s once the scale is repaired to
  // milliseconds; such a length is ignored.
  return length <= kLongestPacketSeconds ? start + length : start;
}

double Timeline::FirstAudioPacketEnd() const { return PacketEndSeconds(first_audio_, first_duration_, first_base_); }

double Timeline::FirstStampJump() const {
  if (start_ != Start::kFirstStampChecked) return 0.0;
  // A first stamp of -2097152 ms lasting 23 ms, then one of 23 ms, gives 23 - (-2097129) = 2097152
  // ms; positive means stamped too early.
  const double jump = StreamSeconds(second_audio_, first_base_) - FirstAudioPacketEnd();
  return std::fabs(jump) > kFirstStampJumpSeconds ? jump : 0.0;
}

double Timeline::CodecDelayError() const {
  if (start_ == Start::kNothingRead || first_rate_ <= 0 || first_delay_samples_ <= 0) return 0.0;
  // Only where a tick is coarser than a sample can the container have rounded the delay; the
  // first frame's samples count from the start, where the decoder drops the delay.
  const double tick = av_q2d(TimeBase(first_base_));
  if (tick * first_rate_ <= 1.0) return 0.0;
  const double error = -static_cast<double>(first_delay_samples_) / first_rate_ - FirstAudioPacket();
  // 312 samples at 48000 Hz are 6.5 ms; stamped -7 ms, the error is 0.5 ms. A whole tick or more
  // cannot be rounding.
  return std::fabs(error) < tick ? error : 0.0;
}

bool Timeline::RepairScale(AVRational stated, AVRational heard, double measured_seconds) {
  if (scale_state_ != Scale::kUnchecked) return false;
  // Set before the checks, so a measure that is too short also settles the scale for good.
  scale_state_ = Scale::kAsStated;
  // The negated comparison also turns away a NaN measure.
  if (!(measured_seconds >= kLeastScaleMeasureSeconds) || !ScaleDisagrees(stated, heard)) return false;
  const AVRational factor = av_div_q(heard, stated);
  if (!IsBase(factor)) return false;
  scale_ = factor;
  scale_state_ = Scale::kRepaired;
  return true;
}

bool Timeline::ScaleDisagrees(AVRational stated, AVRational heard) {
  if (!IsBase(stated) || !IsBase(heard)) return false;
  const double ratio = av_q2d(heard) / av_q2d(stated);
  return ratio < 1.0 - kScaleTolerance || ratio > 1.0 + kScaleTolerance;
}

// For 88200 ticks repaired to 1/44100 this gives exactly 2 s, where a container length of 804000
// microseconds would scale to about 1.9988.
double Timeline::LengthSeconds() const {
  // Repaired, the audio stream's own length, in whole ticks, rounds true; the container's in
  // microseconds scales with the rest.
  if (scale_repaired() && audio_length_ != INT64_MIN) return StreamSeconds(audio_length_, audio_base_);
  if (container_length_ == INT64_MIN) return 0.0;
  return static_cast<double>(container_length_) / AV_TIME_BASE * scale_.num / scale_.den;
}

double Timeline::ContainerStart() const {
  if (container_start_ == INT64_MIN) return 0.0;
  return static_cast<double>(container_start_) / AV_TIME_BASE * scale_.num / scale_.den;
}

double Timeline::JumpFor(bool sample_known, double first_sample) const {
  const double jump = FirstStampJump();
  if (jump == 0.0) return 0.0;
  // A first sample at 0.023 s against a packet at -2097.152 s came from a later packet, so its
  // stamp needs no shift.
  if (sample_known && std::fabs(first_sample - FirstAudioPacket()) > kFirstStampJumpSeconds) return 0.0;
  return jump;
}

double Timeline::Origin(bool sample_known, double first_sample) const {
  if (sample_known) return first_sample + JumpFor(true, first_sample);
  if (audio_start_ != INT64_MIN) return StreamSeconds(audio_start_, audio_base_);
  return ContainerStart();
}

double Timeline::TrimPosition(double target, double origin, bool sample_known, double first_sample) const {
  const double end = FirstAudioPacketEnd();
  // Only targets at or past the first packet's end take the delay error: with that end at 0.013 s,
  // 1.0 becomes 1.0005 but 0.005 stays.
  const bool after_first = std::isnan(end) || target + origin >= end;
  return target + JumpFor(sample_known, first_sample) + (after_first ? CodecDelayError() : 0.0);
}
