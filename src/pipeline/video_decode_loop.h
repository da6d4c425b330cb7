// The video decode loop: turns the video stream's packets into pictures for the drawing's
// pulls, and owns everything between a packet and a picture handed out: the decoder, the skip
// of late packets, the jump to a key frame, the trim after a seek and the drain at the end.
//
// It knows the decoder's delay: a frame-threaded decoder gives a picture threads - 1 packets
// after its own, and reordering holds a few more. The source reads ahead far enough for that
// delay (DelayPackets), a track whose last packet has been sent is drained at once, and a jump
// to a key frame flushes the decoder only when packets were dropped on the way, so the
// pictures in flight, which are the ones due, are not thrown away.
//
// Not locked: the reader calls it under its video lock only. The packets come from a
// VideoPacketSource, which takes the reader's own lock.
#pragma once

#include <cstdint>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/media_reader.h"
#include "pipeline/timeline.h"
#include "pipeline/video_stream_decoder.h"

class VideoPacketSource {
 public:
  struct Next {
    PacketPtr packet;    // none: at the end of the file, or at the read-ahead bound
    bool at_end = false; // the file has no more packets
    bool last = false;   // the packet is the track's last, as its index says
  };
  virtual ~VideoPacketSource() = default;
  // The next video packet, reading ahead of the sound by as much as `delay_packets` of the
  // stream's pictures need.
  virtual Next NextVideoPacket(int delay_packets) = 0;
  // Where the player's count of time starts, in the stream's seconds.
  virtual double PlaybackOrigin() = 0;
  // Whether packets were dropped (the queue's bound) since the last call.
  virtual bool TakeDropped() = 0;
};

class VideoDecodeLoop {
 public:
  VideoDecodeLoop();
  VideoDecodeLoop(const VideoDecodeLoop&) = delete;
  VideoDecodeLoop& operator=(const VideoDecodeLoop&) = delete;

  // As VideoStreamDecoder::SetUp; a cover picture is decoded from the stream's attached packet.
  bool SetUp(const AVStream& stream, int threads = 0);
  // As VideoStreamDecoder::SetDeinterlacing.
  void SetDeinterlacing(bool on) { decoder_.SetDeinterlacing(on); }
  const VideoStreamDecoder& decoder() const { return decoder_; }
  // The file's timeline was repaired: its stamps count in the timeline's time base now, and
  // every stamp is turned into seconds by it.
  void Retime(const Timeline& timeline);

  // A seek landed: nothing decoded before comes out, the key-frame spacing is learnt anew, and
  // the pictures before the last one starting at or before `target` (seconds after the
  // origin) only feed the decoder; that one is handed out once the next proves to start after
  // it, or the track ends. Packets earlier than `target - references_only_before` are decoded
  // for their references only.
  void Restart();
  void TrimTo(double target, double references_only_before);

  // One pull, as MediaReader::ReadVideo describes.
  VideoPull Pull(VideoPullMode mode, double skip_before, VideoPacketSource* source);
  // Hands the picture the last pull gave to `into`; false when there is none.
  bool TakePicture(AVFrame* into);

  // Packets the decoder may hold before a picture must come out: its threads less one, its
  // reordering, the deinterlacer's frame, and one more.
  int DelayPackets() const;
  // Every packet so far was a key frame (or the codec is intra-only): late packets can be
  // dropped without decoding, and a jump never needs a flush.
  bool keys_only() const { return keys_only_ || (key_packets_ >= 2 && !saw_non_key_); }

 private:
  // The next picture from the decoder, into its own frame; false when none comes now.
  bool DecodeNext(VideoPullMode mode, double skip_before, double origin, VideoPull* pull, VideoPacketSource* source);
  // Pictures the decoder has ready; in a skip those before `skip_before` are let go, but for
  // the last, kept in late_.
  bool TakeReady(bool skip, double skip_before, double origin);
  // Hands out `first` with the picture now in picture_ pending after it.
  void HandOutBefore(FramePtr* first, bool* has_first, double origin, VideoPull* pull);
  void NotePacket(const AVPacket& packet, double origin);
  // A stamp of the stream in seconds after `origin`, by the timeline; false when it has none.
  bool SecondsOf(std::int64_t stamp, double origin, double* seconds) const;
  bool TimeOf(const AVFrame& frame, double origin, double* seconds) const {
    return SecondsOf(frame.best_effort_timestamp, origin, seconds);
  }
  // Fills the pull from picture_, now the one handed out.
  void HandOut(double origin, VideoPull* pull);
  void Forget();

  VideoStreamDecoder decoder_;
  // The time base the stream's record states, and the file's timeline as of the last repair.
  AVRational stated_base_{0, 1};
  Timeline timeline_;
  const AVPacket* cover_packet_ = nullptr;
  bool cover_delivered_ = false;
  // The picture handed out, the trim's best so far, and one decoded after it.
  FramePtr picture_;
  bool has_picture_ = false;
  FramePtr candidate_;
  bool has_candidate_ = false;
  FramePtr pending_;
  bool has_pending_ = false;
  // In a skip, the last late picture decoded whole: the one due if the next starts after now.
  FramePtr late_;
  bool has_late_ = false;
  bool trim_ = false;
  double trim_target_ = 0.0;
  double references_only_before_ = 0.0;
  // The track's last packet went in and the decoder was told to give up the rest.
  bool track_ended_ = false;
  // A jump that dropped packets goes on to the next key frame in the next pulls.
  bool dropping_to_key_ = false;
  // Key-frame spacing from the packets' flags since the last restart.
  bool has_key_time_ = false;
  double last_key_time_ = 0.0;
  double key_interval_ = 0.0;
  bool keys_only_ = false;
  int key_packets_ = 0;
  bool saw_non_key_ = false;
};
