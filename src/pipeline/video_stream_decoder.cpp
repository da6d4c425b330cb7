/*
 * Turns one stream's packets into decoded pictures by way of libavcodec and then the deinterlacer.
 * DecodePacket feeds a packet in, and Receive moves what comes out through the filter into frame_,
 * which holds one picture at a time: the caller hands it on with MovePictureTo, then asks
 * TakeReadyPicture until it gives false. At the end of the stream StartDraining opens the way to
 * the pictures held back, which TakeReadyPicture gives too. state_ decides which of these calls
 * act. A cover picture bypasses the filter and Receive.
 */
#include "pipeline/video_stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
}

namespace {

struct ParametersFreer {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersFreer>;

}  // namespace

int VideoStreamDecoder::DecoderThreads(int cores) { return std::max(1, std::min(cores, 8)); }

// At 10 pictures a second, 1 + floor(0.3 * 10) gives 4 threads. An unknown rate (zero, negative,
// NaN or infinite) gets the full count.
int VideoStreamDecoder::DecoderThreads(int cores, double pictures_per_second) {
  const int most = DecoderThreads(cores);
  if (!(pictures_per_second > 0) || !std::isfinite(pictures_per_second)) return most;
  const double fitting = 1 + std::floor(kDelayBudgetSeconds * pictures_per_second);
  // Compared as doubles, so a huge rate never reaches the cast to int.
  return fitting < most ? std::max(1, static_cast<int>(fitting)) : most;
}

// state_ changes only at the very end, so after a failure the calls that check it still do
// nothing.
bool VideoStreamDecoder::SetUp(const AVStream& stream, int threads) {
  if (state_ != State::kNotSetUp) return false;
  const AVCodecParameters* parameters = stream.codecpar;
  const int width = parameters->width, height = parameters->height;
  if (width <= 0 || height <= 0 || av_image_check_size(width, height, 0, nullptr) < 0 ||
      static_cast<std::int64_t>(width) * height > kMaxPixels)
    return false;
  codec_ = avcodec_find_decoder(parameters->codec_id);
  if (!codec_) return false;
  context_.reset(avcodec_alloc_context3(codec_));
  if (!context_ || avcodec_parameters_to_context(context_.get(), parameters) < 0) return false;
  context_->pkt_timebase = stream.time_base;
  context_->max_pixels = kMaxPixels;
  const bool cover = (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  // A still image has no frames to spread over threads.
  const AVRational rate = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  // Zero stands for an unknown rate, which DecoderThreads answers with its full count.
  const double per_second = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  context_->thread_count = threads > 0 ? threads : cover ? 1 : DecoderThreads(av_cpu_count(), per_second);
  if (avcodec_open2(context_.get(), codec_, nullptr) < 0) return false;
  // Read back after opening, since libavcodec may settle on another count than the one asked for.
  threads_ = context_->thread_count;

  frame_.reset(av_frame_alloc());
  decoded_.reset(av_frame_alloc());
  if (!frame_ || !decoded_) return false;
  deinterlacer_.Configure(deinterlace_ && !cover, stream.time_base);
  width_ = width;
  height_ = height;
  time_base_ = stream.time_base;
  is_cover_ = cover;
  state_ = State::kDecoding;
  return true;
}

// The filter is asked first, as one frame put in can give several pictures and they come before
// anything newer. Any failure to receive, an error included, counts as the decoder being empty.
bool VideoStreamDecoder::Receive() {
  for (;;) {
    if (deinterlacer_.Take(frame_.get())) return have_picture_ = true;
    if (avcodec_receive_frame(context_.get(), decoded_.get()) == 0) {
      if (skipping_) {
        av_frame_move_ref(frame_.get(), decoded_.get());
        return have_picture_ = true;
      }
      deinterlacer_.Put(decoded_.get());
      continue;
    }
    // The decoder is empty: the filter's last frame follows.
    if (state_ != State::kDraining || filter_finished_) break;
    deinterlacer_.Finish();
    filter_finished_ = true;
  }
  have_picture_ = false;
  // Only a take that finds nothing ends the drain; the last picture still comes out under
  // kDraining.
  if (state_ == State::kDraining) state_ = State::kDrained;
  return false;
}

bool VideoStreamDecoder::TakeReadyPicture() {
  if (state_ != State::kDecoding && state_ != State::kDraining) return false;
  return Receive();
}

bool VideoStreamDecoder::DecodePacket(const AVPacket& packet, bool references_only) {
  if (state_ == State::kNotSetUp) return false;
  ReleasePicture();
  // To libavcodec a packet with neither data nor side data means the end of the stream, which
  // state_ would not know of.
  if (packet.size <= 0 && packet.side_data_elems == 0) return false;
  if (state_ != State::kDecoding) {
    // Reading went on after the drain began: the decoder takes packets again from a clean state.
    avcodec_flush_buffers(context_.get());
    deinterlacer_.Reset();
    state_ = State::kDecoding;
  }
  // Late frames bypass the filter, so whatever it held from before would otherwise come out among
  // them.
  if (references_only && !skipping_) deinterlacer_.Reset();
  skipping_ = references_only;
  // Done before the send, and at key frames only: a newly opened decoder has no references to
  // decode other pictures from.
  if (packet.flags & AV_PKT_FLAG_KEY) LowerForDamagedSize(packet);
  context_->skip_frame = references_only ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  const int sent = avcodec_send_packet(context_.get(), &packet);
  const bool got = Receive();
  // A decoder that was full takes the packet once the picture is out.
  if (sent == AVERROR(EAGAIN)) avcodec_send_packet(context_.get(), &packet);
  context_->skip_frame = AVDISCARD_DEFAULT;
  // With a picture already in frame_, another Receive could overwrite it; further ones wait for
  // TakeReadyPicture.
  return got || Receive();
}

// For 4095x4095 from 3,500 bytes, 28,000 bits face 65,536 blocks. One halving needs 131,072 bits,
// two need 32,768 and three need 8,192, so three are taken if the codec allows.
void VideoStreamDecoder::LowerForDamagedSize(const AVPacket& packet) {
  if (lowered_ > 0 || codec_->max_lowres <= 0 || is_cover_) return;
  const auto blocks = [this](int halvings) {
    return static_cast<std::int64_t>((width_ >> halvings) + 15) / 16 * (((height_ >> halvings) + 15) / 16);
  };
  const std::int64_t bits = static_cast<std::int64_t>(packet.size) * 8;
  if (bits >= blocks(0)) return;
  // Until each block has a byte of the packet's: about what the leanest real key frames spend.
  int halvings = 1;
  while (halvings < codec_->max_lowres && bits < 8 * blocks(halvings)) ++halvings;
  // The new decoder is built aside and swapped in only once open, so a failure at any step leaves
  // context_ as it was.
  CodecContextPtr lower(avcodec_alloc_context3(codec_));
  ParametersPtr parameters(avcodec_parameters_alloc());
  if (!lower || !parameters || avcodec_parameters_from_context(parameters.get(), context_.get()) < 0 ||
      avcodec_parameters_to_context(lower.get(), parameters.get()) < 0)
    return;
  lower->pkt_timebase = context_->pkt_timebase;
  lower->max_pixels = kMaxPixels;
  lower->thread_count = threads_;
  lower->lowres = halvings;
  // Without a decoder at the lower size, the stated one goes on.
  if (avcodec_open2(lower.get(), codec_, nullptr) < 0) return;
  context_ = std::move(lower);
  // Also keeps this from happening twice; width_ and height_ stay at the stated size.
  lowered_ = halvings;
}

void VideoStreamDecoder::ReleasePicture() {
  if (have_picture_) av_frame_unref(frame_.get());
  have_picture_ = false;
}

void VideoStreamDecoder::StartDraining() {
  if (state_ != State::kDecoding) return;
  avcodec_send_packet(context_.get(), nullptr);
  state_ = State::kDraining;
  filter_finished_ = false;
  // What the decoder still holds is the film's last, whatever the packet before was decoded
  // for: it goes through the filter like any picture that may be due.
  skipping_ = false;
}

bool VideoStreamDecoder::DecodeCover(const AVPacket& attached) {
  if (state_ == State::kNotSetUp || attached.size <= 0) return false;
  PacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), &attached) < 0) return false;
  avcodec_flush_buffers(context_.get());
  avcodec_send_packet(context_.get(), copy.get());
  // Signalling the end at once makes a decoder that holds pictures back give up this one.
  avcodec_send_packet(context_.get(), nullptr);
  const bool got = avcodec_receive_frame(context_.get(), frame_.get()) == 0;
  // The still image is done with: the next cover decode starts from a clean decoder again.
  avcodec_flush_buffers(context_.get());
  state_ = State::kDecoding;
  have_picture_ = got;
  return got;
}

void VideoStreamDecoder::Restart() {
  if (state_ == State::kNotSetUp) return;
  ReleasePicture();
  avcodec_flush_buffers(context_.get());
  deinterlacer_.Reset();
  skipping_ = false;
  state_ = State::kDecoding;
}

bool VideoStreamDecoder::MovePictureTo(AVFrame* into) {
  if (!have_picture_ || !into) return false;
  // av_frame_move_ref overwrites its target without releasing it, so the old picture would leak.
  av_frame_unref(into);
  av_frame_move_ref(into, frame_.get());
  have_picture_ = false;
  return true;
}

void VideoStreamDecoder::Retime(AVRational time_base) {
  if (state_ == State::kNotSetUp) return;
  time_base_ = time_base;
  context_->pkt_timebase = time_base;
  deinterlacer_.Retime(time_base);
}

bool VideoStreamDecoder::PictureTime(double origin, double* seconds) const {
  if (!have_picture_ || frame_->best_effort_timestamp == AV_NOPTS_VALUE || time_base_.den == 0) return false;
  *seconds = static_cast<double>(frame_->best_effort_timestamp) * av_q2d(time_base_) - origin;
  return true;
}
