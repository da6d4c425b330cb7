#include "pipeline/ffmpeg_media_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "pipeline/companion_audio.h"
#include "pipeline/subtitle_stream_decoder.h"
#include "platform/ansi_path.h"

extern "C" {
#include <libavutil/display.h>
}

namespace {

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

// The stream's sample aspect ratio and the quarter turns its display matrix asks for.
PictureShape ShapeOf(const AVStream& stream) {
  PictureShape shape;
  AVRational sample_aspect = stream.sample_aspect_ratio;
  if (sample_aspect.num <= 0) sample_aspect = stream.codecpar->sample_aspect_ratio;
  if (sample_aspect.num > 0 && sample_aspect.den > 0) {
    shape.sample_aspect_num = sample_aspect.num;
    shape.sample_aspect_den = sample_aspect.den;
  }
  std::size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix && size >= 9 * sizeof(std::int32_t)) {
    // The matrix's angle is counter-clockwise; upright takes the same turn clockwise.
    const double degrees = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (std::isfinite(degrees)) shape.clockwise_turns = ((static_cast<int>(std::lround(degrees / 90.0)) % 4) + 4) % 4;
  }
  return shape;
}

}  // namespace

ReaderPtr CreateReader(const char* path, std::int32_t audio_stream) {
  std::unique_ptr<FfmpegMediaReader> reader(new (std::nothrow) FfmpegMediaReader(audio_stream));
  if (reader && !reader->Open(path)) reader.reset();
  return reader;
}

int FfmpegMediaReader::Open(const char* path) {
  ScopedLock hold(lock_);
  if (!path || format_) return 0;
  std::string name(path);
  if (IsCdgPath(path)) {
    name = FindCompanionAudio(name);
    if (name.empty()) return 0;
  }
  packet_.reset(av_packet_alloc());
  if (!packet_) return 0;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, AnsiPathToUtf8(name.c_str()).c_str(), nullptr, nullptr) != 0)
    return 0;
  format_.reset(opened);
  path_ = AnsiPathToUtf8(name.c_str());
  ansi_path_ = name;
  if (avformat_find_stream_info(format_.get(), nullptr) < 0) {
    format_.reset();
    return 0;
  }
  ChooseStreamsLocked();
  if (video_stream_index_ < 0 && audio_stream_index_ < 0) {
    format_.reset();
    return 0;
  }
  start_seconds_ = format_->start_time != AV_NOPTS_VALUE ? format_->start_time / double(AV_TIME_BASE) : 0.0;
  // As a seek to 0 would, minus moving the container: it is at its start already, and moving
  // it there drops or alters the first samples of some containers.
  seek_base_ = 0.0;
  delivered_bytes_ = 0;
  return 1;
}

void FfmpegMediaReader::ChooseStreamsLocked() {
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
  int slot = audio_stream_setting_;
  if (slot > last_audio_slot_) slot = last_audio_slot_;
  if (slot < 0) slot = 0;
  audio_stream_index_ = audio_streams_[slot];
}

double FfmpegMediaReader::DurationSeconds() {
  ScopedLock video(video_lock_);
  ScopedLock hold(lock_);
  if (!format_) return 0.0;
  if (!time_scale_checked_) {
    time_scale_checked_ = true;
    CorrectTimeScaleLocked();
  }
  if (format_->duration == AV_NOPTS_VALUE || format_->duration < 0) return 0.0;
  return static_cast<double>(format_->duration / AV_TIME_BASE);
}

