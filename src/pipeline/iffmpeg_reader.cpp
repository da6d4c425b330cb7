#include "pipeline/iffmpeg_reader.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/imgutils.h>
}

#include "host/stream_setting.h"
#include "platform/ansi_path.h"
#include "visual/cdg_slot.h"

namespace {

bool IsCdgPath(const std::string& path) {
  if (path.size() < 4 || path.find('.') == std::string::npos) return false;
  static const char kSuffix[] = ".cdg";
  for (size_t i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(path[path.size() - 4 + i]);
    if (std::tolower(c) != kSuffix[i]) return false;
  }
  return true;
}

// The audio file that carries a CD+G title's sound: the same name with one of these
// extensions, tried in this order. Empty when there is none.
std::string FindCompanionAudio(const std::string& path) {
  static const char* const kExtensions[] = {"mp3", "MP3", "Mp3", "ogg",  "OGG",
                                            "Ogg", "flac", "FLAC", "Flac"};
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  for (const char* extension : kExtensions) {
    std::string candidate = path.substr(0, dot + 1) + extension;
    if (std::FILE* f = std::fopen(candidate.c_str(), "r")) {
      std::fclose(f);
      return candidate;
    }
  }
  return std::string();
}

int BitsPerSample(AVSampleFormat format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
      return 8;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
      return 32;
    default:
      return 16;
  }
}

// Decoders may leave the order unspecified; the converter needs a usable layout of the same
// channel count, and with the same layout on both sides nothing is remixed.
void UsableLayout(const AVChannelLayout& in, AVChannelLayout* out) {
  av_channel_layout_uninit(out);
  if (in.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(out, &in) < 0)
    av_channel_layout_default(out, in.nb_channels);
}

double InUnit(double seconds, std::int32_t unit, double frame_rate) {
  switch (unit) {
    case kTimeSeconds:
      return seconds;
    case kTimeFrames:
      return seconds * frame_rate;
    case kTimeMilliseconds:
      return seconds * 1000.0;
    default:
      return seconds * 10000.0 * 1000.0;
  }
}

}  // namespace

ReaderPtr CreateReader(const char* path, OpenPurpose purpose) {
  ReaderPtr reader(new (std::nothrow) IFFMPEGReader);
  if (reader && !reader->Open(path, purpose)) reader.reset();
  return reader;
}

IFFMPEGReader::~IFFMPEGReader() {
  ScopedLock hold(lock_);
  av_channel_layout_uninit(&resampler_in_layout_);
  av_channel_layout_uninit(&out_layout_);
}

int IFFMPEGReader::Release() {
  delete this;
  return 1;
}

int IFFMPEGReader::Open(const char* path, std::int32_t purpose) {
  const std::int32_t setting = ReadStreamSetting();
  // FFmpeg registers its formats itself; what is left is to keep it from writing to the
  // host's console, since the plugin reports nothing but its results.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  // Opening a file to play ends the previous title's graphics; a reader that only tests or
  // measures a file leaves the playing title's decoder alone.
  const bool playing = purpose == kOpenToPlay;
  if (playing) ClearCurrentCdgDecoder();
  if (!path || format_) return 0;
  std::string name(path);
  if (IsCdgPath(name)) {
    name = FindCompanionAudio(name);
    if (name.empty()) return 0;
  }
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, AnsiPathToUtf8(name.c_str()).c_str(), nullptr, nullptr) != 0)
    return 0;
  format_.reset(opened);
  if (avformat_find_stream_info(format_.get(), nullptr) < 0) {
    format_.reset();
    return 0;
  }
  ChooseStreams(setting);
  if (video_stream_index_ < 0 && audio_stream_index_ < 0) {
    format_.reset();
    return 0;
  }
  // Only a title that opened gets its graphics; a failed one must not leave them on screen.
  if (playing && IsCdgPath(path)) InstallCdgDecoderFor(path);
  // As a seek to 0 would, minus moving the container: it is at its start already, and moving
  // it there drops or alters the first samples of some containers.
  seek_base_ = 0.0;
  delivered_bytes_ = 0;
  return 1;
}

void IFFMPEGReader::ChooseStreams(std::int32_t setting) {
  video_stream_index_ = audio_stream_index_ = last_audio_slot_ = -1;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVMediaType type = format_->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && video_stream_index_ < 0) {
      video_stream_index_ = static_cast<int>(i);
    } else if (type == AVMEDIA_TYPE_AUDIO && last_audio_slot_ + 1 < kMaxAudioStreams) {
      audio_streams_[++last_audio_slot_] = static_cast<std::int32_t>(i);
    }
  }
  if (last_audio_slot_ < 0) return;
  // Setting n plays the audio stream with ordinal n, or the last one when there are fewer;
  // a negative setting plays the first.
  int slot = setting;
  if (slot > last_audio_slot_) slot = last_audio_slot_;
  if (slot < 0) slot = 0;
  audio_stream_index_ = audio_streams_[slot];
}

