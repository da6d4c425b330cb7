// The bitmap overlay: which subtitle shows when (its end, the next one's start, a clear), what
// its pixels blend to, how it is scaled from its canvas, and what it keeps of a damaged or huge
// track.
#include "visual/bitmap_subtitle_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr std::int64_t kNext = BitmapSubtitle::kUntilNext;
constexpr std::uint32_t kGround = 0x00406080;  // the picture under the subtitles, BGRx

// A subtitle of one opaque rect of `colour` (0xAARRGGBB) at x, y on a canvas of
// canvas_width x canvas_height; none with width 0 (a clear).
BitmapSubtitle Solid(std::int64_t start_ms, std::int64_t end_ms, int x, int y, int width, int height,
                     std::uint32_t colour = 0xFFFF0000, int canvas_width = 64, int canvas_height = 32) {
  BitmapSubtitle subtitle;
  subtitle.start_ms = start_ms;
  subtitle.end_ms = end_ms;
  subtitle.canvas_width = canvas_width;
  subtitle.canvas_height = canvas_height;
  if (width <= 0) return subtitle;
  BitmapSubtitleRect rect;
  rect.x = x;
  rect.y = y;
  rect.width = width;
  rect.height = height;
  rect.palette.assign(256, 0);
  rect.palette[1] = colour;
  rect.indices.assign(static_cast<std::size_t>(width) * height, 1);
  subtitle.rects.push_back(std::move(rect));
  return subtitle;
}

struct Overlay {
  std::shared_ptr<SubtitleEventQueue> queue =
      std::make_shared<SubtitleEventQueue>(std::string(), std::vector<SubtitleFont>(), true);
  std::unique_ptr<BitmapSubtitleOverlay> overlay = BitmapSubtitleOverlay::Create(queue, 64, 32);
  std::vector<std::uint32_t> window;
  int width = 0, height = 0;

  // The picture drawn at `seconds` in a width x height window, the whole window the picture.
  const std::vector<std::uint32_t>& Draw(double seconds, int w, int h, bool* changed = nullptr) {
    width = w;
    height = h;
    const bool c = overlay->Update(seconds, w, h);
    if (changed) *changed = c;
    window.assign(static_cast<std::size_t>(w) * h, kGround);
    overlay->BlendInto(window.data(), w, h, PictureRect{0, 0, w, h});
    return window;
  }
  std::uint32_t At(int x, int y) const { return window[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; }
  std::size_t Covered() const {
    std::size_t n = 0;
    for (std::uint32_t pixel : window) n += (pixel & 0xFFFFFF) != kGround;
    return n;
  }
};

TEST(BitmapSubtitleOverlayTest, IsMadeForBitmapTracksOnly) {
  EXPECT_EQ(BitmapSubtitleOverlay::Create(nullptr, 64, 32), nullptr);
  EXPECT_EQ(BitmapSubtitleOverlay::Create(std::make_shared<SubtitleEventQueue>("[Script Info]\n", std::vector<SubtitleFont>()),
                                          64, 32),
            nullptr);
}

struct TimeStep {
  double seconds;
  bool changed, showing;
  std::uint32_t colour;  // at 10, 10 (BGRx)
};

struct TimingCase {
  const char* what;
  std::vector<BitmapSubtitle> subtitles;
  std::vector<TimeStep> steps;
};

class BitmapTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(BitmapTimingTest, ShowsEachFromItsStartUntilItsEndOrTheNext) {
  const TimingCase& c = GetParam();
  Overlay o;
  for (const BitmapSubtitle& subtitle : c.subtitles) o.queue->PushBitmap(subtitle);
  for (const TimeStep& step : c.steps) {
    SCOPED_TRACE(step.seconds);
    bool changed = false;
    o.Draw(step.seconds, 64, 32, &changed);
    EXPECT_EQ(changed, step.changed);
    EXPECT_EQ(o.overlay->showing(), step.showing);
    EXPECT_EQ(o.At(10, 10), step.colour);
  }
}

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kNone = kGround;

INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapTimingTest,
    ::testing::Values(
        TimingCase{"until the next, then a clear",
                   {Solid(1000, kNext, 0, 0, 32, 32), Solid(2000, kNext, 0, 0, 32, 32, 0xFF0000FF),
                    Solid(3000, kNext, 0, 0, 0, 0)},
                   {{0.5, false, false, kNone},
                    {1.0, true, true, kRed},
                    {1.5, false, true, kRed},
                    {2.0, true, true, kBlue},
                    {2.999, false, true, kBlue},
                    {3.0, true, false, kNone},
                    {9.0, false, false, kNone},
                    // Back before the first.
                    {0.2, false, false, kNone},
                    {1.2, true, true, kRed}}},
        TimingCase{"a stated end before the next",
                   {Solid(1000, 1500, 0, 0, 32, 32), Solid(2000, 2500, 0, 0, 32, 32, 0xFF0000FF)},
                   {{1.2, true, true, kRed}, {1.6, true, false, kNone}, {2.2, true, true, kBlue}, {2.6, true, false, kNone}}},
        TimingCase{"a stated end past the next's start",
                   {Solid(1000, 5000, 0, 0, 32, 32), Solid(2000, 2500, 0, 0, 32, 32, 0xFF0000FF)},
                   {{1.9, true, true, kRed}, {2.1, true, true, kBlue}, {3.0, true, false, kNone}}},
        TimingCase{"the same subtitle read again after a seek back",
                   {Solid(1000, kNext, 0, 0, 32, 32), Solid(1000, kNext, 0, 0, 32, 32)},
                   {{1.2, true, true, kRed}, {1.4, false, true, kRed}}},
        TimingCase{"another subtitle at the same start replaces it",
                   {Solid(1000, kNext, 0, 0, 32, 32), Solid(1000, kNext, 0, 0, 32, 32, 0xFF0000FF)},
                   {{1.2, true, true, kBlue}}},
        TimingCase{"times that are no time, a picture without area",
                   {Solid(0, kNext, 0, 0, 32, 32)},
                   {{0.1, true, true, kRed},
                    {std::numeric_limits<double>::quiet_NaN(), true, false, kNone},
                    {std::numeric_limits<double>::infinity(), false, false, kNone},
                    {1e300, false, false, kNone},
                    {0.2, true, true, kRed}}}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return "case" + std::to_string(info.index); });

