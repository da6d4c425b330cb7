/*
 * Checks the picture's layout in memory: packed colours are read back as raw bytes, and pixels
 * written by index are read back by column and row.
 */
#include "visual/memory_cdg_surface.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct PackCase {
  int red, green, blue;
  std::uint8_t bytes[4];  // in memory: blue, green, red, 0
};

class PackColourTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackColourTest, LaysOutBlueGreenRedZero) {
  const PackCase& c = GetParam();
  MemoryCdgSurface surface;
  surface.Picture()[0] = surface.PackColour(c.red, c.green, c.blue);
  std::uint8_t bytes[4];
  // Copying raw bytes, not shifting the value, brings in the machine's byte order: 17, 34, 51
  // packs to 0x00112233, stored little-endian as 51, 34, 17, 0.
  std::memcpy(bytes, surface.Picture(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], c.bytes[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Colours, PackColourTest,
                         ::testing::Values(PackCase{255, 0, 0, {0, 0, 255, 0}},
                                           PackCase{0, 255, 0, {0, 255, 0, 0}},
                                           PackCase{0, 0, 255, {255, 0, 0, 0}},
                                           PackCase{17, 34, 51, {51, 34, 17, 0}},
                                           PackCase{255, 255, 255, {255, 255, 255, 0}},
                                           PackCase{0, 0, 0, {0, 0, 0, 0}}));

TEST(MemoryCdgSurfaceTest, StartsAsABlackPictureOfRowsTopFirst) {
  MemoryCdgSurface surface;
  // ASSERT stops at the first non-zero pixel instead of reporting up to 64,800 failures.
  for (int i = 0; i < CdgSurface::kPixelCount; ++i) ASSERT_EQ(surface.Picture()[i], 0u) << i;
  surface.Picture()[1 * CdgSurface::kWidth + 2] = 7;  // rows are exactly 300 pixels apart
  // The last index is 215 * 300 + 299 = 64,799, so column 299 of row 215.
  surface.Picture()[CdgSurface::kPixelCount - 1] = 9;
  EXPECT_EQ(surface.Pixel(2, 1), 7u);
  EXPECT_EQ(surface.Pixel(299, 215), 9u);
}

}  // namespace