double IFFMPEGReader::GetDuration(std::int32_t unit) {
  ScopedLock hold(lock_);
  if (!format_ || format_->duration == AV_NOPTS_VALUE || format_->duration < 0) return 0.0;
  double seconds = static_cast<double>(format_->duration / AV_TIME_BASE);
  return unit == kTimeFrames ? 0.0 : InUnit(seconds, unit, 0.0);
}

double IFFMPEGReader::GetPosition(std::int32_t unit) {
  ScopedLock hold(lock_);
  std::uint64_t per_second = static_cast<std::uint64_t>(sample_rate_ > 0 ? sample_rate_ : 0) *
                             static_cast<std::uint64_t>(channel_count_ > 0 ? channel_count_ : 0) * 4u;
  std::uint64_t whole = per_second ? delivered_bytes_ / per_second : 0;
  return InUnit(seek_base_ + static_cast<double>(whole), unit, frame_rate_);
}

int IFFMPEGReader::Seek(double time, std::int32_t unit) {
  if (unit == kTimeFrames) return 0;
  double target = unit == kTimeSeconds        ? time
                  : unit == kTimeMilliseconds ? time / 1000.0
                  : unit == kTimeHundredNanoseconds ? time / 10000000.0
                                                    : 0.0;
  // Past this the timestamp does not fit FFmpeg's 64-bit microseconds.
  if (!std::isfinite(target) || std::fabs(target) > 9.0e12) return 0;
  ScopedLock hold(lock_);
  if (!format_) return 0;
  seek_base_ = target;
  if (pcm_) {
    pcm_->Clear();
    delivered_bytes_ = 0;
  }
  // Nothing decoded before the seek may come out after it, and what comes after it is what a
  // decoder starting there makes: a fresh one, which also skips a codec's start-up delay again.
  if (pcm_) {
    OpenAudioDecoderLocked();
    if (resampler_) swr_init(resampler_.get());
  }
  if (queue_) {
    queue_->Clear();
    avcodec_flush_buffers(video_context_.get());
    video_at_end_ = video_drained_ = cover_delivered_ = false;
  }
  int result = av_seek_frame(format_.get(), -1, static_cast<std::int64_t>(target * 1000000.0),
                             AVSEEK_FLAG_BACKWARD);
  return result >= 0 ? 1 : 0;
}

const char* IFFMPEGReader::GetName(std::int32_t which) {
  switch (which) {
    case 0:
      return format_ && format_->iformat ? format_->iformat->long_name : nullptr;
    case 1:
      return audio_codec_ ? audio_codec_->long_name : nullptr;
    case 2:
      return video_codec_ ? video_codec_->long_name : nullptr;
    default:
      return nullptr;
  }
}

int IFFMPEGReader::GetMediaFormat(void* description, std::int32_t media_type) {
  if (!description) return 0;
  if (media_type == kMediaAudio) return SetUpAudio(static_cast<AudioFormatDescription*>(description));
  if (media_type == kMediaVideo) return SetUpVideo(static_cast<VideoFormatDescription*>(description));
  return 0;
}

int IFFMPEGReader::SetUpAudio(AudioFormatDescription* description) {
  if (audio_stream_index_ < 0) return 0;
  ScopedLock hold(lock_);
  if (pcm_) return 0;  // set up once per reader
  const AVStream* stream = format_->streams[audio_stream_index_];
  audio_codec_ = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!audio_codec_ || !OpenAudioDecoderLocked()) return 0;
  sample_rate_ = audio_context_->sample_rate;
  channel_count_ = audio_context_->ch_layout.nb_channels;
  if (sample_rate_ <= 0 || channel_count_ <= 0) return 0;
  UsableLayout(audio_context_->ch_layout, &out_layout_);
  audio_frame_.reset(av_frame_alloc());
  if (!audio_frame_ || !EnsurePacket()) return 0;
  // The converter is made for the decoder's announced format; a decoder that announces none
  // cannot be played.
  AVFrame announced{};
  announced.format = audio_context_->sample_fmt;
  announced.sample_rate = sample_rate_;
  announced.ch_layout = out_layout_;
  if (!ResetResamplerFor(announced)) return 0;

  int bits = BitsPerSample(audio_context_->sample_fmt);
  description->format_tag = 1;
  description->channels = static_cast<std::uint16_t>(channel_count_);
  description->samples_per_second = static_cast<std::uint32_t>(sample_rate_);
  description->block_align = static_cast<std::uint16_t>(channel_count_ * bits / 8);
  description->average_bytes_per_second = description->samples_per_second * description->block_align;
  description->bits_per_sample = static_cast<std::uint16_t>(bits);
  description->extra_size = 20;
  pcm_.reset(new (std::nothrow) CMemoryStream);
  return pcm_ ? 1 : 0;
}

