// Figures for the reader: its decode against the same work done with FFmpeg calls alone, and
// its time and peak memory while playing audio with and without pictures.
//
//   reader_bench decode FILE            time ratio of a whole audio decode, 4096-byte pulls
//   reader_bench play FILE MODE         one playback run; MODE is reader-audio, reader-pictures,
//                                       ffmpeg-audio or ffmpeg-pictures; prints seconds and peak
//                                       resident size (run each mode in its own process)
//   reader_bench seek FILE SECONDS      the reader's seek there and its first picture after it,
//                                       against FFmpeg's calls for the same accurate seek
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/ffmpeg_media_reader.h"
#include "visual/picture_scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

volatile std::uint64_t sink;

// The reader as the player drives it: 4096-byte sample pulls, the video set up as for playback
// (so its packets are queued), and a picture for every frame period of audio pulled when
// `pictures` is set, none otherwise, as with the visualisation closed.
std::uint64_t PlayThroughReader(const char* path, bool pictures, bool set_up_video) {
  ReaderPtr reader = CreateReader(path, 0);
  AudioFormatDescription audio{};
  VideoFormatDescription video{};
  if (!reader || !reader->SetUpAudio(&audio)) return 0;
  bool with_video = set_up_video && reader->SetUpVideo(&video) && pictures;
  double bytes_per_frame = with_video && video.frame_rate > 0
                               ? audio.samples_per_second * audio.channels * 4.0 / video.frame_rate
                               : 0;
  std::vector<std::uint8_t> block(4096);
  std::uint64_t total = 0, checksum = 0;
  double next_picture = 0;
  // Each picture converted at its own size, as the drawing does into a window of that size.
  FramePtr frame(av_frame_alloc());
  PictureScaler scaler;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(video.width) * video.height * 4 + PictureScaler::kOverrunBytes);
  for (;;) {
    void* destination = block.data();
    std::uint32_t got = reader->ReadAudio(destination, 4096);
    if (got == 0) break;
    total += got;
    checksum += block[0];
    while (with_video && total >= next_picture) {
      if (reader->ReadVideo(VideoPullMode::kHold).picture && reader->TakeVideoPicture(frame.get())) {
        pixels.resize(std::max(pixels.size(), static_cast<std::size_t>(frame->width) * frame->height * 4 +
                                                  PictureScaler::kOverrunBytes));
        if (scaler.Scale(*frame, frame->width, frame->height, pixels.data(), frame->width * 4)) checksum += pixels[0];
      }
      next_picture += bytes_per_frame;
    }
  }
  sink = checksum;
  return total;
}

// The same decode written directly against FFmpeg: every audio packet decoded and converted to
// interleaved float, and, with `pictures`, every video packet decoded and converted to BGRA.
std::uint64_t PlayThroughFfmpeg(const char* path, bool pictures) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path, nullptr, nullptr) != 0) return 0;
  FormatContextPtr format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return 0;
  int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  int video = pictures ? av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  if (audio < 0) return 0;
  auto open_decoder = [&](int index) {
    AVStream* s = format->streams[index];
    CodecContextPtr c(avcodec_alloc_context3(avcodec_find_decoder(s->codecpar->codec_id)));
    avcodec_parameters_to_context(c.get(), s->codecpar);
    c->pkt_timebase = s->time_base;
    c->thread_count = 1;
    avcodec_open2(c.get(), nullptr, nullptr);
    return c;
  };
  CodecContextPtr a = open_decoder(audio);
  CodecContextPtr v = video >= 0 ? open_decoder(video) : nullptr;
  SwrContext* made = nullptr;
  swr_alloc_set_opts2(&made, &a->ch_layout, AV_SAMPLE_FMT_FLT, a->sample_rate, &a->ch_layout, a->sample_fmt,
                      a->sample_rate, 0, nullptr);
  ResamplerPtr swr(made);
  swr_init(swr.get());
  ScalerPtr sws;
  std::vector<std::uint8_t> pcm, picture;
  if (v) picture.resize(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_BGRA, v->width, v->height, 1)) + 128);
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  std::uint64_t total = 0;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == audio) {
      avcodec_send_packet(a.get(), packet.get());
      while (avcodec_receive_frame(a.get(), frame.get()) == 0) {
        int capacity = swr_get_out_samples(swr.get(), frame->nb_samples);
        pcm.resize(static_cast<size_t>(capacity) * a->ch_layout.nb_channels * 4);
        std::uint8_t* out[1] = {pcm.data()};
        int n = swr_convert(swr.get(), out, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                            frame->nb_samples);
        if (n > 0) total += static_cast<std::uint64_t>(n) * a->ch_layout.nb_channels * 4;
      }
    } else if (v && packet->stream_index == video) {
      avcodec_send_packet(v.get(), packet.get());
      while (avcodec_receive_frame(v.get(), frame.get()) == 0) {
        sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), v->width, v->height,
                                       AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
        std::uint8_t* planes[4];
        int lines[4];
        av_image_fill_arrays(planes, lines, picture.data(), AV_PIX_FMT_BGRA, v->width, v->height, 1);
        sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, lines);
      }
    }
    av_packet_unref(packet.get());
  }
  return total;
}

