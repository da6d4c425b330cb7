// The timeline, one table per question: each case is a container quirk (a file of the kind the
// whole-plugin fixtures make) as the reader sees it, and what the player's seconds must be.
#include "pipeline/timeline.h"

#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

constexpr std::int64_t kNone = AV_NOPTS_VALUE;

struct StampCase {
  const char* quirk;
  Timeline::Stated stated;
  // The first decoded sound's measure: seconds, and the base its stamps follow.
  double measured;
  AVRational heard;
  bool repaired;
  // A stamp of a stream (any, stated in `base`), its seconds, and the length.
  std::int64_t stamp;
  AVRational base;
  double seconds, length;
};

const StampCase kStamps[] = {
    {"an undamaged Matroska file: milliseconds", {0, 2000000, 0, kNone, {1, 1000}}, 2.0, {1, 1000}, false,
     1500, {1, 1000}, 1.5, 2.0},
    {"Matroska with its timestamp scale damaged to 1 ns: its 2 s read as 2 us", {0, 2, 0, kNone, {1, 1000000000}},
     2.0, {1, 1000}, true, 1500, {1, 1000000000}, 1.5, 2.0},
    {"the same, a video stamp scaled as the sound's", {0, 2, 0, kNone, {1, 1000000000}}, 2.0, {1, 1000}, true,
     40, {1, 1000000000}, 0.04, 2.0},
    {"FLAC whose rate reads 109,636 Hz: the stream's own length rounds true", {0, 804000, 0, 88200, {1, 109636}},
     2.0, {1, 44100}, true, 44100, {1, 109636}, 1.0, 2.0},
    {"a scale off by less than a tenth is the stamps' rounding", {0, 2000000, 0, kNone, {1, 1000}}, 2.0, {1, 1050},
     false, 1000, {1, 1000}, 1.0, 2.0},
    {"WMA decoding two frames of its 3 s: 46 ms tell no scale", {0, 3018000, 0, kNone, {1, 1000}}, 0.046,
     {1, 61994}, false, 93, {1, 1000}, 0.093, 3.018},
    {"a stamp without a base has no seconds", {0, 2000000, 0, kNone, {1, 1000}}, 2.0, {1, 1000}, false, 5,
     {0, 1}, std::nan(""), 2.0},
    {"no stamp has no seconds", {0, 2000000, 0, kNone, {1, 1000}}, 2.0, {1, 1000}, false, kNone, {1, 1000},
     std::nan(""), 2.0},
};

TEST(Timeline, EveryStampOfEveryStreamConvertsWithTheRepairedScale) {
  for (const StampCase& c : kStamps) {
    SCOPED_TRACE(c.quirk);
    Timeline timeline;
    timeline.SetUp(c.stated);
    EXPECT_EQ(timeline.RepairScale(c.stated.audio_base, c.heard, c.measured), c.repaired);
    EXPECT_EQ(timeline.scale_repaired(), c.repaired);
    if (std::isnan(c.seconds)) {
      EXPECT_TRUE(std::isnan(timeline.StreamSeconds(c.stamp, c.base)));
    } else {
      EXPECT_NEAR(timeline.StreamSeconds(c.stamp, c.base), c.seconds, 1e-9);
      // Moving the container goes back through the same scale.
      EXPECT_NEAR(static_cast<double>(timeline.Stamp(c.seconds + 1e-9, c.base)), static_cast<double>(c.stamp), 1.0);
    }
    EXPECT_NEAR(timeline.LengthSeconds(), c.length, 1e-6);
    // Checked once: a second measure changes nothing.
    EXPECT_FALSE(timeline.RepairScale(c.stated.audio_base, AVRational{1, 7}, 10.0));
  }
}

struct StartCase {
  const char* quirk;
  AVRational base;
  int rate, delay;  // the audio stream's sample rate and codec delay in samples
  std::int64_t first, first_duration, second;
  bool sample_known;  // the decoder gave sound at all
  double first_sample;
  // What the timeline says: its state, the jump, the codec-delay error, the origin, and where
  // a seek to the player's `target` trims to.
  Timeline::Start start;
  double jump, delay_error, origin, target, trim;
};

