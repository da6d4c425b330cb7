#include "pipeline/demuxer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "pipeline/diagnostic_log.h"

namespace {

constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();
// A track's stated end against its stamps, which Matroska keeps in milliseconds.
constexpr double kTagSlackSeconds = 0.002;

// Releases the packet read also when routing throws: the next read would overwrite the reference.
struct Release {
  AVPacket* packet;
  ~Release() { av_packet_unref(packet); }
};

// A Matroska tag's duration, "HH:MM:SS.fraction", in seconds; NaN when it is not one.
double TagSeconds(const char* text) {
  std::int64_t microseconds = 0;
  if (!text || av_parse_time(&microseconds, text, 1) < 0) return kNoTime;
  return static_cast<double>(microseconds) / 1e6;
}

}  // namespace

bool Demuxer::Open(const std::string& utf8_path) {
  if (format_) return false;
  packet_.reset(av_packet_alloc());
  if (!packet_) return false;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, utf8_path.c_str(), nullptr, nullptr) != 0) return false;
  FormatContextPtr format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
  format_ = std::move(format);
  path_ = utf8_path;
  return true;
}

void Demuxer::ChooseStreams(std::int32_t audio_setting) {
  std::array<int, kMaxAudioStreams> audio{};
  int count = 0;
  video_index_ = audio_index_ = -1;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVMediaType type = format_->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && video_index_ < 0) {
      video_index_ = static_cast<int>(i);
    } else if (type == AVMEDIA_TYPE_AUDIO && count < kMaxAudioStreams) {
      audio[count++] = static_cast<int>(i);
    }
  }
  if (count == 0) return;
  audio_index_ = audio[std::clamp<std::int32_t>(audio_setting, 0, count - 1)];
}

bool Demuxer::OpenAgain() {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path_.c_str(), nullptr, nullptr) != 0) return false;
  FormatContextPtr again(opened);
  // Where the header lists every stream, the decoders set up from the first opening need
  // nothing more of this one, and probing a film's pictures again costs a rewind ten times
  // over; streams found only by reading (MPEG-TS, MPEG-PS) are probed as at the open.
  if ((again->ctx_flags & AVFMTCTX_NOHEADER) && avformat_find_stream_info(again.get(), nullptr) < 0) return false;
  if (again->nb_streams != format_->nb_streams) return false;
  for (unsigned i = 0; i < again->nb_streams; ++i) {
    if (again->streams[i]->codecpar->codec_id != format_->streams[i]->codecpar->codec_id) return false;
  }
  if (!first_opening_) first_opening_ = std::move(format_);
  format_ = std::move(again);
  at_end_ = false;
  reading_ = Reading::kAfterAMove;
  return true;
}

bool Demuxer::ReadPacket(const Timeline& timeline) {
  // Once at the end, one try per request: a file that grew, or a demuxer that recovers, plays
  // on, and a finished one costs one call.
  int attempts = at_end_ ? 1 : kFailedReadsAtEnd;
  for (int failures = 0; failures < attempts; ++failures) {
    if (av_read_frame(format_.get(), packet_.get()) >= 0) {
      at_end_ = false;
      NoteReadTo(timeline);
      return true;
    }
    if (failures == 0 && !at_end_ && AtStatedEnd(timeline)) attempts = kFailedReadsAtStatedEnd;
  }
  at_end_ = true;
  return false;
}

bool Demuxer::MoveBefore(int stream, std::int64_t at) {
  at_end_ = false;
  reading_ = Reading::kAfterAMove;
  return at != AV_NOPTS_VALUE && av_seek_frame(format_.get(), stream, at, AVSEEK_FLAG_BACKWARD) >= 0;
}

PacketPtr Demuxer::TakePacket() {
  PacketPtr record(av_packet_alloc());
  if (record) av_packet_move_ref(record.get(), packet_.get());
  av_packet_unref(packet_.get());
  return record;
}

void Demuxer::NoteReadTo(const Timeline& timeline) {
  // The sound's packets: demuxers may read other streams' well ahead of it (MP4 by position).
  const int followed = audio_index_ >= 0 ? audio_index_ : video_index_;
  if (packet_->stream_index != followed) return;
  const double end = PacketEndSeconds(timeline, *packet_);
  if (!std::isnan(end)) read_to_seconds_ = end;
}

bool Demuxer::AtStatedEnd(const Timeline& timeline) const {
  const double length = timeline.LengthSeconds();
  if (std::isnan(read_to_seconds_) || length <= 0) return false;
  return read_to_seconds_ >= timeline.ContainerStart() + length - kStatedEndSlackSeconds;
}

