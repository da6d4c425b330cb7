// The FFmpeg implementation of MediaReader: one container, one chosen audio stream decoded to
// interleaved 32-bit float, one chosen video stream decoded to BGRA pictures.
//
// The reader ties the parts together under its locks: the Demuxer reads the container and
// routes what it reads to the audio stream decoder, the video packet queue and the subtitle
// decoder, within its read-ahead bound; the Timeline turns every stamp into seconds and holds
// the file's repairs; a seek's decisions (where to move the container, whether a landing will
// do, where the sound then starts) are a SeekPlanner's, on the seek's stack; the video decode
// loop turns video packets into pictures. It owns every FFmpeg object, both stream decoders,
// the PCM buffer and the queue.
//
// Two locks, so the sound never waits for a picture. `lock_` (the reader lock) guards the
// container, the audio decoder, the PCM buffer and the positions: a whole audio pull runs
// under it, container reads included. `video_lock_` guards the video decode loop: a video
// pull runs under it and takes the reader lock only to take the next packet from the queue or
// the container, so no picture is decoded under the lock the audio pull takes, nor under the
// one the information texts take (the reader lock alone). A seek holds both, from its first
// move to its result. Lock order: video lock, reader lock, then the PCM buffer's, the queue's
// or the subtitle events' own lock, one at a time (the diagnostic log's last of all).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "pipeline/audio_stream_decoder.h"
#include "pipeline/demuxer.h"
#include "pipeline/ffmpeg_holders.h"
#include "pipeline/media_reader.h"
#include "pipeline/pcm_buffer.h"
#include "pipeline/seek_planner.h"
#include "pipeline/subtitle_stream_decoder.h"
#include "pipeline/timeline.h"
#include "pipeline/video_packet_queue.h"
#include "pipeline/video_decode_loop.h"
#include "platform/critical_section.h"

class FfmpegMediaReader : public MediaReader {
 public:
  static constexpr int kMaxAudioStreams = Demuxer::kMaxAudioStreams;
  // Packets a seek reads after a landing to meet the first audio and video packets: a
  // second of the usual films, and a bound for a file with one stream in a few packets only.
  static constexpr int kLandingPackets = 512;

  // Plays the audio stream with ordinal `audio_stream`, or the last one when there are fewer.
  explicit FfmpegMediaReader(std::int32_t audio_stream = 0);
  ~FfmpegMediaReader() override = default;

  // 1 when the file opened and has an audio or a video stream; once per reader.
  int Open(const char* path);

  // The first call reads the file's first sound to check the timestamps' scale (see
  // CheckTimeScaleLocked); what it reads stays to be played.
  double DurationSeconds() override;
  double PositionSeconds() override;
  int Seek(double seconds) override;
  int SetUpAudio(AudioFormatDescription* description) override;
  int SetUpVideo(VideoFormatDescription* description) override;
  void SetDeinterlacing(bool on) override;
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
  // For tests: the timeline as it stands.
  Timeline TimelineNow();
  // For tests: runs `work` with the video lock held, as a picture being decoded holds it.
  void WithVideoLockHeld(const std::function<void()>& work) EXCLUDES(video_lock_);

 private:
  // A damaged header can state the timestamps' scale wrongly, and the length with it: the
  // first decoded sound tells. Where nearly every step of its timestamps runs more than 10 %
  // off its samples, the timeline repairs the scale, and the decoders count in the repaired
  // time bases, so the file plays and seeks as with a true header.
  void CheckTimeScaleLocked() REQUIRES(video_lock_, lock_);
  // Reads on, routing what it reads, until the sound's timestamps span `seconds` (or cannot).
  void ReadSoundToMeasureLocked(double seconds) REQUIRES(lock_);

  // One packet read and routed (see Demuxer::Route); false at the end of the file.
  bool ReadRoutedLocked() REQUIRES(lock_) { return demuxer_.ReadRouted(&timeline_); }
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
  // The subtitles from a file beside the played one with one of `extensions`, or from the
  // file's first subtitle stream of text or of bitmaps; false when there is none to set up.
  bool SetUpSubtitleFileLocked(std::initializer_list<const char*> extensions) REQUIRES(lock_);
  bool SetUpSubtitleStreamLocked(bool bitmaps) REQUIRES(lock_);
  // After the landing: decodes on until audio at or after the target was kept (the decoder
  // drops what lies before it) or the file ends.
  void DecodeUpToTargetLocked(double origin, SeekLanding* landing) REQUIRES(lock_);
  // Where the player's count of time starts, in the streams' seconds (see Timeline::Origin).
  double PlaybackOriginLocked() REQUIRES(lock_);
  // The jump of a damaged first stamp that applies to the sound decoded (see Timeline::JumpFor).
  double FirstStampJumpLocked() REQUIRES(lock_);

  const std::int32_t audio_stream_setting_;
  CriticalSection video_lock_ ACQUIRED_BEFORE(lock_);
  CriticalSection lock_;
  std::string ansi_path_ GUARDED_BY(lock_);  // as opened, for the files beside it
  Demuxer demuxer_ GUARDED_BY(lock_);
  Timeline timeline_ GUARDED_BY(lock_);
  double seek_base_ GUARDED_BY(lock_) = 0.0;
  std::uint64_t delivered_bytes_ GUARDED_BY(lock_) = 0;

  AudioStreamDecoder audio_ GUARDED_BY(lock_);
  std::unique_ptr<PcmBuffer> pcm_ GUARDED_BY(lock_);

  // Set up under both locks, so either may read it; the queue has a lock of its own.
  std::unique_ptr<VideoPacketQueue> queue_ GUARDED_BY(lock_);
  VideoPacketQueue* video_queue_ GUARDED_BY(video_lock_) = nullptr;
  bool video_is_cover_ GUARDED_BY(lock_) = false;

  // The subtitles: a file's read whole at their set-up, or the stream's, decoded as read.
  std::unique_ptr<SubtitleStreamDecoder> subtitles_ GUARDED_BY(lock_);
  std::shared_ptr<SubtitleEventQueue> subtitle_events_ GUARDED_BY(lock_);
  const AVCodec* subtitle_codec_ GUARDED_BY(lock_) = nullptr;
  std::string subtitle_language_ GUARDED_BY(lock_);

  VideoDecodeLoop video_ GUARDED_BY(video_lock_);
  PacketSource packet_source_{this};
  PictureShape shape_ GUARDED_BY(video_lock_);
  const AVCodec* video_codec_ GUARDED_BY(lock_) = nullptr;
};