const StartCase kStarts[] = {
    {"MP3: the first stamp holds, no delay to round", {1, 14112000}, 44100, 0, 0, 368640, 368640, true, 0.0,
     Timeline::Start::kFirstStampChecked, 0.0, 0.0, 0.0, 1.0, 1.0},
    {"Opus in Matroska: 6.5 ms of pre-skip rounded to 7 ms", {1, 1000}, 48000, 312, -7, 20, 13, true, 0.0,
     Timeline::Start::kFirstStampChecked, 0.0, 0.0005, 0.0, 1.0, 1.0005},
    {"a seek into the first packet trims without the rounding", {1, 1000}, 48000, 312, -7, 20, 13, true, 0.0,
     Timeline::Start::kFirstStampChecked, 0.0, 0.0005, 0.0, 0.005, 0.005},
    {"FLV whose first sound frame is stamped 2097 s early", {1, 1000}, 44100, 0, -2097152, 23, 23, true, -2097.152,
     Timeline::Start::kFirstStampChecked, 2097.152, 0.0, 0.0, 1.0, 2098.152},
    {"the same, the decoder giving nothing for the damaged frame", {1, 1000}, 44100, 0, -2097152, 23, 23, true,
     0.023, Timeline::Start::kFirstStampChecked, 2097.152, 0.0, 0.023, 1.0, 1.0},
    {"one audio packet only: the first stamp cannot be checked", {1, 1000}, 44100, 0, 0, 23, kNone, true, 0.0,
     Timeline::Start::kFirstAudioRead, 0.0, 0.0, 0.0, 1.0, 1.0},
    {"FLAC in Matroska whose 1 ms reads as 1 ns: FFmpeg's own packet length (96 ms in the stated ns) "
     "is no jump once the stamps are repaired", {1, 1000000000}, 44100, 0, 0, 96000000, 96, true, 0.0,
     Timeline::Start::kFirstStampChecked, 0.0, 0.0, 0.0, 1.0, 1.0},
    {"an MPEG-TS sound starting 1.512 s in, nothing decoded yet", {1, 90000}, 44100, 0, 136080, 1920, 138000, false,
     0.0, Timeline::Start::kFirstStampChecked, 0.0, 0.0, 1.512, 1.0, 1.0},
};

TEST(Timeline, TheStartAndItsRepairsAsEachContainerGivesThem) {
  for (const StartCase& c : kStarts) {
    SCOPED_TRACE(c.quirk);
    Timeline timeline;
    timeline.SetUp(Timeline::Stated{kNone, kNone, c.first, kNone, c.base});
    EXPECT_EQ(timeline.start(), Timeline::Start::kNothingRead);
    // A nanosecond base is Matroska's damaged scale: the sound tells milliseconds.
    if (c.base.den == 1000000000) {
      ASSERT_TRUE(timeline.RepairScale(c.base, AVRational{1, 1000}, 2.0));
    }
    timeline.NoteFirstAudioPacket(c.first, c.first_duration, c.base, c.rate, c.delay);
    timeline.NoteSecondAudioPacket(c.second, c.base);
    // A packet read later (after a seek, say) is no longer the start's.
    if (c.second != kNone) timeline.NoteSecondAudioPacket(c.second + 100000000, c.base);
    EXPECT_EQ(timeline.start(), c.start);
    EXPECT_NEAR(timeline.FirstStampJump(), c.jump, 1e-9);
    EXPECT_NEAR(timeline.CodecDelayError(), c.delay_error, 1e-9);
    EXPECT_NEAR(timeline.Origin(c.sample_known, c.first_sample), c.origin, 1e-9);
    EXPECT_NEAR(timeline.TrimPosition(c.target, c.origin, c.sample_known, c.first_sample), c.trim, 1e-9);
  }
}

TEST(Timeline, ARepairFoundAfterTheStartAppliesToTheStampsReadBeforeIt) {
  // Matroska with a 1 ns scale and Opus: the first packet, read before the sound told the
  // scale, is placed by the repaired one, and so is its rounding of the pre-skip.
  const AVRational stated{1, 1000000000};
  Timeline timeline;
  // Its start, -7 ms read as -7 ns, is 0 in the container's microseconds.
  timeline.SetUp(Timeline::Stated{0, 2, -7, kNone, stated});
  timeline.NoteFirstAudioPacket(-7, 20, stated, 48000, 312);
  timeline.NoteSecondAudioPacket(13, stated);
  EXPECT_EQ(timeline.CodecDelayError(), 0.0);  // a nanosecond tick rounds nothing
  ASSERT_TRUE(timeline.RepairScale(stated, AVRational{1, 1000}, 2.0));
  EXPECT_NEAR(timeline.FirstAudioPacket(), -0.007, 1e-12);
  EXPECT_NEAR(timeline.FirstAudioPacketEnd(), 0.013, 1e-12);
  EXPECT_NEAR(timeline.CodecDelayError(), 0.0005, 1e-12);
  EXPECT_NEAR(timeline.LengthSeconds(), 2.0, 1e-12);
  EXPECT_EQ(timeline.TimeBase(AVRational{1, 1000000000}).den, 1000);
}

}  // namespace
