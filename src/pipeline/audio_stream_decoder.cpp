#include "pipeline/audio_stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace {

// Decoders may leave the order unspecified; the converter needs a usable layout of the same
// channel count, and with the same layout on both sides nothing is remixed.
void UsableLayout(const AVChannelLayout& in, AVChannelLayout* out) {
  av_channel_layout_uninit(out);
  if (in.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(out, &in) < 0)
    av_channel_layout_default(out, in.nb_channels);
}

bool IsEmpty(const AVPacket& packet) { return packet.size <= 0 && packet.side_data_elems == 0; }

}  // namespace

AudioStreamDecoder::~AudioStreamDecoder() {
  av_channel_layout_uninit(&converter_in_layout_);
  av_channel_layout_uninit(&out_layout_);
}

bool AudioStreamDecoder::SetUp(const AVStream& stream, PcmBuffer* pcm) {
  if (state_ != State::kNotSetUp || !pcm) return false;
  stream_ = &stream;
  codec_ = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec_ || !OpenDecoder()) return false;
  if (!StartConverting()) {
    // Not set up means not usable: no decoder is left open.
    context_.reset();
    return false;
  }
  pcm_ = pcm;
  // Two ticks of the stream's time base: each of two timestamps may be rounded by one.
  timeline_slack_ = std::max<std::int64_t>(
      av_rescale_q_rnd(2, stream.time_base, AVRational{1, sample_rate_}, AV_ROUND_UP), sample_rate_ / 1000);
  state_ = State::kDecoding;
  return true;
}

bool AudioStreamDecoder::StartConverting() {
  sample_rate_ = context_->sample_rate;
  channel_count_ = context_->ch_layout.nb_channels;
  if (sample_rate_ <= 0 || channel_count_ <= 0) return false;
  UsableLayout(context_->ch_layout, &out_layout_);
  frame_.reset(av_frame_alloc());
  if (!frame_) return false;
  // The converter is made for the decoder's announced format; a decoder that announces none
  // cannot be played.
  announced_format_ = context_->sample_fmt;
  AVFrame announced{};
  announced.format = announced_format_;
  announced.sample_rate = sample_rate_;
  announced.ch_layout = out_layout_;
  return ResetConverterFor(announced);
}

bool AudioStreamDecoder::OpenDecoder() {
  context_.reset(avcodec_alloc_context3(codec_));
  if (!context_ || avcodec_parameters_to_context(context_.get(), stream_->codecpar) < 0) {
    context_.reset();
    return false;
  }
  // With the stream's time base the decoder can trim encoder delay and padding.
  context_->pkt_timebase = stream_->time_base;
  if (avcodec_open2(context_.get(), codec_, nullptr) < 0) {
    context_.reset();
    return false;
  }
  return true;
}

void AudioStreamDecoder::Restart() {
  if (state_ == State::kNotSetUp) return;
  // A fresh decoder also skips a codec's start-up delay again, as one starting there would.
  if (!OpenDecoder()) {
    state_ = State::kDrained;
    return;
  }
  if (converter_) swr_init(converter_.get());
  state_ = State::kDecoding;
  trimming_ = false;
  timeline_known_ = false;
  scale_open_ = false;  // the measure is of the file's start, read in order
  appended_since_restart_ = false;
}

void AudioStreamDecoder::TrimBefore(double position) {
  if (state_ == State::kNotSetUp) return;
  trimming_ = true;
  trim_to_ = first_sample_ + std::llround(position * sample_rate_);
}

bool AudioStreamDecoder::AppendedFrom(double* position) const {
  if (!appended_since_restart_ || !appended_has_time_) return false;
  *position = static_cast<double>(appended_from_ - first_sample_) / sample_rate_;
  return true;
}

int AudioStreamDecoder::SamplesToTrim(const AVFrame& frame, bool* has_time, std::int64_t* start) {
  *has_time = frame.best_effort_timestamp != AV_NOPTS_VALUE && stream_->time_base.den && frame.sample_rate > 0;
  if (!*has_time) {
    trimming_ = false;  // nothing to go by: the audio plays from where the container landed
    return 0;
  }
  *start = av_rescale_q(frame.best_effort_timestamp, stream_->time_base, AVRational{1, sample_rate_});
  if (!trimming_) return 0;
  // The frame's own rate may differ from the announced one; its samples are counted in it.
  const std::int64_t skip = av_rescale(trim_to_ - *start, frame.sample_rate, sample_rate_);
  if (skip >= frame.nb_samples) return frame.nb_samples;
  trimming_ = false;
  return skip > 0 ? static_cast<int>(skip) : 0;
}

void AudioStreamDecoder::Decode(const AVPacket& packet) {
  if (!context_ || state_ == State::kNotSetUp || IsEmpty(packet)) return;
  if (state_ != State::kDecoding) {
    // Reading went on after a drain: the decoder takes packets again from a clean state.
    avcodec_flush_buffers(context_.get());
    state_ = State::kDecoding;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int sent = avcodec_send_packet(context_.get(), &packet);
    ConvertReadyFrames();
    if (sent != AVERROR(EAGAIN)) break;
  }
}

