/*
 * Tests the process-wide decoder slot by writing small title files, installing them and looking at
 * the decoder and surface from inside the slot's callback. A table of cases settles which files
 * leave a decoder behind, single tests cover the shared surface and repeated clearing, and the
 * last one runs installing, clearing and drawing on separate threads. The slot outlives each test,
 * so the fixture empties it before and after.
 */
#include "visual/cdg_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/cdg_writer.h"

namespace {

class CdgSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCurrentCdgDecoder(); }
  void TearDown() override { ClearCurrentCdgDecoder(); }
};

// What the slot holds after InstallCdgDecoderFor.
struct InstallCase {
  const char* name;
  const char* packets;  // null: no file at all
  size_t trailing;      // bytes after the packets
  bool present;
  std::int32_t duration;
  bool open;
};

std::ostream& operator<<(std::ostream& out, const InstallCase& c) { return out << c.name; }

class CdgSlotInstallTest : public CdgSlotTest, public ::testing::WithParamInterface<InstallCase> {};

// The file name comes from the case name, so cases don't share a file: "one packet" becomes
// one_packet.cdg.
TEST_P(CdgSlotInstallTest, KeepsOnlyTitlesWithAPacketOrThatFailedToOpen) {
  const InstallCase& c = GetParam();
  std::string path = c.name;
  for (char& ch : path) {
    // The cast keeps a negative char from reaching isalnum, where it would be undefined behaviour.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  path += ".cdg";
  // A file left by an earlier run would otherwise turn the case without a file into one that
  // opens.
  std::remove(path.c_str());
  if (c.packets) {
    ASSERT_TRUE(CdgWriter().Add(c.packets).WriteFile(path, std::vector<std::uint8_t>(c.trailing, 9)));
  }
  InstallCdgDecoderFor(path.c_str());
  EXPECT_EQ(HasCurrentCdgDecoder(), c.present);
  // Shows that a false return also means the callback never ran, which the return value alone
  // can't prove.
  bool called = false;
  EXPECT_EQ(WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface&) {
              called = true;
              EXPECT_EQ(decoder.duration(), c.duration);
              EXPECT_EQ(decoder.is_open(), c.open);
            }),
            c.present);
  EXPECT_EQ(called, c.present);
}

// Packets play at 300 a second and durations round down: 300 packets give 1000 ms, one gives 3.
// The 23 trailing bytes fall one short of a 24-byte packet, so that title counts as 0 ms and is
// discarded.
INSTANTIATE_TEST_SUITE_P(
    Titles, CdgSlotInstallTest,
    ::testing::Values(InstallCase{"a second of packets", "skip 300", 0, true, 1000, true},
                      InstallCase{"one packet", "skip", 0, true, 3, true},
                      InstallCase{"an empty file", "", 0, false, 0, false},
                      InstallCase{"only a partial packet", "", 23, false, 0, false},
                      InstallCase{"no file: stays, showing black", nullptr, 0, true, 0, false}));

TEST_F(CdgSlotTest, TheCurrentDecoderDrawsIntoTheOneSurface) {
  ASSERT_TRUE(CdgWriter().Add("colours 0 0xF00; memory 0").WriteFile("red.cdg"));
  InstallCdgDecoderFor("red.cdg");
  const MemoryCdgSurface* seen = nullptr;
  ASSERT_TRUE(WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface& surface) {
    // The title's two packets end before 7 ms, so 10 ms applies both.
    decoder.AdvanceTo(10);
    EXPECT_EQ(surface.Pixel(0, 0), 0xFF0000u);
    // The last pixel of the 300 x 216 picture; with the first, it shows the fill reached opposite
    // corners.
    EXPECT_EQ(surface.Pixel(299, 215), 0xFF0000u);
    // Kept only to compare addresses after the next install.
    seen = &surface;
  }));

  // A title that cannot be read replaces it and shows black, not the last picture.
  InstallCdgDecoderFor("no such title.cdg");
  ASSERT_TRUE(WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface& surface) {
    EXPECT_EQ(&surface, seen);
    EXPECT_FALSE(decoder.AdvanceTo(1000));
    for (int i = 0; i < CdgSurface::kPixelCount; ++i) ASSERT_EQ(surface.Picture()[i], 0u) << i;
  }));
}

TEST_F(CdgSlotTest, ClearingEmptiesTheSlotAndIsHarmlessWhenEmpty) {
  ASSERT_TRUE(CdgWriter().Add("skip 30").WriteFile("clear.cdg"));
  InstallCdgDecoderFor("clear.cdg");
  ASSERT_TRUE(HasCurrentCdgDecoder());
  ClearCurrentCdgDecoder();
  EXPECT_FALSE(HasCurrentCdgDecoder());
  ClearCurrentCdgDecoder();
  bool called = false;
  EXPECT_FALSE(WithCurrentCdgDecoder([&](CdgDecoder&, const MemoryCdgSurface&) { called = true; }));
  EXPECT_FALSE(called);
}

// Opening, dropping and drawing from different threads: every use must see one whole decoder
// whose picture is the one it just composed, never one half replaced or freed (the sanitizer
// build catches a use after free).
TEST_F(CdgSlotTest, UsesNeverOverlapReplacementOrDestruction) {
  ASSERT_TRUE(CdgWriter().Add("colours 0 0xF00; memory 0; skip 298").WriteFile("one.cdg"));
  ASSERT_TRUE(CdgWriter().Add("colours 0 0x00F; memory 0; skip 598").WriteFile("two.cdg"));
  std::atomic<bool> done{false};
  std::atomic<int> uses{0}, wrong{0};

  auto draw = [&](int start) {
    // Times wrap below 3000, so they run past the end of both titles and also jump backwards, as
    // from 2997 to 34.
    for (int t = start; !done; t = (t + 37) % 3000) {
      WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface& surface) {
        decoder.AdvanceTo(t);
        // The expected colour comes from the decoder in hand, so the check holds whichever title
        // is installed.
        const std::uint32_t want = decoder.ColourTableEntry(decoder.border_colour());
        // Each title has 300 or 600 packets, hence exactly 1000 or 2000 ms; another value would
        // mean a damaged decoder.
        const bool known = decoder.duration() == 1000 || decoder.duration() == 2000;
        if (!known || surface.Pixel(0, 0) != want || surface.Pixel(150, 100) != want) ++wrong;
        ++uses;
      });
      std::this_thread::yield();
    }
  };
  std::thread drawers[] = {std::thread(draw, 0), std::thread(draw, 1500)};
  std::thread dropper([&] {
    while (!done) {
      ClearCurrentCdgDecoder();
      std::this_thread::yield();
    }
  });
  // Goes on past 400 installs until the drawers have had 200 uses, since the dropper may keep the
  // slot empty when they look. The cap below ends a run where they never get there, and the count
  // check then fails.
  for (int i = 0; i < 400 || uses < 200; ++i) {
    InstallCdgDecoderFor(i % 2 ? "one.cdg" : "two.cdg");
    std::this_thread::yield();
    if (i > 100000) break;
  }
  // Must come before the joins, as the other threads loop until they see it.
  done = true;
  for (std::thread& t : drawers) t.join();
  dropper.join();
  EXPECT_GE(uses.load(), 200);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