int Decode(const char* path) {
  // Alternate the two so that a slow moment of the machine hits both; keep each one's best.
  double best_reader = 1e9, best_ffmpeg = 1e9;
  std::uint64_t reader_bytes = 0, ffmpeg_bytes = 0;
  for (int round = 0; round < 5; ++round) {
    double t = Now();
    reader_bytes = PlayThroughReader(path, false, false);
    best_reader = std::min(best_reader, Now() - t);
    t = Now();
    ffmpeg_bytes = PlayThroughFfmpeg(path, false);
    best_ffmpeg = std::min(best_ffmpeg, Now() - t);
  }
  std::printf("decode %s\n  reader  %.3f s  (%llu bytes)\n  ffmpeg  %.3f s  (%llu bytes)\n  ratio   %.3f\n",
              path, best_reader, static_cast<unsigned long long>(reader_bytes), best_ffmpeg,
              static_cast<unsigned long long>(ffmpeg_bytes), best_reader / best_ffmpeg);
  return reader_bytes ? 0 : 1;
}

int Play(const char* path, const std::string& mode) {
  bool pictures = mode.find("pictures") != std::string::npos;
  double t = Now();
  std::uint64_t bytes = mode.rfind("reader", 0) == 0 ? PlayThroughReader(path, pictures, true)
                                                     : PlayThroughFfmpeg(path, pictures);
  std::printf("%-16s %8.2f s  peak %7.1f MiB  (%llu PCM bytes)\n", mode.c_str(), Now() - t,
              PeakResidentKiB() / 1024.0, static_cast<unsigned long long>(bytes));
  return bytes ? 0 : 1;
}

}  // namespace

// The reader as the player seeks: Seek (which decodes the audio up to the target), then video
// pulls until the first picture, the one at the target.
int SeekReader(const char* path, double target, double* seek_ms, double* picture_ms) {
  ReaderPtr reader = CreateReader(path, 0);
  AudioFormatDescription audio{};
  VideoFormatDescription video{};
  if (!reader || !reader->SetUpAudio(&audio) || !reader->SetUpVideo(&video)) return 1;
  std::vector<std::uint8_t> block(65536);
  void* destination = block.data();
  reader->ReadAudio(destination, 65536);
  double start = Now();
  if (!reader->Seek(target)) return 1;
  *seek_ms = (Now() - start) * 1000;
  start = Now();
  for (int pull = 0; pull < 2000; ++pull) {
    if (reader->ReadVideo(VideoPullMode::kHold).picture) break;
  }
  *picture_ms = (Now() - start) * 1000;
  return 0;
}

// What an accurate seek with FFmpeg's calls alone takes: to the key frame before the target,
// then decoding on to the first picture at or after it.
int SeekFfmpeg(const char* path, double target, double* ms) {
  const double start = Now();
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return 1;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return 1;
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  const double opened = Now();
  const std::int64_t ts = static_cast<std::int64_t>(target * AV_TIME_BASE);
  avformat_seek_file(format, -1, INT64_MIN, ts, ts, 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const std::int64_t wanted = av_rescale_q(ts, AV_TIME_BASE_Q, stream->time_base);
  bool done = false;
  while (!done && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0) {
      while (avcodec_receive_frame(context, frame) == 0) {
        if (frame->best_effort_timestamp >= wanted) done = true;
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  *ms = (Now() - opened) * 1000;
  (void)start;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return done ? 0 : 1;
}

int Seek(const char* path, double target) {
  double seek_ms = 0, picture_ms = 0, ffmpeg_ms = 0;
  if (SeekReader(path, target, &seek_ms, &picture_ms) || SeekFfmpeg(path, target, &ffmpeg_ms)) return 1;
  std::printf("seek to %.2f s: reader Seek %.1f ms + first picture %.1f ms = %.1f ms; FFmpeg's calls %.1f ms; "
              "ratio %.2f\n",
              target, seek_ms, picture_ms, seek_ms + picture_ms, ffmpeg_ms, (seek_ms + picture_ms) / ffmpeg_ms);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "seek") == 0) return Seek(argv[2], std::atof(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "play") == 0) return Play(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s decode FILE | play FILE reader-audio|reader-pictures|ffmpeg-audio|ffmpeg-pictures | "
               "seek FILE SECONDS\n",
               argv[0]);
  return 2;
}
