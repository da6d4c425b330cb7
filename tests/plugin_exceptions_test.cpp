// Exceptions thrown inside the plugin never reach the player. Each C++ allocation an entry makes
// on the caller's thread is made to fail in turn (tests/failing_allocator.h), by throwing
// std::bad_alloc or an exception of a type the plugin never names, and the entry is called
// through the export as the player calls it: it gives the interface's failure (0, nothing
// drawn, the buffer left alone) or does without what it could not allocate, and afterwards
// the plugin plays a film as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/cdg_writer.h"
#include "support/fixtures.h"
#include "support/pcm_compare.h"

namespace {

using host::PluginHost;
using host::PluginTable;

constexpr std::uint32_t kRequest = 4096;  // values per process call
// Far more allocations than any one call makes; a sweep that reaches it never ends.
constexpr long kSweepBound = 20000;
constexpr int kFaults[] = {kOutOfMemory, kOtherFault};
const char* FaultName(int fault) { return fault == kOutOfMemory ? "out of memory" : "other exception"; }

struct FaultControls {
  void (*fail)(long nth, int fault);
  int (*failed)();
};

const FaultControls& Faults() {
#ifdef _WIN32
  // The test copy of the DLL exports them; the player's process holds one copy of the module.
  static const FaultControls controls = [] {
    const HMODULE module = LoadLibraryA(std::getenv("CORVANE_PLUGIN"));
    using Any = void (*)();
    FaultControls c{};
    if (module) {
      c.fail = reinterpret_cast<void (*)(long, int)>(
          reinterpret_cast<Any>(GetProcAddress(module, "corvane_fail_allocation")));
      c.failed = reinterpret_cast<int (*)()>(reinterpret_cast<Any>(GetProcAddress(module, "corvane_allocation_failed")));
    }
    if (!c.fail || !c.failed) {
      std::fprintf(stderr, "the plugin under test has no allocation faults: it must be xmp-corvane-faults\n");
      std::abort();
    }
    return c;
  }();
#else
  static const FaultControls controls{&corvane_fail_allocation, &corvane_allocation_failed};
#endif
  return controls;
}

// subfilm.mkv: pictures, AAC sound, an ASS track and an attached font, so that every kind of
// work of the sample path and of the drawing is done. Paths are made before any fault is
// armed: the test's own allocations count too.
const std::string& Film() {
  static const std::string path = FixturePath("subfilm.mkv");
  return path;
}
const std::vector<std::uint8_t>& FilmSound() {
  static const std::vector<std::uint8_t> sound = ReadWholeFile(FixturePath("subfilm.mkv.a0.f32"));
  return sound;
}
double FilmTolerance() { return ReferenceTolerance("subfilm.mkv"); }

// A CD+G title beside a copy of stereo.mp3, in the working directory.
const char* const kTitle = "Fault.cdg";
void WriteTitle() {
  ASSERT_TRUE(CdgWriter().Add("colours 0 0xF00 0x0F0; memory 0; border 0; tile 1 1 0 1").WriteFile(kTitle));
  ASSERT_TRUE(WriteBinaryFile("Fault.mp3", ReadWholeFile(FixturePath("stereo.mp3"))));
}

// What playing a file whole gave: the sound, and the calls that came back short before its end.
struct Played {
  std::vector<std::uint8_t> sound;
  int short_calls = 0;
  std::uint32_t short_count = 0;  // what the last of them gave
  bool failed = false;            // the armed allocation failed
};

// Plays the open file to its end with the `nth` allocation of this thread failing with
// `fault`. A call that comes back short while the fault is thrown is counted and the playing
// goes on, to show what the reader kept.
Played PlayWithFault(const PluginTable& p, long nth, int fault) {
  std::vector<float> out(FilmSound().size() / 4 + 4 * kRequest);
  std::size_t filled = 0;
  Played played;
  Faults().fail(nth, fault);
  while (filled + kRequest <= out.size()) {
    const bool failed_before = Faults().failed() != 0;
    const std::uint32_t got = p.process(out.data() + filled, kRequest);
    filled += got;
    if (Faults().failed() && !failed_before) {
      played.failed = true;
      if (got < kRequest) {
        ++played.short_calls;
        played.short_count = got;
        continue;
      }
    }
    if (got < kRequest) break;
  }
  Faults().fail(0, kOutOfMemory);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
  played.sound.assign(bytes, bytes + filled * 4);
  return played;
}

// The plugin plays the film whole, as FFmpeg decodes it, after whatever came before.
void ExpectFilmPlays(const PluginTable& p) {
  ASSERT_EQ(p.open_file(Film().c_str(), 0), 2u);
  const Played played = PlayWithFault(p, 0, kOutOfMemory);
  p.close_file();
  EXPECT_EQ(played.short_calls, 0);
  EXPECT_TRUE(PcmMatches(played.sound, FilmSound(), FilmTolerance()));
}

TEST(PluginExceptions, AFaultInsideADecodeCutsThatPullShortAndLosesNoSound) {
  const PluginTable& p = Plugin();
  std::printf("%-16s %12s %12s\n", "fault", "allocations", "short pulls");
  for (const int fault : kFaults) {
    SCOPED_TRACE(FaultName(fault));
    long nth = 1;
    int shortened = 0;
    for (; nth < kSweepBound; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth));
      ASSERT_EQ(p.open_file(Film().c_str(), 0), 2u);
      const Played played = PlayWithFault(p, nth, fault);
      p.close_file();
      if (!played.failed) break;
      // Out of memory costs the one subtitle event or video packet it was for, not the pull;
      // any other exception ends the pull that met it with what it had handed out (nothing),
      // and the next pull goes on with what the reader had decoded.
      if (fault == kOutOfMemory) {
        EXPECT_EQ(played.short_calls, 0);
      } else {
        EXPECT_EQ(played.short_calls, 1);
        EXPECT_EQ(played.short_count, 0u);
      }
      shortened += played.short_calls;
      EXPECT_TRUE(PcmMatches(played.sound, FilmSound(), FilmTolerance()));
      ExpectFilmPlays(p);
      if (HasFailure()) return;
    }
    ASSERT_LT(nth, kSweepBound);
    // Playing the film allocates on the caller's thread: the sweep met faults.
    EXPECT_GT(nth, 1);
    std::printf("%-16s %12ld %12d\n", FaultName(fault), nth - 1, shortened);
  }
}

