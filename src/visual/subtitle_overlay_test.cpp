// The overlay over damaged tracks, case by case as fuzzing found them: events libass would spend
// seconds and gigabytes on, times that are no time, sizes without area, tracks with nothing to
// lay out. Each case queues its events and runs its steps, checking after each whether the
// overlay says the subtitles changed and whether it shows anything.
#include "visual/subtitle_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

const char kHeader[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 216\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,2,10,10,"
    "10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Step {
  double seconds;
  int width, height;
  bool changed, showing;
};

struct OverlayCase {
  const char* what;
  std::string text;  // of each event, shown from 0 s to 3 s
  int count;         // how many such events
  std::vector<Step> steps;
};

std::unique_ptr<SubtitleOverlay> OverlayOf(const OverlayCase& c) {
  const std::vector<std::uint8_t> font = ReadWholeFile(FixturePath("subtitle-font.ttf"));
  EXPECT_FALSE(font.empty());
  std::vector<SubtitleFont> fonts(1);
  fonts[0].name = "subtitle-font.ttf";
  fonts[0].data.assign(font.begin(), font.end());
  auto queue = std::make_shared<SubtitleEventQueue>(kHeader, std::move(fonts));
  for (int i = 0; i < c.count; ++i) {
    SubtitleEvent event;
    event.start_ms = 0;
    event.duration_ms = 3000;
    // Distinct, so none is taken for another read again.
    event.fields = "0,Default,," + std::to_string(i) + ",0,0,,{\\an7}" + c.text;
    queue->Push(std::move(event));
  }
  return SubtitleOverlay::Create(queue, 0, 0);
}

const OverlayCase kCases[] = {
    {"an ordinary line", "Hello", 1, {{1.0, 320, 180, true, true}, {1.5, 320, 180, false, true}}},
    {"letters of 10,000 points", "{\\fs10000}Huge", 1, {{1.0, 1920, 1080, false, false}}},
    {"letters growing to 100,000 points", "{\\t(\\fs100000)}Growing", 1, {{2.9, 1920, 1080, false, false}}},
    {"sizes stepped up by \\fs+", "{\\fs+100\\fs+100\\fs+100}Steps", 1, {{1.0, 1920, 1080, false, false}}},
    {"letters 1,000 times as wide and high", "{\\fscx100000\\fscy100000}Wide", 1, {{1.0, 1920, 1080, false, false}}},
    {"a drawing 250 screens wide", "{\\p1}m 0 0 l 90000 0 90000 90000 0 90000", 1, {{1.0, 1920, 1080, false, false}}},
    {"a line of 8 MB", std::string(8 << 20, 'W'), 1, {{1.0, 1920, 1080, false, false}}},
    {"100 lines at once", "Ten glyphs", 100, {{1.0, 1920, 1080, true, true}}},
    {"2,000 lines at once", "Ten glyphs", 2000, {{1.0, 1920, 1080, false, false}}},
    {"no events at all", "", 0, {{1.0, 320, 180, false, false}, {1.5, 320, 180, false, false}, {2.0, 640, 360, false, false}}},
    // What was laid out at one size is never blended at another.
    {"a new size at a time that is none",
     "Hello",
     1,
     {{1.0, 320, 180, true, true},
      {kInfinity, 1280, 24, true, false},
      {-kInfinity, 1280, 24, false, false},
      {kNaN, 320, 180, false, false},
      {1e13, 320, 180, false, false},
      {1.0, 1280, 24, true, true}}},
    {"sizes without area, one after another",
     "Hello",
     1,
     {{1.0, 320, 180, true, true},
      {1.0, 0, 0, true, false},
      {1.0, 0, 0, false, false},
      {1.0, 0, 180, false, false},
      {1.0, 320, -1, false, false},
      {1.0, 320, 180, true, true}}},
};

TEST(SubtitleOverlayTest, DamagedTracksChangeAndShowAsTheyShould) {
  for (const OverlayCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SubtitleOverlay> overlay = OverlayOf(c);
    ASSERT_NE(overlay, nullptr);
    for (const Step& step : c.steps) {
      SCOPED_TRACE("at " + std::to_string(step.seconds) + " s in " + std::to_string(step.width) + "x" +
                   std::to_string(step.height));
      EXPECT_EQ(overlay->Update(step.seconds, step.width, step.height), step.changed);
      EXPECT_EQ(overlay->showing(), step.showing);
    }
  }
}

}  // namespace