bool IFFMPEGReader::OpenAudioDecoderLocked() {
  const AVStream* stream = format_->streams[audio_stream_index_];
  audio_context_.reset(avcodec_alloc_context3(audio_codec_));
  if (!audio_context_ || avcodec_parameters_to_context(audio_context_.get(), stream->codecpar) < 0 ||
      // With the stream's time base the decoder can trim encoder delay and padding.
      (audio_context_->pkt_timebase = stream->time_base,
       avcodec_open2(audio_context_.get(), audio_codec_, nullptr) < 0)) {
    audio_context_.reset();
    return false;
  }
  audio_drained_ = false;
  return true;
}

bool IFFMPEGReader::ResetResamplerFor(const AVFrame& frame) {
  AVChannelLayout in{};
  UsableLayout(frame.ch_layout, &in);
  SwrContext* made = nullptr;
  // Only the sample format changes; the rate and layout stay those announced to the host, so a
  // stream that changes them midway is converted back to them.
  int result = swr_alloc_set_opts2(&made, &out_layout_, AV_SAMPLE_FMT_FLT, sample_rate_, &in,
                                   static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                   nullptr);
  resampler_.reset(made);
  if (result < 0 || !made || swr_init(made) < 0) {
    resampler_.reset();
    resampler_in_format_ = -1;
    av_channel_layout_uninit(&in);
    return false;
  }
  resampler_in_format_ = frame.format;
  resampler_in_rate_ = frame.sample_rate;
  av_channel_layout_uninit(&resampler_in_layout_);
  resampler_in_layout_ = in;
  return true;
}

std::uint32_t IFFMPEGReader::ReadData(void** data, std::uint32_t bytes, std::int32_t media_type,
                                      const DecodeRequest* request) {
  (void)request;
  if (!data) return 0;
  ScopedLock hold(lock_);
  if (media_type == kMediaAudio) return pcm_ ? ReadAudioLocked(static_cast<std::uint8_t*>(*data), bytes) : 0;
  if (media_type == kMediaVideo && queue_) return ReadVideoLocked(data, bytes, request);
  *data = nullptr;
  return 0;
}

std::uint32_t IFFMPEGReader::ReadAudioLocked(std::uint8_t* destination, std::uint32_t bytes) {
  if (!destination || bytes == 0) return 0;
  while (audio_context_ && pcm_->ByteCount() < bytes) {
    if (av_read_frame(format_.get(), packet_.get()) < 0) {
      // The end of the file: what the decoder still holds is part of the stream.
      if (audio_drained_) break;
      DrainAudioDecoder();
      audio_drained_ = true;
      continue;
    }
    if (packet_->stream_index == audio_stream_index_) {
      DecodeAudioPacket(packet_.get());
      av_packet_unref(packet_.get());
    } else {
      SetAsideLocked(packet_.get());
    }
  }
  std::uint32_t taken = pcm_->Take(bytes, destination);
  delivered_bytes_ += taken;
  return taken;
}

void IFFMPEGReader::SetAsideLocked(AVPacket* packet) {
  if (packet->stream_index == video_stream_index_ && queue_ && !video_is_cover_) {
    queue_->Push(TakeRecord(packet));
  }
  av_packet_unref(packet);
}

PacketPtr IFFMPEGReader::TakeRecord(AVPacket* packet) {
  PacketPtr record(av_packet_alloc());
  if (record) av_packet_move_ref(record.get(), packet);
  return record;
}

void IFFMPEGReader::DecodeAudioPacket(AVPacket* packet) {
  // An empty packet would tell the decoder that the stream has ended.
  if (packet->size <= 0 && packet->side_data_elems == 0) return;
  AVCodecContext* context = audio_context_.get();
  for (int attempt = 0; attempt < 2; ++attempt) {
    int sent = avcodec_send_packet(context, packet);
    ConvertDecodedFrames();
    if (sent != AVERROR(EAGAIN)) break;
  }
}