// One entry as a sweep drives it: what comes before the call, the call itself (which must not
// allocate outside the plugin), and what must hold after it, whether its armed allocation
// failed or not. A call's result is given as a double, which holds every entry's.
struct EntryCase {
  const char* name;
  void (*prepare)(const PluginTable& p);
  double (*call)(const PluginTable& p);
  void (*check)(const PluginTable& p, double result, bool failed);
};

MemoryPicture& Picture() {
  static MemoryPicture* picture = [] {
    auto* made = new MemoryPicture;
    std::string error;
    if (!made->Create(320, 180, &error)) {
      std::fprintf(stderr, "no memory picture: %s\n", error.c_str());
      std::abort();
    }
    return made;
  }();
  return *picture;
}

char text[1024];
constexpr char kUntouched = '#';
host::FormatRecord format;
float length;

void OpenFilm(const PluginTable& p) { ASSERT_EQ(p.open_file(Film().c_str(), 0), 2u); }
// The film open and its first 1.5 s delivered, so that drawing calls up to there find the
// player's position settled on the sound's.
void OpenFilmAndPlay(const PluginTable& p) {
  OpenFilm(p);
  host::FormatRecord f{};
  p.set_format(&f);
  static float samples[kRequest];
  for (std::uint32_t done = 0; done < f.sample_rate * f.channels * 3 / 2; done += kRequest)
    ASSERT_EQ(p.process(samples, kRequest), kRequest);
}
void OpenTitle(const PluginTable& p) {
  ASSERT_EQ(p.open_file(kTitle, 0), 2u);
  PluginHost::SetPosition(0.5);
}
void PrepareText(const PluginTable& p) {
  OpenFilm(p);
  std::memset(text, kUntouched, sizeof text);
}

