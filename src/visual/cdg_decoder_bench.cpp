// What the drawing path pays for CD+G: one 10 ms step (3 packets and a full composition), a
// composition alone, and the rewind case, replaying a four-minute title from its first packet.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "support/cdg_writer.h"
#include "visual/cdg_decoder.h"
#include "visual/memory_cdg_surface.h"

namespace {

constexpr std::int32_t kTitleMs = 4 * 60 * 1000;
const char kTitlePath[] = "cdg_bench_title.cdg";

// Four minutes of packets in the mix of a sung title: mostly tiles drawing and highlighting
// text, a colour table and preset now and then, scrolls, and packets with nothing to draw.
void WriteTitle() {
  static bool written = false;
  if (written) return;
  CdgWriter writer;
  writer.Add("memory 0; border 1; colours 0 0x000 0xFFF 0xF00 0x0F0 0x00F 0xFF0 0x0FF 0xF0F");
  const int packets = kTitleMs / 1000 * CdgDecoder::kPacketsPerSecond;
  for (int i = static_cast<int>(writer.packet_count()); i < packets; ++i) {
    const std::string row = std::to_string(1 + (i / 48) % 16), column = std::to_string(1 + i % 48);
    const std::string lines = " " + std::to_string(i % 64) + " " + std::to_string((i * 7) % 64) + " " +
                              std::to_string((i * 13) % 64);
    if (i % 3000 == 0) {
      writer.Add("colours 8 0x111 0x222 0x333 0x444 0x555 0x666 0x777 0x888");
    } else if (i % 3000 == 1) {
      writer.Add("memory 0 1");
    } else if (i % 600 == 2) {
      writer.Add("scroll-copy 0 " + std::to_string(i % 6) + " 2 0");
    } else if (i % 4 == 3) {
      writer.Add("skip");
    } else if (i % 4 == 2) {
      writer.Add("xor " + row + " " + column + " 0 " + std::to_string(i % 16) + lines);
    } else {
      writer.Add("tile " + row + " " + column + " 0 " + std::to_string(1 + i % 15) + lines);
    }
  }
  if (!writer.WriteFile(kTitlePath)) std::fprintf(stderr, "cannot write %s\n", kTitlePath);
  written = true;
}

struct OpenTitle {
  MemoryCdgSurface surface;
  CdgDecoder decoder;
  explicit OpenTitle(benchmark::State& state) {
    WriteTitle();
    decoder.AttachSurface(&surface);
    if (!decoder.Open(kTitlePath) || decoder.duration() != kTitleMs) state.SkipWithError("no title");
  }
};

void BM_AdvanceOneStep(benchmark::State& state) {
  OpenTitle title(state);
  std::int32_t t = 0;
  for (auto _ : state) {
    t += CdgDecoder::kStepMs;
    if (t > kTitleMs) {
      state.PauseTiming();
      title.decoder.Open(kTitlePath);
      t = CdgDecoder::kStepMs;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(title.decoder.AdvanceTo(t));
  }
}
BENCHMARK(BM_AdvanceOneStep)->Unit(benchmark::kMicrosecond);

void BM_ComposeFrame(benchmark::State& state) {
  OpenTitle title(state);
  title.decoder.AdvanceTo(kTitleMs / 2);
  for (auto _ : state) {
    title.decoder.ComposeFrame();
    benchmark::DoNotOptimize(title.surface.Picture()[0]);
  }
}
BENCHMARK(BM_ComposeFrame)->Unit(benchmark::kMicrosecond);

// From the end of the title back to its last step: every packet but the last 3 is read and
// interpreted again.
void BM_ReplayFourMinutesFromStart(benchmark::State& state) {
  OpenTitle title(state);
  for (auto _ : state) {
    state.PauseTiming();
    title.decoder.AdvanceTo(kTitleMs);
    state.ResumeTiming();
    benchmark::DoNotOptimize(title.decoder.AdvanceTo(kTitleMs - CdgDecoder::kStepMs));
  }
  state.counters["packets"] = static_cast<double>(kTitleMs / CdgDecoder::kStepMs * CdgDecoder::kPacketsPerStep - 3);
}
BENCHMARK(BM_ReplayFourMinutesFromStart)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(kTitlePath);
  return 0;
}
