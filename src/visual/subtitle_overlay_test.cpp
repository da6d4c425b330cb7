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
#include <tuple>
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
    // Held at ten times, a line of four letters fits.
    {"letters 1,000 times as wide and high", "{\\fscx100000\\fscy100000}Wide", 1, {{1.0, 1920, 1080, true, true}}},
    {"a drawing 250 screens wide", "{\\p1}m 0 0 l 90000 0 90000 90000 0 90000", 1, {{1.0, 1920, 1080, false, false}}},
    {"a line of 8 MB", std::string(8 << 20, 'W'), 1, {{1.0, 1920, 1080, false, false}}},
    // Found by fuzzing: seconds a layout, within every bound on its own.
    {"a long line ten times as wide under the largest blurs", "{\\fscx1000\\blur25\\be8}" + std::string(150, 'W'), 1,
     {{1.0, 1920, 1080, false, false}}},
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

// Events as (start, end, text), each distinct.
std::unique_ptr<SubtitleOverlay> OverlayOfTimed(const std::vector<std::tuple<int, int, std::string>>& timed) {
  auto queue = std::make_shared<SubtitleEventQueue>(kHeader, std::vector<SubtitleFont>());
  int n = 0;
  for (const auto& [start, end, text] : timed) {
    SubtitleEvent event;
    event.start_ms = start;
    event.duration_ms = end - start;
    event.fields = "0,Default,," + std::to_string(n++) + ",0,0,,{\\an7}" + text;
    queue->Push(std::move(event));
  }
  return SubtitleOverlay::Create(queue, 0, 0);
}

// A mask over the whole play area: one screen of ink, and one screen of libass's pictures.
const char kMask[] = "{\\p1\\pos(0,0)}m 0 0 l 384 0 384 216 0 216";

TEST(SubtitleOverlayTest, EventsWhoseLayoutIsOverTheBudgetAreGivenUpAndTheOthersStillShow) {
  // Nine masks come on show together after a line: more pictures than a layout may hand back.
  std::vector<std::tuple<int, int, std::string>> timed = {{0, 3000, "Before"}, {2000, 3000, "After"}};
  for (int i = 0; i < 9; ++i) timed.emplace_back(1000, 3000, kMask);
  std::unique_ptr<SubtitleOverlay> overlay = OverlayOfTimed(timed);
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->Update(0.5, 320, 180));
  EXPECT_TRUE(overlay->showing());
  // The masks go; the line on show before them stays.
  overlay->Update(1.5, 320, 180);
  EXPECT_EQ(overlay->given_up(), 9u);
  EXPECT_TRUE(overlay->showing());
  EXPECT_TRUE(overlay->Update(2.5, 320, 180));
  EXPECT_TRUE(overlay->showing());
  // Not tried again, after a seek back either.
  overlay->Update(1.2, 320, 180);
  EXPECT_EQ(overlay->given_up(), 9u);
  EXPECT_TRUE(overlay->showing());

  // Seven masks and the line are within the budget, and show.
  timed.resize(2 + 7);
  overlay = OverlayOfTimed(timed);
  ASSERT_NE(overlay, nullptr);
  overlay->Update(1.5, 320, 180);
  EXPECT_EQ(overlay->given_up(), 0u);
  EXPECT_TRUE(overlay->showing());
}

}  // namespace
