// A film played through the exported entries as fast as it goes, with drawing, and the
// process's memory along the way. As in the player, one thread pulls the sound (20 ms a
// request) and keeps it 500 ms ahead of the player's position, and another draws into a memory
// device context; here the position moves on a step at a time (1/25 s by default), each step
// drawn once its sound was handed over. A plain program, so the Win32 build runs it under Wine.
//
//   memory_bench [-p MODULE] FILM [WIDTHxHEIGHT] [EVERY_SECONDS] [SECONDS] [DRAWS_PER_SECOND]
//
// Prints the memory right after open_file (the container's index is read there), then every
// EVERY_SECONDS of film (60 by default) up to the end or SECONDS, then the peak, also as a
// growth beyond the open, and the longest drawing call with how many took over 100 ms. With fewer drawing calls a second of film than the film's 25
// pictures, the pictures between them come late and are passed over, as on a slow machine.
// Natively the memory is the resident set and its peak (VmRSS, VmHWM), with what the C heap
// holds in use and free (mallinfo2), which tells the allocator's share from live blocks; in the
// DLL under Wine it is the working set and its peak. -p loads another build of the plugin.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <malloc.h>
#include <cstring>
#endif

#include "memory_picture.h"
#include "bench_plugin.h"
#include "plugin_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1 << 20;
constexpr double kPullSeconds = 0.02;
constexpr double kAhead = 0.5;  // seconds of sound handed over ahead of the position

double Since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Memory {
  double current = 0, peak = 0;          // MiB
  double heap_used = -1, heap_free = -1;  // MiB, natively only
};

#ifdef _WIN32
Memory Measure() {
  Memory m;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    m.current = static_cast<double>(counters.WorkingSetSize) / kMiB;
    m.peak = static_cast<double>(counters.PeakWorkingSetSize) / kMiB;
  }
  return m;
}
const char* const kCurrentName = "working set";
const char* const kPeakName = "peak working set";
#else
// A "Name:   1234 kB" line of /proc/self/status, in MiB.
double StatusMiB(const std::string& status, const char* name) {
  const std::size_t at = status.find(name);
  return at == std::string::npos ? 0 : std::atof(status.c_str() + at + std::strlen(name)) / 1024;
}

Memory Measure() {
  Memory m;
  std::string status;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) status.append(chunk, n);
    std::fclose(f);
  }
  m.current = StatusMiB(status, "VmRSS:");
  m.peak = StatusMiB(status, "VmHWM:");
  const struct mallinfo2 heap = mallinfo2();
  m.heap_used = static_cast<double>(heap.uordblks + heap.hblkhd) / kMiB;
  m.heap_free = static_cast<double>(heap.fordblks) / kMiB;
  return m;
}
const char* const kCurrentName = "VmRSS";
const char* const kPeakName = "VmHWM";
#endif

#ifdef _WIN32
// The player's drawing thread takes its window messages; one that never did would have Wine
// keep every event of the desktop presentation for it.
void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}
#else
void PumpMessages() {}
#endif

// The highest figure seen, current or peak: Wine's peak working set can come out below a
// working set it reported earlier.
double highest = 0;

