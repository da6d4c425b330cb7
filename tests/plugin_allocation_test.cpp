// Heap use through the exported entries, measured with a counting allocator that stands in for
// the C library's for the whole process, FFmpeg included (native build only).
//
// The sample path: once playing, a request that the reader can serve from what it holds must
// not touch the heap; only the requests that read the container do, because FFmpeg allocates
// each packet it reads. Open and close: the heap in use is the same after a thousand cycles as
// before them.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "plugin_fixture.h"
#include "support/fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long> allocations{0};      // every block handed out
std::atomic<long> new_allocations{0};  // of those, by operator new
std::atomic<long> live_blocks{0};
std::atomic<long long> live_bytes{0};
// The same, for the calling thread alone: the sample path's own, while the first picture is
// decoded ahead on a thread of its own.
thread_local long thread_allocations = 0;
thread_local long thread_new_allocations = 0;

void* Counted(void* p) {
  if (p) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++thread_allocations;
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  return p;
}

void Released(void* p) {
  if (p) {
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {
void* malloc(size_t n) { return Counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return Counted(__libc_calloc(n, size)); }
void* memalign(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = Counted(__libc_memalign(alignment, n));
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  Released(p);
  __libc_free(p);
}
void* realloc(void* p, size_t n) {
  if (!p) return malloc(n);
  if (n == 0) {
    free(p);
    return nullptr;
  }
  const long long before = static_cast<long long>(malloc_usable_size(p));
  void* q = __libc_realloc(p, n);
  if (q) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++thread_allocations;
    live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(q)) - before,
                         std::memory_order_relaxed);
  }
  return q;
}
}

void* operator new(size_t n) {
  new_allocations.fetch_add(1, std::memory_order_relaxed);
  ++thread_new_allocations;
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

struct SamplePath {
  long calls = 0, allocating_calls = 0, allocations = 0, new_allocations = 0;
};

// Plays the rest of the open file in requests of `count` values.
SamplePath MeasureToEnd(const host::PluginTable& p, std::uint32_t count) {
  static float buffer[1 << 16];
  SamplePath m;
  for (;;) {
    const long before = thread_allocations, new_before = thread_new_allocations;
    const std::uint32_t got = p.process(buffer, count);
    const long made = thread_allocations - before;
    m.new_allocations += thread_new_allocations - new_before;
    if (got == 0) break;
    ++m.calls;
    m.allocations += made;
    if (made) ++m.allocating_calls;
  }
  return m;
}

// Allocations of the same work done with FFmpeg calls alone: every packet of the file read,
// the first audio stream's decoded and converted to interleaved float.
long FFmpegAloneAllocations(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return -1;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVStream* stream = format->streams[index];
  AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_decoder(stream->codecpar->codec_id));
  avcodec_parameters_to_context(codec, stream->codecpar);
  codec->pkt_timebase = stream->time_base;
  avcodec_open2(codec, codec->codec, nullptr);
  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &codec->ch_layout, AV_SAMPLE_FMT_FLT, codec->sample_rate,
                      &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0, nullptr);
  swr_init(swr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  static float out[1 << 16];
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      uint8_t* planes[] = {reinterpret_cast<uint8_t*>(out)};
      swr_convert(swr, planes, (1 << 16) / codec->ch_layout.nb_channels,
                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame);
    }
  };
  const long before = allocations.load();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(codec, packet) == 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(codec, nullptr);
  drain();
  const long made = allocations.load() - before;
  av_frame_free(&frame);
  av_packet_free(&packet);
  swr_free(&swr);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return made;
}

