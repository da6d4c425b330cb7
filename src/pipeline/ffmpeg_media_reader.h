// The FFmpeg implementation of MediaReader: one container, one chosen audio stream decoded to
// interleaved 32-bit float, one chosen video stream decoded to BGRA pictures.
//
// The reader is the demultiplexing loop: it reads packets and routes them to the audio stream
// decoder, to the video packet queue or away; the video decode loop turns video packets into
// pictures. It owns every FFmpeg object, both stream
// decoders, the PCM buffer and the queue. A seek's decisions (where to move the container,
// whether a landing will do, where the sound then starts) are a SeekPlanner's, on the seek's
// stack; the reader moves and reads as it says.
//
// Two locks, so the sound never waits for a picture. `lock_` (the reader lock) guards the
// container, the audio decoder, the PCM buffer and the positions: a whole audio pull runs
// under it, container reads included. `video_lock_` guards the video decode loop: a video
// pull runs under it and takes the reader lock only to take the next packet from the queue or
// the container, so no picture is decoded under the lock the audio pull takes, nor under the
// one the information texts take (the reader lock alone). A seek holds both, from its first
// move to its result. Lock order: video lock, reader lock, then the PCM buffer's, the queue's
// or the subtitle events' own lock, one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pipeline/audio_stream_decoder.h"
#include "pipeline/ffmpeg_holders.h"
#include "pipeline/media_reader.h"
#include "pipeline/pcm_buffer.h"
#include "pipeline/seek_planner.h"
#include "pipeline/subtitle_stream_decoder.h"
#include "pipeline/video_packet_queue.h"
#include "pipeline/video_decode_loop.h"
#include "platform/critical_section.h"

class FfmpegMediaReader : public MediaReader {
 public:
  static constexpr int kMaxAudioStreams = 100;
  // Demuxers report one error per damaged chunk and then carry on, some several times at one
  // read position (an MP4 audio chunk offset past the end of the file fails three times there),
  // and neither the error nor the position tells that from the end. Where the sound's packets
  // read have reached the length the header states, two failed reads in a row are the end;
  // short of it (or without a length), this many. Past the end a read fails at once, at the cost of
  // a few allocations in some demuxers, so the long count is kept for where it is needed.
  static constexpr int kFailedReadsAtEnd = 256;
  static constexpr int kFailedReadsAtStatedEnd = 2;
  static constexpr double kStatedEndSlackSeconds = 0.5;
  // Packets a seek reads after a landing to meet the first audio and video packets: a
  // second of the usual films, and a bound for a file with one stream in a few packets only.
  static constexpr int kLandingPackets = 512;
  // A second audio packet further than this from where the first ended tells a damaged first
  // stamp (an FLV's, off by 2097 s), not a stretch of silence.
  static constexpr double kFirstStampJumpSeconds = 60.0;
  // Decoded sound a video pull reads ahead by, at least and at most.
  static constexpr double kSecondsAhead = 4.0;
  static constexpr double kMostSecondsAhead = 60.0;

  // Plays the audio stream with ordinal `audio_stream`, or the last one when there are fewer.
  explicit FfmpegMediaReader(std::int32_t audio_stream = 0) : audio_stream_setting_(audio_stream) {}
  ~FfmpegMediaReader() override = default;

  // 1 when the file opened and has an audio or a video stream; once per reader.
  int Open(const char* path);

  // The first call reads the file's first sound to check the timestamps' scale (see
  // CorrectTimeScaleLocked); what it reads stays to be played.
  double DurationSeconds() override;
  double PositionSeconds() override;
  int Seek(double seconds) override;
  int SetUpAudio(AudioFormatDescription* description) override;
  int SetUpVideo(VideoFormatDescription* description) override;
  std::shared_ptr<SubtitleEventQueue> SetUpSubtitles() override;
  std::uint32_t ReadAudio(void* destination, std::uint32_t bytes) override;
  using MediaReader::ReadVideo;
  VideoPull ReadVideo(VideoPullMode mode, double skip_before) override;
  bool TakeVideoPicture(AVFrame* into) override;
  PictureShape VideoShape() override;
  const char* GetName(ReaderName which) override;

  // Container index of the chosen streams, -1 when there is none.
  int audio_stream_index();
  int video_stream_index();
  // What is waiting to be handed out: video packets queued, PCM bytes buffered.
  int QueuedVideoPackets();
  std::uint32_t BufferedAudioBytes();
  // For tests: runs `work` with the video lock held, as a picture being decoded holds it.
  void WithVideoLockHeld(const std::function<void()>& work) EXCLUDES(video_lock_);