void FfmpegMediaReader::CorrectTimeScaleLocked() {
  if (!pcm_ || audio_stream_index_ < 0) return;
  AVStream* audio = format_->streams[audio_stream_index_];
  const AVRational stated = audio->time_base;
  double seconds = 0.0;
  AVRational heard = stated;
  auto off = [&] {
    const double ratio = av_q2d(heard) / av_q2d(stated);
    return ratio < 0.9 || ratio > 1.1;
  };
  // A tenth of a second tells a true scale at once; a wrong one is measured over two seconds,
  // so the whole fraction it rounds to is the true one (Matroska's milliseconds included).
  ReadSoundToMeasureLocked(0.1);
  if (!audio_.TimeBaseFromSound(&seconds, &heard) || !off()) return;
  ReadSoundToMeasureLocked(2.0);
  if (!audio_.TimeBaseFromSound(&seconds, &heard) || !off()) return;
  const AVRational factor = av_div_q(heard, stated);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVRational& base = format_->streams[i]->time_base;
    av_reduce(&base.num, &base.den, static_cast<std::int64_t>(base.num) * factor.num,
              static_cast<std::int64_t>(base.den) * factor.den, INT32_MAX);
  }
  // The stream's own length, where it has one, is in whole ticks: it rounds true.
  if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
    format_->duration = av_rescale_q(audio->duration, audio->time_base, AV_TIME_BASE_Q);
  else if (format_->duration != AV_NOPTS_VALUE)
    format_->duration = av_rescale(format_->duration, factor.num, factor.den);
  if (format_->start_time != AV_NOPTS_VALUE) {
    format_->start_time = av_rescale(format_->start_time, factor.num, factor.den);
    start_seconds_ = format_->start_time / double(AV_TIME_BASE);
  }
  audio_.Retime(stated);
  if (queue_ && video_stream_index_ >= 0) {
    video_time_base_ = format_->streams[video_stream_index_]->time_base;
    video_.Retime(video_time_base_);
  }
}

void FfmpegMediaReader::ReadSoundToMeasureLocked(double seconds) {
  double measured = 0.0;
  AVRational base{0, 1};
  // Bounded as a video pull is, and short of what the video queue keeps.
  while (audio_.usable() && !(audio_.TimeBaseFromSound(&measured, &base) && measured >= seconds) &&
         !AudioBufferFullLocked() && !(queue_ && queue_->Count() >= VideoPacketQueue::kMaxPackets / 2) &&
         ReadPacketLocked()) {
    RoutePacketLocked();
  }
}

double FfmpegMediaReader::PositionSeconds() {
  ScopedLock hold(lock_);
  const std::uint64_t per_second = static_cast<std::uint64_t>(audio_.sample_rate() > 0 ? audio_.sample_rate() : 0) *
                                   static_cast<std::uint64_t>(audio_.channel_count() > 0 ? audio_.channel_count() : 0) * 4u;
  const double delivered = per_second ? static_cast<double>(delivered_bytes_) / static_cast<double>(per_second) : 0.0;
  return seek_base_ + delivered;
}

int FfmpegMediaReader::Seek(double target) {
  // Past this the timestamp does not fit FFmpeg's 64-bit microseconds.
  if (!std::isfinite(target) || std::fabs(target) > 9.0e12) return 0;
  ScopedLock video(video_lock_);
  ScopedLock hold(lock_);
  if (!format_) return 0;
  // The player counts time from the first sample delivered at open; the container from its
  // own first timestamp, which need not be 0.
  if (pcm_) LearnPlaybackOriginLocked();
  at_start_ = false;
  const double origin = PlaybackOriginLocked();
  const bool pictures = queue_ && !video_is_cover_;
  const double first_audio = first_audio_packet_known_ ? first_audio_packet_ - origin : std::nan("");
  SeekPlanner planner(target, origin, start_seconds_, first_audio, pcm_ && audio_.usable(), pictures);
  SeekLanding landing;
  for (SeekPlanner::Step step = planner.First(); step.move != SeekPlanner::Move::kAccept;) {
    // Every move failed: the container stays where it was, and so does the count.
    if (step.move == SeekPlanner::Move::kGiveUp) return 0;
    ForgetDecodedLocked();
    landing = SeekLanding{};
    landing.planned.moved = MoveContainerLocked(step);
    if (landing.planned.moved) {
      if (pcm_)
        audio_.TrimBefore(target + OriginShiftLocked() +
                          (target + origin >= first_audio_packet_end_ ? audio_stamp_error_ : 0.0));
      ReadLandingLocked(origin, &landing);
    }
    step = planner.Next(landing.planned);
  }
  delivered_bytes_ = 0;
  // Pictures before the one due at the target (the last that starts at or before it) are
  // decoded in the next video pulls but not handed out.
  if (pictures) video_.TrimTo(target, target - video_spacing_ + 2e-6);
  seek_base_ = target;
  if (pcm_) {
    DecodeUpToTargetLocked(origin, &landing);
    double from = 0.0;
    const bool kept = pcm_->ByteCount() > 0;
    const bool timed = kept && audio_.AppendedFrom(&from);
    from -= OriginShiftLocked();
    seek_base_ = planner.Result(kept, timed, from, landing.audio_end_known, landing.audio_end);
  }
  return 1;
}

