/*
 * Checks the decoder through what it exposes: its position and results, the raw screen indices,
 * the colour table, the border and offsets, and the composed picture in a memory surface. Packets
 * are described as short text that a CdgWriter turns into bytes. Tests of single instructions feed
 * those bytes straight to ExecutePacket; tests of time, seeking and file size write them to a
 * file, open it and call AdvanceTo. The fixture attaches its surface before each test body,
 * because Open refuses to work without one. ExecutePacket does not compose, so tests that look at
 * pixels after direct packets must call ComposeFrame first.
 */
#include "visual/cdg_decoder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/cdg_writer.h"
#include "visual/memory_cdg_surface.h"

namespace {

constexpr int kW = CdgDecoder::kWidth;
constexpr int kH = CdgDecoder::kHeight;

// The packet struct holds nothing but bytes and is asserted to be 24 long, so a plain copy puts
// each file byte into its field without alignment or byte order concerns.
CdgPacket ToPacket(const CdgPacketBytes& bytes) {
  CdgPacket packet;
  std::memcpy(&packet, bytes.data(), sizeof packet);
  return packet;
}

// Gives each test a fresh decoder with an attached surface and a file name of its own. The
// parameterized suites below derive from it too, so a change here reaches them all.
class CdgDecoderTest : public ::testing::Test {
 protected:
  // Must come before any Open: without a surface Open returns false and leaves the file closed.
  void SetUp() override { decoder->AttachSurface(&surface); }

  // Interprets the packets of `description` without a file.
  void Apply(const std::string& description) {
    CdgWriter writer;
    writer.Add(description);
    // Packet i starts at byte 24 * i of the writer's output. State carries over from one Apply to
    // the next, as the decoder is not reset in between.
    for (size_t i = 0; i < writer.packet_count(); ++i) {
      CdgPacketBytes bytes;
      std::memcpy(bytes.data(), writer.bytes().data() + 24 * i, 24);
      decoder->ExecutePacket(ToPacket(bytes));
    }
  }

  // Writes `writer` (and `trailing` bytes) to a file of this test's and opens it.
  bool OpenTitle(const CdgWriter& writer, const std::vector<std::uint8_t>& trailing = {}) {
    // An EXPECT, since the ASSERT macros return without a value and so cannot stand in a function
    // that returns bool. A failed write is reported here and Open's result still goes back to the
    // caller.
    EXPECT_TRUE(writer.WriteFile(path, trailing));
    return decoder->Open(path.c_str());
  }

  // Plants a value the decoder would not compose in these tests, so that a following check can
  // tell a picture that was rewritten from one left alone.
  void FillPicture(std::uint32_t value) {
    std::fill_n(surface.Picture(), CdgSurface::kPixelCount, value);
  }

  // The first pixel of the picture that differs from `value`, or "" when all match.
  std::string PictureMismatch(std::uint32_t value) const {
    // Scans row by row and stops at the first difference. Returning text instead of a bool makes a
    // failed comparison with "" print the place and the pixel value, in decimal.
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (surface.Pixel(x, y) != value) {
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                 std::to_string(surface.Pixel(x, y));
        }
      }
    }
    return "";
  }

  // Parameterized tests have names such as Interprets/3, whose slash would be taken for a
  // directory, so it becomes Interprets_3.cdg in the working directory. The suite's name is not
  // included, so equal test names in two suites share a file.
  static std::string TestFileName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name + ".cdg";
  }

  // Initialised while the fixture is constructed, when googletest has already set the current
  // test.
  std::string path = TestFileName();
  // Declared before the decoder so that it is destroyed after it: the decoder's destructor still
  // writes zeros into the attached surface.
  MemoryCdgSurface surface;
  // Held by pointer so that a test can destroy the decoder early and look at the surface
  // afterwards.
  std::unique_ptr<CdgDecoder> decoder = std::make_unique<CdgDecoder>();
};

// --- Duration and opening ---------------------------------------------------------------

struct DurationCase {
  size_t size;
  std::int32_t duration_ms;
};

// Googletest prints parameters through this operator; without it a failing case would be shown as
// a dump of the struct's bytes. The other case types below have one for the same reason.
std::ostream& operator<<(std::ostream& out, const DurationCase& c) { return out << c.size << " bytes"; }

class CdgDurationTest : public CdgDecoderTest, public ::testing::WithParamInterface<DurationCase> {};

// The contents are all zero because the size alone decides the duration. An empty file, or one
// shorter than a packet, still opens successfully.
TEST_P(CdgDurationTest, ComesFromWholePacketsOfTheFileSize) {
  ASSERT_TRUE(WriteBinaryFile(path, std::vector<std::uint8_t>(GetParam().size, 0)));
  EXPECT_TRUE(decoder->Open(path.c_str()));
  EXPECT_EQ(decoder->duration(), GetParam().duration_ms);
}

// Whole packets are counted before scaling: 47 bytes hold 1 packet, so 1000 / 300 gives 3, while
// scaling the bytes first would give 47000 / 7200 = 6. The final division truncates as well: 301
// packets give 301000 / 300 = 1003.
INSTANTIATE_TEST_SUITE_P(Sizes, CdgDurationTest,
                         ::testing::Values(DurationCase{0, 0}, DurationCase{23, 0},
                                           DurationCase{24, 3},  // 1 x 1000 / 300
                                           DurationCase{25, 3}, DurationCase{47, 3},
                                           DurationCase{48, 6}, DurationCase{72, 10},
                                           DurationCase{24 * 300, 1000},
                                           DurationCase{24 * 301, 1003},
                                           // Four minutes: (size / 24) x 1000 overflows 32 bits
                                           // only beyond 51 MB, so this is the plain case.
                                           DurationCase{24 * 300 * 240, 240000}));

