#include "pipeline/deinterlacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

constexpr AVRational kTimeBase{1, 90000};
constexpr std::int64_t kFrameTicks = 3600;  // 25 frames a second

// A frame of `format`: a light bar 8 pixels wide on a dark ground, moving 8 pixels a field, so
// its woven lines alternate over 16 columns.
FramePtr MakeFrame(int index, bool interlaced, int width = 64, int height = 48, AVPixelFormat format = AV_PIX_FMT_YUV420P,
                   std::int64_t ticks = kFrameTicks) {
  FramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  const bool planar = (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
  for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
    const int rows = plane == 0 || !planar ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
    for (int y = 0; y < rows; ++y) {
      const int bar = (16 * index + (y % 2 ? 8 : 0)) % width;
      for (int x = 0; x < frame->linesize[plane]; ++x)
        frame->data[plane][y * frame->linesize[plane] + x] =
            plane > 0 ? 128 : static_cast<std::uint8_t>(x >= bar && x < bar + 8 ? 200 : 40);
    }
  }
  frame->interlaced_frame = interlaced;
  frame->top_field_first = 1;
  frame->best_effort_timestamp = index * ticks;
  return frame;
}

// Rows whose luma alternates with both neighbours by more than 100 levels, summed over columns.
int Alternations(const AVFrame& p) {
  int n = 0;
  for (int y = 1; y + 1 < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const int above = p.data[0][(y - 1) * p.linesize[0] + x], here = p.data[0][y * p.linesize[0] + x],
                below = p.data[0][(y + 1) * p.linesize[0] + x];
      n += std::abs(here - above) > 100 && std::abs(here - below) > 100;
    }
  }
  return n;
}

std::vector<std::int64_t> TakeAll(Deinterlacer& d, std::vector<FramePtr>* pictures = nullptr) {
  std::vector<std::int64_t> times;
  FramePtr out(av_frame_alloc());
  while (d.Take(out.get())) {
    times.push_back(out->best_effort_timestamp);
    if (pictures) {
      pictures->emplace_back(av_frame_alloc());
      av_frame_move_ref(pictures->back().get(), out.get());
    }
  }
  return times;
}

TEST(DeinterlacerTest, ProgressiveFramesPassUntouchedAndAtOnce) {
  Deinterlacer d;
  d.Configure(true, kTimeBase);
  for (int i = 0; i < 3; ++i) {
    FramePtr frame = MakeFrame(i, false);
    ASSERT_TRUE(frame);
    const std::uint8_t* pixels = frame->data[0];
    d.Put(frame.get());
    FramePtr out(av_frame_alloc());
    ASSERT_TRUE(d.Take(out.get()));
    // The decoder's own buffer: not a copy, not a filter's picture.
    EXPECT_EQ(out->data[0], pixels);
    EXPECT_EQ(out->best_effort_timestamp, i * kFrameTicks);
    EXPECT_FALSE(d.Take(out.get()));
  }
  EXPECT_FALSE(d.filtering());
  EXPECT_EQ(d.Delay(), 0);
}

// Frames in, the pictures' times out, in stream ticks; `finish` after the frames.
struct FieldCase {
  const char* name;
  bool on;
  bool interlaced;
  AVPixelFormat format;
  AVRational time_base;
  std::int64_t ticks;
  std::vector<std::int64_t> before_finish, after_finish;
};

