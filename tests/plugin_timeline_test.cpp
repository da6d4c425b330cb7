// The file's own time through the exported entries: sound whose timestamps jump, headers that
// state a wrong length, damaged stretches before the end, and the damaged files fuzzing found
// (tests/make-fixtures makes each by damaging a generated file at a stated offset), each
// against its undamaged twin or FFmpeg's own decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/fixtures.h"
#include "support/numbered_picture.h"
#include "support/pcm_compare.h"

namespace {

using host::Playback;
using host::PluginHost;

const std::vector<std::uint32_t> kCounts = {4096, 1, 333, 7, 10000, 2, 1024};

class PluginTimeline : public ::testing::Test {
 protected:
  void SetUp() override { ChooseAudioStream(-1); }
  void TearDown() override { Plugin().close_file(); }
  const host::PluginTable& p = Plugin();
};

double Seconds(const std::vector<std::uint8_t>& bytes, const host::FormatRecord& format) {
  return static_cast<double>(bytes.size()) / (4.0 * format.sample_rate * format.channels);
}

// The sample values of float PCM bytes from `from` to `to` set to `value`.
void SetValues(std::vector<std::uint8_t>* bytes, std::size_t from, std::size_t to, float value) {
  for (std::size_t i = from; i < to && (i + 1) * 4 <= bytes->size(); ++i) std::memcpy(bytes->data() + i * 4, &value, 4);
}

TEST_F(PluginTimeline, SoundFollowsItsTimestampsAndThePicturesStayInStep) {
  constexpr int kRate = 48000, kClick = 240000;  // the click at 5.000 s of the file
  constexpr int kGapFrom = 92160, kGapTo = 144960;  // 1.92 s to 3.02 s, left out of gap.mkv
  const std::vector<std::uint8_t> gapless = ReadWholeFile(FixturePath("gapless.a0.f32"));
  ASSERT_EQ(gapless.size(), 6u * kRate * 4);
  std::vector<std::uint8_t> silenced = gapless;
  SetValues(&silenced, kGapFrom, kGapTo, 0.0f);
  struct Case {
    const char* file;
    const std::vector<std::uint8_t>* expected;  // the whole sound, byte for byte
  };
  for (const Case& c : {Case{"gapless.mkv", &gapless}, Case{"gap.mkv", &silenced}}) {
    SCOPED_TRACE(c.file);
    MemoryPicture picture;
    std::string error;
    ASSERT_TRUE(picture.Create(192, 48, &error)) << error;
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath(c.file)));
    ASSERT_EQ(playback.format().sample_rate, static_cast<std::uint32_t>(kRate));
    ASSERT_EQ(playback.format().channels, 1u);
    // Played 10 ms at a time and drawn after each, as the player's visualisation would.
    std::vector<std::uint8_t> bytes;
    std::vector<float> buffer(kRate / 100);
    double click_at = -1;
    int shown = -1, shown_at_click = -1;
    for (;;) {
      const std::uint32_t got = playback.Process(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      if (got == 0) break;
      const std::size_t before = bytes.size() / 4;
      bytes.insert(bytes.end(), reinterpret_cast<std::uint8_t*>(buffer.data()),
                   reinterpret_cast<std::uint8_t*>(buffer.data() + got));
      // A call with nothing new to draw leaves the last picture on show.
      if (p.vis_render_dc(picture.dc(), 192, 48, 0)) shown = ReadPictureNumber(picture.Rgb(), 192, 48);
      for (std::uint32_t i = 0; i < got && click_at < 0; ++i) {
        if (std::fabs(buffer[i]) < 0.7f) continue;
        click_at = static_cast<double>(before + i) / kRate;
        shown_at_click = shown;
      }
    }
    EXPECT_NEAR(click_at, static_cast<double>(kClick) / kRate, 0.001);
    EXPECT_EQ(shown_at_click, 125);  // due at 5.00 s, the next at 5.04 s
    EXPECT_TRUE(PcmMatches(bytes, *c.expected, 0.0));
  }
}

TEST_F(PluginTimeline, TheEndIsWhereReadingEndsNotTheLengthAHeaderStates) {
  struct Case {
    const char* damaged;
    const char* twin;  // the same file with a true header
    std::uint32_t seek_ms;
  };
  // A Matroska length of 0.000002 s; a FLAC sample rate that states 0.804 s of 2 s.
  const Case cases[] = {{"nolength.mkv", "truelength.mkv", 1008}, {"badrate.flac", "truerate.flac", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damaged);
    struct Played {
      float length = -1;
      double whole = 0, landed = 0, after_seek = 0;
    } played[2];
    const char* files[] = {c.twin, c.damaged};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(p.file_info(FixturePath(files[i]).c_str(), 0, &played[i].length, 0), 1u);
      Playback playback(p);
      ASSERT_TRUE(playback.Open(FixturePath(files[i])));
      played[i].whole = Seconds(playback.ProcessToEnd(kCounts), playback.format());
      ASSERT_TRUE(playback.Open(FixturePath(files[i])));
      float some[4096];
      playback.Process(some, 4096);
      played[i].landed = playback.Seek(c.seek_ms);
      played[i].after_seek = Seconds(playback.ProcessToEnd(kCounts), playback.format());
    }
    EXPECT_EQ(played[1].length, played[0].length);
    EXPECT_EQ(played[0].length, 2.0f);
    EXPECT_NEAR(played[1].whole, played[0].whole, 0.001);
    EXPECT_NEAR(played[1].landed, c.seek_ms / 1000.0, 0.001);
    EXPECT_NEAR(played[1].after_seek, played[0].after_seek, 0.001);
    EXPECT_NEAR(played[0].landed + played[0].after_seek, played[0].whole, 0.001);
  }
}

