// Figures for the decoders in this build: a video stream's decode and conversion to BGRA as a
// multiple of real time, with a given number of decoder threads, and the time of a whole audio
// decode through the reader. A plain program, so the Win32 build runs it under Wine too.
//
//   codec_bench video FILE THREADS      decode+convert of every picture (THREADS 0: the
//                                       decoder's own choice); prints the multiple of real
//                                       time and the longest single packet's work
//   codec_bench audio FILE              a whole audio decode in 4096-byte pulls; prints seconds
//   codec_bench deinterlace FILE        the deinterlacer alone over the first frames decoded:
//                                       prints its time per picture given (two per frame)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "pipeline/deinterlacer.h"
#include "pipeline/ffmpeg_holders.h"
#include "pipeline/ffmpeg_media_reader.h"
#include "pipeline/video_stream_decoder.h"
#include "visual/picture_scaler.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

volatile std::uint32_t sink;

// The process's peak memory in MiB: what a 32-bit player has to spare for it matters.
double PeakMiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<double>(counters.PeakPagefileUsage) / (1 << 20);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
#endif
}

// Opens `path` and a decoder for its video stream; false (said why) when it cannot.
bool OpenVideo(const char* path, int threads, bool deinterlace, FormatContextPtr* format, int* index,
               VideoStreamDecoder* decoder) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path, nullptr, nullptr) != 0) return std::fprintf(stderr, "cannot open %s\n", path), false;
  format->reset(opened);
  if (avformat_find_stream_info(opened, nullptr) < 0) return false;
  *index = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (*index < 0) return std::fprintf(stderr, "no video in %s\n", path), false;
  decoder->SetDeinterlacing(deinterlace);
  if (!decoder->SetUp(*opened->streams[*index], threads)) return std::fprintf(stderr, "no decoder for %s\n", path), false;
  return true;
}

int Video(const char* path, int threads) {
  FormatContextPtr format;
  int index = -1;
  VideoStreamDecoder decoder;
  if (!OpenVideo(path, threads, true, &format, &index, &decoder)) return 1;
  AVFormatContext* opened = format.get();
  const AVStream& stream = *opened->streams[index];

  // Only the decoder's and the converter's work is timed, as a drawing call does it.
  std::vector<double> calls;
  double busy = 0;
  int pictures = 0;
  FramePtr frame(av_frame_alloc());
  PictureScaler scaler;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(decoder.width()) * decoder.height() * 4 +
                                   PictureScaler::kOverrunBytes);
  // Converted at its own size, as the drawing does for a window of the film's size.
  auto take = [&](bool got) {
    if (!got || !decoder.MovePictureTo(frame.get())) return;
    if (scaler.Scale(*frame, frame->width, frame->height, pixels.data(), frame->width * 4))
      sink = sink + pixels[0], ++pictures;
  };
  // As the reader pulls: pictures the decoder has ready come out before the next packet.
  auto take_ready = [&] {
    for (;;) {
      const Clock::time_point t0 = Clock::now();
      const bool got = decoder.TakeReadyPicture();
      take(got);
      busy += Since(t0);
      if (!got) return;
    }
  };
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(opened, packet.get()) >= 0) {
    if (packet->stream_index == index) {
      take_ready();
      const Clock::time_point t0 = Clock::now();
      take(decoder.DecodePacket(*packet));
      calls.push_back(Since(t0));
      busy += calls.back();
    }
    av_packet_unref(packet.get());
  }
  decoder.StartDraining();
  take_ready();
  // A deinterlaced film gives a picture per field.
  const double rate = (av_q2d(stream.avg_frame_rate) > 0 ? av_q2d(stream.avg_frame_rate) : 25.0) *
                      (decoder.filter_delay() > 0 ? 2 : 1);
  std::sort(calls.begin(), calls.end());
  const double worst = calls.empty() ? 0 : calls.back();
  const double p99 = calls.empty() ? 0 : calls[calls.size() * 99 / 100];
  std::printf("%dx%d %s, %d threads asked, %d used: %d pictures in %.2f s = %.2fx real time; "
              "per packet 99%% within %.1f ms, longest %.1f ms; peak memory %.0f MiB\n",
              decoder.width(), decoder.height(), decoder.codec()->name, threads, decoder.threads(), pictures,
              busy, pictures / rate / busy, 1000 * p99, 1000 * worst, PeakMiB());
  return pictures > 0 ? 0 : 1;
}

