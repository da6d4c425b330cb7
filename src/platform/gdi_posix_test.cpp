// The GDI stand-in: bitmap row order, selection rules and stretching, checked pixel by pixel in
// picture coordinates (row 0 at the top) for bottom-up and top-down bitmaps alike.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using Picture = std::vector<std::uint32_t>;  // top-down rows, 0xAARRGGBB as the bytes B, G, R, A

// Its fourth byte is 0x5A, so a stretched HALFTONE pixel, whose fourth byte is zero, cannot be
// mistaken for it either.
constexpr std::uint32_t K = 0x5AC3E17Fu;  // canary: no source picture holds it
// The four bytes within each value differ and the fourth is not zero, so swapped channels or a
// lost fourth byte change the result.
constexpr std::uint32_t A = 0x11102030u, B = 0x22405060u, C = 0x33708090u, D = 0x44A0B0C0u,
                        E = 0x55D0E0F0u, F = 0x66F01008u;

// Leaves the fourth byte zero, which is what a stretched HALFTONE result holds. The channels are
// not masked, so each must lie in 0..255 or it spills into the next one.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r << 16 | g << 8 | b;
}
// Gives the expected HALFTONE result where a destination pixel is covered by a single source
// pixel: the colour is kept and the fourth byte cleared.
constexpr std::uint32_t NoAlpha(std::uint32_t p) { return p & 0x00FFFFFFu; }

// Formats a picture as rows of hex pixels for failure messages. The width must not be zero,
// because it is used as a divisor.
std::string Show(const Picture& p, int width) {
  std::string s;
  char cell[12];
  for (size_t i = 0; i < p.size(); ++i) {
    // Each cell is eight digits, a separator and the terminator, ten characters in all. With width
    // 3, index 2 gives (2 + 1) % 3 == 0 and so ends the row.
    std::snprintf(cell, sizeof cell, "%08X%c", static_cast<unsigned>(p[i]),
                  (i + 1) % static_cast<size_t>(width) ? ' ' : '\n');
    s += cell;
  }
  return s;
}

// Describes a 32-bit BI_RGB bitmap. The sign of the height is passed on untouched, so the caller
// picks the row order with it; the fields not set here stay zero.
BITMAPINFO Header(LONG width, LONG height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A DIB section selected into a memory context of its own. Pixels are addressed here from the
// memory order the header asked for, independently of the code under test.
class Surface {
 public:
  // The constructor cannot report a failure, so a test checks ok() before it touches pixels.
  // Selecting the bitmap at once lets dc() serve directly as a StretchBlt source or target.
  Surface(int width, int height, bool bottom_up)
      : width_(width), height_(height), bottom_up_(bottom_up) {
    dc_ = CreateCompatibleDC(nullptr);
    // Only the sign of the height tells the two row orders apart: 3 x 2 is asked for as height 2
    // for bottom-up and -2 for top-down.
    BITMAPINFO info = Header(width, bottom_up ? height : -height);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint32_t*>(bits);
    previous_ = SelectObject(dc_, bitmap_);
  }
  // The bitmap is selected out before it is deleted, since DeleteObject refuses one that is still
  // selected in a context.
  ~Surface() {
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  // A copy would hold the same handles, and both destructors would delete them.
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // A null previous_ means that SelectObject failed, so drawing into the context would not reach
  // this bitmap.
  bool ok() const { return dc_ && bitmap_ && bits_ && previous_; }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  // Gives the pixels in memory order, so for a bottom-up surface the first row here is the bottom
  // row of the picture.
  std::uint32_t* memory() const { return bits_; }
  // Maps picture coordinates to memory. In a 3 x 2 bottom-up surface At(0, 0) is index (2 - 1 - 0)
  // * 3 + 0 = 3, in a top-down one index 0. Rows of 32-bit pixels need no padding, so the stride
  // is simply the width. Coordinates are not checked.
  std::uint32_t& At(int x, int y) { return bits_[(bottom_up_ ? height_ - 1 - y : y) * width_ + x]; }
  // Takes the picture in top-down order whichever way the memory runs. It must hold at least width
  // times height pixels, because they are indexed without a check.
  void Load(const Picture& p) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) At(x, y) = p[static_cast<size_t>(y * width_ + x)];
  }
  void Fill(std::uint32_t value) { Load(Picture(static_cast<size_t>(width_ * height_), value)); }
  // Returns top-down rows through At(), so one expected picture serves both memory orders.
  Picture Read() {
    Picture p;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) p.push_back(At(x, y));
    return p;
  }

 private:
  int width_, height_;
  bool bottom_up_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  // Points into storage that belongs to the bitmap, so it is not freed here and must not be used
  // once bitmap_ is deleted.
  std::uint32_t* bits_ = nullptr;
  // The bitmap the context started with, kept so that the destructor can put it back.
  HGDIOBJ previous_ = nullptr;
};

const char* Order(bool bottom_up) { return bottom_up ? "bottom-up" : "top-down"; }

// ---- CreateDIBSection ----

struct HeaderCase {
  const char* name;
  LONG width, height;
  WORD bit_count, planes;
  // The size goes into biSize, the header's own length in bytes, and is not the size of the
  // picture.
  DWORD compression, size;
  // When true, a non-null section handle is passed, which must be refused.
  bool section;
  bool accepted;
};

