// Many opens, tests and closes of good and bad files in a row, through the exported entries.
// Natively this program also runs with AddressSanitizer, whose leak checker reports anything
// the cycles leave behind when the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/fixtures.h"

namespace {

constexpr int kCycles = 1000;

TEST(PluginCycles, AThousandOpenCloseCycles) {
  const host::PluginTable& p = Plugin();
  const std::string files[] = {FixturePath("stereo.mp3"), FixturePath("multi.mkv"),
                               FixturePath("mono.flac"), FixturePath("surround.mp4")};
  const std::string bad[] = {FixturePath("random.mp3"), FixturePath("empty.mp3"),
                             FixturePath("videoonly.mkv"), FixturePath("no-such-file.mp3")};
  float samples[4096];
  char text[1024];
  int failures = 0;
  for (int i = 0; i < kCycles; ++i) {
    const std::string& file = files[i % 4];
    host::FormatRecord format{};
    if (p.open_file(file.c_str(), 0) != 2) ++failures;
    p.set_format(&format);
    if (p.process(samples, 4096) != 4096) ++failures;
    if (i % 3 == 0) p.seek(1000 + i % 2000);
    if (i % 5 == 0) p.process(samples, 4096);
    p.info_text(text, 0);
    p.general_info(text);
    if (p.check_file(bad[i % 4].c_str(), 0) != 0) ++failures;
    float length;
    if (p.file_info(files[(i + 1) % 4].c_str(), 0, &length, 0) != 1) ++failures;
    if (i % 7 == 0) {
      if (p.open_file(bad[i % 4].c_str(), 0) != 0) ++failures;  // closes the file too
    } else if (i % 2 == 0) {
      p.close_file();
    }  // otherwise the next open closes it
  }
  p.close_file();
  EXPECT_EQ(failures, 0);
}

#ifdef _WIN32
// How much of the process's GDI handle table is in use. Windows counts the objects; Wine's
// count is always 0, but it hands out freed entries before new ones, so the highest entry of
// a batch of fresh contexts rises only when objects are left behind.
long GdiUse() {
  if (const DWORD objects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return static_cast<long>(objects);
  HDC batch[64];
  long top = 0;
  for (HDC& dc : batch) {
    dc = CreateCompatibleDC(nullptr);
    top = std::max(top, static_cast<long>(reinterpret_cast<ULONG_PTR>(dc) & 0xFFFF));
  }
  for (HDC dc : batch) DeleteDC(dc);
  return top;
}
#endif

// Natively the leak checker of the sanitizer build sees what the cycles leave; under Wine
// each open sets up a Direct3D device, which takes a good part of a second, so fewer cycles.
int VideoCycles() {
  if (const char* s = std::getenv("CORVANE_VIDEO_CYCLES")) return std::atoi(s);
  return kWin32Build ? 100 : kCycles;
}

TEST(PluginCycles, OpenDrawCloseCyclesOfAFilmLeaveNothingBehind) {
  const host::PluginTable& p = Plugin();
  const std::string film = FixturePath("h264.mp4");
  MemoryPicture picture;
  std::string error;
  ASSERT_TRUE(picture.Create(320, 240, &error)) << error;
  float samples[4410];
  int failures = 0, drawn = 0;
  const int cycles = VideoCycles();
#ifdef _WIN32
  long before = 0;
#endif
  for (int i = 0; i < cycles; ++i) {
#ifdef _WIN32
    // Halfway, when what lasts is set up: the first picture's desktop device is made on the
    // presentation's thread while the next cycles run.
    if (i == cycles / 2) before = GdiUse();
#endif
    host::Playback playback(p);
    if (!playback.Open(film)) ++failures;
    for (int step = 0; step < 3; ++step) {
      playback.Process(samples, 4410);
      drawn += static_cast<int>(p.vis_render_dc(picture.dc(), 320, 240, 0));
    }
    if (i % 4 == 0) playback.Seek(1000);
    p.close_file();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GE(drawn, cycles);
  std::printf("%d cycles, %d pictures drawn\n", cycles, drawn);
#ifdef _WIN32
  // The desktop presentation keeps its device, and what Wine's GDI holds for it, for a few
  // seconds after the last close, for the next file.
  long after = GdiUse();
  const long at_the_close = after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (after > before + 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = GdiUse();
  }
  std::printf("GDI handle table use halfway %ld, at the last close %ld, at the end %ld\n", before,
              at_the_close, after);
  EXPECT_LE(after, before + 4);
#endif
}

// A pull still running on another thread finishes before close_file returns, and then the file
// is closed: the player may delete or rename it at once.
TEST(PluginCycles, TheFileIsClosedWhenCloseFileReturns) {
  const host::PluginTable& p = Plugin();
  const std::vector<std::uint8_t> film = ReadWholeFile(FixturePath("mpeg4.avi"));
  ASSERT_FALSE(film.empty());
  int still_open = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string copy = "closing" + std::to_string(i) + ".avi";
    ASSERT_TRUE(WriteBinaryFile(copy, film));
    ASSERT_EQ(p.open_file(copy.c_str(), 0), 2u);
    std::atomic<bool> playing{true};
    std::atomic<int> pulls{0};
    std::thread player([&] {
      float samples[2048];
      while (playing) {
        if (p.process(samples, 2048) == 0) p.seek(0);
        ++pulls;
      }
    });
    while (pulls < 3) std::this_thread::yield();
    // Closing, or opening the next file, which closes this one.
    if (i % 2) {
      p.close_file();
    } else {
      ASSERT_EQ(p.open_file(FixturePath("mono.flac").c_str(), 0), 2u);
    }
    if (!DeleteClosedFile(copy)) ++still_open;
    playing = false;
    player.join();
    p.close_file();
    DeleteClosedFile(copy);
  }
  EXPECT_EQ(still_open, 0);
}

}  // namespace