TEST_F(CdgDecoderTest, OpenOfAMissingFileFailsAndLeavesTheStreamClosed) {
  EXPECT_FALSE(decoder->Open("no such title.cdg"));
  EXPECT_FALSE(decoder->is_open());
  EXPECT_EQ(decoder->duration(), 0);
  // The marker colour shows that AdvanceTo on a closed decoder leaves early, before composing; a
  // composition would have replaced it with black.
  FillPicture(0x123456);
  EXPECT_FALSE(decoder->AdvanceTo(1000));
  EXPECT_EQ(decoder->position(), 0);
  EXPECT_EQ(PictureMismatch(0x123456), "") << "a closed decoder must not compose";
}

TEST_F(CdgDecoderTest, OpenWithoutASurfaceDoesNotOpenTheFile) {
  // The file is present and whole, so the failure below can only come from the missing surface.
  ASSERT_TRUE(CdgWriter().Add("skip 300").WriteFile(path));
  CdgDecoder bare;
  EXPECT_FALSE(bare.Open(path.c_str()));
  EXPECT_FALSE(bare.is_open());
  EXPECT_EQ(bare.duration(), 0);
  EXPECT_FALSE(bare.AdvanceTo(100));
}

// The first title moves the state that is checked below away from zero: colour entry 1, the screen
// and border through the memory preset, and both offsets. Its three packets are exactly what falls
// due in the first 10 ms.
TEST_F(CdgDecoderTest, OpenResetsTheStateOfThePreviousFile) {
  ASSERT_TRUE(OpenTitle(CdgWriter().Add("colours 0 0x000 0xFFF; memory 1; scroll-copy 0 3 0 4")));
  decoder->AdvanceTo(10);
  ASSERT_EQ(surface.Pixel(100, 100), 0xFFFFFFu);
  ASSERT_EQ(decoder->horizontal_offset(), 3);

  const std::string other = "other.cdg";
  ASSERT_TRUE(CdgWriter().Add("skip 30").WriteFile(other));
  EXPECT_TRUE(decoder->Open(other.c_str()));
  EXPECT_EQ(decoder->duration(), 100);
  // No AdvanceTo follows the second Open, so the zeros below, the picture included, come from the
  // reset inside Open and not from a composition.
  EXPECT_EQ(decoder->position(), 0);
  EXPECT_EQ(decoder->ScreenIndex(100, 100), 0);
  EXPECT_EQ(decoder->ColourTableEntry(1), 0u);
  EXPECT_EQ(decoder->border_colour(), 0);
  EXPECT_EQ(decoder->horizontal_offset(), 0);
  EXPECT_EQ(decoder->vertical_offset(), 0);
  EXPECT_EQ(PictureMismatch(0), "");
}

TEST_F(CdgDecoderTest, DestructionClearsTheSurfaceButLeavesItAlive) {
  // Two packets for a step that needs three, so the advance below runs into the end of the file.
  // The packets that exist are still interpreted and the picture composed, which is all this test
  // needs, so the result is not checked.
  ASSERT_TRUE(OpenTitle(CdgWriter().Add("colours 0 0xF00; memory 0")));
  decoder->AdvanceTo(10);
  ASSERT_EQ(surface.Pixel(0, 0), 0xFF0000u);
  // This is the smart pointer's reset, which destroys the decoder, not the decoder's own Reset.
  decoder.reset();
  EXPECT_EQ(PictureMismatch(0), "");
}

// --- Time steps, rewinding and the end of the file --------------------------------------

// A title of numbered packets: packet i XORs colour 1 into tile i (row i / 50, column i % 50),
// so the tiles show which packets were interpreted an odd number of times.
CdgWriter NumberedTitle(int packets) {
  CdgWriter writer;
  for (int i = 0; i < packets; ++i) {
    // No line bytes are given, which the writer fills in as all pixels set, so the whole tile
    // changes between index 0 and 1.
    writer.Add("xor " + std::to_string(i / 50) + " " + std::to_string(i % 50) + " 0 1");
  }
  return writer;
}

// Samples the top-left pixel of each tile; tile 53, for example, is row 1, column 3, at pixel (18,
// 12). A packet interpreted twice cancels itself and reads as 0, so replaying over an uncleared
// screen shows up as missing tiles.
std::string TilesShown(const CdgDecoder& decoder, int packets) {
  std::string shown;
  for (int i = 0; i < packets; ++i) shown += decoder.ScreenIndex(6 * (i % 50), 12 * (i / 50)) ? '1' : '0';
  return shown;
}

// One AdvanceTo call and what must hold after it. The position may stay below time_ms, since it
// moves in whole 10 ms steps; a null tiles skips the tile check.
struct Step {
  std::int32_t time_ms;
  bool result;
  std::int32_t position;
  const char* tiles;  // TilesShown afterwards
};