TEST(GdiDibSectionTest, AcceptsOnly32BitRgbOfAPossibleSize) {
  // The size cases aim at arithmetic limits. 100000 x 100000 needs 40,000,000,000 bytes. A row of
  // 0x20000000 pixels takes 0x80000000 bytes, one more than a signed 32-bit integer holds. INT_MIN
  // has no positive counterpart in 32 bits. 65536 x 65537 x 4 is 17,180,131,328 bytes, which would
  // wrap to a harmless-looking 262,144 in 32 bits.
  const HeaderCase cases[] = {
      {"1 x 1", 1, 1, 32, 1, BI_RGB, 40, false, true},
      {"top-down", 3, -2, 32, 1, BI_RGB, 40, false, true},
      {"bottom-up", 7, 5, 32, 1, BI_RGB, 40, false, true},
      {"the native header size", 2, 2, 32, 1, BI_RGB, sizeof(BITMAPINFOHEADER), false, true},
      {"a larger header version", 4, 4, 32, 1, BI_RGB, 124, false, true},
      {"24 bits", 4, 4, 24, 1, BI_RGB, 40, false, false},
      {"16 bits", 4, 4, 16, 1, BI_RGB, 40, false, false},
      {"8 bits", 4, 4, 8, 1, BI_RGB, 40, false, false},
      {"bit fields", 4, 4, 32, 1, 3, 40, false, false},
      {"no planes", 4, 4, 32, 0, BI_RGB, 40, false, false},
      {"two planes", 4, 4, 32, 2, BI_RGB, 40, false, false},
      {"a core header", 4, 4, 32, 1, BI_RGB, 12, false, false},
      {"a short header", 4, 4, 32, 1, BI_RGB, 39, false, false},
      {"zero width", 0, 4, 32, 1, BI_RGB, 40, false, false},
      {"negative width", -4, 4, 32, 1, BI_RGB, 40, false, false},
      {"zero height", 4, 0, 32, 1, BI_RGB, 40, false, false},
      {"too many bytes", 100000, 100000, 32, 1, BI_RGB, 40, false, false},
      {"a row too wide", 0x20000000, 1, 32, 1, BI_RGB, 40, false, false},
      {"the most negative height", 4, INT_MIN, 32, 1, BI_RGB, 40, false, false},
      {"a byte count overflowing 32 bits", 65536, -65537, 32, 1, BI_RGB, 40, false, false},
      {"a file-mapping section", 4, 4, 32, 1, BI_RGB, 40, true, false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    BITMAPINFO info = Header(c.width, c.height);
    info.bmiHeader.biBitCount = c.bit_count;
    info.bmiHeader.biPlanes = c.planes;
    info.bmiHeader.biCompression = c.compression;
    info.bmiHeader.biSize = c.size;
    int section_stand_in = 0;
    // Starts out non-null, so the check below can tell that a refused call cleared the pointer and
    // did not merely leave it alone.
    void* bits = &info;
    // The device context is null here and the accepted cases still succeed, so creating a bitmap
    // does not depend on having one.
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits,
                                      c.section ? &section_stand_in : nullptr, 0);
    EXPECT_EQ(bitmap != nullptr, c.accepted);
    if (!bitmap) {
      EXPECT_EQ(bits, nullptr);
      continue;
    }
    ASSERT_NE(bits, nullptr);
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    // The height is negative for top-down bitmaps, hence the absolute value: 3 x -2 gives 6
    // pixels. Only accepted headers get this far, so the product stays small.
    const long count = c.width * std::labs(c.height);
    // The number of zero pixels equals the total only when the whole bitmap starts out zeroed.
    EXPECT_EQ(std::count(pixels, pixels + count, 0u), count) << "zeroed";
    EXPECT_TRUE(DeleteObject(bitmap));
  }
  // The pointer that receives the pixels is optional, while a missing header is refused.
  BITMAPINFO info = Header(2, 2);
  HBITMAP without_bits = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  EXPECT_NE(without_bits, nullptr);
  EXPECT_TRUE(DeleteObject(without_bits));
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

// ---- SetBitmapBits ----

TEST(GdiSetBitmapBitsTest, TheFirstRowGivenIsTheTopRowInEitherMemoryOrder) {
  const std::uint32_t rows[6] = {1, 2, 3, 4, 5, 6};
  for (bool bottom_up : {true, false}) {
    SCOPED_TRACE(Order(bottom_up));
    Surface s(3, 2, bottom_up);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(SetBitmapBits(s.bitmap(), sizeof rows, rows), 24);
    EXPECT_EQ(s.Read(), (Picture{1, 2, 3, 4, 5, 6}));
    // Looks at the raw memory without At(), so a mistake in the row mapping shared by writing and
    // reading cannot cancel out. Bottom-up memory starts with the lower row 4, 5, 6.
    const Picture memory(s.memory(), s.memory() + 6);
    EXPECT_EQ(memory, bottom_up ? Picture({4, 5, 6, 1, 2, 3}) : Picture({1, 2, 3, 4, 5, 6}));
  }
}

TEST(GdiSetBitmapBitsTest, CopiesAtMostTheBitmapAndReportsTheCount) {
  // No byte value occurs twice, so a byte copied from or to the wrong place shows.
  const std::uint32_t source[8] = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u,
                                   0x11121314u, 0x15161718u, 0x191A1B1Cu, 0x1D1E1F20u};
  struct Case {
    const char* name;
    DWORD bytes;
    LONG copied;
    Picture picture;  // 3 x 2, from all pixels K
  };
  // Counts are in bytes and may end inside a pixel. Ten bytes are two pixels and the low half of
  // the third, which becomes 0x5AC30B0C: the first bytes in memory are the low ones, and the upper
  // half keeps K. Fourteen bytes fill the 12-byte top row and half a pixel of the second. The 32
  // bytes offered in the first case are cut to the 24 that fit.
  const Case cases[] = {
      {"more than the bitmap",
       sizeof source,
       24,
       {source[0], source[1], source[2], source[3], source[4], source[5]}},
      {"part of a pixel", 10, 10, {source[0], source[1], (K & 0xFFFF0000u) | 0x0B0Cu, K, K, K}},
      {"into the second row",
       14,
       14,
       {source[0], source[1], source[2], (K & 0xFFFF0000u) | 0x0F10u, K, K}},
      {"nothing", 0, 0, {K, K, K, K, K, K}},
  };
  for (bool bottom_up : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + Order(bottom_up));
      Surface s(3, 2, bottom_up);
      ASSERT_TRUE(s.ok());
      // Pixels past the copied bytes must still show this value afterwards.
      s.Fill(K);
      EXPECT_EQ(SetBitmapBits(s.bitmap(), c.bytes, source), c.copied);
      EXPECT_EQ(s.Read(), c.picture) << Show(s.Read(), 3);
    }
  }
  // Missing pixels, a missing bitmap and a handle of the wrong kind each report zero bytes copied.
  Surface s(3, 2, true);
  EXPECT_EQ(SetBitmapBits(s.bitmap(), 24, nullptr), 0);
  EXPECT_EQ(SetBitmapBits(nullptr, 24, source), 0);
  EXPECT_EQ(SetBitmapBits(reinterpret_cast<HBITMAP>(s.dc()), 24, source), 0);
}

