#include "memory_picture.h"

#include <gtest/gtest.h>

namespace {

// A picture filled with one colour, a block of another copied onto it off its centre, so that
// a swapped axis, a row counted from the bottom or channels in the wrong order all show.
TEST(MemoryPictureTest, PixelReadsWhatRgbGivesAtEveryPlace) {
  struct Case {
    int width, height;
    std::uint32_t ground, block;
  };
  const Case cases[] = {{7, 5, 0x123456, 0xfedcba}, {1, 1, 0x000000, 0xffffff}, {16, 3, 0xff0000, 0x0000ff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string error;
    MemoryPicture picture, block;
    ASSERT_TRUE(picture.Create(c.width, c.height, &error)) << error;
    ASSERT_TRUE(block.Create(1, 1, &error)) << error;
    picture.Fill(c.ground);
    block.Fill(c.block);
    const int bx = c.width - 1, by = c.height / 3;
    ASSERT_TRUE(StretchBlt(picture.dc(), bx, by, 1, 1, block.dc(), 0, 0, 1, 1, SRCCOPY));
    const std::vector<std::uint8_t> rgb = picture.Rgb();
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * c.width + x) * 3];
        const std::uint32_t from_rgb = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        EXPECT_EQ(picture.Pixel(x, y), from_rgb) << x << "," << y;
        EXPECT_EQ(picture.Pixel(x, y), x == bx && y == by ? c.block : c.ground) << x << "," << y;
      }
    }
  }
}

}  // namespace