void AudioStreamDecoder::Drain() {
  if (state_ != State::kDecoding || !context_) return;
  state_ = State::kDraining;
  if (avcodec_send_packet(context_.get(), nullptr) == 0) ConvertReadyFrames();
  if (converter_) AppendConverted(nullptr, 0, swr_get_out_samples(converter_.get(), 0));
  state_ = State::kDrained;
}

void AudioStreamDecoder::ConvertReadyFrames() {
  while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
    ConvertFrame(*frame_);
    av_frame_unref(frame_.get());
  }
}

bool AudioStreamDecoder::ResetConverterFor(const AVFrame& frame) {
  AVChannelLayout in{};
  UsableLayout(frame.ch_layout, &in);
  SwrContext* made = nullptr;
  // Only the sample format changes; the rate and layout stay those announced to the player, so
  // a stream that changes them midway is converted back to them.
  const int result = swr_alloc_set_opts2(&made, &out_layout_, AV_SAMPLE_FMT_FLT, sample_rate_, &in,
                                         static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                         0, nullptr);
  converter_.reset(made);
  if (result < 0 || !made || swr_init(made) < 0) {
    converter_.reset();
    converter_in_format_ = -1;
    av_channel_layout_uninit(&in);
    return false;
  }
  converter_in_format_ = frame.format;
  converter_in_rate_ = frame.sample_rate;
  av_channel_layout_uninit(&converter_in_layout_);
  converter_in_layout_ = in;
  return true;
}

void AudioStreamDecoder::ConvertFrame(const AVFrame& frame) {
  if (frame.nb_samples <= 0) return;
  bool has_time = false;
  std::int64_t start = 0;
  int skip = SamplesToTrim(frame, &has_time, &start);
  if (skip >= frame.nb_samples) return;
  MeasureScale(frame);
  skip = FollowTimeline(frame, has_time ? start : AV_NOPTS_VALUE, skip);
  if (skip >= frame.nb_samples) return;
  // Decoders have trimmed their start-up samples from this timestamp already.
  if (!has_first_time_ && has_time) {
    first_sample_ = start;
    has_first_time_ = true;
  }
  if (!appended_since_restart_) {
    appended_since_restart_ = true;
    appended_has_time_ = has_time;
    appended_from_ = start + av_rescale(skip, sample_rate_, frame.sample_rate);
  }
  if (!converter_ || frame.format != converter_in_format_ || frame.sample_rate != converter_in_rate_ ||
      (frame.ch_layout.nb_channels > 0 && frame.ch_layout.nb_channels != converter_in_layout_.nb_channels)) {
    if (!ResetConverterFor(frame)) return;
  }
  const int count = frame.nb_samples - skip;
  const std::int64_t capacity =
      av_rescale_rnd(swr_get_delay(converter_.get(), frame.sample_rate) + count, sample_rate_,
                     frame.sample_rate, AV_ROUND_UP);
  if (skip == 0) {
    AppendConverted(frame.extended_data, count, capacity);
    return;
  }
  // The planes from the first sample kept on.
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format);
  const int step = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
  const std::size_t plane_count = static_cast<std::size_t>(planar ? channels : 1);
  // Out of memory, the frame is lost as a damaged one would be; the timeline fills its place.
  std::unique_ptr<const std::uint8_t*[]> planes(new (std::nothrow) const std::uint8_t*[plane_count]);
  if (!planes) return;
  for (std::size_t i = 0; i < plane_count; ++i) planes[i] = frame.extended_data[i] + static_cast<std::size_t>(skip) * step;
  AppendConverted(planes.get(), count, capacity);
}

int AudioStreamDecoder::FollowTimeline(const AVFrame& frame, std::int64_t start, int skip) {
  if (frame.sample_rate <= 0) return skip;
  const std::int64_t length = av_rescale(frame.nb_samples, sample_rate_, frame.sample_rate);
  if (start == AV_NOPTS_VALUE) {
    next_sample_ += length;  // an untimed frame follows on from the one before
    return skip;
  }
  const std::int64_t end = start + length;
  if (!timeline_known_) {
    timeline_known_ = true;
    timeline_agrees_ = false;
    next_sample_ = end;
    return skip;
  }
  const std::int64_t step = start + av_rescale(skip, sample_rate_, frame.sample_rate) - next_sample_;
  const bool follows_on = step >= -timeline_slack_ && step <= timeline_slack_;
  // A step is acted on only where the frame before followed on: timestamps that disagree with
  // every frame (a damaged time base) are a rate, not a gap.
  const bool trusted = timeline_agrees_;
  timeline_agrees_ = follows_on;
  if (trusted && step > 0 && step <= std::llround(kMaxGapSeconds * sample_rate_) && !follows_on) {
    AppendSilence(step);
  } else if (trusted && step < 0 && -step <= std::llround(kMaxOverlapSeconds * sample_rate_) && !follows_on) {
    const std::int64_t drop = skip + av_rescale(-step, frame.sample_rate, sample_rate_);
    next_sample_ = std::max(next_sample_, end);
    timeline_agrees_ = true;  // what is left of the overlap goes with the frames after it
    return static_cast<int>(std::min<std::int64_t>(drop, frame.nb_samples));
  }
  next_sample_ = end;
  return skip;
}