void Print(const char* when, double film_seconds, const Memory& m) {
  highest = std::max({highest, m.current, m.peak});
  std::printf("  %-6s %7.0f s  %s %6.1f MiB, %s %6.1f MiB", when, film_seconds, kCurrentName, m.current, kPeakName,
              m.peak);
  if (m.heap_used >= 0) std::printf("; heap in use %6.1f MiB, free in the heap %5.1f MiB", m.heap_used, m.heap_free);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argv[0];
  const std::string module = host::TakePluginArgument(argc, argv);
  int width = 1280, height = 720;
  if (argc < 2 || argc > 6 || (argc >= 3 && (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0))) {
    std::fprintf(stderr, "usage: %s [-p MODULE] FILM [WIDTHxHEIGHT] [EVERY_SECONDS] [SECONDS] [DRAWS_PER_SECOND]\n", program);
    return 2;
  }
  const double every = argc >= 4 ? std::atof(argv[3]) : 60.0;
  const double until = argc >= 5 ? std::atof(argv[4]) : 1e300;
  const double draws_per_second = argc == 6 ? std::atof(argv[5]) : 25.0;
  if (!(every > 0) || !(until > 0) || !(draws_per_second > 0)) return 2;
  host::PluginHost plugin;
  const host::PluginTable* table = LoadBenchPlugin(plugin, module, "memory_bench");
  std::string error;
  MemoryPicture picture;
  if (!table || !picture.Create(width, height, &error)) {
    std::fprintf(stderr, "memory_bench: %s\n", error.c_str());
    return 1;
  }
  std::string name = argv[1];
  name = name.substr(name.find_last_of("/\\") + 1);
  std::printf("%s played as fast as it goes, drawn into %dx%d %.0f times a second of film\n", name.c_str(), width,
              height, draws_per_second);
  Print("before", 0, Measure());
  const Clock::time_point opening = Clock::now();
  host::PluginHost::SetPosition(0);
  if (table->open_file(argv[1], 0) != 2) {
    std::fprintf(stderr, "memory_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  const Memory opened = Measure();
  Print("open", 0, opened);
  std::printf("  (the open took %.2f s)\n", Since(opening));
  host::FormatRecord format{};
  table->set_format(&format);
  if (format.sample_rate == 0 || format.channels == 0) {
    table->close_file();
    return 1;
  }

  // The sound on a thread of its own, kept up to kAhead of the player's position; the drawing
  // here, the position moved on a step at a time once the sound for it was handed over.
  const std::uint32_t count = static_cast<std::uint32_t>(format.sample_rate * kPullSeconds) * format.channels;
  std::mutex mutex;
  std::condition_variable changed;
  double delivered = 0, position = 0;  // seconds; under `mutex`
  bool sound_ended = false, stop = false;
  const Clock::time_point start = Clock::now();
  std::thread sound([&] {
    std::vector<float> buffer(count);
    std::uint64_t frames = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return stop || delivered < position + kAhead; });
        if (stop) return;
      }
      const std::uint32_t got = table->process(buffer.data(), count);
      frames += got / format.channels;
      std::lock_guard<std::mutex> hold(mutex);
      delivered = static_cast<double>(frames) / format.sample_rate;
      sound_ended = got == 0;
      changed.notify_all();
      if (sound_ended) return;
    }
  });
  double next_sample = every;
  std::uint64_t calls = 0, drawn = 0, slow_draws = 0;
  double longest_draw = 0;
  for (std::uint64_t n = 0;; ++n) {
    const double at = static_cast<double>(n) / draws_per_second;
    if (at >= until) break;
    {
      std::unique_lock<std::mutex> hold(mutex);
      position = at;
      changed.notify_all();
      changed.wait(hold, [&] { return sound_ended || delivered >= at; });
      if (delivered < at) break;
    }
    host::PluginHost::SetPosition(at);
    PumpMessages();
    ++calls;
    const Clock::time_point drawing = Clock::now();
    if (table->vis_render_dc(picture.dc(), width, height, 0)) ++drawn;
    const double draw_seconds = Since(drawing);
    longest_draw = std::max(longest_draw, draw_seconds);
    slow_draws += draw_seconds > 0.1;
    if (at >= next_sample) {
      Print("at", at, Measure());
      next_sample += every;
    }
  }
  double played = 0;
  {
    std::lock_guard<std::mutex> hold(mutex);
    stop = true;
    played = delivered;
    changed.notify_all();
  }
  sound.join();
  const double seconds = Since(start);
  const Memory end = Measure();
  Print("end", played, end);
  table->close_file();
  Print("closed", played, Measure());
  std::printf("%s: %.0f s of film in %.0f s (%.1fx real time), %llu drawing calls, %llu drew, the longest %.1f ms, "
              "%llu over 100 ms; after open %.1f MiB, peak %.1f MiB (%s), %.1f MiB beyond the open, %+.1f %% of the "
              "open's figure\n",
              name.c_str(), played, seconds, seconds > 0 ? played / seconds : 0, static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(drawn), longest_draw * 1000, static_cast<unsigned long long>(slow_draws),
              opened.current, highest, kPeakName, highest - opened.current,
              opened.current > 0 ? 100.0 * (highest - opened.current) / opened.current : 0);
  return 0;
}