struct TimingCase {
  const char* name;
  int packets;
  // Bytes after the last whole packet: the start of a memory preset that would wipe the tiles.
  int trailing;
  // Applied in order to one decoder, so each step starts from the position and screen the one
  // before it left.
  std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& out, const TimingCase& c) { return out << c.name; }

// From position 10, a call for 25 has 15 ms to cover: one step, to 20, and the other 5 ms are not
// lost, as 30 then brings the next step. At the end of the file the position still moves to the
// time asked for, so 35 after 30 has nothing due and returns true again. With 7 packets, 30 ms
// asks for 9: the seventh is drawn although the call returns false. INT_MAX is 214748364 steps, or
// 644245092 packets, which still fits 32 bits.
const TimingCase kTimingCases[] = {
    {"three packets per whole 10 ms, remainder kept", 9, 0,
     {{9, true, 0, "000000000"},
      {10, true, 10, "111000000"},
      {25, true, 20, "111111000"},
      {29, true, 20, "111111000"},
      {30, true, 30, "111111111"}}},
    {"host time 1234 ms stands at 1230", 400, 0, {{1234, true, 1230, nullptr}}},
    {"a pause consumes everything due at once", 12, 0,
     {{10, true, 10, "111000000000"}, {40, true, 40, "111111111111"}}},
    {"the call that meets the end returns false", 6, 0,
     {{20, true, 20, "111111"},
      {30, false, 30, "111111"},
      {35, true, 30, "111111"},  // no packet due
      {40, false, 40, "111111"},
      {100000, false, 100000, "111111"}}},
    {"reading past the end in one call", 6, 0, {{100, false, 100, "111111"}}},
    {"a trailing partial packet is never interpreted", 7, 23,
     {{30, false, 30, "1111111"}, {60, false, 60, "1111111"}}},
    {"a file of only a partial packet", 0, 23, {{10, false, 10, ""}}},
    {"rewinding replays from the title's start, not over what was drawn", 9, 0,
     {{30, true, 30, "111111111"},
      {10, true, 10, "111000000"},  // packets 0-2 once, as played from the start
      {30, true, 30, "111111111"},
      {0, true, 0, "000000000"},
      {30, true, 30, "111111111"}}},
    {"rewinding after the end starts reading again", 6, 0,
     {{40, false, 40, "111111"}, {10, true, 10, "111000"}, {20, true, 20, "111111"}}},
    {"a time before the start counts as 0", 9, 0,
     {{30, true, 30, "111111111"},
      {-25, true, 0, "000000000"},
      {10, true, 10, "111000000"},
      {INT_MIN, true, 0, "000000000"},
      {INT_MAX, false, INT_MAX - 7, "111111111"}}},
};

