// A film played through the exported entries in real time, as the player plays it: one thread
// keeps the sound handed over 500 ms ahead of the wall clock, with the player's position at the
// wall clock, and another draws 60 times a second into a memory device context of the size
// given. The films carry their frame number in a band of blocks at the top, so each picture
// drawn reads back as the frame it is (25 a second). With PICTURES_A_SECOND (50 for a 25i film,
// a picture per field), a picture drawn with its frame's number but other pixels than the one
// before it is that frame's next picture. A plain program, so the Win32 build runs it under Wine.
//
//   realtime_bench [-p MODULE] FILM WIDTHxHEIGHT [SECONDS [PICTURES_A_SECOND]]
//
// Prints the frames shown against the frames due, the drawing call's median and longest time,
// the sample request's median, 99th percentile and longest time, how often the sound ran dry
// (the position reached the end of what had been handed over), the process's CPU time (user
// and kernel, all threads) per second of play, and its peak memory (the peak working set in
// Win32, the peak resident set natively). -p loads another build of the plugin, such
// as an older one, in place of the one beside the program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "memory_picture.h"
#include "bench_plugin.h"
#include "plugin_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAhead = 0.5;           // seconds of sound handed over ahead of the clock
constexpr double kDrawsPerSecond = 60;
constexpr int kBlocks = 12;              // the band: 11 bits of frame number and a parity block
constexpr double kBandHeight = 120.0 / 1080;
constexpr double kFrameRate = 25;  // of the numbers in the band

double Since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

bool Bright(std::uint32_t rgb) { return (rgb >> 16) + (rgb >> 8 & 0xff) + (rgb & 0xff) > 3 * 128; }

// The frame number in the band at the top of the picture, or -1 when its parity does not hold.
// The picture spans the window's width, stretched or fitted between black bars above and below
// (a window no wider than the film's shape); the band always has a light block, so the first
// row with one is the picture's top. Only a few pixels are read, as this program's own work
// counts in its CPU figure.
int ReadNumber(const MemoryPicture& picture) {
  const int width = picture.width(), height = picture.height();
  auto block_x = [&](int b) { return static_cast<int>((b + 0.5) * width / kBlocks); };
  auto light_row = [&](int y) {
    for (int b = 0; b < kBlocks; ++b)
      if (Bright(picture.Pixel(block_x(b), y))) return true;
    return false;
  };
  int top = 0;
  while (top < height / 2 && !light_row(top)) ++top;
  if (top == height / 2) return -1;
  const int y = top + static_cast<int>(kBandHeight * (height - 2 * top) / 2);
  int n = 0, ones = 0;
  for (int b = 0; b < kBlocks; ++b) {
    if (!Bright(picture.Pixel(block_x(b), y))) continue;
    ++ones;
    if (b < kBlocks - 1) n |= 1 << b;
  }
  return ones % 2 == 1 ? n : -1;
}

// A few pixels below the band, summed: the film's grain is new in each of its pictures.
std::uint32_t Look(const MemoryPicture& picture) {
  std::uint32_t sum = 0;
  for (int i = 1; i <= 16; ++i)
    sum = sum * 31 + picture.Pixel(picture.width() * i / 17, picture.height() / 2 + i * picture.height() / 40);
  return sum;
}

// User and kernel seconds of every thread of the process so far: the plugin decodes on threads
// of its own, so the calling threads' times alone would miss most of the work.
double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

