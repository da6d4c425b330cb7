// The host's threads at once, for a bounded time: sample requests, seeks, info texts, opens,
// closes, tests and measurements of files, drawing into a memory device context. Every answer must stay one
// that the entry can give; natively this runs under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/cdg_writer.h"
#include "support/fixtures.h"

namespace {

double StressSeconds() {
  const char* s = std::getenv("CORVANE_STRESS_SECONDS");
  return s ? std::atof(s) : 3.0;
}

class Failures {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    if (seen_.insert(what).second) list_.push_back(what);
    ++count_;
  }
  int count() const { return count_; }
  std::string Summary() const {
    std::string s;
    for (const std::string& f : list_) s += "  " + f + "\n";
    return s;
  }

 private:
  mutable std::mutex lock_;
  std::set<std::string> seen_;
  std::vector<std::string> list_;
  int count_ = 0;
};

TEST(PluginStress, EveryEntryFromSeveralThreadsAtOnce) {
  const host::PluginTable& p = Plugin();
  const std::string a = FixturePath("stereo.mp3"), b = FixturePath("multi.mkv");
  const std::string film = FixturePath("h264.mp4");
  // A film with an ASS track and an attached font: the subtitles are decoded on the sample
  // thread and drawn on the drawing thread.
  const std::string subtitled = FixturePath("subfilm.mkv");
  const std::string inspected = FixturePath("surround.mp4"), bad = FixturePath("random.mp3");
  // Two karaoke titles, so that the CD+G decoder slot is filled, replaced, emptied and left
  // alone by tests of the other title, all at once.
  const std::string song = "StressSong.cdg", other = "StressOther.cdg";
  ASSERT_TRUE(CdgWriter().Add("colours 0 0xF00; memory 0; skip 598").WriteFile(song));
  ASSERT_TRUE(WriteBinaryFile("StressSong.ogg", ReadWholeFile(FixturePath("vorbis.ogg"))));
  ASSERT_TRUE(CdgWriter().Add("skip 300").WriteFile(other));
  ASSERT_TRUE(WriteBinaryFile("StressOther.mp3", ReadWholeFile(a)));
  const MediaFacts fa = FactsOf(a), fb = FactsOf(b), fi = FactsOf(inspected), ff = FactsOf(film);
  const MediaFacts fs = FactsOf("StressSong.ogg");
  const MediaFacts fsub = FactsOf(subtitled);
  std::string subtitled_general = ExpectedGeneralInfo(fsub, 0);
  subtitled_general.insert(subtitled_general.find("\rSample rate"), "\rSubtitles\tASS (Advanced SubStation Alpha) subtitle");
  // Every text an entry may write: the one of any file that can be playing.
  const std::set<std::string> infos = {ExpectedInfoText(fa, 0), ExpectedInfoText(fb, 0), ExpectedInfoText(fs, 0),
                                       ExpectedInfoText(ff, 0), ExpectedInfoText(fsub, 0)};
  const std::set<std::string> generals = {ExpectedGeneralInfo(fa, 0), ExpectedGeneralInfo(fb, 0),
                                          ExpectedGeneralInfo(fs, 0), ExpectedGeneralInfo(ff, 0), subtitled_general};

  std::atomic<bool> stop{false};
  Failures failures;
  std::atomic<long> calls{0};
  std::atomic<long> pictures{0};
  auto loop = [&](std::function<void(std::mt19937&)> body, unsigned seed) {
    return std::thread([&, body, seed] {
      std::mt19937 random(seed);
      while (!stop.load()) {
        body(random);
        calls.fetch_add(1);
      }
    });
  };

  std::vector<std::thread> threads;
  threads.push_back(loop([&](std::mt19937& r) {  // the sample thread
    static thread_local std::vector<float> buffer(8192);
    const std::uint32_t count = 1 + r() % 8192;
    host::FormatRecord format{};
    p.set_format(&format);
    if (p.process(buffer.data(), count) > count) failures.Add("process gave more than asked");
    if (format.bytes_per_value != 0 && format.bytes_per_value != 4)
      failures.Add("set_format: bytes per value");
  }, 1));
  threads.push_back(loop([&](std::mt19937& r) {  // seeking
    const std::uint32_t ms = r() % 5000;
    const double at = p.seek(ms);
    // No file, or the position asked for plus whatever was played since (the tolerance is
    // for the x87's wider intermediate results in the i686 build).
    // Past the end of the file it is the end instead.
    const double asked = ms / 1000.0;
    const bool an_end = at >= 3.0 && at < 5.0;
    if (at != 0.0 && (at < asked - 1e-9 || at > asked + 5.0) && !an_end)
      failures.Add("seek gave " + std::to_string(at) + " for " + std::to_string(ms));
  }, 2));
  threads.push_back(loop([&](std::mt19937&) {  // the information texts
    char text[1024];
    std::memset(text, 0, sizeof text);
    p.info_text(text, 0);
    if (text[0] && !infos.count(text)) failures.Add(std::string("info_text: ") + text);
    std::memset(text, 0, sizeof text);
    p.general_info(text);
    if (text[0] && !generals.count(text)) failures.Add(std::string("general_info: ") + text);
  }, 3));
  threads.push_back(loop([&](std::mt19937& r) {  // opening and closing
    switch (r() % 7) {
      case 0: if (p.open_file(a.c_str(), 0) != 2) failures.Add("open_file of a"); break;
      case 4:
      case 5:
        if (p.open_file((r() % 2 ? film : subtitled).c_str(), 0) != 2) failures.Add("open_file of a film");
        // Long enough for the drawing to find it open, also under a sanitizer on a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        break;
      case 1: if (p.open_file(b.c_str(), 0) != 2) failures.Add("open_file of b"); break;
      case 2: if (p.open_file(bad.c_str(), 0) != 0) failures.Add("open_file of bad"); break;
      case 3: if (p.open_file(song.c_str(), 0) != 2) failures.Add("open_file of the title"); break;
      default: p.close_file();
    }
  }, 4));
  threads.push_back(loop([&](std::mt19937& r) {  // tests and measurements of another file
    float length = -1;
    if (r() % 3 == 0) {
      if (p.check_file(other.c_str(), 0) != 1) failures.Add("check_file of the other title");
      if (p.file_info(other.c_str(), 0, &length, 0) != 1 || length != static_cast<float>(fa.whole_seconds))
        failures.Add("file_info of the other title");
    } else if (r() % 2) {
      if (p.check_file(inspected.c_str(), 0) != 1) failures.Add("check_file");
      if (p.check_file(bad.c_str(), 0) != 0) failures.Add("check_file of bad");
    } else if (p.file_info(inspected.c_str(), 0, &length, 0) != 1 ||
               length != static_cast<float>(fi.whole_seconds)) {
      failures.Add("file_info");
    }
  }, 5));
  threads.push_back(loop([&](std::mt19937& r) {  // the visualisation, and the player's clock
    static thread_local MemoryPicture picture;
    static thread_local bool made = [] {
      std::string error;
      return picture.Create(160, 120, &error);
    }();
    if (!made) {
      failures.Add("no memory device context");
      return;
    }
    host::PluginHost::SetPosition((r() % 5000) / 1000.0);
    const std::uint32_t drawn = p.vis_render_dc(picture.dc(), 160, 120, 0);
    if (drawn > 1) failures.Add("vis_render_dc gave " + std::to_string(drawn));
    pictures.fetch_add(drawn);
    if (p.vis_render_dc(nullptr, 320, 240, 0) != 0) failures.Add("vis_render_dc drew without a context");
    if (r() % 16 == 0) p.drop_cdg_decoder();
  }, 6));

  std::this_thread::sleep_for(std::chrono::duration<double>(StressSeconds()));
  // Under a sanitizer on a busy machine an open of the film takes most of a second: the run
  // goes on until the drawing has met it, within a bound.
  for (int waited = 0; pictures.load() == 0 && waited < 300; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.store(true);
  for (std::thread& t : threads) t.join();
  p.close_file();
  std::printf("%ld entry calls, %ld pictures drawn, in %.1f s\n", calls.load(), pictures.load(), StressSeconds());
  EXPECT_EQ(failures.count(), 0) << failures.Summary();
  EXPECT_GT(calls.load(), 6);
  EXPECT_GT(pictures.load(), 0);  // the drawing really ran alongside the rest
}

}  // namespace