TEST(DeinterlacerTest, EachInterlacedFrameGivesTwoPicturesAtItsFieldsTimes) {
  const FieldCase cases[] = {
      // Each frame gives its fields once the next is in; the last one's at the end.
      {"interlaced", true, true, AV_PIX_FMT_YUV420P, kTimeBase, kFrameTicks, {0, 1800, 3600, 5400}, {7200, 9000}},
      {"10-bit 4:2:2", true, true, AV_PIX_FMT_YUV422P10LE, kTimeBase, kFrameTicks, {0, 1800, 3600, 5400}, {7200, 9000}},
      // A base of one frame cannot stamp the second field: one picture per frame.
      {"a frame's time base", true, true, AV_PIX_FMT_YUV420P, AVRational{1, 25}, 1, {0, 1}, {2}},
      {"turned off", false, true, AV_PIX_FMT_YUV420P, kTimeBase, kFrameTicks, {0, 3600, 7200}, {}},
      // A packed format bwdif does not take, with no converter built: as decoded.
      {"a packed format", true, true, AV_PIX_FMT_YUYV422, kTimeBase, kFrameTicks, {0, 3600, 7200}, {}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    Deinterlacer d;
    d.Configure(c.on, c.time_base);
    std::vector<std::int64_t> before;
    for (int i = 0; i < 3; ++i) {
      FramePtr frame = MakeFrame(i, c.interlaced, 64, 48, c.format, c.ticks);
      ASSERT_TRUE(frame);
      d.Put(frame.get());
      for (std::int64_t t : TakeAll(d)) before.push_back(t);
    }
    EXPECT_EQ(before, c.before_finish);
    d.Finish();
    EXPECT_EQ(TakeAll(d), c.after_finish);
  }
}

TEST(DeinterlacerTest, TheFieldsAreWholePicturesUnlikeTheWovenFrame) {
  Deinterlacer d;
  d.Configure(true, kTimeBase);
  FramePtr first = MakeFrame(0, true);
  const int woven = Alternations(*first);
  EXPECT_GT(woven, 16 * 40);
  d.Put(first.get());
  for (int i = 1; i < 3; ++i) {
    FramePtr frame = MakeFrame(i, true);
    d.Put(frame.get());
  }
  std::vector<FramePtr> pictures;
  TakeAll(d, &pictures);
  ASSERT_EQ(pictures.size(), 4u);
  for (const FramePtr& p : pictures) {
    EXPECT_FALSE(p->interlaced_frame);
    EXPECT_LT(Alternations(*p), woven / 20);
  }
}

TEST(DeinterlacerTest, AResetForgetsWhatItHeldAndStartsAnew) {
  Deinterlacer d;
  d.Configure(true, kTimeBase);
  for (int i = 0; i < 2; ++i) {
    FramePtr frame = MakeFrame(i, true);
    d.Put(frame.get());
  }
  EXPECT_EQ(TakeAll(d), (std::vector<std::int64_t>{0, 1800}));
  d.Reset();
  // Frame 1 was held: it is gone, and the next frame waits for its own successor; alone at the
  // end, it gives its first field only (the second has no time of its own).
  FramePtr frame = MakeFrame(5, true);
  d.Put(frame.get());
  EXPECT_TRUE(TakeAll(d).empty());
  d.Finish();
  EXPECT_EQ(TakeAll(d), (std::vector<std::int64_t>{5 * kFrameTicks}));
}

TEST(DeinterlacerTest, AnotherSizeOrAProgressiveStretchKeepsThePicturesInOrder) {
  // Interlaced frames 0-1 at 64x48, 2-3 at 32x24, then progressive 4 (in the same graph).
  Deinterlacer d;
  d.Configure(true, kTimeBase);
  std::vector<std::int64_t> times;
  std::vector<FramePtr> pictures;
  for (int i = 0; i < 5; ++i) {
    FramePtr frame = i < 2 ? MakeFrame(i, true) : MakeFrame(i, i < 4, 32, 24);
    d.Put(frame.get());
    for (std::int64_t t : TakeAll(d, &pictures)) times.push_back(t);
  }
  d.Finish();
  for (std::int64_t t : TakeAll(d, &pictures)) times.push_back(t);
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 1800, 3600, 5400, 7200, 9000, 10800, 12600, 14400}));
  ASSERT_EQ(pictures.size(), times.size());
  EXPECT_EQ(pictures[3]->width, 64);
  EXPECT_EQ(pictures[4]->width, 32);
}

}  // namespace