void Demuxer::RoutePictures(VideoPacketQueue* queue) {
  pictures_ = queue;
  if (video_index_ < 0) return;
  AVStream* stream = format_->streams[video_index_];
  const AVRational rate = stream->r_frame_rate;
  const AVRational mean = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate : rate;
  const double spacing = mean.num > 0 && mean.den > 0 ? av_q2d(av_inv_q(mean)) : 0.0;
  video_spacing_ = std::isfinite(spacing) && spacing > 0 ? spacing : 0.0;
  // Where the index lists every packet (MP4, AVI), its last entry is the track's last packet.
  const int entries = avformat_index_get_entries_count(stream);
  if (stream->nb_frames > 0 && entries == stream->nb_frames) {
    const AVIndexEntry* last = avformat_index_get_entry(stream, entries - 1);
    if (last) last_video_dts_ = last->timestamp;
  }
  // Matroska lists key frames only, but mkvmerge counts a track's frames in its tags: a track
  // of one picture (a song's still) has its last packet in its first.
  const AVDictionaryEntry* frames = av_dict_get(stream->metadata, "NUMBER_OF_FRAMES", nullptr, 0);
  if (frames && frames->value && std::strcmp(frames->value, "1") == 0) single_video_packet_ = true;
  // FFmpeg's muxer states instead where each track ends: a first packet that ends there is the
  // track's only one.
  const AVDictionaryEntry* end = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
  stated_video_end_ = end ? TagSeconds(end->value) : kNoTime;
}

void Demuxer::RouteSubtitles(int stream, SubtitleStreamDecoder* decoder, SubtitleEventQueue* events) {
  subtitle_index_ = stream;
  subtitles_ = decoder;
  subtitle_events_ = events;
  looked_back_.reserve(kLookedBackSubtitles);
}

void Demuxer::Route(Timeline* timeline) {
  AVPacket* packet = packet_.get();
  const Release release{packet};
  if (packet->stream_index == audio_index_) {
    if (reading_ == Reading::kFromTheStart && timeline->start() != Timeline::Start::kFirstStampChecked)
      NoteFirstAudioPackets(timeline);
    if (audio_) audio_->Decode(*packet);
  } else if (packet->stream_index == video_index_ && pictures_) {
    pictures_->Push(TakePacket());
  } else if (packet->stream_index == subtitle_index_ && subtitles_) {
    // Read again after a look-back had it: its lines are in already.
    if (!LookedBack(packet->pts)) DecodeSubtitle(*timeline);
  }
}

bool Demuxer::LookedBack(std::int64_t pts) const {
  return !looked_back_.empty() && std::find(looked_back_.begin(), looked_back_.end(), pts) != looked_back_.end();
}

void Demuxer::DecodeSubtitle(const Timeline& timeline) {
  const double seconds = timeline.StreamSeconds(packet_->pts, format_->streams[subtitle_index_]->time_base);
  subtitles_->Decode(packet_.get(), seconds - PlaybackOrigin(timeline), subtitle_events_);
}

void Demuxer::NoteFirstAudioPackets(Timeline* timeline) {
  const AVPacket& packet = *packet_;
  const AVStream& stream = *format_->streams[packet.stream_index];
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (timeline->start() == Timeline::Start::kNothingRead) {
    timeline->NoteFirstAudioPacket(stamp, packet.duration, stream.time_base, stream.codecpar->sample_rate,
                                   stream.codecpar->initial_padding);
    if (timeline->CodecDelayError() != 0.0)
      DiagnosticLog::Note("timeline: the first audio packet at %.6f s rounds the codec's delay: stamps are %.6f s early",
                          timeline->FirstAudioPacket(), timeline->CodecDelayError());
    return;
  }
  timeline->NoteSecondAudioPacket(stamp, stream.time_base);
  if (timeline->FirstStampJump() != 0.0)
    DiagnosticLog::Note("timeline: the first audio stamp is %.3f s off the second's: counting from the second",
                        timeline->FirstStampJump());
}

double Demuxer::PlaybackOrigin(const Timeline& timeline) const {
  double first = 0.0;
  const bool known = audio_ && audio_->FirstSampleTime(&first);
  return timeline.Origin(known, first);
}

bool Demuxer::SoundAhead(double seconds) const {
  // A few seconds of decoded audio ahead of the player is plenty; past it a video pull gives up
  // rather than decode the rest of a long file into memory.
  if (!pcm_ || !audio_) return false;
  const double limit = seconds * static_cast<double>(audio_->sample_rate()) * static_cast<double>(audio_->channel_count()) * 4;
  return static_cast<double>(pcm_->ByteCount()) > limit;
}

double Demuxer::ReadAheadSeconds(int delay_packets) const {
  // A second more than the pictures in the decoder span, for uneven stamps.
  const double spanned = (std::max(delay_packets, 0) + 1) * video_spacing_ + 1.0;
  return std::min(std::max(spanned, kSecondsAhead), kMostSecondsAhead);
}

bool Demuxer::IsLastVideoPacket(const Timeline& timeline, const AVPacket& packet) const {
  if (single_video_packet_) return true;
  const AVStream& stream = *format_->streams[video_index_];
  // The first packet starts within half its length of the track's start; a later one, at least
  // a whole picture after it.
  if (std::isfinite(stated_video_end_) && stream.start_time != AV_NOPTS_VALUE && packet.pts != AV_NOPTS_VALUE &&
      packet.duration > 0 &&
      static_cast<double>(packet.pts) - static_cast<double>(stream.start_time) <= packet.duration / 2.0 &&
      timeline.PacketEndSeconds(packet.pts, packet.duration, stream.time_base) >= stated_video_end_ - kTagSlackSeconds)
    return true;
  return last_video_dts_ != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE && packet.dts >= last_video_dts_;
}

