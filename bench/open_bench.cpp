// What opening and seeking a film cost through the exported entries, as the player calls them.
// A plain program, so the Win32 build runs it under Wine; -p loads another build of the plugin,
// such as an older one, in place of the one beside the program.
//
//   open_bench [-p MODULE] open FILM TIMES [WxH]
//       open_file + close_file TIMES times; with a size, each open is followed by half a second
//       of sound and the first drawing call into a memory context of that size, timed apart,
//       since a plugin may put off part of an open's work until it draws
//   open_bench [-p MODULE] seek FILM SECONDS TIMES WxH
//       one open, then TIMES seeks to SECONDS from the start of the film: the seek call, the
//       first sample request after it and the first drawing call there, timed apart
//   open_bench [-p MODULE] busy FILM SECONDS WxH
//       plays the sound to SECONDS, then makes the first drawing call there on a thread of its
//       own and times a seek to SECONDS, or close_file, issued a few milliseconds into it; 5 times
//       each
//   open_bench [-p MODULE] catchup FILM TIMES WxH [SECONDS]
//       TIMES plays of 2 s drawn 60 times a second, then SECONDS (8) of sound undrawn (the window was
//       covered); then a drawing call catches up while general_info and a seek, or a close, are
//       issued from another thread 2 ms into it, and the sound is pulled from a third: how long
//       each entry waits, the drawing call, and the longest sample request meanwhile
//
// Prints the best and the median of each (busy and catchup: the median and the most).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memory_picture.h"
#include "bench_plugin.h"
#include "plugin_host.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

struct Spread {
  double best, median;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2]};
}

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

bool ParseSize(const char* text, int* width, int* height) {
  return std::sscanf(text, "%dx%d", width, height) == 2 && *width > 0 && *height > 0;
}

// The sound the player buffers before it plays: half a second of 10 ms requests from where the
// plugin is, with the position left where the sound starts. False when the plugin gives none.
bool PrimeSound(const host::PluginTable& table, const host::FormatRecord& format, double from) {
  const std::uint32_t count = format.sample_rate / 100 * format.channels;
  std::vector<float> buffer(count);
  host::PluginHost::SetPosition(from);
  for (int request = 0; request < 50; ++request)
    if (table.process(buffer.data(), count) == 0) return request > 0;
  return true;
}

int Open(const host::PluginTable& table, const char* film, int times, const MemoryPicture* picture) {
  std::vector<double> opens, closes, draws;
  for (int i = 0; i < times; ++i) {
    Clock::time_point t0 = Clock::now();
    if (table.open_file(film, 0) != 2) return std::fprintf(stderr, "open_bench: cannot open %s\n", film), 1;
    opens.push_back(MsSince(t0));
    if (picture) {
      host::FormatRecord format{};
      table.set_format(&format);
      if (format.channels == 0 || !PrimeSound(table, format, 0)) return 1;
      t0 = Clock::now();
      table.vis_render_dc(picture->dc(), picture->width(), picture->height(), 0);
      draws.push_back(MsSince(t0));
    }
    t0 = Clock::now();
    table.close_file();
    closes.push_back(MsSince(t0));
  }
  std::vector<double> pairs(opens.size());
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = opens[i] + closes[i];
  const Spread pair = SpreadOf(pairs), open = SpreadOf(opens), close = SpreadOf(closes);
  // The first open also pays for what a process loads once, so it is given apart.
  std::printf("open %s, %d times: open_file + close_file best %.1f ms, median %.1f ms, the first %.1f ms "
              "(open_file %.1f / %.1f, close_file %.1f / %.1f)",
              NameOf(film).c_str(), times, pair.best, pair.median, pairs.front(), open.best, open.median, close.best,
              close.median);
  if (picture) {
    const Spread draw = SpreadOf(draws);
    std::printf("; first drawing call into %dx%d best %.1f ms, median %.1f ms, the first %.1f ms", picture->width(),
                picture->height(), draw.best, draw.median, draws.front());
  }
  std::printf("\n");
  return 0;
}