 private:
  // Picks the first video stream and the audio stream with the setting's ordinal.
  void ChooseStreamsLocked() REQUIRES(lock_);
  // A damaged header can state the timestamps' scale wrongly (a Matroska timestamp scale, a
  // FLAC sample rate), and the length with it: the first decoded sound tells. Where nearly
  // every step of its timestamps runs more than 10 % off its samples, every stream's time base
  // and the length are corrected, so the file plays and seeks as with a true header.
  void CorrectTimeScaleLocked() REQUIRES(video_lock_, lock_);
  // Reads on, routing what it reads, until the sound's timestamps span `seconds` (or cannot).
  void ReadSoundToMeasureLocked(double seconds) REQUIRES(lock_);

  // The next packet into packet_; false at the end of the file (see kFailedReadsAtEnd).
  bool ReadPacketLocked() REQUIRES(lock_);
  // After a packet was read: where the reading has got to, for AtStatedEndLocked.
  void NoteReadToLocked() REQUIRES(lock_);
  // Whether the sound read ends within kStatedEndSlackSeconds of the stated length.
  bool AtStatedEndLocked() REQUIRES(lock_);
  // A packet read while filling audio: decoded, queued when it is video, or released.
  void RoutePacketLocked() REQUIRES(lock_);
  std::uint32_t ReadAudioLocked(std::uint8_t* destination, std::uint32_t bytes) REQUIRES(lock_);
  // What the video decode loop reads from: the queue and the container, under the reader lock.
  class PacketSource final : public VideoPacketSource {
   public:
    explicit PacketSource(FfmpegMediaReader* reader) : reader_(reader) {}
    Next NextVideoPacket(int delay_packets) override;
    double PlaybackOrigin() override;
    bool TakeDropped() override;

   private:
    FfmpegMediaReader* reader_;
  };
  // What a seek read after moving the container: the planner's part, and where the audio
  // read since ended (player seconds), for a seek past the end.
  struct SeekLanding {
    SeekPlanner::Landing planned;
    bool audio_end_known = false;
    double audio_end = 0.0;
  };
  // Moves the container as the planner's step says; false when it cannot.
  bool MoveContainerLocked(const SeekPlanner::Step& step) REQUIRES(video_lock_, lock_);
  // Opens the file again and reads the new opening from its start; false, and the old one
  // kept, when it cannot or its streams differ.
  bool OpenAgainLocked() REQUIRES(video_lock_, lock_);
  // Nothing decoded or read before a seek may come out after it: empties the buffers and the
  // decoders.
  void ForgetDecodedLocked() REQUIRES(video_lock_, lock_);
  // One packet read and routed as in playback, noting what the landing needs to know; false at
  // the end of the file.
  bool ReadRoutingLocked(double origin, SeekLanding* landing) REQUIRES(lock_);
  // Reads, routing, up to the first audio packet and the first video packet (those played).
  void ReadLandingLocked(double origin, SeekLanding* landing) REQUIRES(video_lock_, lock_);
  // Makes sure the first audio sample's time is known, decoding the file's first audio if
  // nothing was decoded yet.
  void LearnPlaybackOriginLocked() REQUIRES(lock_);
  // After the landing: decodes on until audio at or after the target was kept (the decoder
  // drops what lies before it) or the file ends.
  void DecodeUpToTargetLocked(double origin, SeekLanding* landing) REQUIRES(lock_);
  // Where the player's count of time starts, in the streams' timestamps: the first audio
  // sample, or until it is decoded, the audio stream's or the container's start.
  double PlaybackOriginLocked() REQUIRES(lock_);
  // The next video packet: queued, or read on through the container, decoding the audio met
  // on the way, until the PCM buffer holds ReadAheadSecondsLocked(delay_packets). None at the
  // end or at that bound.
  VideoPacketSource::Next NextVideoPacketLocked(int delay_packets) REQUIRES(lock_);
  // How far a video pull reads ahead of the sound: a few seconds, or as many as the decoder's
  // delay of `delay_packets` pictures spans, so the picture due never stays inside it.
  double ReadAheadSecondsLocked(int delay_packets) REQUIRES(lock_);
  bool AudioBufferFullLocked(double seconds = kSecondsAhead) REQUIRES(lock_);
  // Whether `packet` is the video track's last, where the index lists every packet.
  bool IsLastVideoPacketLocked(const AVPacket& packet) REQUIRES(lock_);
  // The first two audio packets read from the start: the first one's time, for a seek there,
  // and whether the second says the first's stamp is damaged.
  void NoteFirstAudioPacketsLocked() REQUIRES(lock_);
  // A queue record that takes over packet_'s data; none when out of memory.
  PacketPtr TakeRecordLocked() REQUIRES(lock_);