TEST_F(PluginTimeline, TheRepairedScaleHoldsAfterASeekThatOpensTheFileAgain) {
  // A seek to the start opens the file again, and the new opening's records state the
  // header's scale: every seek after it lands, and plays, as in the undamaged twin.
  struct Case {
    const char* damaged;
    const char* twin;
  };
  const Case cases[] = {{"nolength.mkv", "truelength.mkv"}, {"streamed-scale.mkv", "streamed.mkv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damaged);
    std::vector<std::uint8_t> after[2];
    double landed[2][3] = {};
    const char* files[] = {c.twin, c.damaged};
    for (int i = 0; i < 2; ++i) {
      Playback playback(p);
      ASSERT_TRUE(playback.Open(FixturePath(files[i])));
      float some[4096];
      playback.Process(some, 4096);
      landed[i][0] = playback.Seek(0);
      playback.Process(some, 4096);
      landed[i][1] = playback.Seek(1500);
      playback.Process(some, 4096);
      landed[i][2] = playback.Seek(1000);
      after[i] = playback.ProcessToEnd(kCounts);
    }
    EXPECT_EQ(landed[1][0], 0.0);
    EXPECT_NEAR(landed[1][1], 1.5, 0.001);
    EXPECT_NEAR(landed[1][2], landed[0][2], 0.001);
    EXPECT_NEAR(landed[1][2], 1.0, 0.001);
    EXPECT_TRUE(PcmMatches(after[1], after[0], 0.0));
  }
}

TEST_F(PluginTimeline, ADamagedStretchIsNotTheEnd) {
  // The eleventh audio chunk of 2 s points past the end of the file: reading fails at one
  // position several times and then goes on. The lost chunk is a gap, filled. The request
  // sizes decide whether the failures meet an empty buffer: the player's, and mixed ones.
  const std::vector<std::vector<std::uint32_t>> requests = {{4096}, {1024}, {441}, kCounts};
  for (const auto& counts : requests) {
    SCOPED_TRACE(counts.size() > 1 ? "mixed" : std::to_string(counts[0]));
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath("audiochunk.mp4")));
    const std::vector<std::uint8_t> bytes = playback.ProcessToEnd(counts);
    EXPECT_NEAR(Seconds(bytes, playback.format()), 2.0, 0.03);
    float after[16];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(playback.Process(after, 16), 0u);  // the end stays the end
  }
}

TEST_F(PluginTimeline, APictureTooLargeIsNotTakenAndTheSoundPlays) {
  // tall.wmv: truesize.wmv with a picture height of 524,408. Its sound is the twin's, byte for
  // byte.
  struct Case {
    const char* file;
    bool drawn;
  };
  std::vector<std::uint8_t> sound[2];
  int i = 0;
  for (const Case& c : {Case{"truesize.wmv", true}, Case{"tall.wmv", false}}) {
    SCOPED_TRACE(c.file);
    MemoryPicture picture;
    std::string error;
    ASSERT_TRUE(picture.Create(160, 120, &error)) << error;
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath(c.file)));
    std::vector<std::uint8_t>& bytes = sound[i++];
    std::vector<float> buffer(441);
    int drawings = 0;
    while (const std::uint32_t got = playback.Process(buffer.data(), static_cast<std::uint32_t>(buffer.size()))) {
      bytes.insert(bytes.end(), reinterpret_cast<std::uint8_t*>(buffer.data()),
                   reinterpret_cast<std::uint8_t*>(buffer.data() + got));
      drawings += p.vis_render_dc(picture.dc(), 160, 120, 0) != 0;
    }
    EXPECT_EQ(drawings > 0, c.drawn) << drawings << " drawn";
  }
  EXPECT_GT(sound[0].size(), 0u);
  EXPECT_TRUE(PcmMatches(sound[1], sound[0], 0.0));
}

TEST_F(PluginTimeline, NonFiniteSamplesBecomeZero) {
  // nonfinite.wav: float.wav with NaN, +inf, -inf and -NaN at sample values 1000 to 1003.
  std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath("float.a0.f32"));
  ASSERT_GT(expected.size(), 1004u * 4);
  SetValues(&expected, 1000, 1004, 0.0f);
  Playback playback(p);
  ASSERT_TRUE(playback.Open(FixturePath("nonfinite.wav")));
  EXPECT_TRUE(PcmMatches(playback.ProcessToEnd(kCounts), expected, 0.0));
}

}  // namespace
