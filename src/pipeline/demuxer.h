// The container of one file: opening it (and opening it again), choosing its streams, reading
// its packets one at a time, telling a damaged stretch from the end, moving it for a seek, and
// routing what it reads: the sound's packets to the audio decoder, the pictures' to the video
// packet queue, the subtitle track's to its decoder, the rest away. It bounds how far a video
// pull reads ahead of the sound, and after a seek reads back far enough for the subtitle lines
// on show at the landing (LookBackForSubtitles).
//
// After the file was opened again, the first opening stays for as long as the demuxer: the
// decoders were set up from its streams' records and keep pointing at them.
//
// Not locked: the reader that owns it calls it under the reader lock only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/audio_stream_decoder.h"
#include "pipeline/ffmpeg_holders.h"
#include "pipeline/pcm_buffer.h"
#include "pipeline/subtitle_stream_decoder.h"
#include "pipeline/timeline.h"
#include "pipeline/video_decode_loop.h"
#include "pipeline/video_packet_queue.h"

class Demuxer {
 public:
  static constexpr int kMaxAudioStreams = 100;
  // Demuxers report one error per damaged chunk and then carry on, some several times at one
  // read position (an MP4 audio chunk offset past the end of the file fails three times there),
  // and neither the error nor the position tells that from the end. Where the sound's packets
  // read have reached the length the header states, two failed reads in a row are the end;
  // short of it (or without a length), this many. Past the end a read fails at once, at the
  // cost of a few allocations in some demuxers, so the long count is kept for where it is needed.
  static constexpr int kFailedReadsAtEnd = 256;
  static constexpr int kFailedReadsAtStatedEnd = 2;
  static constexpr double kStatedEndSlackSeconds = 0.5;
  // Decoded sound a video pull reads ahead by, at least and at most.
  static constexpr double kSecondsAhead = 4.0;
  static constexpr double kMostSecondsAhead = 60.0;
  // A subtitle packet lies where its line begins, and a line may last minutes. After a seek the
  // container is read again for the subtitle track alone over a window before the target: this
  // long, or as much of the file as kSubtitleLookBackBytes is at its bit rate, whichever is
  // shorter, and no more than those bytes or kSubtitleLookBackPackets packets as read. Where the
  // track's own index (cues, an MP4's samples) says the last line before the target began
  // earlier than that, that line's packet is fetched alone first, however long ago.
  static constexpr double kSubtitleLookBackSeconds = 30.0;
  static constexpr std::int64_t kSubtitleLookBackBytes = 8 << 20;
  static constexpr int kSubtitleLookBackPackets = 20000;
  // Starts of a look-back closer than this are one.
  static constexpr double kTimestampSlack = 0.001;
  // Subtitle packets read in a look-back that are remembered, so reading them again after the
  // landing does not give their lines twice.
  static constexpr std::size_t kLookedBackSubtitles = 256;

  // What has been read since the open: only the start (so the first audio packets read are the
  // file's first), or elsewhere after a move.
  enum class Reading { kFromTheStart, kAfterAMove };

  // Opens the file (a UTF-8 path) and reads its streams' parameters; false when it cannot.
  bool Open(const std::string& utf8_path);
  // Picks the first video stream and the audio stream with ordinal `audio_setting` (the last
  // one when there are fewer, the first for a negative setting).
  void ChooseStreams(std::int32_t audio_setting);
  // Opens the file again at its start; false, and the opening in use kept, when it cannot or
  // its streams differ.
  bool OpenAgain();

  // Where packets go, as the reader sets its decoders up. `pcm` is what `audio` decodes into.
  void RouteAudio(AudioStreamDecoder* audio, PcmBuffer* pcm) {
    audio_ = audio;
    pcm_ = pcm;
  }
  // The video stream's packets to `queue` (none: released, as for a cover picture); learns the
  // pictures' spacing and, where the index tells, the track's last packet.
  void RoutePictures(VideoPacketQueue* queue);
  void RouteSubtitles(int stream, SubtitleStreamDecoder* decoder, SubtitleEventQueue* events);