class CdgTimingTest : public CdgDecoderTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(CdgTimingTest, ConsumesThePacketsDue) {
  const TimingCase& c = GetParam();
  // With 23 trailing bytes, just the last byte of the preset is absent, so its command,
  // instruction and colour are all there; interpreting it would fill the screen with index 5.
  const CdgPacketBytes wipe = CdgPacketFrom("memory 5");
  ASSERT_TRUE(OpenTitle(NumberedTitle(c.packets),
                        std::vector<std::uint8_t>(wipe.begin(), wipe.begin() + c.trailing)));
  for (const Step& step : c.steps) {
    SCOPED_TRACE("AdvanceTo(" + std::to_string(step.time_ms) + ")");
    EXPECT_EQ(decoder->AdvanceTo(step.time_ms), step.result);
    EXPECT_EQ(decoder->position(), step.position);
    if (step.tiles) {
      EXPECT_EQ(TilesShown(*decoder, c.packets), step.tiles);
    }
    // The bottom-right pixel lies beyond any numbered tile: even 400 packets reach no further than
    // tile row 7. A value other than 0 there can come only from the trailing preset.
    EXPECT_EQ(decoder->ScreenIndex(kW - 1, kH - 1), 0) << "the partial packet was interpreted";
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, CdgTimingTest, ::testing::ValuesIn(kTimingCases));

// A seek back shows what playing from the start to the earlier time shows, even when the title
// relies on the state it starts from: each title changes, after `earlier_ms`, something that
// no packet before it sets again.
struct SeekBackCase {
  const char* name;
  const char* title;
  // Both are multiples of 10, as the test expects the position to equal earlier_ms exactly.
  std::int32_t later_ms, earlier_ms;
};

std::ostream& operator<<(std::ostream& out, const SeekBackCase& c) { return out << c.name; }

// In the colour entry case the first 10 ms draw a tile in colour 8, and the next step loads entry
// 8 as green. At 10 ms the entry is still 0 and the tile black, so a seek that kept the later
// table would show it green. In the first case, replaying the XOR on the old screen would erase
// the tile.
const SeekBackCase kSeekBackCases[] = {
    {"an XOR tile on the screen the title starts with", "colours 0 0xF00 0xFFF; xor 5 10 0 1; skip 4", 30, 10},
    {"a colour entry loaded later", "colours 0 0xF00 0xFFF; tile 5 10 0 8; skip; colours 8 0x0F0; skip 2", 20, 10},
    {"scroll offsets set later", "colours 0 0xF00 0xFFF; tile 5 10 0 1; skip; scroll-copy 0 3 0 7; skip 2", 20, 10},
    {"a border colour set later", "colours 0 0xF00 0xFFF; tile 5 10 0 1; skip; memory 1 1; skip 2", 20, 10},
    {"a scroll that moved the tile", "colours 0 0xF00 0xFFF; tile 5 10 0 1; skip; scroll-copy 1 0 1 0; skip 2", 20, 10},
    {"to the very start", "colours 0 0xF00 0xFFF; xor 5 10 0 1; memory 1 1; scroll-copy 0 3 0 7", 10, 0},
};

class CdgSeekBackTest : public CdgDecoderTest, public ::testing::WithParamInterface<SeekBackCase> {};

TEST_P(CdgSeekBackTest, ShowsWhatPlayingFromTheStartShows) {
  const SeekBackCase& c = GetParam();
  ASSERT_TRUE(OpenTitle(CdgWriter().Add(c.title)));
  // The reference needs a surface of its own, or its compositions would overwrite the picture
  // under test. It is declared before the decoder that uses it so that it outlives it.
  MemoryCdgSurface played_surface;
  CdgDecoder played;
  played.AttachSurface(&played_surface);
  ASSERT_TRUE(played.Open(path.c_str()));
  EXPECT_TRUE(played.AdvanceTo(c.earlier_ms));

  // The result is ignored because a title may end before later_ms: the first case has 6 packets,
  // 20 ms, and is asked for 30.
  decoder->AdvanceTo(c.later_ms);
  EXPECT_TRUE(decoder->AdvanceTo(c.earlier_ms));
  EXPECT_EQ(decoder->position(), c.earlier_ms);
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The counter rises for each differing pixel, but only the first three are reported, so a
      // wholly wrong picture does not flood the log. Screen indices are compared as well, since
      // two indices can have the same colour and cells under the border are not visible.
      if ((surface.Pixel(x, y) != played_surface.Pixel(x, y) || decoder->ScreenIndex(x, y) != played.ScreenIndex(x, y)) &&
          ++wrong <= 3) {
        ADD_FAILURE() << "(" << x << ", " << y << "): picture " << std::hex << surface.Pixel(x, y) << ", screen "
                      << int(decoder->ScreenIndex(x, y)) << "; played from the start " << played_surface.Pixel(x, y)
                      << ", " << int(played.ScreenIndex(x, y));
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // Compared one by one because an entry that no visible pixel uses would not change the picture.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(decoder->ColourTableEntry(i), played.ColourTableEntry(i)) << "entry " << i;
  EXPECT_EQ(decoder->border_colour(), played.border_colour());
  EXPECT_EQ(decoder->horizontal_offset(), played.horizontal_offset());
  EXPECT_EQ(decoder->vertical_offset(), played.vertical_offset());
}

INSTANTIATE_TEST_SUITE_P(Titles, CdgSeekBackTest, ::testing::ValuesIn(kSeekBackCases));

// First a call with nothing due, then one that meets the end of the file: both must rewrite the
// planted picture, although the second returns false.
TEST_F(CdgDecoderTest, EveryAdvanceComposesEvenWithNoPacketDue) {
  ASSERT_TRUE(OpenTitle(NumberedTitle(3)));
  FillPicture(0xABCDEF);
  EXPECT_TRUE(decoder->AdvanceTo(9));
  EXPECT_EQ(PictureMismatch(0), "") << "black before any colour table load";

  const std::string second = path + "2";
  ASSERT_TRUE(CdgWriter().Add("colours 0 0x0F0; skip 2").WriteFile(second));
  ASSERT_TRUE(decoder->Open(second.c_str()));
  EXPECT_TRUE(decoder->AdvanceTo(10));
  FillPicture(0xABCDEF);
  EXPECT_FALSE(decoder->AdvanceTo(20)) << "the end of the file";
  EXPECT_EQ(PictureMismatch(0x00FF00), "") << "composed from the state reached";
}

// The packets are consumed all the same: the position moves on and the call succeeds, but the
// screen keeps its zeros. Whoever detaches the surface during playback therefore loses what those
// packets would have drawn.
TEST_F(CdgDecoderTest, PacketsReadWithNoSurfaceAreNotInterpreted) {
  ASSERT_TRUE(OpenTitle(NumberedTitle(6)));
  decoder->AttachSurface(nullptr);
  EXPECT_TRUE(decoder->AdvanceTo(20));
  EXPECT_EQ(decoder->position(), 20);
  EXPECT_EQ(TilesShown(*decoder, 6), "000000");
}

// --- Command and instruction bytes, read from a file -------------------------------------

struct MaskCase {
  const char* packets;
  int index_at_origin;  // screen index of pixel (0, 0) after the packets
};

std::ostream& operator<<(std::ostream& out, const MaskCase& c) { return out << c.packets; }

class CdgMaskTest : public CdgDecoderTest, public ::testing::WithParamInterface<MaskCase> {};

// The preset, the case's packet and the skip make up the three packets of one step. Index 5 left
// at the origin means the packet was ignored. The origin lies under the border, so the screen is
// read and not the picture.
TEST_P(CdgMaskTest, OnlyTheLowSixBitsCount) {
  ASSERT_TRUE(OpenTitle(CdgWriter().Add(std::string("memory 5; ") + GetParam().packets + "; skip")));
  decoder->AdvanceTo(10);
  EXPECT_EQ(decoder->ScreenIndex(0, 0), GetParam().index_at_origin);
}

// Only bits 6 and 7 may be ignored: 0x49 and 0xC9 reduce to 9, whereas 0x19 is 25 and differs from
// 9 within the low six bits, so it must not count as graphics.
INSTANTIATE_TEST_SUITE_P(
    Bytes, CdgMaskTest,
    ::testing::Values(MaskCase{"tile 0 0 0 3", 3}, MaskCase{"tile 0 0 0 3 command=0x49", 3},
                      MaskCase{"tile 0 0 0 3 command=0xC9", 3},
                      MaskCase{"tile 0 0 0 3 command=0x89", 3},
                      MaskCase{"tile 0 0 0 3 instruction=0x46", 3},
                      MaskCase{"tile 0 0 0 3 instruction=0xC6", 3},
                      // 0x66 is 38 in the low bits: the XOR tile.
                      MaskCase{"tile 0 0 0 3 instruction=0x66", 5 ^ 3},
                      MaskCase{"tile 0 0 0 3 command=0", 5}, MaskCase{"tile 0 0 0 3 command=8", 5},
                      MaskCase{"tile 0 0 0 3 command=10", 5},
                      MaskCase{"tile 0 0 0 3 command=0x19", 5},
                      MaskCase{"tile 0 0 0 3 command=0x3F", 5},
                      MaskCase{"memory 3 command=0x08", 5},
                      MaskCase{"memory 3 instruction=0x41", 3}));

// --- Instructions on the screen ----------------------------------------------------------

struct Region {
  // In pixels, with x and y the top-left corner. The tile at row r, column c covers x = 6c, y =
  // 12r, 6 wide and 12 high.
  int x, y, width, height, index;
};

struct ScreenCase {
  const char* name;
  const char* packets;
  int background;               // the index everywhere outside the regions
  std::vector<Region> regions;  // later regions win
  // A memory preset also sets the border, so cases that begin with one expect its colour here as
  // well.
  int border;
  int horizontal_offset;
  int vertical_offset;
};

std::ostream& operator<<(std::ostream& out, const ScreenCase& c) { return out << c.name; }

// The cells that a preset scroll leaves vacant, with index 7 because the cases using them scroll
// with colour 7. The far strips start at 216 - 12 = 204 and 300 - 6 = 294.
const Region kTopStrip{0, 0, kW, 12, 7}, kBottomStrip{0, 204, kW, 12, 7};
const Region kLeftStrip{0, 0, 6, kH, 7}, kRightStrip{294, 0, 6, kH, 7};

// A tile's text is row, column, colour for clear bits, colour for set bits, then lines; the last
// line given repeats to the twelfth, and none at all means every pixel set. Scrolls take
// horizontal command and offset, then vertical command and offset, after the fill colour for
// scroll-preset. Raw gives the command, instruction and data bytes, the rest being zero. The
// horizontal offset is masked before it is clamped: 10 becomes 2 and 8 becomes 0, where clamping
// first would give 5.
const ScreenCase kScreenCases[] = {
    {"memory preset fills the screen", "memory 7", 7, {}, 7, 0, 0},
    {"memory preset repeat only sets the border", "memory 3; memory 7 1", 3, {}, 7, 0, 0},
    {"memory preset masks colour and repeat", "raw 9 1 0xF7 0x10", 7, {}, 7, 0, 0},
    {"border preset", "memory 1; border 4", 1,
     {{0, 0, kW, 12, 4}, {0, 204, kW, 12, 4}, {0, 0, 6, kH, 4}, {294, 0, 6, kH, 4}}, 4, 0, 0},
    {"tile bit 5 is the leftmost pixel", "tile 1 1 2 5 0x20", 0,
     {{6, 12, 6, 12, 2}, {6, 12, 1, 12, 5}}, 0, 0, 0},
    {"tile bit 0 is the rightmost pixel", "tile 1 1 2 5 0x01", 0,
     {{6, 12, 6, 12, 2}, {11, 12, 1, 12, 5}}, 0, 0, 0},
    {"tile lines top first", "tile 0 0 3 4 0x3F 0x00", 0, {{0, 0, 6, 12, 3}, {0, 0, 6, 1, 4}}, 0, 0, 0},
    {"tile replaces the pixels", "memory 5; tile 0 0 1 2 0x00", 5, {{0, 0, 6, 12, 1}}, 5, 0, 0},
    {"tile at the grid's bottom-right corner", "tile 17 49 0 9", 0, {{294, 204, 6, 12, 9}}, 0, 0, 0},
    {"tile row 18 is outside the grid", "tile 18 0 0 9", 0, {}, 0, 0, 0},
    {"tile column 50 is outside the grid", "tile 0 50 0 9", 0, {}, 0, 0, 0},
    {"tile row 31 column 63 are outside the grid", "tile 31 63 0 9", 0, {}, 0, 0, 0},
    {"tile masks row and column", "raw 9 6 0 9 0x21 0x41 63 63 63 63 63 63 63 63 63 63 63 63", 0,
     {{6, 12, 6, 12, 9}}, 0, 0, 0},
    {"tile masks colours and lines", "raw 9 6 0xF3 0x1A 0 0 0xE0", 0,
     {{0, 0, 6, 12, 3}, {0, 0, 1, 1, 10}}, 0, 0, 0},
    {"XOR tile combines with the screen", "memory 5; xor 0 0 1 2 0x38", 5,
     {{0, 0, 6, 12, 5 ^ 1}, {0, 0, 3, 12, 5 ^ 2}}, 5, 0, 0},
    {"XOR tile twice restores the screen", "memory 5; tile 0 0 6 9 0x15; xor 0 0 1 12 0x2A; xor 0 0 1 12 0x2A",
     5, {{0, 0, 6, 12, 6}, {1, 0, 1, 12, 9}, {3, 0, 1, 12, 9}, {5, 0, 1, 12, 9}}, 5, 0, 0},
    {"scroll with no command only sets offsets", "tile 0 0 0 9; scroll-copy 0 3 0 7", 0,
     {{0, 0, 6, 12, 9}}, 0, 3, 7},
    {"scroll offsets 6 and 12 clamp to 5 and 11", "scroll-copy 0 6 0 12", 0, {}, 0, 5, 11},
    {"scroll offsets 7 and 15 clamp to 5 and 11", "scroll-copy 0 7 0 15", 0, {}, 0, 5, 11},
    {"scroll offsets 5 and 11 stay", "scroll-preset 3 0 5 0 11", 0, {}, 0, 5, 11},
    {"scroll horizontal offset uses three bits", "scroll-copy 0 13 0 2", 0, {}, 0, 5, 2},
    {"scroll horizontal offset 8 is 0", "scroll-copy 0 8 0 2", 0, {}, 0, 0, 2},
    {"scroll horizontal offset 10 is 2", "scroll-copy 0 10 0 2", 0, {}, 0, 2, 2},
    {"scroll command 3 does not move", "tile 0 0 0 9; scroll-preset 7 3 2 3 4", 0, {{0, 0, 6, 12, 9}}, 0, 2, 4},
    {"scroll copy right", "tile 0 0 0 9; scroll-copy 1 0 0 0", 0, {{6, 0, 6, 12, 9}}, 0, 0, 0},
    {"scroll copy left wraps", "tile 0 0 0 9; scroll-copy 2 0 0 0", 0, {{294, 0, 6, 12, 9}}, 0, 0, 0},
    {"scroll copy down wraps", "tile 17 0 0 9; scroll-copy 0 0 1 0", 0, {{0, 0, 6, 12, 9}}, 0, 0, 0},
    {"scroll copy up wraps", "tile 0 0 0 9; scroll-copy 0 0 2 0", 0, {{0, 204, 6, 12, 9}}, 0, 0, 0},
    {"scroll copy both ways", "tile 17 49 0 9; scroll-copy 1 0 1 0", 0, {{0, 0, 6, 12, 9}}, 0, 0, 0},
    {"scroll copy left then right", "tile 3 7 0 9; tile 0 0 0 4; scroll-copy 2 0 0 0; scroll-copy 1 0 0 0",
     0, {{42, 36, 6, 12, 9}, {0, 0, 6, 12, 4}}, 0, 0, 0},
    {"scroll copy up then down", "tile 3 7 0 9; tile 0 0 0 4; scroll-copy 0 0 2 0; scroll-copy 0 0 1 0",
     0, {{42, 36, 6, 12, 9}, {0, 0, 6, 12, 4}}, 0, 0, 0},
    {"scroll preset right fills columns 0-5", "memory 1; tile 0 49 0 9; tile 0 1 0 9; scroll-preset 7 1 0 0 0",
     1, {{12, 0, 6, 12, 9}, kLeftStrip}, 1, 0, 0},
    {"scroll preset left fills columns 294-299", "memory 1; tile 0 0 0 9; tile 0 2 0 9; scroll-preset 7 2 0 0 0",
     1, {{6, 0, 6, 12, 9}, kRightStrip}, 1, 0, 0},
    {"scroll preset down fills rows 0-11", "memory 1; tile 17 0 0 9; tile 1 0 0 9; scroll-preset 7 0 0 1 0",
     1, {{0, 24, 6, 12, 9}, kTopStrip}, 1, 0, 0},
    {"scroll preset up fills rows 204-215", "memory 1; tile 0 0 0 9; tile 2 0 0 9; scroll-preset 7 0 0 2 0",
     1, {{0, 12, 6, 12, 9}, kBottomStrip}, 1, 0, 0},
    {"scroll preset both ways fills both strips", "memory 1; scroll-preset 7 2 1 1 2", 1,
     {kTopStrip, kRightStrip}, 1, 1, 2},
    {"scroll preset masks its colour", "raw 9 20 0xF7 0x10 0", 0, {kLeftStrip}, 0, 0, 0},
    {"define transparent colour does nothing", "memory 2; transparent; raw 9 28 5 5 5", 2, {}, 2, 0, 0},
    {"unknown instructions do nothing", "memory 2; raw 9 0 5 5 5; raw 9 3 5 5; raw 9 63 5 5; raw 9 21 5 5",
     2, {}, 2, 0, 0},
};

class CdgScreenTest : public CdgDecoderTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(CdgScreenTest, Interprets) {
  const ScreenCase& c = GetParam();
  Apply(c.packets);
  // One expected index per pixel in row order, at y * kW + x. Regions are painted in sequence,
  // which lets a case lay a small exception over a larger block.
  std::vector<int> expected(kW * kH, c.background);
  for (const Region& r : c.regions) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) expected[y * kW + x] = r.index;
    }
  }
  int mismatches = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (decoder->ScreenIndex(x, y) != expected[y * kW + x] && ++mismatches <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(decoder->ScreenIndex(x, y))
                      << ", expected " << expected[y * kW + x];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // None of the cases loads colours, so an entry other than 0 means that an instruction wrote
  // outside its own state.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(decoder->ColourTableEntry(i), 0u) << "entry " << i;
  EXPECT_EQ(decoder->border_colour(), c.border);
  EXPECT_EQ(decoder->horizontal_offset(), c.horizontal_offset);
  EXPECT_EQ(decoder->vertical_offset(), c.vertical_offset);
}

