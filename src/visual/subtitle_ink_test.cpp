#include "visual/subtitle_ink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct InkCase {
  const char* text;
  double ink;  // for a 10-point style at 100 % without outline; the largest style twice that
};

constexpr double kInfinite = INFINITY;

const InkCase kCases[] = {
    {"", 0},
    {"Hello", 5 * 100},
    {"{\\b1}Hel{\\i1}lo", 5 * 100},
    {"Zw\xC3\xB6lf", 5 * 100},  // code points, not bytes
    {"{\\fs20}ab", 2 * 400},
    {"ab{\\fs20}", 2 * 400},  // the largest the text reaches anywhere
    {"{\\t(0,500,\\fs30)}ab", 2 * 900},
    {"{\\fs+10}ab", 2 * 400},  // ten tenths more
    {"{\\fs+10\\fs+10}ab", 2 * 1600},
    {"{\\fscx300\\fscy50}ab", 2 * 30 * 10},
    {"{\\fscx-300}ab", 2 * 30 * 10},
    {"{\\bord5}ab", 2 * 20 * 20},
    {"{\\xbord1\\ybord5}ab", 2 * 20 * 20},
    {"{\\blur2}ab", 2 * 18 * 18},
    {"{\\bord1\\be1}ab", 2 * 2 * 14 * 14},  // grown by a pixel, and gone over twice
    {"{\\t(\\blur3\\be2)}ab", 3 * 2 * 26 * 26},
    {"{\\blur1e400}ab", kInfinite},
    {"{\\fsp5}ab", 2 * 15 * 10},
    {"{\\frx30\\fs300}ab", 900 * 900 / 2},  // turned in depth, within libass's eye
    {"{\\frz45}ab", 30 * 30 / 2},           // the line of both turned over
    {"{\\frz0}ab", 2 * 100},
    {"{\\frz10\\p1}m 0 0 l 2000 0 2000 15", 2015 * 2015 / 2.0},
    {"{\\frx30\\fs301}ab", kInfinite},
    {"{\\fs200\\fscy200\\t(\\fry90)}ab", kInfinite},
    {"{\\frx0\\fs400}ab", 2 * 400 * 400},  // not turned
    {"{\\frx45\\p1}m 0 0 l 400 10{\\p0}", kInfinite},
    {"{\\fax2}ab", 2 * 30 * 10},
    {"{\\fay1}ab", 2 * 10 * 30},  // leaning over the line of both
    {"{\\fay1\\fsp5}ab", 2 * 15 * 40},
    {"{\\rTitle}ab", 2 * 400},
    {"{\\p1}m 0 0 l 40 0 40 30 0 30", 40 * 30},
    {"{\\p1}m -10 -10 l 30 20", 40 * 30},
    {"{\\p3}m 0 0 l 40 0 40 30 0 30", 10 * 7.5},
    {"{\\p1\\fscx200}m 0 0 l 40 30{\\p0}ab", 80 * 30 + 2 * 20 * 10},
    {"{\\p1}m 0 0 l 40 30{\\p0}{\\p1}m 0 0 l 10 10", 40 * 30 + 10 * 10},
    {"{\\fs10", 6 * 100},  // a block never closed is letters to libass, its brace too
    {"a{\\fs20}b{c{", 5 * 400},
    {"{\\fs1e400}ab", kInfinite},
    {"{\\fscx1e400}ab", kInfinite},
    {"{\\fs+1e308\\fs+1e308}ab", kInfinite},
    {"{\\p1}m 0 0 l 1e400 0", kInfinite},
};

TEST(SubtitleInkTest, ReckonsTheLargestAreaATextMayCover) {
  const SubtitleInkStyle style{10, 1, 1, 0};
  const SubtitleInkStyle largest{20, 1, 1, 0};
  for (const InkCase& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(SubtitleInk(c.text, style, largest), c.ink);
  }
}

TEST(SubtitleInkTest, StartsFromTheEventsOwnStyle) {
  EXPECT_DOUBLE_EQ(SubtitleInk("ab", SubtitleInkStyle{30, 2, 0.5, 1}, SubtitleInkStyle{30, 2, 0.5, 1}),
                   2 * (60 + 2) * (15 + 2));
  // Spaced and turned by the style, and a style turned reached through \r.
  EXPECT_DOUBLE_EQ(SubtitleInk("ab", SubtitleInkStyle{10, 1, 1, 0, 5, 30}, SubtitleInkStyle{10, 1, 1, 0, 5, 30}),
                   (30 + 5 + 10) * (30 + 5 + 10) / 2.0);
  EXPECT_DOUBLE_EQ(SubtitleInk("{\\rSign}ab", SubtitleInkStyle{10, 1, 1, 0}, SubtitleInkStyle{10, 1, 1, 0, 0, 30}),
                   (20 + 10) * (20 + 10) / 2.0);
}

}  // namespace