void IFFMPEGReader::DrainAudioDecoder() {
  if (avcodec_send_packet(audio_context_.get(), nullptr) == 0) ConvertDecodedFrames();
  // What the converter itself still holds.
  if (resampler_) AppendConverted(nullptr, 0, swr_get_out_samples(resampler_.get(), 0));
}

void IFFMPEGReader::ConvertDecodedFrames() {
  while (avcodec_receive_frame(audio_context_.get(), audio_frame_.get()) == 0) {
    ConvertAudioFrame(*audio_frame_);
    av_frame_unref(audio_frame_.get());
  }
}

void IFFMPEGReader::AppendConverted(const std::uint8_t* const* in, int count, std::int64_t capacity) {
  if (capacity <= 0 || capacity > (1 << 24)) return;
  // Converted straight into the PCM buffer: the only copy after it is the one to the host.
  const std::uint32_t frame_bytes = static_cast<std::uint32_t>(channel_count_) * 4;
  const std::uint64_t space = static_cast<std::uint64_t>(capacity) * frame_bytes;
  std::uint8_t* out[1] = {space <= UINT32_MAX ? pcm_->AppendSpace(static_cast<std::uint32_t>(space)) : nullptr};
  if (!out[0]) return;
  int converted = swr_convert(resampler_.get(), out, static_cast<int>(capacity),
                              const_cast<const std::uint8_t**>(in), count);
  pcm_->CommitAppend(converted > 0 ? static_cast<std::uint32_t>(converted) * frame_bytes : 0);
}

void IFFMPEGReader::ConvertAudioFrame(const AVFrame& frame) {
  if (frame.nb_samples <= 0) return;
  if (!resampler_ || frame.format != resampler_in_format_ || frame.sample_rate != resampler_in_rate_ ||
      (frame.ch_layout.nb_channels > 0 &&
       frame.ch_layout.nb_channels != resampler_in_layout_.nb_channels)) {
    if (!ResetResamplerFor(frame)) return;
  }
  std::int64_t capacity = av_rescale_rnd(swr_get_delay(resampler_.get(), frame.sample_rate) + frame.nb_samples,
                                         sample_rate_, frame.sample_rate, AV_ROUND_UP);
  AppendConverted(frame.extended_data, frame.nb_samples, capacity);
}

int IFFMPEGReader::QueuedVideoPackets() {
  ScopedLock hold(lock_);
  return queue_ ? queue_->Count() : 0;
}

std::uint32_t IFFMPEGReader::BufferedAudioBytes() {
  ScopedLock hold(lock_);
  return pcm_ ? pcm_->ByteCount() : 0;
}

bool IFFMPEGReader::EnsurePacket() {
  if (!packet_) packet_.reset(av_packet_alloc());
  return packet_ != nullptr;
}

int IFFMPEGReader::SetUpVideo(VideoFormatDescription* description) {
  if (video_stream_index_ < 0) return 0;
  ScopedLock hold(lock_);
  if (queue_) return 0;  // set up once per reader
  const AVStream* stream = format_->streams[video_stream_index_];
  const AVCodecParameters* parameters = stream->codecpar;
  AVRational rate = stream->r_frame_rate;
  frame_rate_ = rate.den ? static_cast<double>(static_cast<float>(rate.num) / static_cast<float>(rate.den)) : 0.0;
  int width = parameters->width, height = parameters->height;
  if (width <= 0 || height <= 0 || av_image_check_size(width, height, 0, nullptr) < 0) return 0;
  video_codec_ = avcodec_find_decoder(parameters->codec_id);
  if (!video_codec_) return 0;
  video_context_.reset(avcodec_alloc_context3(video_codec_));
  if (!video_context_ || avcodec_parameters_to_context(video_context_.get(), parameters) < 0) return 0;
  video_context_->pkt_timebase = stream->time_base;
  video_context_->thread_count = 1;  // one picture in, one out: no extra frames of delay
  if (avcodec_open2(video_context_.get(), video_codec_, nullptr) < 0) return 0;

  int size = av_image_get_buffer_size(AV_PIX_FMT_BGRA, width, height, 1);
  decoded_frame_.reset(av_frame_alloc());
  if (size <= 0 || !decoded_frame_ || !EnsurePacket()) return 0;
  // libswscale's converters work in blocks of up to 16 pixels and write past the end of the
  // last row of a picture whose width is not a multiple of that.
  constexpr size_t kPicturePadding = 16 * 4 + 64;
  picture_buffer_.reset(static_cast<std::uint8_t*>(av_malloc(static_cast<size_t>(size) + kPicturePadding)));
  if (!picture_buffer_) return 0;
  av_image_fill_arrays(picture_planes_, picture_line_sizes_, picture_buffer_.get(), AV_PIX_FMT_BGRA, width,
                       height, 1);
  picture_width_ = width;
  picture_height_ = height;
  video_is_cover_ = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  queue_.reset(new (std::nothrow) ListClass);
  if (!queue_) return 0;

  *description = VideoFormatDescription{};
  description->header_size = 40;
  description->width = width;
  description->height = height;
  description->planes = 1;
  description->bit_count = 32;
  description->compression = 0;
  description->image_size = static_cast<std::uint32_t>(size);
  description->frame_rate = frame_rate_;
  return 1;
}