// ---- Selection and deletion ----

TEST(GdiSelectionTest, ABitmapIsSelectedIntoOneContextAndOutlivesIt) {
  HDC first = CreateCompatibleDC(nullptr), second = CreateCompatibleDC(nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  BITMAPINFO info = Header(2, 2);
  HBITMAP bitmap = CreateDIBSection(first, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);

  // The default bitmap must be remembered, because selecting it again is how the bitmap is
  // released from this context without deleting the context.
  HGDIOBJ first_default = SelectObject(first, bitmap);
  ASSERT_NE(first_default, nullptr);
  EXPECT_NE(first_default, bitmap);
  EXPECT_EQ(SelectObject(first, bitmap), bitmap) << "selecting it again returns it";
  EXPECT_EQ(SelectObject(second, bitmap), nullptr) << "already selected elsewhere";
  EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";

  // Putting the default back frees the bitmap, which is why the second context, refused above, can
  // take it on the next line.
  EXPECT_EQ(SelectObject(first, first_default), bitmap);
  HGDIOBJ second_default = SelectObject(second, bitmap);
  ASSERT_NE(second_default, nullptr) << "free once selected out";
  // The context is deleted with the bitmap still selected in it, to show that this ends the
  // selection.
  EXPECT_TRUE(DeleteDC(second));
  // Succeeds only if the deleted context no longer counts as holding the bitmap. The first context
  // had its default selected, so that is what comes back.
  EXPECT_EQ(SelectObject(first, bitmap), first_default) << "DeleteDC let go of it";
  const std::uint32_t pixels[4] = {1, 2, 3, 4};
  EXPECT_EQ(SetBitmapBits(bitmap, sizeof pixels, pixels), 16) << "and did not delete it";
  // Needed before the deletion below, which would be refused while the bitmap is selected.
  EXPECT_EQ(SelectObject(first, first_default), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(first));
}

// Windows shares one stock bitmap among all contexts; it can be selected anywhere and is never
// deleted.
TEST(GdiSelectionTest, TheDefaultBitmapActsAsTheSharedStockOne) {
  HDC first = CreateCompatibleDC(nullptr), second = CreateCompatibleDC(nullptr);
  BITMAPINFO info = Header(1, 1);
  HBITMAP one = CreateDIBSection(first, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HBITMAP two = CreateDIBSection(first, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HGDIOBJ first_default = SelectObject(first, one);
  ASSERT_NE(first_default, nullptr);
  // Reports success but must leave the bitmap usable, as the later selections of first_default
  // check.
  EXPECT_TRUE(DeleteObject(first_default));
  ASSERT_NE(SelectObject(second, two), nullptr);
  // From here on the second context holds the first one's default. An ordinary bitmap could not be
  // selected back into the first context as well, yet that happens below.
  EXPECT_EQ(SelectObject(second, first_default), two) << "another context's default";
  // The refusal leaves the second context's selection as it was, and the bitmap stays with the
  // first one.
  EXPECT_EQ(SelectObject(second, one), nullptr) << "still selected in first";
  EXPECT_TRUE(DeleteObject(two)) << "second let go of it";
  EXPECT_EQ(SelectObject(first, first_default), one) << "survived DeleteObject";
  EXPECT_TRUE(DeleteObject(one));
  EXPECT_TRUE(DeleteDC(first));
  EXPECT_TRUE(DeleteDC(second));
}

TEST(GdiSelectionTest, ANewContextDrawsAsOneBlackPixel) {
  HDC fresh = CreateCompatibleDC(nullptr);
  Surface target(2, 2, true);
  target.Fill(K);
  // The target still has its default mode, which copies the fourth byte as well, so the expected
  // pixels are zero in all four bytes.
  EXPECT_TRUE(StretchBlt(target.dc(), 0, 0, 2, 2, fresh, 0, 0, 1, 1, SRCCOPY));
  EXPECT_EQ(target.Read(), (Picture{0, 0, 0, 0}));
  target.Load({A, B, C, D});
  // Only the top left pixel fits the 1 x 1 bitmap. Clipping is not a failure, so the call still
  // returns true.
  EXPECT_TRUE(StretchBlt(fresh, 0, 0, 2, 2, target.dc(), 0, 0, 2, 2, SRCCOPY)) << "clipped";
  // Wipes the loaded picture, so that the A read below can only have come back from the fresh
  // context.
  target.Fill(K);
  EXPECT_TRUE(StretchBlt(target.dc(), 0, 0, 1, 1, fresh, 0, 0, 1, 1, SRCCOPY));
  EXPECT_EQ(target.Read(), (Picture{A, K, K, K}));
  EXPECT_TRUE(DeleteDC(fresh));
}

TEST(GdiSelectionTest, WrongHandlesAreRefused) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info = Header(1, 1);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  // Readable memory that is not a GDI object. The two marked words let the test check afterwards
  // that the refused calls did not write to them.
  std::uint32_t junk[16] = {0x12345678u, 0x9ABCDEF0u};
  HDC bitmap_as_dc = reinterpret_cast<HDC>(bitmap);
  HDC junk_dc = reinterpret_cast<HDC>(junk);
  struct Case {
    const char* name;
    bool refused;
  };
  // The calls run while this array is being filled, in the order written, so they are all over
  // before the first result is checked.
  const Case cases[] = {
      {"SelectObject into null", SelectObject(nullptr, bitmap) == nullptr},
      {"SelectObject into a bitmap", SelectObject(bitmap_as_dc, bitmap) == nullptr},
      {"SelectObject into junk", SelectObject(junk_dc, bitmap) == nullptr},
      {"SelectObject of null", SelectObject(dc, nullptr) == nullptr},
      {"SelectObject of a context", SelectObject(dc, dc) == nullptr},
      {"SelectObject of junk", SelectObject(dc, junk) == nullptr},
      {"SetStretchBltMode on null", SetStretchBltMode(nullptr, HALFTONE) == 0},
      {"SetStretchBltMode on a bitmap", SetStretchBltMode(bitmap_as_dc, HALFTONE) == 0},
      {"StretchBlt onto a bitmap", !StretchBlt(bitmap_as_dc, 0, 0, 1, 1, dc, 0, 0, 1, 1, SRCCOPY)},
      {"StretchBlt from a bitmap", !StretchBlt(dc, 0, 0, 1, 1, bitmap_as_dc, 0, 0, 1, 1, SRCCOPY)},
      {"StretchBlt from null", !StretchBlt(dc, 0, 0, 1, 1, nullptr, 0, 0, 1, 1, SRCCOPY)},
      {"StretchBlt onto junk", !StretchBlt(junk_dc, 0, 0, 1, 1, dc, 0, 0, 1, 1, SRCCOPY)},
      {"DeleteDC of null", !DeleteDC(nullptr)},
      {"DeleteDC of a bitmap", !DeleteDC(bitmap_as_dc)},
      {"DeleteDC of junk", !DeleteDC(junk_dc)},
      {"DeleteObject of null", !DeleteObject(nullptr)},
      {"DeleteObject of junk", !DeleteObject(junk)},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.refused) << c.name;
  EXPECT_EQ(junk[0], 0x12345678u);
  EXPECT_EQ(junk[1], 0x9ABCDEF0u);
  EXPECT_EQ(SelectObject(dc, bitmap) != nullptr, true) << "the refusals changed nothing";
  // The default mode comes back, so the refused calls did not alter this context's mode.
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
  // The bitmap is still selected at this point, so this also checks that deleting a context by
  // this route releases it.
  EXPECT_TRUE(DeleteObject(dc)) << "a context given to DeleteObject is deleted";
  EXPECT_TRUE(DeleteObject(bitmap)) << "and let go of its bitmap";
}

TEST(GdiStretchModeTest, ReturnsThePreviousModeAndRefusesUnknownOnes) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE) << "the default";
  // The three refused values lie just outside the range 1 to 4 or below zero. They must not change
  // the mode, which the first pass of the loop confirms by getting HALFTONE back.
  EXPECT_EQ(SetStretchBltMode(dc, 0), 0);
  EXPECT_EQ(SetStretchBltMode(dc, HALFTONE + 1), 0);
  EXPECT_EQ(SetStretchBltMode(dc, -1), 0);
  int previous = HALFTONE;
  for (int mode : {BLACKONWHITE, WHITEONBLACK, COLORONCOLOR, HALFTONE}) {
    EXPECT_EQ(SetStretchBltMode(dc, mode), previous) << mode;
    previous = mode;
  }
  DeleteDC(dc);
}

