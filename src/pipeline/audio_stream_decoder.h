// Decodes one audio stream and converts it to interleaved 32-bit float at the rate and channel
// layout announced when it was set up, appending the bytes to a PCM buffer it is given.
//
// States, one field: not set up; decoding (packets go in); draining (the end of the stream was
// met: what the decoder and converter hold comes out); drained. A packet that arrives when
// drained (reading went on after what looked like the end) flushes the decoder and decoding
// resumes. Restart forgets everything, as a seek needs.
//
// The sound follows its timestamps, so the count of samples handed out stays the file's time:
// where a frame starts later than the one before it ended, the gap is filled with silence;
// where it starts earlier, the overlap is dropped. Steps within the timestamps' own precision
// (two ticks of the stream's time base, at least 1 ms) are left alone, so a file without gaps comes out exactly as its decoder gives it; a step past
// the bounds below is a jump in the timestamps (a reset, a lost stretch of minutes), after
// which the sound plays on from the new time with nothing filled or dropped. A step counts
// only after a frame that followed on from the one before it: timestamps that disagree with
// every frame (a damaged time base) are left alone.
//
// Non-finite samples (a float stream's NaN and infinities) come out as 0.
//
// Not locked: the reader that owns it calls it under the reader lock only.
#pragma once

#include <cstdint>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/pcm_buffer.h"

class AudioStreamDecoder {
 public:
  enum class State { kNotSetUp, kDecoding, kDraining, kDrained };
  // The longest gap filled with silence: a lost stretch of a damaged file, not minutes.
  static constexpr double kMaxGapSeconds = 10.0;
  // The longest overlap dropped: a frame or two sent twice. Further back is a reset of the
  // timestamps (streams joined end to end), and what follows plays.
  static constexpr double kMaxOverlapSeconds = 0.5;

  AudioStreamDecoder() = default;
  ~AudioStreamDecoder();
  AudioStreamDecoder(const AudioStreamDecoder&) = delete;
  AudioStreamDecoder& operator=(const AudioStreamDecoder&) = delete;

  // Opens a decoder and a converter for `stream`, appending to `pcm` (which outlives this);
  // false, and not set up, when the stream cannot be decoded or announces no usable format.
  bool SetUp(const AVStream& stream, PcmBuffer* pcm);

  // Decodes one packet and appends what it gives. Empty packets are ignored: they would end
  // the stream.
  void Decode(const AVPacket& packet);
  // The end of the stream: appends what the decoder and the converter still hold, once.
  void Drain();
  // A fresh decoder and an emptied converter: nothing decoded before comes out after.
  void Restart();
  // After a restart at a point before `position` (seconds counted from the first sample since
  // set-up): samples before it are dropped, whole frames and the start of the frame holding
  // it, by the decoded frames' timestamps. Frames without one end the trimming.
  void TrimBefore(double position);
  // Where the audio appended since the last restart (or set-up) starts, in seconds counted
  // like TrimBefore's; false before anything was appended or without timestamps.
  bool AppendedFrom(double* position) const;

  // How the stream's timestamps run against its sound, from the steps between timed frames
  // decoded since set-up (before any restart): the seconds of sound over the steps that agree,
  // and the time base under which their timestamps would follow the sound, a whole fraction
  // of a second; the stream's own when too many steps disagree (gaps, not a scale). False
  // before two timed frames.
  bool TimeBaseFromSound(double* seconds, AVRational* time_base) const;
  // The stream's timestamps count in `time_base`, not the one its header states (a damaged
  // header's): the times learnt so far follow it. The stream's record is left as it is, and
  // the demuxer goes on deriving stamps from it (FLAC's last frame), so from then on a gap in
  // the stamps is not filled: the sound plays as decoded, whether read before the repair or
  // after it (a seek back to the start).
  void Retime(AVRational time_base);
  // Stamps in which the decoder counts: the stream's, or what Retime gave.
  AVRational time_base() const { return time_base_; }

