// Owning pointers for FFmpeg objects, each released with FFmpeg's own function.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

struct FormatContextCloser {
  // FFmpeg's function takes the pointer's address and nulls it; here that is the by-value
  // parameter, so the unique_ptr's own copy is untouched. It closes the input and frees the
  // context too.
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFreer {
  // Drops the packet's reference to its data before freeing the packet itself.
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ResamplerFreer {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
struct ScalerFreer {
  // Unlike the others, this function takes the pointer itself, not its address.
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};
// For memory from the av_malloc family, which must not go to delete or free.
struct AvMemoryFreer {
  void operator()(void* p) const { av_free(p); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using AvBytesPtr = std::unique_ptr<std::uint8_t, AvMemoryFreer>;