// ---- StretchBlt ----

// The modes other than HALFTONE all take the nearest pixel; a case marked kNearest runs in each.
constexpr int kNearest = -1;

// One blit with its full result. A case is run under each mode that ModesOf() gives and for both
// row orders of source and target, so it is written in picture coordinates alone.
struct BlitCase {
  const char* name;
  int mode;
  int source_width, source_height;
  Picture source;
  int target_width, target_height;  // the target starts as all K
  // The destination rectangle, then the source rectangle, in the order StretchBlt takes them. An
  // extent may be negative: source origin 2 with height -3 covers rows 2, 1, 0, which mirrors a
  // 3-row picture.
  int x, y, width, height, source_x, source_y, source_extent_x, source_extent_y;
  // Holds target_width times target_height pixels, with K wherever the blit must not write.
  Picture expected;
};

// A 4 x 4 picture whose 2 x 2 blocks have known averages: blue 25, 45, 105, 125 and green
// 255 minus that, red 100 (a 0/200 checker); alpha 0x80 throughout.
Picture Blocks() {
  // Pixel i has blue 10 * i, and red 200 where row plus column is odd. The top left block is i =
  // 0, 1, 4, 5: blue (0 + 10 + 40 + 50) / 4 = 25, green 230 and red (0 + 200 + 200 + 0) / 4 = 100.
  Picture p;
  for (std::uint32_t i = 0; i < 16; ++i)
    p.push_back(0x80000000u | Rgb((i / 4 + i) % 2 ? 200 : 0, 255 - 10 * i, 10 * i));
  return p;
}