bool FfmpegMediaReader::MoveContainerLocked(const SeekPlanner::Step& step) {
  if (step.by == SeekPlanner::By::kOpeningAgain) return OpenAgainLocked();
  int stream = -1;
  std::int64_t at = static_cast<std::int64_t>(step.seconds * AV_TIME_BASE);
  if (step.by == SeekPlanner::By::kAudioStream && audio_stream_index_ >= 0) {
    const AVStream* audio = format_->streams[audio_stream_index_];
    stream = audio_stream_index_;
    at = av_rescale_q(at, AV_TIME_BASE_Q, audio->time_base);
    // The stream's start can lie after its first packet (AAC's priming frame in MP4).
    if (step.move == SeekPlanner::Move::kFromStart && first_audio_packet_known_)
      at = static_cast<std::int64_t>(std::floor(first_audio_packet_ / av_q2d(audio->time_base)));
  } else if (step.move == SeekPlanner::Move::kFromStart && first_audio_packet_known_) {
    at = std::min(at, static_cast<std::int64_t>(std::floor(first_audio_packet_ * AV_TIME_BASE)));
  }
  return av_seek_frame(format_.get(), stream, at, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool FfmpegMediaReader::OpenAgainLocked() {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path_.c_str(), nullptr, nullptr) != 0) return false;
  FormatContextPtr again(opened);
  if (avformat_find_stream_info(again.get(), nullptr) < 0 || again->nb_streams != format_->nb_streams) return false;
  for (unsigned i = 0; i < again->nb_streams; ++i) {
    if (again->streams[i]->codecpar->codec_id != format_->streams[i]->codecpar->codec_id) return false;
  }
  // The decoders were set up from the first opening's streams and keep them.
  if (!first_opening_) first_opening_ = std::move(format_);
  format_ = std::move(again);
  return true;
}

void FfmpegMediaReader::ForgetDecodedLocked() {
  if (pcm_) {
    pcm_->Clear();
    audio_.Restart();
  }
  if (queue_) {
    queue_->Clear();
    video_.Restart();
  }
  if (subtitles_) subtitles_->Flush();
  at_end_ = false;
}

bool FfmpegMediaReader::ReadRoutingLocked(double origin, SeekLanding* landing) {
  if (!ReadPacketLocked()) return false;
  if (packet_->stream_index == audio_stream_index_) {
    const AVStream* stream = format_->streams[audio_stream_index_];
    const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (stamp != AV_NOPTS_VALUE && stream->time_base.den) {
      const double from = stamp * av_q2d(stream->time_base) - origin;
      const double end = (stamp + std::max<std::int64_t>(packet_->duration, 0)) * av_q2d(stream->time_base) - origin;
      if (!landing->planned.audio_seen) {
        landing->planned.audio_timed = true;
        landing->planned.audio_from = from;
      }
      if (!landing->audio_end_known || end > landing->audio_end) landing->audio_end = end;
      landing->audio_end_known = true;
    }
    landing->planned.audio_seen = true;
  } else if (packet_->stream_index == video_stream_index_ && !landing->planned.video_seen) {
    landing->planned.video_seen = true;
    landing->planned.video_key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  }
  // What is read on the way is routed as in playback: it stays, should this landing do.
  RoutePacketLocked();
  return true;
}

