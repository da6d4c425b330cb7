#include "pipeline/iffmpeg_reader.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "pipeline/companion_audio.h"
#include "platform/ansi_path.h"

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

ReaderPtr CreateReader(const char* path, std::int32_t audio_stream) {
  ReaderPtr reader(new (std::nothrow) IFFMPEGReader(audio_stream));
  if (reader && !reader->Open(path, 0)) reader.reset();
  return reader;
}

int IFFMPEGReader::Release() {
  delete this;
  return 1;
}

int IFFMPEGReader::Open(const char* path, std::int32_t) {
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

void IFFMPEGReader::ChooseStreamsLocked() {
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

double IFFMPEGReader::GetDuration(std::int32_t unit) {
  ScopedLock hold(lock_);
  if (!format_ || format_->duration == AV_NOPTS_VALUE || format_->duration < 0) return 0.0;
  double seconds = static_cast<double>(format_->duration / AV_TIME_BASE);
  return unit == kTimeFrames ? 0.0 : InUnit(seconds, unit, 0.0);
}

double IFFMPEGReader::GetPosition(std::int32_t unit) {
  ScopedLock hold(lock_);
  const std::uint64_t per_second = static_cast<std::uint64_t>(audio_.sample_rate() > 0 ? audio_.sample_rate() : 0) *
                                   static_cast<std::uint64_t>(audio_.channel_count() > 0 ? audio_.channel_count() : 0) * 4u;
  const double delivered = per_second ? static_cast<double>(delivered_bytes_) / static_cast<double>(per_second) : 0.0;
  return InUnit(seek_base_ + delivered, unit, frame_rate_);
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
  // The player counts time from the first sample delivered at open; the container from its
  // own first timestamp, which need not be 0.
  if (pcm_) LearnPlaybackOriginLocked();
  const double origin = PlaybackOriginLocked();
  seek_base_ = target;
  delivered_bytes_ = 0;
  cover_delivered_ = false;
  ForgetDecodedLocked();
  // Back to the key frame at or before the target: decoding can only start there. A little
  // earlier still, so that an audio decoder restarted there has settled by the target.
  // Never before the container's start, where some containers refuse to go.
  double landing = target + origin;
  if (pcm_) landing = std::max(landing - kSeekPrerollSeconds, std::min(landing, start_seconds_));
  if (!SeekContainerLocked(landing, target)) return 0;
  // Pictures before the target are decoded in the next video pulls but not handed out.
  trim_video_ = queue_ && !video_.is_cover();
  trim_video_to_ = target;
  if (pcm_) DecodeUpToTargetLocked(target);
  return 1;
}

bool IFFMPEGReader::SeekContainerLocked(double landing, double target) {
  const bool pictures = queue_ && !video_.is_cover();
  for (double back = 0.0;; back = back > 0 ? back * 2 : 1.0) {
    const double at = std::max(landing - back, std::min(landing, start_seconds_));
    if (av_seek_frame(format_.get(), -1, static_cast<std::int64_t>(at * 1000000.0), AVSEEK_FLAG_BACKWARD) < 0)
      return back > 0;
    if (pcm_) audio_.TrimBefore(target);
    // Some containers (MPEG-TS) land by timestamp rather than on a key frame, and the pictures
    // could only start at the next one: further back, then, until the video starts on one.
    if (!pictures || at <= start_seconds_ || back >= 64 || FirstVideoPacketIsKeyLocked()) return true;
    ForgetDecodedLocked();
  }
}

void IFFMPEGReader::ForgetDecodedLocked() {
  if (pcm_) {
    pcm_->Clear();
    audio_.Restart();
  }
  if (queue_) {
    queue_->Clear();
    video_.Restart();
  }
  at_end_ = false;
}

bool IFFMPEGReader::FirstVideoPacketIsKeyLocked() {
  // What is read on the way is routed as in playback: it stays, should this landing do.
  while (ReadPacketLocked()) {
    const bool video = packet_->stream_index == video_stream_index_;
    const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    RoutePacketLocked();
    if (video) return key;
  }
  return true;
}

void IFFMPEGReader::LearnPlaybackOriginLocked() {
  double origin = 0.0;
  if (audio_.FirstSampleTime(&origin)) return;
  // Nothing decoded yet, so the container is still at its start: its first audio tells.
  while (audio_.usable() && pcm_->ByteCount() == 0 && ReadPacketLocked()) RoutePacketLocked();
}

void IFFMPEGReader::DecodeUpToTargetLocked(double target) {
  while (audio_.usable() && pcm_->ByteCount() == 0) {
    if (!ReadPacketLocked()) {
      audio_.Drain();
      break;
    }
    RoutePacketLocked();
  }
  double from = 0.0;
  if (pcm_->ByteCount() == 0) {
    // Past the end: nothing to play, and the position is the end.
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
      seek_base_ = std::min(target, static_cast<double>(format_->duration) / AV_TIME_BASE);
  } else if (audio_.AppendedFrom(&from) && from > target) {
    // The audio starts after the target (a gap in the stream): the position is where it is.
    seek_base_ = from;
  }
}

const char* IFFMPEGReader::GetName(std::int32_t which) {
  ScopedLock hold(lock_);
  switch (which) {
    case 0:
      return format_ && format_->iformat ? format_->iformat->long_name : nullptr;
    case 1:
      return audio_.codec() ? audio_.codec()->long_name : nullptr;
    case 2:
      return video_.codec() ? video_.codec()->long_name : nullptr;
    default:
      return nullptr;
  }
}

int IFFMPEGReader::GetMediaFormat(void* description, std::int32_t media_type) {
  if (!description) return 0;
  ScopedLock hold(lock_);
  if (media_type == kMediaAudio) return SetUpAudioLocked(static_cast<AudioFormatDescription*>(description));
  if (media_type == kMediaVideo) return SetUpVideoLocked(static_cast<VideoFormatDescription*>(description));
  return 0;
}

int IFFMPEGReader::SetUpAudioLocked(AudioFormatDescription* description) {
  if (audio_stream_index_ < 0 || pcm_) return 0;  // set up once per reader
  std::unique_ptr<CMemoryStream> pcm(new (std::nothrow) CMemoryStream);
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

int IFFMPEGReader::SetUpVideoLocked(VideoFormatDescription* description) {
  if (video_stream_index_ < 0 || queue_) return 0;  // set up once per reader
  const AVStream* stream = format_->streams[video_stream_index_];
  const AVRational rate = stream->r_frame_rate;
  frame_rate_ = rate.den ? static_cast<double>(static_cast<float>(rate.num) / static_cast<float>(rate.den)) : 0.0;
  if (!video_.SetUp(*stream)) return 0;
  queue_.reset(new (std::nothrow) ListClass);
  if (!queue_) return 0;

  *description = VideoFormatDescription{};
  description->header_size = 40;
  description->width = video_.width();
  description->height = video_.height();
  description->planes = 1;
  description->bit_count = 32;
  description->compression = 0;
  description->image_size = static_cast<std::uint32_t>(video_.picture_bytes());
  description->frame_rate = frame_rate_;
  return 1;
}

bool IFFMPEGReader::ReadPacketLocked() {
  // Once at the end, one try per request: a file that grew, or a demuxer that recovers, plays
  // on, and a finished one costs one call.
  const int attempts = at_end_ ? 1 : kFailedReadsAtEnd;
  std::int64_t last_position = -1;
  for (int failures = 0; failures < attempts;) {
    if (av_read_frame(format_.get(), packet_.get()) >= 0) {
      at_end_ = false;
      return true;
    }
    // A failure that moved the read position was a damaged chunk skipped; one that did not,
    // twice, is the end.
    const std::int64_t position = format_->pb ? avio_tell(format_->pb) : -1;
    if (++failures > 1 && position == last_position) break;
    last_position = position;
  }
  at_end_ = true;
  return false;
}

void IFFMPEGReader::RoutePacketLocked() {
  if (packet_->stream_index == audio_stream_index_) {
    audio_.Decode(*packet_);
  } else if (packet_->stream_index == video_stream_index_ && queue_ && !video_.is_cover()) {
    queue_->Push(TakeRecordLocked());
  }
  av_packet_unref(packet_.get());
}

PacketPtr IFFMPEGReader::TakeRecordLocked() {
  PacketPtr record(av_packet_alloc());
  if (record) av_packet_move_ref(record.get(), packet_.get());
  av_packet_unref(packet_.get());
  return record;
}

std::uint32_t IFFMPEGReader::ReadData(void** data, std::uint32_t bytes, std::int32_t media_type,
                                      const DecodeRequest* request) {
  if (!data) return 0;
  ScopedLock hold(lock_);
  if (media_type == kMediaAudio) return pcm_ ? ReadAudioLocked(static_cast<std::uint8_t*>(*data), bytes) : 0;
  if (media_type == kMediaVideo && queue_) {
    const bool skip = request && request->code == kDecodeSkipCode && request->argument == 0;
    const VideoPull pull = ReadVideoLocked(skip ? VideoPullMode::kSkip : VideoPullMode::kPicture, HUGE_VAL);
    *data = const_cast<std::uint8_t*>(pull.pixels);
    return pull.pixels ? bytes : 0;
  }
  *data = nullptr;
  return 0;
}

VideoPull IFFMPEGReader::ReadVideo(VideoPullMode mode, double skip_before) {
  ScopedLock hold(lock_);
  return queue_ ? ReadVideoLocked(mode, skip_before) : VideoPull{};
}

const std::uint8_t* IFFMPEGReader::ConvertVideoPicture() {
  ScopedLock hold(lock_);
  return queue_ ? video_.ConvertPicture() : nullptr;
}

std::uint32_t IFFMPEGReader::ReadAudioLocked(std::uint8_t* destination, std::uint32_t bytes) {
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

VideoPull IFFMPEGReader::ReadVideoLocked(VideoPullMode mode, double skip_before) {
  VideoPull pull;
  // The queue resumes on a key frame after a drop; what the decoder holds predates the gap.
  pull.dropped = queue_->TakeDropped();
  if (pull.dropped && !video_.is_cover()) video_.Restart();
  if (!DecodeNextPictureLocked(mode, skip_before, &pull)) return pull;
  // After a seek, the pictures between the key frame and the target only feed the decoder.
  while (trim_video_) {
    double time = 0.0;
    if (!video_.PictureTime(PlaybackOriginLocked(), &time) || time >= trim_video_to_ - 1e-6) {
      trim_video_ = false;
      break;
    }
    video_.ReleasePicture();
    const VideoPullMode next = mode == VideoPullMode::kSkipToKeyFrame ? VideoPullMode::kHold : mode;
    if (!DecodeNextPictureLocked(next, skip_before, &pull)) return pull;
  }
  pull.picture = true;
  pull.key_frame = video_.PictureIsKeyFrame();
  pull.has_time = video_.PictureTime(PlaybackOriginLocked(), &pull.time);
  if (mode == VideoPullMode::kPicture) {
    pull.pixels = video_.ConvertPicture();
    pull.picture = pull.pixels != nullptr;
  }
  return pull;
}

bool IFFMPEGReader::DecodeNextPictureLocked(VideoPullMode mode, double skip_before, VideoPull* pull) {
  const bool skip = mode == VideoPullMode::kSkip;
  if (video_.is_cover()) {
    if (skip || cover_delivered_) return false;
    cover_delivered_ = pull->consumed_packet = true;
    return video_.DecodeCover(format_->streams[video_stream_index_]->attached_pic);
  }
  if (mode == VideoPullMode::kSkipToKeyFrame) return DecodeNextKeyFrameLocked(pull);
  if (skip) {
    // Late pictures the decoder had ready go unseen; one due later is kept.
    while (video_.TakeReadyPicture()) {
      double time = 0.0;
      if (video_.PictureTime(PlaybackOriginLocked(), &time) && time >= skip_before) return true;
      video_.ReleasePicture();
    }
  } else if (video_.TakeReadyPicture()) {
    // A packet can give more than one picture (a decoder emptying its reordering store): those
    // come out one per pull before the next packet is taken.
    return true;
  }
  PacketPtr record = NextVideoPacketLocked();
  if (record) {
    pull->consumed_packet = true;
    double at = 0.0;
    const bool timed = PacketTimeLocked(*record, &at);
    // An untimed packet counts as late in a skip, but never as before a seek's target.
    const bool late = skip && (!timed || at < skip_before);
    const bool before_target = trim_video_ && timed && at < trim_video_to_ - 1e-6;
    return video_.DecodePacket(*record, late || before_target);
  }
  if (skip || !at_end_) return false;
  // The end of the file: the pictures the decoder held back for reordering follow.
  video_.StartDraining();
  return video_.TakeReadyPicture();
}

bool IFFMPEGReader::DecodeNextKeyFrameLocked(VideoPull* pull) {
  for (;;) {
    PacketPtr record = NextVideoPacketLocked();
    if (!record) return false;
    pull->consumed_packet = true;
    if (record->flags & AV_PKT_FLAG_KEY) {
      video_.Restart();
      return video_.DecodePacket(*record);
    }
  }
}

bool IFFMPEGReader::PacketTimeLocked(const AVPacket& packet, double* seconds) {
  if (packet.pts == AV_NOPTS_VALUE) return false;
  const AVStream* stream = format_->streams[video_stream_index_];
  *seconds = packet.pts * av_q2d(stream->time_base) - PlaybackOriginLocked();
  return true;
}

double IFFMPEGReader::PlaybackOriginLocked() {
  double origin = 0.0;
  if (audio_.FirstSampleTime(&origin)) return origin;
  if (audio_stream_index_ >= 0) {
    const AVStream* stream = format_->streams[audio_stream_index_];
    if (stream->start_time != AV_NOPTS_VALUE) return stream->start_time * av_q2d(stream->time_base);
  }
  return start_seconds_;
}

bool IFFMPEGReader::AudioBufferFullLocked() {
  // A few seconds of decoded audio ahead of the player is plenty; past it a video pull gives up
  // rather than decode the rest of a long file into memory.
  constexpr std::uint64_t kSecondsAhead = 4;
  if (!pcm_) return false;
  const std::uint64_t limit =
      kSecondsAhead * static_cast<std::uint64_t>(audio_.sample_rate()) * static_cast<std::uint64_t>(audio_.channel_count()) * 4;
  return pcm_->ByteCount() > limit;
}

PacketPtr IFFMPEGReader::NextVideoPacketLocked() {
  if (PacketPtr record = queue_->Pop()) return record;
  while (!AudioBufferFullLocked()) {
    if (!ReadPacketLocked()) return nullptr;
    if (packet_->stream_index == video_stream_index_) return TakeRecordLocked();
    if (packet_->stream_index == audio_stream_index_ && pcm_) audio_.Decode(*packet_);
    av_packet_unref(packet_.get());
  }
  return nullptr;
}

int IFFMPEGReader::audio_stream_index() {
  ScopedLock hold(lock_);
  return audio_stream_index_;
}

int IFFMPEGReader::video_stream_index() {
  ScopedLock hold(lock_);
  return video_stream_index_;
}

int IFFMPEGReader::QueuedVideoPackets() {
  ScopedLock hold(lock_);
  return queue_ ? queue_->Count() : 0;
}

std::uint32_t IFFMPEGReader::BufferedAudioBytes() {
  ScopedLock hold(lock_);
  return pcm_ ? pcm_->ByteCount() : 0;
}