// In the 3 to 5 case a destination pixel is 0.6 source pixels wide. Pixel 1 covers 0.6 to 1.2, so
// HALFTONE weighs the first two source pixels 2/3 and 1/3: red 255 * 2/3 = 170, blue 90 / 3 = 30.
// Its centre, 0.9, lies in A, which the nearest modes take. In the mirrored 1/2 case the first
// centre lies between D and C, and D is met first when walking upwards.
const BlitCase kBlits[] = {
    {"identity",
     kNearest,
     3,
     2,
     {A, B, C, D, E, F},
     3,
     2,
     0,
     0,
     3,
     2,
     0,
     0,
     3,
     2,
     {A, B, C, D, E, F}},
    {"identity keeps the fourth byte",
     HALFTONE,
     3,
     2,
     {A, B, C, D, E, F},
     3,
     2,
     0,
     0,
     3,
     2,
     0,
     0,
     3,
     2,
     {A, B, C, D, E, F}},
    {"2x enlarge",
     kNearest,
     2,
     2,
     {A, B, C, D},
     4,
     4,
     0,
     0,
     4,
     4,
     0,
     0,
     2,
     2,
     {A, A, B, B, A, A, B, B, C, C, D, D, C, C, D, D}},
    {"2x enlarge",
     HALFTONE,
     2,
     2,
     {A, B, C, D},
     4,
     4,
     0,
     0,
     4,
     4,
     0,
     0,
     2,
     2,
     {NoAlpha(A), NoAlpha(A), NoAlpha(B), NoAlpha(B), NoAlpha(A), NoAlpha(A), NoAlpha(B),
      NoAlpha(B), NoAlpha(C), NoAlpha(C), NoAlpha(D), NoAlpha(D), NoAlpha(C), NoAlpha(C),
      NoAlpha(D), NoAlpha(D)}},
    // Each centre lies on a boundary between two source pixels: the first one met wins.
    {"1/2 shrink",
     kNearest,
     4,
     4,
     Blocks(),
     2,
     2,
     0,
     0,
     2,
     2,
     0,
     0,
     4,
     4,
     {Blocks()[0], Blocks()[2], Blocks()[8], Blocks()[10]}},
    {"1/2 shrink averages blocks",
     HALFTONE,
     4,
     4,
     Blocks(),
     2,
     2,
     0,
     0,
     2,
     2,
     0,
     0,
     4,
     4,
     {Rgb(100, 230, 25), Rgb(100, 210, 45), Rgb(100, 150, 105), Rgb(100, 130, 125)}},
    {"3 to 5 columns", kNearest, 3, 1, {A, B, C}, 5, 1, 0, 0, 5, 1, 0, 0, 3, 1, {A, A, B, C, C}},
    // Weights 1, 2/3 + 1/3, 1, 1/3 + 2/3, 1; 2/3 rounds up to 1.
    {"3 to 5 columns",
     HALFTONE,
     3,
     1,
     {Rgb(255, 0, 0), Rgb(0, 2, 90), Rgb(255, 5, 180)},
     5,
     1,
     0,
     0,
     5,
     1,
     0,
     0,
     3,
     1,
     {Rgb(255, 0, 0), Rgb(170, 1, 30), Rgb(0, 2, 90), Rgb(170, 4, 150), Rgb(255, 5, 180)}},
    {"vertical mirror",
     kNearest,
     2,
     3,
     {A, B, C, D, E, F},
     2,
     3,
     0,
     0,
     2,
     3,
     0,
     2,
     2,
     -3,
     {E, F, C, D, A, B}},
    {"vertical mirror",
     HALFTONE,
     2,
     3,
     {A, B, C, D, E, F},
     2,
     3,
     0,
     0,
     2,
     3,
     0,
     2,
     2,
     -3,
     {NoAlpha(E), NoAlpha(F), NoAlpha(C), NoAlpha(D), NoAlpha(A), NoAlpha(B)}},
    {"vertical mirror by the destination",
     kNearest,
     2,
     3,
     {A, B, C, D, E, F},
     2,
     3,
     0,
     2,
     2,
     -3,
     0,
     0,
     2,
     3,
     {E, F, C, D, A, B}},
    {"vertical mirror, 2x", kNearest, 1, 2, {A, B}, 1, 4, 0, 0, 1, 4, 0, 1, 1, -2, {B, B, A, A}},
    {"vertical mirror, 2x",
     HALFTONE,
     1,
     2,
     {A, B},
     1,
     4,
     0,
     0,
     1,
     4,
     0,
     1,
     1,
     -2,
     {NoAlpha(B), NoAlpha(B), NoAlpha(A), NoAlpha(A)}},
    {"vertical mirror, 1/2: ties go to the row met first",
     kNearest,
     1,
     4,
     {A, B, C, D},
     1,
     2,
     0,
     0,
     1,
     2,
     0,
     3,
     1,
     -4,
     {D, B}},
    {"vertical mirror, 1/2",
     HALFTONE,
     1,
     4,
     {A, B, C, D},
     1,
     2,
     0,
     0,
     1,
     2,
     0,
     3,
     1,
     -4,
     {0x008898A8u, 0x00283848u}},
    {"horizontal mirror", kNearest, 3, 1, {A, B, C}, 3, 1, 2, 0, -3, 1, 0, 0, 3, 1, {C, B, A}},
    {"both extents negative do not mirror",
     kNearest,
     3,
     1,
     {A, B, C},
     3,
     1,
     2,
     0,
     -3,
     1,
     2,
     0,
     -3,
     1,
     {A, B, C}},
    {"part of the source",
     kNearest,
     3,
     2,
     {A, B, C, D, E, F},
     2,
     2,
     0,
     0,
     2,
     2,
     1,
     0,
     2,
     2,
     {B, C, E, F}},
    {"destination off the top left",
     kNearest,
     2,
     2,
     {A, B, C, D},
     4,
     4,
     -1,
     -1,
     4,
     4,
     0,
     0,
     2,
     2,
     {A, B, B, K, C, D, D, K, C, D, D, K, K, K, K, K}},
    {"destination off the top left",
     HALFTONE,
     2,
     2,
     {A, B, C, D},
     4,
     4,
     -1,
     -1,
     4,
     4,
     0,
     0,
     2,
     2,
     {NoAlpha(A), NoAlpha(B), NoAlpha(B), K, NoAlpha(C), NoAlpha(D), NoAlpha(D), K, NoAlpha(C),
      NoAlpha(D), NoAlpha(D), K, K, K, K, K}},
    {"destination off the bottom right",
     kNearest,
     2,
     2,
     {A, B, C, D},
     3,
     3,
     2,
     2,
     2,
     2,
     0,
     0,
     2,
     2,
     {K, K, K, K, K, K, K, K, A}},
    {"destination off the left, mirrored",
     kNearest,
     2,
     1,
     {A, B},
     3,
     1,
     1,
     0,
     -4,
     1,
     0,
     0,
     2,
     1,
     {A, A, K}},
    {"source off the left", kNearest, 2, 1, {A, B}, 4, 1, 0, 0, 4, 1, -1, 0, 4, 1, {K, A, B, K}},
    {"source off the left, 2x",
     kNearest,
     2,
     1,
     {A, B},
     4,
     1,
     0,
     0,
     4,
     1,
     -1,
     0,
     2,
     1,
     {K, K, A, A}},
    {"source off the left, 2x",
     HALFTONE,
     2,
     1,
     {A, B},
     4,
     1,
     0,
     0,
     4,
     1,
     -1,
     0,
     2,
     1,
     {K, K, NoAlpha(A), NoAlpha(A)}},
    // The source pixel under the centre must be inside; only the inside part is averaged.
    {"source area partly outside",
     HALFTONE,
     2,
     1,
     {A, B},
     1,
     1,
     0,
     0,
     1,
     1,
     0,
     0,
     3,
     1,
     {0x00283848u}},
    {"source area partly outside, the centre outside",
     HALFTONE,
     2,
     1,
     {A, B},
     2,
     1,
     0,
     0,
     2,
     1,
     -1,
     0,
     4,
     1,
     {K, NoAlpha(B)}},
    {"source off the bottom, mirrored",
     kNearest,
     1,
     2,
     {A, B},
     1,
     3,
     0,
     0,
     1,
     3,
     0,
     2,
     1,
     -3,
     {K, B, A}},
    {"entirely outside the destination",
     kNearest,
     2,
     2,
     {A, B, C, D},
     2,
     2,
     2,
     0,
     2,
     2,
     0,
     0,
     2,
     2,
     {K, K, K, K}},
    {"zero destination width",
     kNearest,
     2,
     2,
     {A, B, C, D},
     2,
     2,
     0,
     0,
     0,
     2,
     0,
     0,
     2,
     2,
     {K, K, K, K}},
    {"zero source height",
     HALFTONE,
     2,
     2,
     {A, B, C, D},
     2,
     2,
     0,
     0,
     2,
     2,
     0,
     0,
     2,
     0,
     {K, K, K, K}},
};