void FfmpegMediaReader::ReadLandingLocked(double origin, SeekLanding* landing) {
  const bool audio = pcm_ && audio_.usable();
  const bool pictures = queue_ && !video_is_cover_;
  for (int read = 0; read < kLandingPackets; ++read) {
    if ((!audio || landing->planned.audio_seen) && (!pictures || landing->planned.video_seen)) return;
    if (!ReadRoutingLocked(origin, landing)) return;
  }
}

void FfmpegMediaReader::LearnPlaybackOriginLocked() {
  double origin = 0.0;
  if (audio_.FirstSampleTime(&origin) && (second_audio_packet_noted_ || !at_start_)) return;
  // Nothing decoded yet, so the container is still at its start: its first audio tells, and
  // the second packet whether the first's stamp holds.
  while (audio_.usable() && pcm_->ByteCount() == 0 && ReadPacketLocked()) RoutePacketLocked();
  for (int read = 0; at_start_ && !second_audio_packet_noted_ && read < kLandingPackets && ReadPacketLocked(); ++read)
    RoutePacketLocked();
}

void FfmpegMediaReader::DecodeUpToTargetLocked(double origin, SeekLanding* landing) {
  while (audio_.usable() && pcm_->ByteCount() == 0) {
    if (!ReadRoutingLocked(origin, landing)) {
      audio_.Drain();
      break;
    }
  }
}

const char* FfmpegMediaReader::GetName(ReaderName which) {
  // Not the video lock: the information texts never wait for a picture being decoded.
  ScopedLock hold(lock_);
  switch (which) {
    case ReaderName::kContainer:
      return format_ && format_->iformat ? format_->iformat->long_name : nullptr;
    case ReaderName::kAudioDecoder:
      return audio_.codec() ? audio_.codec()->long_name : nullptr;
    case ReaderName::kVideoDecoder:
      return video_codec_ ? video_codec_->long_name : nullptr;
    case ReaderName::kSubtitleDecoder:
      return subtitle_codec_ ? subtitle_codec_->long_name : nullptr;
    case ReaderName::kSubtitleLanguage:
      return subtitle_language_.empty() ? nullptr : subtitle_language_.c_str();
  }
  return nullptr;
}

int FfmpegMediaReader::SetUpAudio(AudioFormatDescription* description) {
  if (!description) return 0;
  ScopedLock hold(lock_);
  if (audio_stream_index_ < 0 || pcm_) return 0;  // set up once per reader
  std::unique_ptr<PcmBuffer> pcm(new (std::nothrow) PcmBuffer);
  if (!pcm || !audio_.SetUp(*format_->streams[audio_stream_index_], pcm.get())) return 0;
  const int bits = BitsPerSample(audio_.announced_format());
  const int channels = audio_.channel_count();
  description->format_tag = 1;
  description->channels = static_cast<std::uint16_t>(channels);
  description->samples_per_second = static_cast<std::uint32_t>(audio_.sample_rate());
  description->block_align = static_cast<std::uint16_t>(channels * bits / 8);
  description->average_bytes_per_second = description->samples_per_second * description->block_align;
  description->bits_per_sample = static_cast<std::uint16_t>(bits);
  description->extra_size = 20;
  pcm_ = std::move(pcm);
  return 1;
}

std::shared_ptr<SubtitleEventQueue> FfmpegMediaReader::SetUpSubtitles() {
  ScopedLock hold(lock_);
  if (!format_ || subtitle_events_) return nullptr;
  const std::string sidecar = FindSameNameFile(ansi_path_, {"ass", "ssa", "srt"});
  if (!sidecar.empty()) {
    // Its times are the played file's timestamps, counted as the player counts them.
    LearnPlaybackOriginLocked();
    SubtitleFile file = ReadSubtitleFile(AnsiPathToUtf8(sidecar.c_str()), PlaybackOriginLocked());
    if (file.events) {
      subtitle_codec_ = file.codec;
      subtitle_events_ = file.events;
      return subtitle_events_;
    }
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream& stream = *format_->streams[i];
    if (!SubtitleStreamDecoder::IsTextStream(stream)) continue;
    std::unique_ptr<SubtitleStreamDecoder> decoder(new (std::nothrow) SubtitleStreamDecoder);
    if (!decoder || !decoder->SetUp(stream)) continue;
    subtitle_events_ = std::make_shared<SubtitleEventQueue>(decoder->Header(), AttachedFonts(*format_));
    subtitle_codec_ = decoder->codec();
    const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0);
    if (language && language->value) subtitle_language_.assign(language->value, strnlen(language->value, 32));
    subtitles_ = std::move(decoder);
    subtitle_stream_index_ = static_cast<int>(i);
    return subtitle_events_;
  }
  return nullptr;
}

