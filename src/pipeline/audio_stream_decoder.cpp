#include "pipeline/audio_stream_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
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

bool AudioStreamDecoder::SetUp(const AVStream& stream, CMemoryStream* pcm) {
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
  // Decoders have trimmed their start-up samples from this timestamp already.
  if (!has_first_time_ && frame.best_effort_timestamp != AV_NOPTS_VALUE && stream_->time_base.den) {
    first_time_ = static_cast<double>(frame.best_effort_timestamp) * av_q2d(stream_->time_base);
    has_first_time_ = true;
  }
  if (!converter_ || frame.format != converter_in_format_ || frame.sample_rate != converter_in_rate_ ||
      (frame.ch_layout.nb_channels > 0 && frame.ch_layout.nb_channels != converter_in_layout_.nb_channels)) {
    if (!ResetConverterFor(frame)) return;
  }
  const std::int64_t capacity =
      av_rescale_rnd(swr_get_delay(converter_.get(), frame.sample_rate) + frame.nb_samples, sample_rate_,
                     frame.sample_rate, AV_ROUND_UP);
  AppendConverted(frame.extended_data, frame.nb_samples, capacity);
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
  pcm_->CommitAppend(converted > 0 ? static_cast<std::uint32_t>(converted) * frame_bytes : 0);
}