// Expands kNearest into the three modes that must agree with each other; a HALFTONE case runs
// once.
std::vector<int> ModesOf(const BlitCase& c) {
  if (c.mode == kNearest) return {BLACKONWHITE, WHITEONBLACK, COLORONCOLOR};
  return {c.mode};
}

// The four pairings of row order must give the same picture, so a row flipped on one side only
// cannot go unnoticed.
TEST(GdiStretchBltTest, MapsTheSourceRectangleOntoTheDestinationOne) {
  for (const BlitCase& c : kBlits) {
    for (int mode : ModesOf(c)) {
      for (bool source_bottom_up : {true, false}) {
        for (bool target_bottom_up : {true, false}) {
          SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + ", source " +
                       Order(source_bottom_up) + ", target " + Order(target_bottom_up));
          Surface source(c.source_width, c.source_height, source_bottom_up);
          Surface target(c.target_width, c.target_height, target_bottom_up);
          ASSERT_TRUE(source.ok() && target.ok());
          source.Load(c.source);
          target.Fill(K);
          // The mode is set on the destination context only; the source context keeps its default.
          SetStretchBltMode(target.dc(), mode);
          // True is expected even when nothing is drawn, as with a zero extent or a rectangle
          // outside the target. With x = -1 and two source columns stretched to four, target
          // column 0 is rectangle column 1, whose centre is (1 + 0.5) / 2 = 0.75 and so takes the
          // first source column. Target column 3 lies beyond the rectangle and keeps K.
          EXPECT_TRUE(StretchBlt(target.dc(), c.x, c.y, c.width, c.height, source.dc(), c.source_x,
                                 c.source_y, c.source_extent_x, c.source_extent_y, SRCCOPY));
          const Picture got = target.Read();
          EXPECT_EQ(got, c.expected) << "got\n"
                                     << Show(got, c.target_width) << "expected\n"
                                     << Show(c.expected, c.target_width);
        }
      }
    }
  }
}