  State state() const { return state_; }
  // False when not set up, or when a restart could not make a decoder: nothing more comes.
  bool usable() const { return context_ != nullptr; }
  const AVCodec* codec() const { return codec_; }
  int sample_rate() const { return sample_rate_; }
  int channel_count() const { return channel_count_; }
  // The timestamp of the first sample appended since set-up, in seconds; false before it.
  bool FirstSampleTime(double* seconds) const {
    if (!has_first_time_) return false;
    *seconds = static_cast<double>(first_sample_) / sample_rate_;
    return true;
  }
  // The decoder's own sample format, as it announced it at set-up.
  AVSampleFormat announced_format() const { return announced_format_; }

 private:
  bool OpenDecoder();
  // The output format and the converter, for the decoder just opened.
  bool StartConverting();
  bool ResetConverterFor(const AVFrame& frame);
  void ConvertReadyFrames();
  void ConvertFrame(const AVFrame& frame);
  // The samples of `frame` to drop at its start: all of them when it ends before the trim.
  int SamplesToTrim(const AVFrame& frame, bool* has_time, std::int64_t* start);
  // Fills a gap before the frame with silence, or raises `skip` over its overlap with what was
  // appended before; returns the samples of the frame to drop at its start.
  int FollowTimeline(const AVFrame& frame, std::int64_t start, int skip);
  void AppendSilence(std::int64_t samples);
  // Notes a frame's timestamp and length for TimeBaseFromSound.
  void MeasureScale(const AVFrame& frame);
  void NoteScaleStep(std::int64_t ticks, double seconds);
  // Converts `count` input samples (none: what the converter holds) into at most `capacity`
  // output samples, straight into the PCM buffer.
  void AppendConverted(const std::uint8_t* const* in, int count, std::int64_t capacity);

  State state_ = State::kNotSetUp;
  const AVStream* stream_ = nullptr;
  AVRational time_base_{0, 1};
  const AVCodec* codec_ = nullptr;
  CodecContextPtr context_;
  FramePtr frame_;
  ResamplerPtr converter_;
  // What the converter was set up to read; it follows the decoder's frames while the output
  // keeps the rate and layout announced.
  int converter_in_format_ = -1;
  int converter_in_rate_ = 0;
  AVChannelLayout converter_in_layout_{};
  AVChannelLayout out_layout_{};
  int sample_rate_ = 0;
  int channel_count_ = 0;
  AVSampleFormat announced_format_ = AV_SAMPLE_FMT_NONE;
  PcmBuffer* pcm_ = nullptr;
  // Sample times count at the announced rate in the stream's timestamps.
  bool has_first_time_ = false;
  std::int64_t first_sample_ = 0;  // of the first sample appended since set-up
  bool trimming_ = false;
  std::int64_t trim_to_ = 0;       // sample time of the first sample to keep
  // Where the next frame should start (announced-rate sample time); unknown after a restart.
  bool timeline_known_ = false;
  std::int64_t next_sample_ = 0;
  // Where an untimed frame would start (announced-rate sample time): the end of the last
  // frame placed since the last restart, or before any, the first stamped packet sent.
  bool sent_known_ = false;
  std::int64_t sent_from_ = 0;
  bool fills_gaps_ = true;
  // Whether the last frame started where the one before it ended.
  bool timeline_agrees_ = false;
  // For TimeBaseFromSound: the steps from one timed frame to the next since set-up, in ticks
  // and in seconds of sound, those that agree (within 10 %) with a reference step's timestamp
  // seconds per sound second, and those that do not.
  bool scale_open_ = true;
  bool scale_timed_ = false;
  std::int64_t scale_last_ts_ = 0;
  double scale_pending_ = 0.0;  // seconds of sound since the last timed frame's start
  double scale_reference_ = 0.0;
  int scale_steps_ = 0;
  int scale_outliers_ = 0;
  std::int64_t scale_ticks_ = 0;
  double scale_seconds_ = 0.0;
  // A step of this many samples or less is the timestamps' own rounding.
  std::int64_t timeline_slack_ = 0;
  bool appended_since_restart_ = false;
  bool appended_has_time_ = false;
  std::int64_t appended_from_ = 0;
};
