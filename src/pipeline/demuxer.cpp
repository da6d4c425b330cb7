#include "pipeline/demuxer.h"

#include <algorithm>
#include <cmath>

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
  const std::int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
  const double end = timeline.PacketEndSeconds(time, packet_->duration, format_->streams[followed]->time_base);
  if (!std::isnan(end)) read_to_seconds_ = end;
}

bool Demuxer::AtStatedEnd(const Timeline& timeline) const {
  const double length = timeline.LengthSeconds();
  if (std::isnan(read_to_seconds_) || length <= 0) return false;
  return read_to_seconds_ >= timeline.ContainerStart() + length - kStatedEndSlackSeconds;
}