INSTANTIATE_TEST_SUITE_P(Instructions, CdgScreenTest, ::testing::ValuesIn(kScreenCases));

// --- Colour table -----------------------------------------------------------------------

struct ColourCase {
  const char* packets;
  int entry;
  std::uint32_t value;  // packed 0xRRGGBB
};

std::ostream& operator<<(std::ostream& out, const ColourCase& c) {
  return out << c.packets << " entry " << c.entry;
}

class CdgColourTest : public CdgDecoderTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(CdgColourTest, LoadsTheEntry) {
  Apply(GetParam().packets);
  EXPECT_EQ(decoder->ColourTableEntry(GetParam().entry), GetParam().value);
}

// Each 4-bit component is widened by repeating its digit, so 0x5A7 becomes 0x55AA77. Entries take
// two bytes each: in the raw load of instruction 31, data bytes 6 and 7 are the fourth pair, which
// lands in entry 8 + 3 = 11. Both orders of loading the two halves are tried, so that neither
// spills into the other.
INSTANTIATE_TEST_SUITE_P(
    Loads, CdgColourTest,
    ::testing::Values(ColourCase{"colours 0 0xF00", 0, 0xFF0000}, ColourCase{"colours 0 0x000 0x0F0", 1, 0x00FF00},
                      ColourCase{"colours 8 0x00F", 8, 0x0000FF},
                      ColourCase{"colours 8 0 0 0 0 0 0 0 0x123", 15, 0x112233},
                      ColourCase{"colours 0 0x5A7", 0, 0x55AA77},
                      ColourCase{"raw 9 30 0x3F 0x3F", 0, 0xFFFFFF},
                      ColourCase{"raw 9 31 0 0 0 0 0 0 0x3F 0x3F", 11, 0xFFFFFF},
                      // Bits above the low 6 of the second byte and above the 4 of red drop out.
                      ColourCase{"raw 9 30 0xC0 0xC0", 0, 0x000000},
                      ColourCase{"raw 9 30 0xFF 0xFF", 0, 0xFFFFFF},
                      ColourCase{"colours 0 0xF00; colours 8 0x0F0", 0, 0xFF0000},
                      ColourCase{"colours 0 0xF00; colours 8 0x0F0", 8, 0x00FF00},
                      ColourCase{"colours 8 0x0F0; colours 0 0xF00 0xFFF", 9, 0x000000},
                      ColourCase{"colours 0 0xF00; colours 0 0x00F", 0, 0x0000FF}));