// How a bottom-up frame of 216 rows is shown upright: origin row 215, height -216.
TEST(GdiStretchBltTest, OriginAtTheLastRowWithNegativeHeightTurnsThePictureUpsideDown) {
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    for (bool bottom_up : {true, false}) {
      SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", " + Order(bottom_up));
      // The target has the opposite row order, so copying memory straight through would not pass
      // as a mirror in picture coordinates.
      Surface source(2, 216, bottom_up), target(2, 216, !bottom_up);
      // Red and green encode the row and blue the column, so a misplaced pixel shows where it came
      // from. Rows stop at 215, which fits a byte.
      for (int y = 0; y < 216; ++y)
        for (int x = 0; x < 2; ++x) source.At(x, y) = Rgb(y, 255 - y, x);
      target.Fill(K);
      SetStretchBltMode(target.dc(), mode);
      ASSERT_TRUE(StretchBlt(target.dc(), 0, 0, 2, 216, source.dc(), 0, 215, 2, -216, SRCCOPY));
      // Target row y comes from source row 215 - y, whose green is 255 - (215 - y) = 40 + y. Row 0
      // therefore has red 215 and green 40. The sizes match, so HALFTONE has nothing to mix and
      // must be exact.
      for (int y = 0; y < 216; ++y)
        for (int x = 0; x < 2; ++x)
          ASSERT_EQ(target.At(x, y), Rgb(215 - y, 40 + y, x)) << x << ", " << y;
    }
  }
}