// The file is open and plays.
void ExpectPlaying(const PluginTable& p) {
  static float samples[kRequest];
  EXPECT_EQ(p.process(samples, kRequest), kRequest);
}
// No file is open: nothing was left published.
void ExpectNothingOpen(const PluginTable& p) {
  static float samples[kRequest];
  EXPECT_EQ(p.process(samples, kRequest), 0u);
  std::memset(text, kUntouched, sizeof text);
  p.general_info(text);
  EXPECT_EQ(text[0], kUntouched);
}
// The drawing goes on: a later picture is drawn.
void ExpectDrawingGoesOn(const PluginTable& p) {
  PluginHost::SetPosition(PluginHost::Position() + 0.3);
  EXPECT_EQ(p.vis_render_dc(Picture().dc(), 320, 180, 0), 1u);
}
// What the film's texts and format are, from calls made without a fault.
std::string film_info_text, film_general_info;
host::FormatRecord film_format;
void LearnFilmAnswers(const PluginTable& p) {
  OpenFilm(p);
  p.set_format(&film_format);
  std::memset(text, 0, sizeof text);
  p.info_text(text, 0);
  film_info_text = text;
  std::memset(text, 0, sizeof text);
  p.general_info(text);
  film_general_info = text;
  p.close_file();
}
// A call whose allocation failed gave its failure (0) or did without what it could not
// allocate; one that did not fail gave `done`.
void ExpectDoneOrFailed(double result, double done, bool failed) {
  if (!failed) {
    EXPECT_EQ(result, done);
  }
  EXPECT_TRUE(result == 0 || result == done) << result;
}
// An open gave 2 and the file plays, or gave 0 and no file is open.
void ExpectOpenedOrNothing(const PluginTable& p, double result, bool failed) {
  ExpectDoneOrFailed(result, 2, failed);
  if (result == 2) {
    ExpectPlaying(p);
  } else {
    ExpectNothingOpen(p);
  }
}
// A text entry wrote its whole text or, failed, nothing.
void ExpectText(const std::string& whole, bool failed) {
  if (failed && text[0] == kUntouched) return;
  EXPECT_EQ(std::string(text), whole);
}