  const std::int32_t audio_stream_setting_;
  CriticalSection video_lock_ ACQUIRED_BEFORE(lock_);
  CriticalSection lock_;
  std::string path_ GUARDED_BY(lock_);  // UTF-8, for opening again
  std::string ansi_path_ GUARDED_BY(lock_);  // as opened, for the files beside it
  // The container read from. After a seek opened the file again, the first opening stays for
  // as long as the reader: the decoders were set up from its streams.
  FormatContextPtr format_ GUARDED_BY(lock_);
  FormatContextPtr first_opening_ GUARDED_BY(lock_);
  PacketPtr packet_ GUARDED_BY(lock_);
  int video_stream_index_ GUARDED_BY(lock_) = -1;
  int audio_stream_index_ GUARDED_BY(lock_) = -1;
  std::array<std::int32_t, kMaxAudioStreams> audio_streams_ GUARDED_BY(lock_){};
  int last_audio_slot_ GUARDED_BY(lock_) = -1;
  // The container's first timestamp, the origin of picture times.
  double start_seconds_ GUARDED_BY(lock_) = 0.0;
  bool at_end_ GUARDED_BY(lock_) = false;
  bool time_scale_checked_ GUARDED_BY(lock_) = false;
  // The end time of the last packet of the sound (or, without it, the video) read, in seconds
  // of its stream's timestamps.
  bool read_to_known_ GUARDED_BY(lock_) = false;
  double read_to_seconds_ GUARDED_BY(lock_) = 0.0;
  // Nothing but the start was read yet (open, or a seek read from the start).
  bool at_start_ GUARDED_BY(lock_) = true;
  // Stream seconds of the file's first audio packet, once read from the start.
  bool first_audio_packet_known_ GUARDED_BY(lock_) = false;
  double first_audio_packet_ GUARDED_BY(lock_) = 0.0;
  double first_audio_packet_end_ GUARDED_BY(lock_) = 0.0;
  bool second_audio_packet_noted_ GUARDED_BY(lock_) = false;
  // Seconds from the first sample's stamp to where the player's count truly starts: nonzero
  // only when the first stamp is damaged (see kFirstStampJumpSeconds).
  double origin_shift_ GUARDED_BY(lock_) = 0.0;
  // origin_shift_ where the first sample appended came from the damaged packet, else 0.
  double OriginShiftLocked() REQUIRES(lock_);
  // How much later than their stamps the audio's samples truly are, where the container's
  // rounding of the codec's delay tells (seconds; 0 elsewhere).
  double audio_stamp_error_ GUARDED_BY(lock_) = 0.0;
  double seek_base_ GUARDED_BY(lock_) = 0.0;
  std::uint64_t delivered_bytes_ GUARDED_BY(lock_) = 0;

  AudioStreamDecoder audio_ GUARDED_BY(lock_);
  std::unique_ptr<PcmBuffer> pcm_ GUARDED_BY(lock_);

  // Set up under both locks, so either may read it; the queue has a lock of its own.
  std::unique_ptr<VideoPacketQueue> queue_ GUARDED_BY(lock_);
  VideoPacketQueue* video_queue_ GUARDED_BY(video_lock_) = nullptr;
  bool video_is_cover_ GUARDED_BY(lock_) = false;

  // The subtitles: a file's read whole at their set-up, or the stream's, decoded as read.
  int subtitle_stream_index_ GUARDED_BY(lock_) = -1;
  std::unique_ptr<SubtitleStreamDecoder> subtitles_ GUARDED_BY(lock_);
  std::shared_ptr<SubtitleEventQueue> subtitle_events_ GUARDED_BY(lock_);
  const AVCodec* subtitle_codec_ GUARDED_BY(lock_) = nullptr;
  std::string subtitle_language_ GUARDED_BY(lock_);

  VideoDecodeLoop video_ GUARDED_BY(video_lock_);
  PacketSource packet_source_{this};
  AVRational video_time_base_ GUARDED_BY(video_lock_){0, 1};
  // One picture's time at the stream's mean rate; 0 when it has none (or a still's).
  double video_frame_seconds_ GUARDED_BY(video_lock_) = 0.0;
  PictureShape shape_ GUARDED_BY(video_lock_);
  // The same spacing for the read-ahead, stills included (0 when unknown), the video
  // decoder's name, and the stamp of the track's last packet where the index tells it.
  double video_spacing_ GUARDED_BY(lock_) = 0.0;
  const AVCodec* video_codec_ GUARDED_BY(lock_) = nullptr;
  std::int64_t last_video_dts_ GUARDED_BY(lock_) = AV_NOPTS_VALUE;
};
