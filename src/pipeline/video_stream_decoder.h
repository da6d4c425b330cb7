// Decodes one video stream; the pictures it gives are taken as decoded frames. A cover picture (a still image attached to an audio file) is
// decoded from the stream's attached packet instead of from packets read.
//
// States, one field: not set up; decoding; draining (the end of the stream was met: the
// pictures held back for reordering come out one per take); drained. A packet that arrives
// after the drain began flushes the decoder and decoding resumes. Restart empties the decoder
// for a seek.
//
// Not locked: the reader that owns it calls it under the reader lock only.
#pragma once

#include <cstdint>

#include "pipeline/deinterlacer.h"
#include "pipeline/ffmpeg_holders.h"

class VideoStreamDecoder {
 public:
  enum class State { kNotSetUp, kDecoding, kDraining, kDrained };
  // The largest picture taken, DCI 8K (8192 x 4320): past it the size is a damaged header, and
  // drawing it would take the player's memory (a height of 524,408 asked 637 MB). A stream
  // announcing more is not set up; a picture growing past it midway is not decoded.
  static constexpr std::int64_t kMaxPixels = 8192 * 4320;

  VideoStreamDecoder() = default;
  VideoStreamDecoder(const VideoStreamDecoder&) = delete;
  VideoStreamDecoder& operator=(const VideoStreamDecoder&) = delete;

  // Opens a decoder for `stream` with `threads` decoder threads (0: DecoderThreads for this
  // machine, or one for a cover picture); false when it cannot, or when its pictures are larger
  // than kMaxPixels.
  // With more than one thread the decoder holds back a few pictures: the first comes out that
  // many packets late, and the drain gives the rest.
  bool SetUp(const AVStream& stream, int threads = 0);
  // Whether frames marked interlaced are deinterlaced (Deinterlacer), one picture per field;
  // on by default. Before SetUp.
  void SetDeinterlacing(bool on) { deinterlace_ = on; }
  // Decoder threads on a machine with `cores` cores: one each, up to 8. More would add little
  // for 2160p HEVC (1.8x real time under Wine at 8, 2.9x at 16) and take memory a 32-bit
  // player lacks (peak 376 MiB at 8, 586 MiB at 16).
  static int DecoderThreads(int cores);
  // The same for a stream of `pictures_per_second`: no more than make the decoder's delay
  // (threads - 1 pictures) fit kDelayBudgetSeconds, so a still a second decodes on one.
  static int DecoderThreads(int cores, double pictures_per_second);
  static constexpr double kDelayBudgetSeconds = 0.3;

  // Takes a picture the decoder has ready without a new packet; true when one came. While
  // draining, each take gives the next held-back picture, until none is left.
  bool TakeReadyPicture();
  // Decodes one packet; true when a picture came out. Empty packets are not decoded. With
  // `references_only`, pictures no other picture depends on are discarded undecoded, so a late
  // stretch costs less and the pictures after it keep their references.
  //
  // A key frame whose packet holds fewer bits than its picture has 16x16 blocks cannot have
  // coded that picture (a block of a DCT codec's key frame takes several bits): the size is a
  // damaged header's, and the decoder would conceal the rest of it at every picture (4095x4095
  // from 3.5 KB packets: 25 ms a picture natively, the drawing call 80 ms in both builds).
  // A decoder that can decode at a lower resolution then does, from that packet on, halving
  // the sides until each block has a byte of the packet (up to an eighth of each side).
  bool DecodePacket(const AVPacket& packet, bool references_only = false);
  // Halvings of the stated size the pictures are decoded at (0: none).
  int lowered() const { return lowered_; }
  // Lets go of the picture last taken.
  void ReleasePicture();
  // The end of the stream: the decoder gives up the pictures it holds. Once.
  void StartDraining();
  // Decodes the cover picture from scratch; true when it gave a picture.
  bool DecodeCover(const AVPacket& attached);
  // Forgets every picture and packet the decoder holds.
  void Restart();
  // The stream's time base was corrected (a damaged header's): picture times follow it.
  void Retime(AVRational time_base);

  // Hands the picture last taken to `into` (whose own picture goes); false when there is none.
  bool MovePictureTo(AVFrame* into);
  // Its timestamp in seconds after `origin`; false when it has none.
  bool PictureTime(double origin, double* seconds) const;
  // Its timestamp as the stream counts it; AV_NOPTS_VALUE when there is none.
  std::int64_t picture_stamp() const { return have_picture_ ? frame_->best_effort_timestamp : AV_NOPTS_VALUE; }

  State state() const { return state_; }
  const AVCodec* codec() const { return codec_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The threads the decoder was opened with.
  int threads() const { return threads_; }
  // Pictures the decoder holds back for reordering, as it knows so far.
  int reorder_delay() const { return context_ ? context_->has_b_frames : 0; }
  // Frames the deinterlacer holds back before a picture comes out.
  int filter_delay() const { return deinterlacer_.Delay(); }
  bool gives_fields() const { return deinterlacer_.gives_fields(); }
  bool is_cover() const { return is_cover_; }

 private:
  bool Receive();
  // Reopens the decoder at a lower resolution when `packet`, a key frame's, is too small for
  // the picture.
  void LowerForDamagedSize(const AVPacket& packet);

  State state_ = State::kNotSetUp;
  // Decoded frames go through it to frame_.
  Deinterlacer deinterlacer_;
  bool deinterlace_ = true;
  FramePtr decoded_;
  // The deinterlacer was told no frame follows the drain.
  bool filter_finished_ = false;
  // Frames of a stretch decoded for the references only are late: they pass unfiltered, and
  // the filter starts anew after them.
  bool skipping_ = false;
  const AVCodec* codec_ = nullptr;
  CodecContextPtr context_;
  AVRational time_base_{0, 1};
  FramePtr frame_;
  bool have_picture_ = false;
  int width_ = 0;
  int height_ = 0;
  int threads_ = 0;
  bool is_cover_ = false;
  int lowered_ = 0;
};