int FfmpegMediaReader::SetUpVideo(VideoFormatDescription* description) {
  if (!description) return 0;
  ScopedLock video(video_lock_);
  ScopedLock hold(lock_);
  if (video_stream_index_ < 0 || queue_) return 0;  // set up once per reader
  const AVStream* stream = format_->streams[video_stream_index_];
  const AVRational rate = stream->r_frame_rate;
  const double frame_rate = rate.den ? static_cast<double>(static_cast<float>(rate.num) / static_cast<float>(rate.den)) : 0.0;
  if (!video_.SetUp(*stream)) return 0;
  queue_.reset(new (std::nothrow) VideoPacketQueue);
  if (!queue_) return 0;

  *description = VideoFormatDescription{};
  description->header_size = 40;
  const VideoStreamDecoder& decoder = video_.decoder();
  description->width = decoder.width();
  description->height = decoder.height();
  description->planes = 1;
  description->bit_count = 32;
  description->compression = 0;
  description->image_size = static_cast<std::uint32_t>(decoder.width()) * static_cast<std::uint32_t>(decoder.height()) * 4;
  shape_ = ShapeOf(*stream);
  video_queue_ = queue_.get();
  video_is_cover_ = decoder.is_cover();
  video_codec_ = decoder.codec();
  video_time_base_ = stream->time_base;
  const AVRational mean = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate : rate;
  video_frame_seconds_ = mean.num > 0 && mean.den > 0 ? av_q2d(av_inv_q(mean)) : 0.0;
  video_spacing_ = std::isfinite(video_frame_seconds_) && video_frame_seconds_ > 0 ? video_frame_seconds_ : 0.0;
  if (!std::isfinite(video_frame_seconds_) || video_frame_seconds_ > 1.0) video_frame_seconds_ = 0.0;
  // Where the index lists every packet (MP4, AVI), its last entry is the track's last packet.
  AVStream* indexed = format_->streams[video_stream_index_];
  const int entries = avformat_index_get_entries_count(indexed);
  if (indexed->nb_frames > 0 && entries == indexed->nb_frames) {
    const AVIndexEntry* last = avformat_index_get_entry(indexed, entries - 1);
    if (last) last_video_dts_ = last->timestamp;
  }
  description->frame_rate = frame_rate;
  return 1;
}

bool FfmpegMediaReader::ReadPacketLocked() {
  // Once at the end, one try per request: a file that grew, or a demuxer that recovers, plays
  // on, and a finished one costs one call.
  int attempts = at_end_ ? 1 : kFailedReadsAtEnd;
  for (int failures = 0; failures < attempts; ++failures) {
    if (av_read_frame(format_.get(), packet_.get()) >= 0) {
      at_end_ = false;
      NoteReadToLocked();
      return true;
    }
    if (failures == 0 && !at_end_ && AtStatedEndLocked()) attempts = kFailedReadsAtStatedEnd;
  }
  at_end_ = true;
  return false;
}

void FfmpegMediaReader::NoteReadToLocked() {
  // The sound's packets: demuxers may read other streams' well ahead of it (MP4 by position).
  const int followed = audio_stream_index_ >= 0 ? audio_stream_index_ : video_stream_index_;
  if (packet_->stream_index != followed) return;
  const AVStream* stream = format_->streams[packet_->stream_index];
  const std::int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
  if (time == AV_NOPTS_VALUE) return;
  read_to_seconds_ = static_cast<double>(time + std::max<std::int64_t>(packet_->duration, 0)) * av_q2d(stream->time_base);
  read_to_known_ = true;
}