// A surface whose pixel format is not the usual one, to see that entries are what it packs.
class SwappedSurface : public MemoryCdgSurface {
 public:
  // Red sits in the low byte and blue above green, the reverse of the usual order, with a marker
  // in the top byte. 0xF80 arrives as 255, 136, 0 and packs to 0xAB0088FF.
  std::uint32_t PackColour(int red, int green, int blue) override {
    return 0xAB000000u | static_cast<std::uint32_t>(blue << 16 | green << 8 | red);
  }
};

TEST_F(CdgDecoderTest, ColourEntriesAreWhatTheSurfacePacks) {
  SwappedSurface swapped;
  decoder->AttachSurface(&swapped);
  Apply("colours 0 0xF80");
  EXPECT_EQ(decoder->ColourTableEntry(0), 0xAB0088FFu);
  // Packing a colour needs a surface, so a load without one must leave the table as it was.
  // Detaching also matters for lifetime: the local surface goes away before the fixture's decoder,
  // whose destructor would otherwise clear it.
  decoder->AttachSurface(nullptr);
  Apply("colours 0 0x0F0");
  EXPECT_EQ(decoder->ColourTableEntry(0), 0xAB0088FFu) << "no surface: the table stays";
}

// --- Composition ------------------------------------------------------------------------

// Every tile drawn with its own mix of colours and lines, so that a pixel taken from the wrong
// place very likely shows a different index.
void PaintVariedScreen(CdgDecoder& decoder) {
  // The sixteen greys are all different, so a wrong index also gives a wrong pixel value. The
  // factors in the formulas vary colours and lines between neighbouring tiles, and the remainders
  // keep them within 16 colours and 6-bit lines.
  CdgWriter writer;
  writer.Add("colours 0 0x000 0x111 0x222 0x333 0x444 0x555 0x666 0x777");
  writer.Add("colours 8 0x888 0x999 0xAAA 0xBBB 0xCCC 0xDDD 0xEEE 0xFFF");
  for (int row = 0; row < 18; ++row) {
    for (int column = 0; column < 50; ++column) {
      std::string tile = "tile " + std::to_string(row) + " " + std::to_string(column) + " " +
                         std::to_string((row * 7 + column) % 16) + " " +
                         std::to_string((row + column * 5 + 3) % 16);
      for (int i = 0; i < 12; ++i) tile += " " + std::to_string((row * 13 + column * 11 + i * 17) % 64);
      writer.Add(tile);
    }
  }
  // Comes after the tiles because a border preset also overwrites the outer screen cells with its
  // colour. With offsets above 0 the window reaches into those cells, so there index 13 is shown
  // as screen content too.
  writer.Add("border 13");
  for (size_t i = 0; i < writer.packet_count(); ++i) {
    CdgPacket packet;
    std::memcpy(&packet, writer.bytes().data() + 24 * i, sizeof packet);
    decoder.ExecutePacket(packet);
  }
}