TEST(PluginAllocation, OnlyRequestsThatReadTheContainerAllocate) {
  const host::PluginTable& p = Plugin();
  std::printf("Requests of 64 values after the first half second: how many there were, the\n"
              "audio packets of the file, and the requests that allocated. Then whole-file\n"
              "playback in requests of 4096 values: allocations per request, and allocations\n"
              "in all against the same decode done with FFmpeg calls alone.\n");
  std::printf("%-13s %8s %8s %10s | %9s %9s %9s\n", "file", "requests", "packets", "allocating",
              "per req.", "plugin", "FFmpeg");
  for (const char* file : {"pcm16.wav", "stereo.mp3", "mono.flac", "vorbis.ogg", "surround.mp4",
                           "opus.mkv", "multi.mkv"}) {
    SCOPED_TRACE(file);
    const std::string path = FixturePath(file);
    const MediaFacts facts = FactsOf(path);
    host::FormatRecord format{};
    ASSERT_EQ(p.open_file(path.c_str(), 0), 2u);
    p.set_format(&format);
    // Half a second, so that the buffers have grown to what this stream needs.
    static float warm[4096];
    for (std::uint32_t done = 0; done < format.sample_rate * format.channels / 2; done += 4096)
      p.process(warm, 4096);

    // A file with video queues its packets for the pictures: a record each, and the queue's
    // own blocks of 64 records.
    const long video_records = static_cast<long>(facts.video_packets);
    const long queue_blocks = facts.has_video ? video_records / 64 + 2 : 0;
    // Small requests: most are served from what the reader holds.
    const SamplePath small = MeasureToEnd(p, 64);
    EXPECT_LE(small.new_allocations, queue_blocks);
    EXPECT_LE(small.allocating_calls, static_cast<long>(facts.audio_packets + facts.video_packets) + 1);
    EXPECT_GT(small.calls, 4 * small.allocating_calls);

    p.close_file();

    // The host's usual request size, the whole file from a fresh open.
    ASSERT_EQ(p.open_file(path.c_str(), 0), 2u);
    const SamplePath usual = MeasureToEnd(p, 4096);
    p.close_file();
    const long alone = FFmpegAloneAllocations(path);
    // Beyond FFmpeg's own: only the growths of the reader's buffers, which only grow, and the
    // video queue's records.
    EXPECT_LE(usual.allocations - alone, 20 + video_records + queue_blocks);
    std::printf("%-13s %8ld %8llu %10ld | %9.2f %9ld %9ld\n", file, small.calls,
                static_cast<unsigned long long>(facts.audio_packets), small.allocating_calls,
                usual.calls ? double(usual.allocations) / usual.calls : 0.0, usual.allocations,
                alone);
  }
}

TEST(PluginAllocation, AThousandOpenCloseCyclesLeaveTheHeapAsItWas) {
  const host::PluginTable& p = Plugin();
  const std::string files[] = {FixturePath("stereo.mp3"), FixturePath("multi.mkv"),
                               FixturePath("mono.flac"), FixturePath("surround.mp4")};
  const std::string bad = FixturePath("random.mp3");
  auto cycle = [&](int i) {
    static float samples[4096];
    static char text[1024];
    float length;
    p.open_file(files[i % 4].c_str(), 0);
    p.process(samples, 4096);
    if (i % 3 == 0) p.seek(1500);
    p.process(samples, 4096);
    p.info_text(text, 0);
    p.general_info(text);
    p.check_file(bad.c_str(), 0);
    p.file_info(files[(i + 1) % 4].c_str(), 0, &length, 0);
    p.close_file();
    host::PluginHost::ClearCalls();  // the host's own record of the announcements
  };
  for (int i = 0; i < 40; ++i) cycle(i);  // FFmpeg's one-time set-up happens here
  const long blocks = live_blocks.load();
  const long long bytes = live_bytes.load();
  for (int i = 0; i < 1000; ++i) cycle(i);
  std::printf("heap in use before 1000 cycles: %ld blocks, %lld bytes; after: %ld blocks, %lld "
              "bytes\n", blocks, bytes, live_blocks.load(), live_bytes.load());
  EXPECT_EQ(live_blocks.load(), blocks);
  // The video decoder's threads: glibc keeps the blocks of finished threads with their cached
  // stacks and hands them to new threads, sized as the thread's TLS needed then (16 bytes apart
  // measured). The block count stays exact.
  EXPECT_NEAR(static_cast<double>(live_bytes.load()), static_cast<double>(bytes), 256.0);
}

}  // namespace