int Seek(const host::PluginTable& table, const char* film, double target, int times, const MemoryPicture& picture) {
  if (table.open_file(film, 0) != 2) return std::fprintf(stderr, "open_bench: cannot open %s\n", film), 1;
  host::FormatRecord format{};
  table.set_format(&format);
  if (format.channels == 0 || !PrimeSound(table, format, 0)) return 1;
  // A first picture before any seek, so what a plugin sets up for drawing is not charged to it.
  table.vis_render_dc(picture.dc(), picture.width(), picture.height(), 0);
  const std::uint32_t count = format.sample_rate / 100 * format.channels;
  std::vector<float> buffer(count);
  std::vector<double> seeks, requests, draws;
  int missed = 0;
  for (int i = 0; i < times; ++i) {
    // Back to the start between seeks, so that none lands where the last one left the film.
    table.seek(0);
    if (!PrimeSound(table, format, 0)) return 1;
    table.vis_render_dc(picture.dc(), picture.width(), picture.height(), 0);

    Clock::time_point t0 = Clock::now();
    const double landed = table.seek(static_cast<std::uint32_t>(target * 1000 + 0.5));
    seeks.push_back(MsSince(t0));
    host::PluginHost::SetPosition(landed);
    t0 = Clock::now();
    if (table.process(buffer.data(), count) == 0) return std::fprintf(stderr, "open_bench: no sound after the seek\n"), 1;
    requests.push_back(MsSince(t0));
    t0 = Clock::now();
    if (!table.vis_render_dc(picture.dc(), picture.width(), picture.height(), 0)) ++missed;
    draws.push_back(MsSince(t0));
  }
  table.close_file();
  const Spread seek = SpreadOf(seeks), request = SpreadOf(requests), draw = SpreadOf(draws);
  std::printf("seek to %.2f s in %s, %d times: seek best %.1f ms, median %.1f ms; first sample request %.1f / %.1f ms; "
              "first drawing call into %dx%d %.1f / %.1f ms; seek and picture best %.1f ms, median %.1f ms%s\n",
              target, NameOf(film).c_str(), times, seek.best, seek.median, request.best, request.median,
              picture.width(), picture.height(), draw.best, draw.median, seek.best + request.best + draw.best,
              seek.median + request.median + draw.median,
              missed ? (", " + std::to_string(missed) + " drew nothing").c_str() : "");
  return 0;
}

// What a seek or a close costs while another thread is in the first drawing call at `target`,
// the one that lays out what is on show there: the worst a drawing call can hold them up.
int Busy(const host::PluginTable& table, const char* film, double target, const MemoryPicture& picture) {
  constexpr int kTimes = 5;
  std::vector<double> seeks, closes, draws;
  for (int i = 0; i < 2 * kTimes; ++i) {
    const bool close = i % 2 != 0;
    if (table.open_file(film, 0) != 2) return std::fprintf(stderr, "open_bench: cannot open %s\n", film), 1;
    host::FormatRecord format{};
    table.set_format(&format);
    if (format.channels == 0 || !PrimeSound(table, format, 0)) return 1;
    // The sound up to the target, drawn only from there: a plugin that stalls the drawing
    // would take minutes to get there.
    const std::uint32_t count = format.sample_rate / 100 * format.channels;
    std::vector<float> buffer(count);
    for (double at = 0.5; at < target; at += 0.01)
      if (table.process(buffer.data(), count) == 0) break;
    host::PluginHost::SetPosition(target);
    std::thread drawer([&] {
      const Clock::time_point t0 = Clock::now();
      table.vis_render_dc(picture.dc(), picture.width(), picture.height(), 0);
      draws.push_back(MsSince(t0));
    });
    // A few milliseconds into the call, a little later each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + 2 * (i / 2)));
    const Clock::time_point t0 = Clock::now();
    if (close)
      table.close_file();
    else
      table.seek(static_cast<std::uint32_t>(target * 1000 + 0.5));
    (close ? closes : seeks).push_back(MsSince(t0));
    drawer.join();
    if (!close) table.close_file();
  }
  auto most = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("seek or close at %.2f s in %s issued 2-10 ms into the first drawing call there, into %dx%d, %d times "
              "each: seek median %.1f ms, most %.1f; close_file median %.1f ms, most %.1f; the drawing call median "
              "%.1f ms, most %.1f\n",
              target, NameOf(film).c_str(), picture.width(), picture.height(), kTimes, SpreadOf(seeks).median,
              most(seeks), SpreadOf(closes).median, most(closes), SpreadOf(draws).median, most(draws));
  return 0;
}

// Plays `seconds` of sound from the plugin as the player does, drawing `draws_per_second`.
bool PlayFor(const host::PluginTable& table, const host::FormatRecord& format, double seconds, double draws_per_second,
             const MemoryPicture& picture) {
  const std::uint32_t count = format.sample_rate / 100 * format.channels;
  std::vector<float> buffer(count);
  const double until = host::PluginHost::Position() + seconds;
  double next_draw = host::PluginHost::Position();
  while (host::PluginHost::Position() < until) {
    if (table.process(buffer.data(), count) == 0) return false;
    host::PluginHost::SetPosition(host::PluginHost::Position() + 0.01);
    if (draws_per_second > 0 && host::PluginHost::Position() >= next_draw) {
      table.vis_render_dc(picture.dc(), picture.width(), picture.height(), 0);
      next_draw += 1 / draws_per_second;
    }
  }
  return true;
}

struct CatchUp {
  double draw = 0, info = 0, seek = 0, close = 0, longest_request = 0;
};