double PeakMemoryMiB() {
  constexpr double kMiB = 1 << 20;
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<double>(counters.PeakWorkingSetSize) / kMiB;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024 / kMiB;
#endif
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argv[0];
  const std::string module = host::TakePluginArgument(argc, argv);
  int width = 0, height = 0;
  if (argc < 3 || argc > 5 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
    std::fprintf(stderr, "usage: %s [-p MODULE] FILM WIDTHxHEIGHT [SECONDS [PICTURES_A_SECOND]]\n", program);
    return 2;
  }
  const double seconds = argc >= 4 ? std::atof(argv[3]) : 9.0;
  const double frame_rate = argc == 5 ? std::atof(argv[4]) : kFrameRate;
  if (!(seconds > 0) || !(frame_rate > 0)) return 2;
  const int per_frame = static_cast<int>(std::lround(frame_rate / kFrameRate));
  host::PluginHost plugin;
  const host::PluginTable* table = LoadBenchPlugin(plugin, module, "realtime_bench");
  if (!table || table->open_file(argv[1], 0) != 2) {
    std::fprintf(stderr, "realtime_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  host::FormatRecord format{};
  table->set_format(&format);
  if (format.sample_rate == 0 || format.channels == 0) return 1;
  MemoryPicture picture;
  std::string error;
  if (!picture.Create(width, height, &error)) {
    std::fprintf(stderr, "realtime_bench: %s\n", error.c_str());
    return 1;
  }

  // The sound: requests of 10 ms each, until 500 ms ahead of the clock; the first 500 ms before
  // the clock starts, as the player fills its output buffer before it plays.
  const std::uint32_t count = format.sample_rate / 100 * format.channels;
  std::vector<float> buffer(count);
  double delivered = 0;
  std::vector<double> process_times, draw_times;
  auto pull = [&] {
    const Clock::time_point t0 = Clock::now();
    const std::uint32_t got = table->process(buffer.data(), count);
    process_times.push_back(Since(t0));
    delivered += static_cast<double>(got / format.channels) / format.sample_rate;
    return got > 0;
  };
  while (delivered < kAhead && pull()) {
  }
  const Clock::time_point start = Clock::now();
  const double cpu_at_start = ProcessCpuSeconds();
  std::atomic<bool> done{false};
  int dry = 0;
  std::thread sound([&] {
    bool was_dry = false;
    while (!done) {
      const double now = Since(start);
      host::PluginHost::SetPosition(std::min(now, delivered));
      const bool short_of_sound = delivered < now;
      if (short_of_sound && !was_dry) ++dry;
      was_dry = short_of_sound;
      if (now >= seconds) break;
      while (delivered < now + kAhead) {
        if (!pull()) {
          done = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
  });
  // The drawing: 60 calls a second of the wall clock.
  std::set<std::pair<int, int>> shown;  // the frame's number, the picture of it
  int unreadable = 0;
  int last_number = -1, picture_of_frame = 0;
  std::uint32_t last_look = 0;
  for (int call = 0; !done; ++call) {
    const double due_at = call / kDrawsPerSecond;
    const double wait = due_at - Since(start);
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    const Clock::time_point t0 = Clock::now();
    const bool drawn = table->vis_render_dc(picture.dc(), width, height, 0) != 0;
    draw_times.push_back(Since(t0));
    if (!drawn) continue;
    const int n = ReadNumber(picture);
    if (n < 0) {
      ++unreadable;
      continue;
    }
    if (per_frame > 1) {
      const std::uint32_t look = Look(picture);
      picture_of_frame = n != last_number ? 0 : look != last_look ? picture_of_frame + 1 : picture_of_frame;
      last_number = n;
      last_look = look;
    }
    shown.insert({n, picture_of_frame});
  }
  sound.join();
  const double cpu = ProcessCpuSeconds() - cpu_at_start;
  const double wall = Since(start);
  const double played = std::min(seconds, wall);
  table->close_file();
  const double peak = PeakMemoryMiB();

  const int due = static_cast<int>(played * frame_rate) + 1;
  std::string name = argv[1];
  name = name.substr(name.find_last_of("/\\") + 1);
  const double ms = 1000;
  std::printf("%s into %dx%d, %.1f s: frames shown %zu of %d due (%.1f %%)%s; drawing call median %.1f ms, longest %.1f ms; "
              "process median %.2f ms, 99%% %.2f ms, longest %.1f ms; the sound ran dry %d times; CPU %.2f s per second of play; "
              "peak memory %.0f MiB\n",
              name.c_str(), width, height, played, shown.size(), due, 100.0 * shown.size() / due,
              unreadable ? (", " + std::to_string(unreadable) + " unreadable").c_str() : "", Percentile(draw_times, 0.5) * ms,
              Percentile(draw_times, 1.0) * ms, Percentile(process_times, 0.5) * ms, Percentile(process_times, 0.99) * ms,
              Percentile(process_times, 1.0) * ms, dry, cpu / wall, peak);
  return 0;
}