std::uint32_t IFFMPEGReader::ReadVideoLocked(void** data, std::uint32_t bytes, const DecodeRequest* request) {
  *data = nullptr;
  if (!DecodeVideoFrame(request)) return 0;
  const AVFrame& frame = *decoded_frame_;
  if (frame.width <= 0 || frame.height <= 0 || frame.format < 0) return 0;
  // Pictures whose size differs from the set-up are scaled to it: the buffer has that size.
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                     static_cast<AVPixelFormat>(frame.format), picture_width_, picture_height_,
                                     AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) return 0;
  sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, picture_planes_, picture_line_sizes_);
  *data = picture_planes_[0];
  return bytes;
}

bool IFFMPEGReader::ReceiveVideoFrame() {
  return avcodec_receive_frame(video_context_.get(), decoded_frame_.get()) == 0;
}

bool IFFMPEGReader::DecodeVideoFrame(const DecodeRequest* request) {
  bool skip = request && request->code == kDecodeSkipCode && request->argument == 0;
  if (video_is_cover_) return !skip && DecodeCoverPicture();
  // A packet can give more than one picture (a decoder emptying its reordering store): those
  // come out one per call before the next packet is taken.
  if (!skip && ReceiveVideoFrame()) return true;
  PacketPtr record = NextVideoPacket();
  if (!record) {
    if (skip || !video_at_end_) return false;
    // The end of the file: the pictures the decoder held back for reordering follow.
    if (!video_drained_) {
      avcodec_send_packet(video_context_.get(), nullptr);
      video_drained_ = true;
    }
    return ReceiveVideoFrame();
  }
  if (skip || (record->size <= 0 && record->side_data_elems == 0)) return false;
  int sent = avcodec_send_packet(video_context_.get(), record.get());
  bool got = ReceiveVideoFrame();
  if (sent == AVERROR(EAGAIN)) avcodec_send_packet(video_context_.get(), record.get());
  return got || ReceiveVideoFrame();
}

bool IFFMPEGReader::DecodeCoverPicture() {
  if (cover_delivered_) return false;
  cover_delivered_ = true;
  const AVPacket& attached = format_->streams[video_stream_index_]->attached_pic;
  if (attached.size <= 0 || av_packet_ref(packet_.get(), &attached) < 0) return false;
  avcodec_flush_buffers(video_context_.get());
  avcodec_send_packet(video_context_.get(), packet_.get());
  av_packet_unref(packet_.get());
  avcodec_send_packet(video_context_.get(), nullptr);
  return ReceiveVideoFrame();
}

bool IFFMPEGReader::AudioBufferFullLocked() {
  // A few seconds of decoded audio ahead of the host is plenty; past it a video pull gives up
  // rather than decode the rest of a long file into memory.
  constexpr std::uint64_t kSecondsAhead = 4;
  if (!pcm_) return false;
  std::uint64_t limit = kSecondsAhead * static_cast<std::uint64_t>(sample_rate_) * channel_count_ * 4;
  return pcm_->ByteCount() > limit;
}

PacketPtr IFFMPEGReader::NextVideoPacket() {
  if (PacketPtr record = queue_->Pop()) return record;
  while (!AudioBufferFullLocked()) {
    if (av_read_frame(format_.get(), packet_.get()) < 0) {
      video_at_end_ = true;
      return nullptr;
    }
    if (packet_->stream_index == video_stream_index_) {
      PacketPtr record = TakeRecord(packet_.get());
      av_packet_unref(packet_.get());
      return record;
    }
    if (packet_->stream_index == audio_stream_index_ && pcm_ && audio_context_)
      DecodeAudioPacket(packet_.get());
    av_packet_unref(packet_.get());
  }
  return nullptr;
}