bool FfmpegMediaReader::AtStatedEndLocked() {
  if (!read_to_known_ || format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return false;
  const double stated_end = start_seconds_ + static_cast<double>(format_->duration) / AV_TIME_BASE;
  return read_to_seconds_ >= stated_end - kStatedEndSlackSeconds;
}

void FfmpegMediaReader::RoutePacketLocked() {
  // Released also when routing throws: the next read would overwrite the reference.
  struct Release {
    AVPacket* packet;
    ~Release() { av_packet_unref(packet); }
  } release{packet_.get()};
  if (packet_->stream_index == audio_stream_index_) {
    if (at_start_ && !second_audio_packet_noted_) NoteFirstAudioPacketsLocked();
    audio_.Decode(*packet_);
  } else if (packet_->stream_index == video_stream_index_ && queue_ && !video_is_cover_) {
    queue_->Push(TakeRecordLocked());
  } else if (packet_->stream_index == subtitle_stream_index_ && subtitles_) {
    subtitles_->Decode(packet_.get(), format_->streams[subtitle_stream_index_]->time_base, PlaybackOriginLocked(),
                       subtitle_events_.get());
  }
}

void FfmpegMediaReader::NoteFirstAudioPacketsLocked() {
  const AVStream* stream = format_->streams[audio_stream_index_];
  const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
  if (stamp == AV_NOPTS_VALUE || !stream->time_base.den) return;
  if (first_audio_packet_known_) {
    second_audio_packet_noted_ = true;
    // A first stamp far from where the second packet says it ended is damage: the player's
    // count goes by the stamps from the second packet on.
    const double jump = stamp * av_q2d(stream->time_base) - first_audio_packet_end_;
    if (std::fabs(jump) > kFirstStampJumpSeconds) origin_shift_ = jump;
    return;
  }
  first_audio_packet_ = stamp * av_q2d(stream->time_base);
  first_audio_packet_end_ = (stamp + std::max<std::int64_t>(packet_->duration, 0)) * av_q2d(stream->time_base);
  first_audio_packet_known_ = true;
  // The first packet starts a codec's delay before 0, exactly; a container that keeps coarser
  // times than samples (Matroska's milliseconds, Opus's 6.5 ms pre-skip) rounds that, and
  // every later stamp by as much. Trims count from the true sample (the first frame's samples
  // are counted from the start, where the decoder drops the delay).
  const int rate = stream->codecpar->sample_rate;
  const int padding = stream->codecpar->initial_padding;
  const double tick = av_q2d(stream->time_base);
  if (rate > 0 && padding > 0 && tick * rate > 1.0) {
    const double error = -static_cast<double>(padding) / rate - first_audio_packet_;
    if (std::fabs(error) < tick) audio_stamp_error_ = error;
  }
}

PacketPtr FfmpegMediaReader::TakeRecordLocked() {
  PacketPtr record(av_packet_alloc());
  if (record) av_packet_move_ref(record.get(), packet_.get());
  av_packet_unref(packet_.get());
  return record;
}

std::uint32_t FfmpegMediaReader::ReadAudio(void* destination, std::uint32_t bytes) {
  ScopedLock hold(lock_);
  return pcm_ ? ReadAudioLocked(static_cast<std::uint8_t*>(destination), bytes) : 0;
}

VideoPull FfmpegMediaReader::ReadVideo(VideoPullMode mode, double skip_before) {
  ScopedLock video(video_lock_);
  return video_queue_ ? video_.Pull(mode, skip_before, &packet_source_) : VideoPull{};
}

bool FfmpegMediaReader::TakeVideoPicture(AVFrame* into) {
  ScopedLock video(video_lock_);
  return video_queue_ && video_.TakePicture(into);
}

PictureShape FfmpegMediaReader::VideoShape() {
  ScopedLock video(video_lock_);
  return shape_;
}

std::uint32_t FfmpegMediaReader::ReadAudioLocked(std::uint8_t* destination, std::uint32_t bytes) {
  if (!destination || bytes == 0) return 0;
  while (audio_.usable() && pcm_->ByteCount() < bytes) {
    if (!ReadPacketLocked()) {
      // The end of the file: what the decoder still holds is part of the stream.
      audio_.Drain();
      break;
    }
    RoutePacketLocked();
  }
  const std::uint32_t taken = pcm_->Take(bytes, destination);
  delivered_bytes_ += taken;
  return taken;
}

VideoPacketSource::Next FfmpegMediaReader::PacketSource::NextVideoPacket(int delay_packets) {
  ScopedLock hold(reader_->lock_);
  return reader_->NextVideoPacketLocked(delay_packets);
}

double FfmpegMediaReader::PacketSource::PlaybackOrigin() {
  ScopedLock hold(reader_->lock_);
  return reader_->PlaybackOriginLocked();
}

bool FfmpegMediaReader::PacketSource::TakeDropped() {
  ScopedLock hold(reader_->lock_);
  return reader_->queue_ && reader_->queue_->TakeDropped();
}

double FfmpegMediaReader::OriginShiftLocked() {
  double first = 0.0;
  // A decoder may give no sound for the damaged packet (its delay): the first sample then
  // carries a later stamp already.
  if (audio_.FirstSampleTime(&first) && std::fabs(first - first_audio_packet_) > kFirstStampJumpSeconds) return 0.0;
  return origin_shift_;
}

double FfmpegMediaReader::PlaybackOriginLocked() {
  double origin = 0.0;
  if (audio_.FirstSampleTime(&origin)) return origin + OriginShiftLocked();
  if (audio_stream_index_ >= 0) {
    const AVStream* stream = format_->streams[audio_stream_index_];
    if (stream->start_time != AV_NOPTS_VALUE) return stream->start_time * av_q2d(stream->time_base);
  }
  return start_seconds_;
}

bool FfmpegMediaReader::AudioBufferFullLocked(double seconds) {
  // A few seconds of decoded audio ahead of the player is plenty; past it a video pull gives up
  // rather than decode the rest of a long file into memory.
  if (!pcm_) return false;
  const double limit = seconds * static_cast<double>(audio_.sample_rate()) * static_cast<double>(audio_.channel_count()) * 4;
  return static_cast<double>(pcm_->ByteCount()) > limit;
}

double FfmpegMediaReader::ReadAheadSecondsLocked(int delay_packets) {
  // A second more than the pictures in the decoder span, for uneven stamps.
  const double spanned = (std::max(delay_packets, 0) + 1) * video_spacing_ + 1.0;
  return std::min(std::max(spanned, kSecondsAhead), kMostSecondsAhead);
}

bool FfmpegMediaReader::IsLastVideoPacketLocked(const AVPacket& packet) {
  return last_video_dts_ != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE && packet.dts >= last_video_dts_;
}

VideoPacketSource::Next FfmpegMediaReader::NextVideoPacketLocked(int delay_packets) {
  VideoPacketSource::Next next;
  next.packet = queue_->Pop();
  const double ahead = ReadAheadSecondsLocked(delay_packets);
  while (!next.packet && !AudioBufferFullLocked(ahead)) {
    if (!ReadPacketLocked()) break;
    if (packet_->stream_index == video_stream_index_) {
      next.packet = TakeRecordLocked();
      break;
    }
    RoutePacketLocked();
  }
  next.at_end = !next.packet && at_end_;
  next.last = next.packet && IsLastVideoPacketLocked(*next.packet);
  return next;
}

int FfmpegMediaReader::audio_stream_index() {
  ScopedLock hold(lock_);
  return audio_stream_index_;
}

int FfmpegMediaReader::video_stream_index() {
  ScopedLock hold(lock_);
  return video_stream_index_;
}

int FfmpegMediaReader::QueuedVideoPackets() {
  ScopedLock hold(lock_);
  return queue_ ? queue_->Count() : 0;
}

std::uint32_t FfmpegMediaReader::BufferedAudioBytes() {
  ScopedLock hold(lock_);
  return pcm_ ? pcm_->ByteCount() : 0;
}

void FfmpegMediaReader::WithVideoLockHeld(const std::function<void()>& work) {
  ScopedLock video(video_lock_);
  work();
}