void AudioStreamDecoder::MeasureScale(const AVFrame& frame) {
  if (!scale_open_ || frame.sample_rate <= 0) return;
  const std::int64_t ts = frame.best_effort_timestamp;
  if (ts != AV_NOPTS_VALUE && stream_->time_base.den && (!scale_timed_ || ts > scale_last_ts_)) {
    if (scale_timed_ && scale_pending_ > 0) NoteScaleStep(ts - scale_last_ts_, scale_pending_);
    scale_timed_ = true;
    scale_last_ts_ = ts;
    scale_pending_ = 0.0;
  }
  if (scale_timed_) scale_pending_ += static_cast<double>(frame.nb_samples) / frame.sample_rate;
}

void AudioStreamDecoder::NoteScaleStep(std::int64_t ticks, double seconds) {
  const double ratio = static_cast<double>(ticks) * av_q2d(stream_->time_base) / seconds;
  if (scale_steps_ > 0 && ratio <= scale_reference_ * 1.1 && ratio >= scale_reference_ / 1.1) {
    ++scale_steps_;
    scale_ticks_ += ticks;
    scale_seconds_ += seconds;
  } else if (++scale_outliers_ >= scale_steps_) {
    // More steps disagree with the reference than agree: it was the odd one.
    scale_reference_ = ratio;
    scale_steps_ = 1;
    scale_outliers_ = 0;
    scale_ticks_ = ticks;
    scale_seconds_ = seconds;
  }
}

bool AudioStreamDecoder::TimeBaseFromSound(double* seconds, AVRational* time_base) const {
  if (scale_steps_ == 0 || scale_ticks_ <= 0) return false;
  *seconds = scale_seconds_;
  *time_base = stream_->time_base;
  // One scale where nearly all steps agree on it; a gap or a jump here and there is no scale.
  if (scale_outliers_ * 8 > scale_steps_) return true;
  // Time bases are whole fractions of a second (1/1000, 1/44100, 1/90000).
  const double tick = scale_seconds_ / static_cast<double>(scale_ticks_);
  if (tick > 0.0 && tick < 1.0 && 1.0 / tick < INT32_MAX)
    *time_base = AVRational{1, static_cast<int>(std::llround(1.0 / tick))};
  return true;
}

void AudioStreamDecoder::Retime(AVRational from) {
  if (state_ == State::kNotSetUp || !from.num || !from.den) return;
  // Sample times are timestamps at the announced rate: each scales with the time base.
  const AVRational to = stream_->time_base;
  auto follow = [from, to](std::int64_t sample) {
    return av_rescale(sample, static_cast<std::int64_t>(to.num) * from.den, static_cast<std::int64_t>(to.den) * from.num);
  };
  first_sample_ = follow(first_sample_);
  next_sample_ = follow(next_sample_);
  appended_from_ = follow(appended_from_);
  trim_to_ = follow(trim_to_);
  timeline_slack_ = std::max<std::int64_t>(av_rescale_q_rnd(2, to, AVRational{1, sample_rate_}, AV_ROUND_UP), sample_rate_ / 1000);
  if (context_) context_->pkt_timebase = to;
}

void AudioStreamDecoder::AppendSilence(std::int64_t samples) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(channel_count_) * 4;
  std::uint8_t* space = bytes <= UINT32_MAX ? pcm_->AppendSpace(static_cast<std::uint32_t>(bytes)) : nullptr;
  if (!space) return;
  std::memset(space, 0, static_cast<std::size_t>(bytes));
  pcm_->CommitAppend(static_cast<std::uint32_t>(bytes));
}

void AudioStreamDecoder::AppendConverted(const std::uint8_t* const* in, int count, std::int64_t capacity) {
  if (capacity <= 0 || capacity > (1 << 24)) return;
  // Converted straight into the PCM buffer: the only copy after it is the one to the player.
  const std::uint32_t frame_bytes = static_cast<std::uint32_t>(channel_count_) * 4;
  const std::uint64_t space = static_cast<std::uint64_t>(capacity) * frame_bytes;
  std::uint8_t* out[1] = {space <= UINT32_MAX ? pcm_->AppendSpace(static_cast<std::uint32_t>(space)) : nullptr};
  if (!out[0]) return;
  const int converted = swr_convert(converter_.get(), out, static_cast<int>(capacity),
                                    const_cast<const std::uint8_t**>(in), count);
  if (converted <= 0) {
    pcm_->CommitAppend(0);
    return;
  }
  // A NaN or an infinity would poison the player's filters for the rest of the track.
  const std::size_t values = static_cast<std::size_t>(converted) * static_cast<std::size_t>(channel_count_);
  for (std::size_t i = 0; i < values; ++i) {
    float value;
    std::memcpy(&value, out[0] + i * 4, 4);
    if (!std::isfinite(value)) std::memset(out[0] + i * 4, 0, 4);
  }
  pcm_->CommitAppend(static_cast<std::uint32_t>(converted) * frame_bytes);
}
