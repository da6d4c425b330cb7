// Where the player's count of time starts in a file's timestamps, and the repairs a damaged
// file needs: one value, so every stamp of every stream is turned into seconds the same way
// (StreamSeconds), before decoding, after it and after a seek, and whichever opening of the
// file the stamp was read from.
//
// A stamp is counted in the time base its stream's record states. The repairs are the
// plugin's own and are never written into FFmpeg's records, so a context opened again reads
// with the same repairs as the first:
//   - scale: a damaged header states the timestamps' scale wrongly (a Matroska timestamp
//     scale, a FLAC sample rate); the first decoded sound tells the true one, and every
//     stream's stamps and the stated length are scaled by the same factor;
//   - first-stamp jump: a first audio packet stamped far from where the second says it ended
//     (an FLV's, off by 2097 s); the count goes by the stamps from the second packet on;
//   - codec delay: the first audio packet starts a codec's delay before 0 exactly; a container
//     keeping coarser times than samples (Matroska's milliseconds) rounds that, and every later
//     stamp by as much.
//
// What is known of the start is one state: nothing read, the first audio packet read, or the
// second one too (the first stamp checked). Pure: it touches no FFmpeg object and owns nothing;
// the reader keeps one under its lock.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

class Timeline {
 public:
  enum class Start { kNothingRead, kFirstAudioRead, kFirstStampChecked };
  // Whether the scale was measured against the sound yet, and what that found.
  enum class Scale { kUnchecked, kAsStated, kRepaired };

  // A second audio packet further than this from where the first ended tells a damaged first
  // stamp, not a stretch of silence.
  static constexpr double kFirstStampJumpSeconds = 60.0;
  // A scale is measured over this much sound at least: a few frames of a damaged file that
  // decodes little say nothing of its scale.
  static constexpr double kLeastScaleMeasureSeconds = 0.5;
  // A measured scale this far from the stated one (either way) is a damaged header's.
  static constexpr double kScaleTolerance = 0.1;

  // What the header states (AV_NOPTS_VALUE where it does not): the container's first
  // timestamp and length in microseconds; the audio stream's first stamp and length, in the
  // base its record states.
  struct Stated {
    std::int64_t container_start;
    std::int64_t container_length;
    std::int64_t audio_start;
    std::int64_t audio_length;
    AVRational audio_base;
  };
  void SetUp(const Stated& stated);

  // The one conversion: a stamp of a stream whose record states `stated`, in seconds of the
  // file's (repaired) timestamps. NaN for a stamp that has none or a base that is no base.
  double StreamSeconds(std::int64_t stamp, AVRational stated) const;
  // Where a packet of `duration` ticks starting at `stamp` ends, in stream seconds; a
  // duration longer than kLongestPacketSeconds is left out. NaN without a stamp.
  double PacketEndSeconds(std::int64_t stamp, std::int64_t duration, AVRational stated) const;
  // The inverse, for moving the container: stream seconds as a stamp counted in `stated`.
  std::int64_t Stamp(double seconds, AVRational stated) const;
  // The time base in which a decoder of such a stream counts its repaired stamps.
  AVRational TimeBase(AVRational stated) const;

  // The first two audio packets read from the start (stamp, duration, the stream's record's
  // base). The first with the stream's rate and the codec's delay in samples.
  void NoteFirstAudioPacket(std::int64_t stamp, std::int64_t duration, AVRational stated, int sample_rate,
                            int delay_samples);
  void NoteSecondAudioPacket(std::int64_t stamp, AVRational stated);

  // Given the first decoded sound's measure (seconds of sound, and the time base under which
  // its stamps follow it), repairs the scale; true when it did. Once checked, either way, the
  // scale stays.
  bool RepairScale(AVRational stated, AVRational heard, double measured_seconds);
  // Whether the sound's measure disagrees with the stated scale, however briefly measured.
  static bool ScaleDisagrees(AVRational stated, AVRational heard);
  // Nothing to measure by (no sound decoded), or it agrees: the stated scale stands.
  void KeepStatedScale() {
    if (scale_state_ == Scale::kUnchecked) scale_state_ = Scale::kAsStated;
  }

  Start start() const { return start_; }
  Scale scale_state() const { return scale_state_; }
  bool scale_repaired() const { return scale_state_ == Scale::kRepaired; }
  // The factor the stated bases are multiplied by (1/1 when none).
  AVRational scale() const { return scale_; }
  // The length in seconds, repaired; 0 when unknown.
  double LengthSeconds() const;
  // The container's first timestamp, repaired (stream seconds); 0 when unknown.
  double ContainerStart() const;
  // A packet's duration may be FFmpeg's, from the codec, in the stated base even where the
  // stamps are not (a damaged Matroska scale): under a repaired scale, one this long is that
  // and is left out.
  static constexpr double kLongestPacketSeconds = 10.0;

  // Stream seconds of the first audio packet and of its end; NaN until read.
  double FirstAudioPacket() const { return StreamSeconds(first_audio_, first_base_); }
  double FirstAudioPacketEnd() const;
  // The damaged first stamp's offset in seconds (0 without one).
  double FirstStampJump() const;
  // How much later than their stamps the audio's samples truly are (0 elsewhere).
  double CodecDelayError() const;

  // Where the player's count starts (stream seconds): the first sample's stamp when one was
  // decoded, moved by a first-stamp jump where that sample came from the damaged packet; else
  // the audio stream's start, else the container's.
  double Origin(bool sample_known, double first_sample) const;
  // The jump that applies given the first sample: none where the decoder gave no sound for
  // the damaged packet, whose first sample then carries a later stamp already.
  double JumpFor(bool sample_known, double first_sample) const;
  // Where a restarted audio decoder trims to for the player's `target`, in seconds counted
  // from the first sample (the decoder's own count).
  double TrimPosition(double target, double origin, bool sample_known, double first_sample) const;

 private:
  // Kept as the stamps read, so a repair of the scale found later applies to them too.
  Start start_ = Start::kNothingRead;
  Scale scale_state_ = Scale::kUnchecked;
  std::int64_t container_start_ = INT64_MIN;  // microseconds as stated; INT64_MIN unknown
  std::int64_t container_length_ = INT64_MIN;
  std::int64_t audio_start_ = INT64_MIN;  // the audio stream's own start and length, in audio_base_
  std::int64_t audio_length_ = INT64_MIN;
  AVRational audio_base_{0, 1};
  AVRational scale_{1, 1};
  std::int64_t first_audio_ = INT64_MIN;  // the first audio packet's stamp, in first_base_
  std::int64_t first_duration_ = 0;
  AVRational first_base_{0, 1};
  int first_rate_ = 0;
  int first_delay_samples_ = 0;
  std::int64_t second_audio_ = INT64_MIN;  // the second audio packet's stamp, in first_base_
};