// One play to the catch-up, with `close` issued in it, or general_info and a seek.
bool CatchUpOnce(const host::PluginTable& table, const char* film, const MemoryPicture& picture, double undrawn,
                 bool close, CatchUp* figures) {
  if (table.open_file(film, 0) != 2) return false;
  host::FormatRecord format{};
  table.set_format(&format);
  host::PluginHost::SetPosition(0);
  if (format.channels == 0 || !PlayFor(table, format, 2.0, 60, picture) || !PlayFor(table, format, undrawn, 0, picture))
    return false;
  const std::uint32_t count = format.sample_rate / 100 * format.channels;
  std::atomic<bool> drawing{true};
  std::thread sound([&] {
    std::vector<float> buffer(count);
    while (drawing) {
      const Clock::time_point t0 = Clock::now();
      table.process(buffer.data(), count);
      figures->longest_request = std::max(figures->longest_request, MsSince(t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread draw([&] {
    const Clock::time_point t0 = Clock::now();
    table.vis_render_dc(picture.dc(), picture.width(), picture.height(), 0);
    figures->draw = MsSince(t0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Clock::time_point t0 = Clock::now();
  if (close) {
    table.close_file();
    figures->close = MsSince(t0);
  } else {
    char text[4096];
    table.general_info(text);
    figures->info = MsSince(t0);
    t0 = Clock::now();
    table.seek(static_cast<std::uint32_t>(host::PluginHost::Position() * 1000));
    figures->seek = MsSince(t0);
  }
  draw.join();
  drawing = false;
  sound.join();
  if (!close) table.close_file();
  return true;
}

int CatchUpWaits(const host::PluginTable& table, const char* film, int times, const MemoryPicture& picture,
                 double undrawn) {
  std::vector<double> draws, infos, seeks, closes, requests;
  for (int i = 0; i < times; ++i) {
    for (bool close : {false, true}) {
      CatchUp f;
      if (!CatchUpOnce(table, film, picture, undrawn, close, &f))
        return std::fprintf(stderr, "open_bench: cannot play %s\n", film), 1;
      draws.push_back(f.draw);
      requests.push_back(f.longest_request);
      (close ? closes : infos).push_back(close ? f.close : f.info);
      if (!close) seeks.push_back(f.seek);
    }
  }
  auto most = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("catching up after %.0f s undrawn in %s into %dx%d, %d times: general_info median %.1f ms, most %.1f; "
              "seek %.1f / %.1f ms; close_file %.1f / %.1f ms; the drawing call %.1f / %.1f ms; "
              "longest sample request %.1f / %.1f ms\n",
              undrawn, NameOf(film).c_str(), picture.width(), picture.height(), times, SpreadOf(infos).median, most(infos),
              SpreadOf(seeks).median, most(seeks), SpreadOf(closes).median, most(closes), SpreadOf(draws).median,
              most(draws), SpreadOf(requests).median, most(requests));
  return 0;
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [-p MODULE] open FILM TIMES [WxH]\n"
               "       %s [-p MODULE] seek FILM SECONDS TIMES WxH\n"
               "       %s [-p MODULE] busy FILM SECONDS WxH\n"
               "       %s [-p MODULE] catchup FILM TIMES WxH [SECONDS]\n",
               program, program, program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argv[0];
  const std::string module = host::TakePluginArgument(argc, argv);
  const bool open = argc >= 4 && argc <= 5 && std::strcmp(argv[1], "open") == 0;
  const bool seek = argc == 6 && std::strcmp(argv[1], "seek") == 0;
  const bool busy = argc == 5 && std::strcmp(argv[1], "busy") == 0;
  const bool catchup = (argc == 5 || argc == 6) && std::strcmp(argv[1], "catchup") == 0;
  if (!open && !seek && !busy && !catchup) return Usage(program);
  const int times = busy ? 1 : std::atoi(argv[open || catchup ? 3 : 4]);
  int width = 0, height = 0;
  const char* size = open ? (argc == 5 ? argv[4] : nullptr) : busy || catchup ? argv[4] : argv[5];
  if (times <= 0 || (size && !ParseSize(size, &width, &height))) return Usage(program);

  host::PluginHost plugin;
  const host::PluginTable* table = LoadBenchPlugin(plugin, module, "open_bench");
  if (!table) return 1;
  std::string error;
  MemoryPicture picture;
  if (size && !picture.Create(width, height, &error)) {
    std::fprintf(stderr, "open_bench: %s\n", error.c_str());
    return 1;
  }
  if (open) return Open(*table, argv[2], times, size ? &picture : nullptr);
  if (busy) return Busy(*table, argv[2], std::atof(argv[3]), picture);
  if (catchup) return CatchUpWaits(*table, argv[2], times, picture, argc == 6 ? std::atof(argv[5]) : 8.0);
  return Seek(*table, argv[2], std::atof(argv[3]), times, picture);
}
