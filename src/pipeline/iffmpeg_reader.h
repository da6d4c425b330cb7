// The FFmpeg implementation of IVaCoreReader: one container, one chosen audio stream decoded to
// interleaved 32-bit float, one chosen video stream decoded to BGRA pictures.
//
// Owns every FFmpeg object it makes, the PCM buffer and the video packet queue. `lock_` guards
// all fields; a whole audio or video pull, container reads and decoding included, runs under
// it. Lock order: reader lock, then the PCM buffer's or the queue's own lock, never both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "pipeline/cmemory_stream.h"
#include "pipeline/ffmpeg_holders.h"
#include "pipeline/iva_core_reader.h"
#include "pipeline/list_class.h"
#include "platform/critical_section.h"

class IFFMPEGReader : public IVaCoreReader {
 public:
  static constexpr int kMaxAudioStreams = 100;

  IFFMPEGReader() = default;
  ~IFFMPEGReader() override;

  double GetDuration(std::int32_t unit) override;
  double GetPosition(std::int32_t unit) override;
  int Seek(double time, std::int32_t unit) override;
  int Play() override { return 1; }
  int Pause() override { return 1; }
  int Rewind() override { return Seek(0.0, kTimeSeconds); }
  int Open(const char* path, std::int32_t purpose) override;
  int GetMediaFormat(void* description, std::int32_t media_type) override;
  std::uint32_t ReadData(void** data, std::uint32_t bytes, std::int32_t media_type,
                         const DecodeRequest* request) override;
  int Unnamed11(std::int32_t a, std::int32_t, std::int32_t) override { return a == 1 ? 1 : 0; }
  int Release() override;
  const char* GetName(std::int32_t which) override;

  // Container index of the chosen streams, -1 when there is none.
  int audio_stream_index() const { return audio_stream_index_; }
  int video_stream_index() const { return video_stream_index_; }
  // What is waiting to be handed out: video packets queued, PCM bytes buffered.
  int QueuedVideoPackets();
  std::uint32_t BufferedAudioBytes();

 private:
  // Picks the first video stream and the audio stream with ordinal `setting`.
  void ChooseStreams(std::int32_t setting);
  int SetUpAudio(AudioFormatDescription* description);
  // A new decoder context for the audio stream; none when it cannot be opened.
  bool OpenAudioDecoderLocked();
  bool ResetResamplerFor(const AVFrame& frame);

  // Audio path; the reader lock is held.
  std::uint32_t ReadAudioLocked(std::uint8_t* destination, std::uint32_t bytes);
  void DecodeAudioPacket(AVPacket* packet);
  void ConvertAudioFrame(const AVFrame& frame);
  // Converts every frame the decoder has ready.
  void ConvertDecodedFrames();
  // Converts `count` input samples (none: what the converter holds) into at most `capacity`
  // output samples and appends them to the PCM buffer.
  void AppendConverted(const std::uint8_t* const* in, int count, std::int64_t capacity);
  void DrainAudioDecoder();
  // A packet read while filling audio that is not audio: queued when it is video, or released.
  void SetAsideLocked(AVPacket* packet);
  // A queue record that takes over the packet's data; none when out of memory.
  static PacketPtr TakeRecord(AVPacket* packet);

  // Video path; the reader lock is held.
  int SetUpVideo(VideoFormatDescription* description);
  std::uint32_t ReadVideoLocked(void** data, std::uint32_t bytes, const DecodeRequest* request);
  bool DecodeVideoFrame(const DecodeRequest* request);
  bool DecodeCoverPicture();
  bool ReceiveVideoFrame();
  PacketPtr NextVideoPacket();
  bool AudioBufferFullLocked();
  bool EnsurePacket();

  CriticalSection lock_;
  FormatContextPtr format_;
  int video_stream_index_ = -1;
  int audio_stream_index_ = -1;
  double seek_base_ = 0.0;

  CodecContextPtr audio_context_;
  const AVCodec* audio_codec_ = nullptr;
  ResamplerPtr resampler_;
  // What the resampler was set up to read; it follows the decoder's frames while the output
  // keeps the rate and layout announced to the host.
  int resampler_in_format_ = -1;
  int resampler_in_rate_ = 0;
  AVChannelLayout resampler_in_layout_{};
  AVChannelLayout out_layout_{};
  int sample_rate_ = 0;
  int channel_count_ = 0;
  FramePtr audio_frame_;
  PacketPtr packet_;
  bool audio_drained_ = false;

  CodecContextPtr video_context_;
  const AVCodec* video_codec_ = nullptr;
  FramePtr decoded_frame_;
  AvBytesPtr picture_buffer_;
  std::uint8_t* picture_planes_[4] = {};
  int picture_line_sizes_[4] = {};
  int picture_width_ = 0;
  int picture_height_ = 0;
  ScalerPtr scaler_;
  std::unique_ptr<ListClass> queue_;
  // A cover picture is one still image, not a stream of frames: it is decoded from the
  // stream's attached packet, once per seek, and never read from the container.
  bool video_is_cover_ = false;
  bool cover_delivered_ = false;
  bool video_at_end_ = false;
  bool video_drained_ = false;

  std::unique_ptr<CMemoryStream> pcm_;
  std::array<std::int32_t, kMaxAudioStreams> audio_streams_{};
  int last_audio_slot_ = -1;
  std::uint64_t delivered_bytes_ = 0;
  double frame_rate_ = 0.0;
};