const EntryCase kEntries[] = {
    {"open_file", [](const PluginTable& p) { p.close_file(); },
     [](const PluginTable& p) -> double { return p.open_file(Film().c_str(), 0); },
     // A file that opens without a part it could not allocate plays.
     ExpectOpenedOrNothing},
    {"open_file (CD+G)", [](const PluginTable& p) { p.close_file(); },
     [](const PluginTable& p) -> double { return p.open_file(kTitle, 0); },
     [](const PluginTable& p, double result, bool failed) {
       ExpectOpenedOrNothing(p, result, failed);
       // A title that failed to open shows no graphics.
       PluginHost::SetPosition(0.5);
       if (result == 0) {
         EXPECT_EQ(p.vis_render_dc(Picture().dc(), 320, 180, 0), 0u);
       }
     }},
    {"check_file", [](const PluginTable& p) { p.close_file(); },
     [](const PluginTable& p) -> double { return p.check_file(Film().c_str(), 0); },
     [](const PluginTable& p, double result, bool failed) {
       ExpectDoneOrFailed(result, 1, failed);
       EXPECT_EQ(p.check_file(Film().c_str(), 0), 1u);
     }},
    {"file_info", [](const PluginTable& p) { p.close_file(); },
     [](const PluginTable& p) -> double { return p.file_info(Film().c_str(), 0, &length, 0); },
     [](const PluginTable& p, double result, bool failed) {
       ExpectDoneOrFailed(result, 1, failed);
       EXPECT_EQ(p.file_info(Film().c_str(), 0, &length, 0), 1u);
       EXPECT_EQ(length, 3.0f);
     }},
    {"set_format", OpenFilm,
     [](const PluginTable& p) -> double {
       format = host::FormatRecord{};
       p.set_format(&format);
       return 0;
     },
     [](const PluginTable& p, double, bool failed) {
       if (!failed || format.sample_rate) {
         EXPECT_EQ(format.sample_rate, film_format.sample_rate);
         EXPECT_EQ(format.channels, film_format.channels);
         EXPECT_EQ(format.bytes_per_value, 4u);
       }
       ExpectPlaying(p);
     }},
    {"info_text", PrepareText,
     [](const PluginTable& p) -> double {
       p.info_text(text, 0);
       return 0;
     },
     [](const PluginTable& p, double, bool failed) {
       ExpectText(film_info_text, failed);
       ExpectPlaying(p);
     }},
    {"general_info", PrepareText,
     [](const PluginTable& p) -> double {
       p.general_info(text);
       return 0;
     },
     [](const PluginTable& p, double, bool failed) {
       ExpectText(film_general_info, failed);
       ExpectPlaying(p);
     }},
    {"seek", OpenFilmAndPlay, [](const PluginTable& p) -> double { return p.seek(1500); },
     [](const PluginTable& p, double result, bool failed) {
       // A seek that failed partway tells where the sound now is.
       EXPECT_TRUE(std::isfinite(result));
       EXPECT_GE(result, 0.0);
       EXPECT_LE(result, 3.0);
       if (!failed) {
         EXPECT_NEAR(result, 1.5, 1e-6);
       }
       ExpectPlaying(p);
     }},
    {"vis_render_dc", [](const PluginTable& p) {
       OpenFilmAndPlay(p);
       PluginHost::SetPosition(0.5);
     },
     [](const PluginTable& p) -> double { return p.vis_render_dc(Picture().dc(), 320, 180, 0); },
     [](const PluginTable& p, double result, bool failed) {
       ExpectDoneOrFailed(result, 1, failed);
       ExpectDrawingGoesOn(p);
       ExpectPlaying(p);
     }},
    {"vis_render_dc (CD+G)", OpenTitle,
     [](const PluginTable& p) -> double { return p.vis_render_dc(Picture().dc(), 320, 180, 0); },
     [](const PluginTable& p, double result, bool failed) {
       ExpectDoneOrFailed(result, 1, failed);
       // The title's graphics are drawn again at the next call that may draw them.
       if (result == 0) {
         EXPECT_EQ(p.vis_render_dc(Picture().dc(), 321, 180, 0), 1u);
       }
       ExpectPlaying(p);
     }},
    {"close_file", OpenFilm,
     [](const PluginTable& p) -> double {
       p.close_file();
       return 0;
     },
     [](const PluginTable& p, double, bool) { ExpectNothingOpen(p); }},
};

TEST(PluginExceptions, EveryAllocationOfEachEntryFailingLeavesThePluginUsable) {
  const PluginTable& p = Plugin();
  WriteTitle();
  FilmSound();
  Picture();
  LearnFilmAnswers(p);
  const MediaFacts facts = FactsOf(Film());
  ASSERT_EQ(film_info_text, ExpectedInfoText(facts, 0));
  ASSERT_EQ(film_general_info.rfind("Container\t" + facts.container, 0), 0u);
  ASSERT_EQ(film_format.sample_rate, facts.audio.at(0).sample_rate);
  std::printf("%-22s %-16s %12s %14s\n", "entry", "fault", "allocations", "gave 0");
  for (const EntryCase& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    for (const int fault : kFaults) {
      SCOPED_TRACE(FaultName(fault));
      long nth = 1;
      int failure_results = 0;
      for (; nth < kSweepBound; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        entry.prepare(p);
        if (HasFatalFailure()) return;
        Faults().fail(nth, fault);
        const double result = entry.call(p);
        const bool failed = Faults().failed() != 0;
        Faults().fail(0, kOutOfMemory);
        entry.check(p, result, failed);
        p.close_file();
        p.drop_cdg_decoder();
        if (!failed) break;
        if (result == 0) ++failure_results;
        // Nothing of the failed call stays in the way of the next file.
        ExpectFilmPlays(p);
        if (HasFailure()) return;
      }
      ASSERT_LT(nth, kSweepBound);
      std::printf("%-22s %-16s %12ld %14d\n", entry.name, FaultName(fault), nth - 1, failure_results);
    }
  }
  std::remove(kTitle);
  std::remove("Fault.mp3");
}

}  // namespace