VideoPacketSource::Next Demuxer::NextVideoPacket(Timeline* timeline, int delay_packets) {
  VideoPacketSource::Next next;
  if (pictures_) next.packet = pictures_->Pop();
  const double ahead = ReadAheadSeconds(delay_packets);
  while (!next.packet && !SoundAhead(ahead)) {
    if (!ReadPacket(*timeline)) break;
    if (packet_->stream_index == video_index_) {
      next.packet = TakePacket();
      break;
    }
    Route(timeline);
  }
  next.at_end = !next.packet && at_end_;
  next.last = next.packet && IsLastVideoPacket(*timeline, *next.packet);
  return next;
}

double Demuxer::PacketSeconds(const Timeline& timeline, const AVPacket& packet) const {
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  return timeline.StreamSeconds(stamp, format_->streams[packet.stream_index]->time_base);
}

double Demuxer::PacketEndSeconds(const Timeline& timeline, const AVPacket& packet) const {
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  return timeline.PacketEndSeconds(stamp, packet.duration, format_->streams[packet.stream_index]->time_base);
}

double Demuxer::WindowStart(const Timeline& timeline, double target) const {
  double back = kSubtitleLookBackSeconds;
  // A film of a high rate reads the bound's bytes in less time.
  if (format_->bit_rate > 0)
    back = std::min(back, static_cast<double>(kSubtitleLookBackBytes) * 8.0 / static_cast<double>(format_->bit_rate));
  return std::max(target - back, timeline.ContainerStart());
}

double Demuxer::LastLineBegun(const Timeline& timeline, double target) const {
  AVStream* subtitle = format_->streams[subtitle_index_];
  const std::int64_t stamp = timeline.Stamp(target, subtitle->time_base);
  const int entry = stamp == AV_NOPTS_VALUE ? -1 : av_index_search_timestamp(subtitle, stamp, AVSEEK_FLAG_BACKWARD);
  const AVIndexEntry* indexed = entry >= 0 ? avformat_index_get_entry(subtitle, entry) : nullptr;
  const double begun = indexed ? timeline.StreamSeconds(indexed->timestamp, subtitle->time_base) : kNoTime;
  return begun <= target ? begun : kNoTime;
}

void Demuxer::ReadSubtitlesBack(Timeline* timeline, double to, double line_at) {
  std::int64_t first_position = -1;
  for (int read = 0; read < kSubtitleLookBackPackets && ReadPacket(*timeline); ++read) {
    AVPacket& packet = *packet_;
    const Release release{&packet};
    if (first_position < 0) first_position = packet.pos;
    const double at = PacketSeconds(*timeline, packet);
    if (packet.stream_index == subtitle_index_) {
      if (!(at < to) || LookedBack(packet.pts)) continue;
      DecodeSubtitle(*timeline);
      if (looked_back_.size() < kLookedBackSubtitles) looked_back_.push_back(packet.pts);
      if (at >= line_at - kTimestampSlack) return;
      continue;
    }
    // Past the end in the sound or the pictures, or the bound read.
    if ((packet.stream_index == audio_index_ || packet.stream_index == video_index_) && at >= to) return;
    if (first_position >= 0 && packet.pos >= 0 && packet.pos - first_position > kSubtitleLookBackBytes) return;
  }
}

double Demuxer::LookBackForSubtitles(Timeline* timeline, double target) {
  looked_back_.clear();
  if (!subtitles_ || subtitle_index_ < 0 || !std::isfinite(target)) return 0.0;
  // The window by the default stream: the pictures' index is the one every container keeps.
  const int stream = av_find_default_stream_index(format_.get());
  if (stream < 0) return 0.0;
  const AVRational base = format_->streams[stream]->time_base;
  const double window = WindowStart(*timeline, target);
  if (!(window < target) || !MoveBefore(stream, timeline->Stamp(window, base))) return 0.0;
  // Matroska's demuxer reads its cues at the first move: the track's own index is known now.
  // Where it says the last line began longer ago than the window reaches, that line's packet
  // is fetched alone first. (Only the last line begun is found so: one begun before it and
  // lasting longer still is not.) The whole window is read either way, for the lines on show
  // together, which an index of where each began does not tell.
  const double begun = LastLineBegun(*timeline, target);
  double from = window;
  if (begun < window - kTimestampSlack) {
    const AVStream* subtitle = format_->streams[subtitle_index_];
    if (MoveBefore(subtitle_index_, timeline->Stamp(begun, subtitle->time_base))) {
      ReadSubtitlesBack(timeline, target, begun);
      from = begun;
    }
    if (!MoveBefore(stream, timeline->Stamp(window, base))) return target - from;
  }
  ReadSubtitlesBack(timeline, target, kNoTime);
  return target - from;
}