// A noise picture stretched 7 -> 17 columns and shrunk 5 -> 3 rows: no ratio is a whole
// number. Every destination pixel is written; the nearest modes copy the pixel under its centre;
// HALFTONE gives the area-weighted mean of what it covers (to within 1), which always lies between
// the neighbours it mixes.
TEST(GdiStretchBltTest, UnevenRatiosWriteEveryPixelFromWhatItCovers) {
  constexpr int kSw = 7, kSh = 5, kW = 17, kH = 3;
  Surface source(kSw, kSh, true), target(kW, kH, false);
  // A fixed seed makes the noise the same on each run, and unsigned arithmetic wraps without
  // undefined behaviour.
  std::uint32_t seed = 12345;
  for (int y = 0; y < kSh; ++y)
    for (int x = 0; x < kSw; ++x) {
      seed = seed * 1103515245u + 12345u;
      // The lowest bits of such a generator repeat quickly, so they are dropped. The fourth byte
      // becomes zero, which keeps the source from containing K, and the check for unwritten pixels
      // below relies on that.
      source.At(x, y) = (seed >> 8) & 0x00FFFFFFu;
    }
  // Channel 0 is blue, 1 green and 2 red, following the byte order of a pixel.
  auto channel = [&](int x, int y, int c) { return (source.At(x, y) >> (8 * c)) & 0xFFu; };
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    SCOPED_TRACE(mode);
    target.Fill(K);
    SetStretchBltMode(target.dc(), mode);
    ASSERT_TRUE(StretchBlt(target.dc(), 0, 0, kW, kH, source.dc(), 0, 0, kSw, kSh, SRCCOPY));
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const std::uint32_t got = target.At(x, y);
        ASSERT_NE(got, K);
        // The centre of column x is (x + 0.5) * 7 / 17. Doubling both sides keeps it in integers:
        // column 8 gives 17 * 7 / 34 = 3.5, which truncates to source column 3.
        if (mode != HALFTONE) {
          // No centre falls on a boundary at these ratios.
          EXPECT_EQ(got, source.At((2 * x + 1) * kSw / (2 * kW), (2 * y + 1) * kSh / (2 * kH)));
          continue;
        }
        // The edges of the destination pixel in source coordinates. Column 2 runs from 14/17 to
        // 21/17, about 0.82 to 1.24, so it mixes source columns 0 and 1.
        const double left = double(x) * kSw / kW, right = double(x + 1) * kSw / kW;
        const double top = double(y) * kSh / kH, bottom = double(y + 1) * kSh / kH;
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          // Start at the opposite ends of the range, so the first covered pixel replaces both.
          std::uint32_t low = 255, high = 0;
          for (int sy = 0; sy < kSh; ++sy) {
            // The length shared by this source row and the destination pixel; it is negative when
            // they do not meet.
            const double h = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
            for (int sx = 0; sx < kSw; ++sx) {
              const double w = std::min<double>(sx + 1, right) - std::max<double>(sx, left);
              // Each length is tested by itself, because two negative ones would multiply to a
              // positive weight and count a pixel that is not covered.
              if (w <= 0 || h <= 0) continue;
              sum += w * h * channel(sx, sy, c);
              low = std::min(low, channel(sx, sy, c));
              high = std::max(high, channel(sx, sy, c));
            }
          }
          const std::uint32_t value = (got >> (8 * c)) & 0xFFu;
          // Dividing by the covered area, 7/17 times 5/3, turns the sum into a mean. The tolerance
          // of 1 leaves the rounding direction open.
          EXPECT_NEAR(value, sum / ((right - left) * (bottom - top)), 1.0) << "channel " << c;
          // Stricter than the tolerance above where the covered pixels are alike: a mean of 200
          // and 200 may not come out as 201.
          EXPECT_GE(value, low);
          EXPECT_LE(value, high);
        }
        EXPECT_EQ(got >> 24, 0u);
      }
    }
  }
}

// However many source pixels share a destination pixel, their weights add up to the whole.
TEST(GdiStretchBltTest, HalftoneKeepsAFlatColourFlatAtAnyRatio) {
  struct Case {
    int source_width, source_height, width, height;
  };
  // Mixes strong shrinking, uneven ratios and enlarging. 301 columns to 3 gives about 100.3 source
  // pixels for each destination pixel, so small errors in the weights have room to add up.
  const Case cases[] = {
      {301, 1, 3, 1}, {7, 5, 17, 3}, {3, 3, 5, 5}, {1000, 13, 7, 2}, {2, 1, 9, 1}};
  // Holds both a 255 and a 1. Weights that sum to slightly less than the whole, with truncation,
  // would turn them into 254 and 0. The fourth byte is zero already, so the whole pixel can be
  // compared.
  constexpr std::uint32_t kFlat = 0x00FFFF01u;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source_width) + " x " + std::to_string(c.source_height) + " -> " +
                 std::to_string(c.width) + " x " + std::to_string(c.height));
    Surface source(c.source_width, c.source_height, true), target(c.width, c.height, true);
    source.Fill(kFlat);
    target.Fill(K);
    SetStretchBltMode(target.dc(), HALFTONE);
    ASSERT_TRUE(StretchBlt(target.dc(), 0, 0, c.width, c.height, source.dc(), 0, 0, c.source_width,
                           c.source_height, SRCCOPY));
    EXPECT_EQ(target.Read(), Picture(static_cast<size_t>(c.width * c.height), kFlat));
  }
}

TEST(GdiStretchBltTest, DrawingWithinOneBitmapReadsItAsItWas) {
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    SCOPED_TRACE(mode);
    Surface s(4, 1, true);
    s.Load({A, B, C, D});
    SetStretchBltMode(s.dc(), mode);
    // Source and destination overlap by two pixels. Copying in place from left to right would read
    // pixels already overwritten and give A, A, A, A. The extents are equal, so HALFTONE keeps the
    // fourth byte here too.
    ASSERT_TRUE(StretchBlt(s.dc(), 1, 0, 3, 1, s.dc(), 0, 0, 3, 1, SRCCOPY));
    EXPECT_EQ(s.Read(), (Picture{A, A, B, C}));
  }
}

TEST(GdiStretchBltTest, OnlySourceCopyIsSupported) {
  constexpr DWORD kSourcePaint = 0x00EE0086, kSourceAnd = 0x008800C6, kBlackness = 0x00000042;
  // The last value is spelled as a DWORD because the elements of a braced list in a range-based
  // for must share one type.
  for (DWORD rop : {kSourcePaint, kSourceAnd, kBlackness, DWORD{0}}) {
    Surface source(2, 2, true), target(2, 2, true);
    source.Load({A, B, C, D});
    target.Fill(K);
    // A refused operation must also leave the target as it was, which the next line checks.
    EXPECT_FALSE(StretchBlt(target.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 2, 2, rop)) << rop;
    EXPECT_EQ(target.Read(), (Picture{K, K, K, K}));
  }
}

}  // namespace
#endif