  // The next packet into packet(); false at the end of the file (see kFailedReadsAtEnd).
  // `timeline` places the sound read against the stated length.
  bool ReadPacket(const Timeline& timeline);
  // The packet read, routed; released either way. The first two audio packets read from the
  // start go to `timeline`.
  void Route(Timeline* timeline);
  // ReadPacket and Route.
  bool ReadRouted(Timeline* timeline) {
    if (!ReadPacket(*timeline)) return false;
    Route(timeline);
    return true;
  }
  // The next video packet: queued, or read on, routing the rest, until the sound decoded ahead
  // spans ReadAheadSeconds(delay_packets). None at the end or at that bound.
  VideoPacketSource::Next NextVideoPacket(Timeline* timeline, int delay_packets);
  // How far a video pull reads ahead of the sound: a few seconds, or as many as a decoder's
  // delay of `delay_packets` pictures spans, so the picture due never stays inside it.
  double ReadAheadSeconds(int delay_packets) const;
  // More than `seconds` of decoded sound wait in the PCM buffer.
  bool SoundAhead(double seconds = kSecondsAhead) const;
  // Where the player's count starts (stream seconds): the routed sound's first sample, as the
  // timeline places it.
  double PlaybackOrigin(const Timeline& timeline) const;
  // A packet's stamp (pts, else dts) in its stream's seconds, and where it ends; NaN without one.
  double PacketSeconds(const Timeline& timeline, const AVPacket& packet) const;
  double PacketEndSeconds(const Timeline& timeline, const AVPacket& packet) const;

  // Moves the container before the stamp `at` of `stream`; false when the demuxer cannot.
  bool MoveBefore(int stream, std::int64_t at);
  // A seek begins: what is read from now is not the start, whatever a move does.
  void LeaveTheStart() { reading_ = Reading::kAfterAMove; }
  // Nothing read since a move: the end is not known any more, nor a look-back's packets.
  void ForgetEnd() {
    at_end_ = false;
    looked_back_.clear();
  }
  // For a seek to `target` (stream seconds): moves the container back (see
  // kSubtitleLookBackSeconds) and reads up to the target, routing the subtitle track's packets
  // and releasing the rest, so the lines begun before the target are had. The container is then
  // wherever the reading stopped: the seek moves it next. How far before the target the first
  // line routed may have begun, 0 for no look-back (no subtitle track routed, or the container
  // cannot move there).
  double LookBackForSubtitles(Timeline* timeline, double target);
  // A record that takes over packet()'s data; none when out of memory. packet() is emptied.
  PacketPtr TakePacket();

  AVFormatContext* format() const { return format_.get(); }
  AVPacket* packet() const { return packet_.get(); }
  const AVStream* stream(int index) const { return format_->streams[index]; }
  int audio_index() const { return audio_index_; }
  int video_index() const { return video_index_; }
  bool at_end() const { return at_end_; }
  Reading reading() const { return reading_; }
  // The pictures' spacing, stills included (0 when unknown).
  double video_spacing() const { return video_spacing_; }

 private:
  // After a packet was read: where the sound's reading has got to, for AtStatedEnd.
  void NoteReadTo(const Timeline& timeline);
  bool AtStatedEnd(const Timeline& timeline) const;
  // The first two audio packets read from the start go to the timeline.
  void NoteFirstAudioPackets(Timeline* timeline);
  void DecodeSubtitle(const Timeline& timeline);
  // Whether the last look-back routed the subtitle packet stamped `pts`.
  bool LookedBack(std::int64_t pts) const;
  // Whether `packet` is the video track's last, where the index lists every packet or the
  // tags say the track holds one.
  bool IsLastVideoPacket(const Timeline& timeline, const AVPacket& packet) const;
  // Where the look-back's window for `target` starts, stream seconds.
  double WindowStart(const Timeline& timeline, double target) const;
  // Where the text track's index says the last line begun by `target` began; NaN without one.
  double LastLineBegun(const Timeline& timeline, double target) const;
  // Reads on, routing the subtitle packets stamped before `to` and releasing the rest, until the
  // sound or the pictures reach `to` (or the bounds), or a subtitle packet stamped at `line_at`
  // or later was routed (NaN: none is waited for).
  void ReadSubtitlesBack(Timeline* timeline, double to, double line_at);

  std::string path_;  // UTF-8, for opening again
  FormatContextPtr format_;
  FormatContextPtr first_opening_;
  PacketPtr packet_;
  int video_index_ = -1;
  int audio_index_ = -1;
  bool at_end_ = false;
  Reading reading_ = Reading::kFromTheStart;

  AudioStreamDecoder* audio_ = nullptr;
  PcmBuffer* pcm_ = nullptr;
  VideoPacketQueue* pictures_ = nullptr;
  double video_spacing_ = 0.0;
  std::int64_t last_video_dts_ = AV_NOPTS_VALUE;
  bool single_video_packet_ = false;
  // Where the tags say the video track ends, stream seconds; NaN when they do not.
  double stated_video_end_ = std::numeric_limits<double>::quiet_NaN();
  int subtitle_index_ = -1;
  SubtitleStreamDecoder* subtitles_ = nullptr;
  SubtitleEventQueue* subtitle_events_ = nullptr;
  // The stamps of the subtitle packets the last look-back routed.
  std::vector<std::int64_t> looked_back_;
  // The end of the last packet of the sound (or, without it, the video) read, stream seconds;
  // NaN before one.
  double read_to_seconds_ = 0.0 / 0.0;
};