TEST(BitmapSubtitleOverlayTest, ASubtitleWithoutAnEndReadBeforeASeekDoesNotLastPastIt) {
  // Read to 1.5 s: the box from 1 s, its clear at 2 s not read yet. A seek to 30 s: the box is
  // not on show there, nor is anything until the reader gives the subtitles from there.
  Overlay o;
  o.queue->PushBitmap(Solid(1000, kNext, 0, 0, 32, 32));
  o.Draw(1.5, 64, 32);
  EXPECT_EQ(o.At(10, 10), kRed);
  o.queue->NoteSeek();
  o.Draw(30.0, 64, 32);
  EXPECT_FALSE(o.overlay->showing());
  o.queue->PushBitmap(Solid(30500, kNext, 0, 0, 32, 32, 0xFF0000FF));
  o.Draw(30.2, 64, 32);
  EXPECT_FALSE(o.overlay->showing());
  o.Draw(31.0, 64, 32);
  EXPECT_EQ(o.At(10, 10), kBlue);
  // Back to 1.2 s: the box is read again, and shows until what follows it is read.
  o.queue->NoteSeek();
  o.Draw(1.1, 64, 32);
  EXPECT_FALSE(o.overlay->showing());
  o.queue->PushBitmap(Solid(1000, kNext, 0, 0, 32, 32));
  o.Draw(1.2, 64, 32);
  EXPECT_EQ(o.At(10, 10), kRed);
  // One with a stated end shows to it across a seek.
  o.queue->PushBitmap(Solid(40000, 45000, 0, 0, 32, 32, 0xFF0000FF));
  o.Draw(40.5, 64, 32);
  o.queue->NoteSeek();
  o.Draw(42.0, 64, 32);
  EXPECT_EQ(o.At(10, 10), kBlue);
}

TEST(BitmapSubtitleOverlayTest, BlendsThePaletteColourByItsAlpha) {
  Overlay o;
  // Half-covering white: each channel halfway from the ground to 255, rounded.
  o.queue->PushBitmap(Solid(0, kNext, 0, 0, 64, 32, 0x80FFFFFF));
  o.Draw(0.5, 64, 32);
  const std::uint32_t want_b = 0x80 + (0x80 * 127 + 127) / 255, want_g = 0x80 + (0x60 * 127 + 127) / 255,
                      want_r = 0x80 + (0x40 * 127 + 127) / 255;
  EXPECT_EQ(o.At(5, 5), want_r << 16 | want_g << 8 | want_b);
  EXPECT_EQ(o.Covered(), 64u * 32u);
}

TEST(BitmapSubtitleOverlayTest, IndicesPastThePaletteShowNothing) {
  Overlay o;
  BitmapSubtitle subtitle = Solid(0, kNext, 0, 0, 4, 4);
  subtitle.rects[0].palette.resize(2);
  subtitle.rects[0].indices.assign(16, 200);
  subtitle.rects[0].indices[0] = 1;
  o.queue->PushBitmap(subtitle);
  o.Draw(0.5, 64, 32);
  EXPECT_EQ(o.At(0, 0), kRed);
  EXPECT_EQ(o.Covered(), 1u);
}

struct ScaleCase {
  int window_width, window_height;
  int canvas_width, canvas_height;  // 0 x 0: the picture's (64 x 32 here)
  // Where the 8x8 rect at 16,8 of the canvas lands: its middle, and how many pixels it covers
  // (those wholly opaque and in all).
  int middle_x, middle_y;
  std::size_t opaque, covered_at_most;
};

class BitmapScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(BitmapScaleTest, PlacesTheCanvasOverThePicture) {
  const ScaleCase& c = GetParam();
  Overlay o;
  o.queue->PushBitmap(Solid(0, kNext, 16, 8, 8, 8, 0xFFFF0000, c.canvas_width, c.canvas_height));
  o.Draw(0.5, c.window_width, c.window_height);
  EXPECT_EQ(o.At(c.middle_x, c.middle_y), kRed);
  std::size_t opaque = 0;
  for (std::uint32_t pixel : o.window) opaque += (pixel & 0xFFFFFF) == kRed;
  EXPECT_EQ(opaque, c.opaque);
  EXPECT_GE(o.Covered(), c.opaque);
  EXPECT_LE(o.Covered(), c.covered_at_most);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BitmapScaleTest,
    ::testing::Values(
        // At the canvas's own size the pixels are copied.
        ScaleCase{64, 32, 64, 32, 20, 12, 64, 64},
        // Twice as large: 16x16, the cubic's blend two pixels each side of its edge at most.
        ScaleCase{128, 64, 64, 32, 40, 24, 14 * 14, 20 * 20},
        // Half: 4x4.
        ScaleCase{32, 16, 64, 32, 10, 6, 2 * 2, 6 * 6},
        // A canvas stated larger than the picture (a 1920x1080 subtitle over a smaller film).
        ScaleCase{64, 32, 128, 64, 10, 6, 2 * 2, 6 * 6},
        // No canvas stated: the picture's size as decoded.
        ScaleCase{64, 32, 0, 0, 20, 12, 64, 64}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return "size" + std::to_string(info.index); });

TEST(BitmapSubtitleOverlayTest, DrawsOnlyWhatLiesOnTheCanvasAndThePicture) {
  Overlay o;
  // Far past every edge, at the decoder's bound of pixels.
  o.queue->PushBitmap(Solid(0, kNext, -1000, -1000, 2048, 2048));
  o.Draw(0.5, 64, 32);
  EXPECT_EQ(o.Covered(), 64u * 32u);
  // Blended into a window larger than the picture, at an offset: only over the picture.
  std::vector<std::uint32_t> window(100 * 60, kGround);
  o.overlay->BlendInto(window.data(), 100, 60, PictureRect{30, 20, 64, 32});
  std::size_t covered = 0;
  for (std::uint32_t pixel : window) covered += pixel != kGround;
  EXPECT_EQ(covered, 64u * 32u);
  EXPECT_EQ(window[20 * 100 + 30] & 0xFFFFFF, kRed);
  EXPECT_EQ(window[19 * 100 + 30], kGround);
}

TEST(BitmapSubtitleOverlayTest, ScalesAtMostItsScreensOfRects) {
  // 64 see-through rects over the whole canvas: kMaxScaledScreens of them are scaled and
  // blended, each a quarter opaque, and the rest left out (the cost of a drawing call is in
  // bench/drawing_bench.cpp).
  Overlay o;
  BitmapSubtitle subtitle = Solid(0, kNext, 0, 0, 64, 32, 0x40FFFFFF);
  for (int i = 0; i < 63; ++i) subtitle.rects.push_back(subtitle.rects[0]);
  o.queue->PushBitmap(subtitle);
  o.Draw(0.5, 640, 320);
  EXPECT_EQ(o.Covered(), 640u * 320u);
  const double kept = std::pow(1 - 64.0 / 255, BitmapSubtitleOverlay::kMaxScaledScreens);
  EXPECT_NEAR(static_cast<double>(o.At(100, 100) & 0xFF), 255 - (255 - 0x80) * kept, 3);
}

TEST(BitmapSubtitleOverlayTest, KeepsWithinItsBytesPastOnesFirst) {
  Overlay o;
  // 1 MB subtitles, a second apart, many more than the bound holds.
  const int count = static_cast<int>(BitmapSubtitleOverlay::kMaxKeptBytes >> 20) * 2;
  for (int i = 0; i < count; ++i) {
    o.queue->PushBitmap(Solid(i * 1000, kNext, 0, 0, 1024, 1024, i % 2 ? 0xFF0000FF : 0xFFFF0000, 2048, 2048));
    // The drawing keeps up with the reading, as in playback.
    if (i % 8 == 7) o.overlay->Update(i - 2.5, 64, 32);
    ASSERT_LE(o.overlay->kept_bytes(), BitmapSubtitleOverlay::kMaxKeptBytes);
  }
  o.Draw(count - 0.5, 64, 32);
  EXPECT_TRUE(o.overlay->showing());
  EXPECT_EQ(o.At(1, 1), (count - 1) % 2 ? kBlue : kRed);
  EXPECT_LE(o.overlay->kept_bytes(), BitmapSubtitleOverlay::kMaxKeptBytes);
  EXPECT_GT(o.overlay->kept(), 8u);
}

}  // namespace