// The frames decoded before they are timed: 2 s of 25i, 150 MiB at 1080i.
constexpr int kDeinterlacedFrames = 50;
constexpr int kDeinterlaceRounds = 4;

int Deinterlace(const char* path) {
  FormatContextPtr format;
  int index = -1;
  VideoStreamDecoder decoder;
  if (!OpenVideo(path, 0, false, &format, &index, &decoder)) return 1;
  AVFormatContext* opened = format.get();
  const AVStream& stream = *opened->streams[index];
  std::vector<FramePtr> frames;
  auto keep = [&](bool got) {
    FramePtr frame(av_frame_alloc());
    if (got && frame && decoder.MovePictureTo(frame.get())) frames.push_back(std::move(frame));
  };
  PacketPtr packet(av_packet_alloc());
  while (static_cast<int>(frames.size()) < kDeinterlacedFrames && av_read_frame(opened, packet.get()) >= 0) {
    if (packet->stream_index == index) {
      while (decoder.TakeReadyPicture()) keep(true);
      keep(decoder.DecodePacket(*packet));
    }
    av_packet_unref(packet.get());
  }
  if (frames.empty() || !frames[0]->interlaced_frame) return std::fprintf(stderr, "%s is not interlaced\n", path), 1;
  Deinterlacer deinterlacer;
  deinterlacer.Configure(true, stream.time_base);
  FramePtr copy(av_frame_alloc()), out(av_frame_alloc());
  int pictures = 0;
  double busy = 0;
  for (int round = 0; round < kDeinterlaceRounds; ++round) {
    deinterlacer.Reset();
    for (const FramePtr& frame : frames) {
      av_frame_ref(copy.get(), frame.get());
      const Clock::time_point t0 = Clock::now();
      deinterlacer.Put(copy.get());
      while (deinterlacer.Take(out.get())) ++pictures, sink = sink + out->data[0][0];
      busy += Since(t0);
    }
    const Clock::time_point t0 = Clock::now();
    deinterlacer.Finish();
    while (deinterlacer.Take(out.get())) ++pictures, sink = sink + out->data[0][0];
    busy += Since(t0);
  }
  std::printf("%dx%d %s: %d pictures deinterlaced from %zu frames x %d in %.3f s, %.2f ms a picture\n",
              frames[0]->width, frames[0]->height, decoder.codec()->name, pictures, frames.size(), kDeinterlaceRounds,
              busy, 1000 * busy / std::max(pictures, 1));
  return pictures > 0 ? 0 : 1;
}

int Audio(const char* path) {
  const Clock::time_point t0 = Clock::now();
  ReaderPtr reader = CreateReader(path, 0);
  AudioFormatDescription audio{};
  if (!reader || !reader->SetUpAudio(&audio)) return std::fprintf(stderr, "no audio in %s\n", path), 1;
  std::vector<std::uint8_t> block(4096);
  std::uint64_t bytes = 0;
  for (;;) {
    void* destination = block.data();
    const std::uint32_t got = reader->ReadAudio(destination, 4096);
    if (got == 0) break;
    bytes += got;
    sink = sink + block[0];
  }
  const double seconds = Since(t0);
  const double media = static_cast<double>(bytes) / (audio.samples_per_second * audio.channels * 4.0);
  std::printf("%s: %.2f s of audio decoded in %.3f s\n", reader->GetName(ReaderName::kAudioDecoder), media, seconds);
  return bytes > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "video") == 0) return Video(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "audio") == 0) return Audio(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "deinterlace") == 0) return Deinterlace(argv[2]);
  std::fprintf(stderr, "usage: %s video FILE THREADS | audio FILE | deinterlace FILE\n", argv[0]);
  return 2;
}