struct OffsetCase {
  int horizontal, vertical;
};

class CdgComposeTest : public CdgDecoderTest, public ::testing::WithParamInterface<OffsetCase> {};

// Command 0 in both directions sets the offsets without moving the screen, so the painted tiles
// stay where they are.
TEST_P(CdgComposeTest, ShowsTheOffsetWindowInsideTheBorder) {
  PaintVariedScreen(*decoder);
  Apply("scroll-copy 0 " + std::to_string(GetParam().horizontal) + " 0 " +
        std::to_string(GetParam().vertical));
  decoder->ComposeFrame();
  const int h = decoder->horizontal_offset(), v = decoder->vertical_offset();
  const std::uint32_t border = decoder->ColourTableEntry(13);
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool inside = y >= 12 && y <= 203 && x >= 6 && x <= 293;
      // The window is 288 x 192 pixels. At the largest offsets it reads up to column 293 + 5 = 298
      // and row 203 + 11 = 214, both still inside the 300 x 216 screen.
      const std::uint32_t want = inside ? decoder->ColourTableEntry(decoder->ScreenIndex(x + h, y + v)) : border;
      if (surface.Pixel(x, y) != want && ++wrong <= 3) {
        ADD_FAILURE() << "picture (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, CdgComposeTest,
                         ::testing::Values(OffsetCase{0, 0}, OffsetCase{5, 0}, OffsetCase{0, 11},
                                           OffsetCase{5, 11}, OffsetCase{2, 7}));

TEST_F(CdgDecoderTest, LargestOffsetsReachTheLastColumnAndRow) {
  Apply("colours 0 0x000 0xF00 0x0F0 0x00F 0xFF0; scroll-copy 0 5 0 11");
  // Screen columns 11 and 298 in rows 12-23.
  Apply("tile 1 1 0 1 0x01; tile 1 49 0 2 0x02");
  decoder->ComposeFrame();
  EXPECT_EQ(surface.Pixel(6, 12), 0xFF0000u) << "picture column 6 shows screen column 11";
  EXPECT_EQ(surface.Pixel(293, 12), 0x00FF00u) << "picture column 293 shows screen column 298";
  EXPECT_EQ(surface.Pixel(294, 12), 0u) << "the border";

  // Screen rows 23 and 214 in columns 24-29.
  Apply("memory 0; tile 1 4 0 3 0 0 0 0 0 0 0 0 0 0 0 0x3F; tile 17 4 0 4 0 0 0 0 0 0 0 0 0 0 0x3F 0");
  // The preset has wiped the first pair of tiles. Of the new ones, the first sets only its twelfth
  // line, row 12 + 11 = 23, and the second its eleventh, row 204 + 10 = 214.
  decoder->ComposeFrame();
  EXPECT_EQ(surface.Pixel(20, 12), 0x0000FFu) << "picture row 12 shows screen row 23";
  EXPECT_EQ(surface.Pixel(20, 203), 0xFFFF00u) << "picture row 203 shows screen row 214";
  EXPECT_EQ(surface.Pixel(20, 204), 0u) << "the border";
}

// The tiles are drawn after the border preset, so the screen's top rows really hold other indices;
// the picture must take the border colour there and not the screen's content.
TEST_F(CdgDecoderTest, TilesUnderTheBorderDoNotShow) {
  Apply("colours 0 0x000 0xF00 0x00F; border 1; tile 0 5 0 2; tile 0 20 2 0 0x15");
  decoder->ComposeFrame();
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < kW; ++x) ASSERT_EQ(surface.Pixel(x, y), 0xFF0000u) << x << ", " << y;
  }
  EXPECT_EQ(surface.Pixel(100, 100), 0u);
}

// Checks the bytes in memory and not the packed number: 0x00RRGGBB is stored lowest byte first on
// a little-endian machine, giving blue, green, red, zero. On a big-endian one this expectation
// would not hold.
TEST_F(CdgDecoderTest, PictureBytesAreBlueGreenRedZero) {
  Apply("colours 0 0x000 0xF00 0x0F0 0x00F; tile 1 1 0 1; tile 1 2 0 2; tile 1 3 0 3");
  decoder->ComposeFrame();
  struct {
    int x;
    std::uint8_t bytes[4];
  } const expected[] = {{6, {0, 0, 255, 0}}, {12, {0, 255, 0, 0}}, {18, {255, 0, 0, 0}}};
  for (const auto& e : expected) {
    std::uint8_t bytes[4];
    // Row 12 is the first picture row below the border, and the x values 6, 12 and 18 are the left
    // edges of the three tiles.
    std::memcpy(bytes, surface.Picture() + 12 * kW + e.x, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), std::vector<std::uint8_t>(e.bytes, e.bytes + 4))
        << "column " << e.x;
  }
}

}  // namespace
