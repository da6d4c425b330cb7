// The seek's decisions, one table: what the reader finds after each move, and the moves the
// planner asks for in turn.
#include "pipeline/seek_planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using By = SeekPlanner::By;
using Move = SeekPlanner::Move;
using Landing = SeekPlanner::Landing;

// A landing that met both a timed audio packet and a video packet. With the default key flag only
// `audio_from` can make the planner go on; with false, the pictures are lost too, provided the
// case has pictures.
Landing Found(double audio_from, bool video_key = true) {
  Landing l;
  l.moved = l.audio_seen = l.audio_timed = l.video_seen = true;
  l.audio_from = audio_from;
  l.video_key = video_key;
  return l;
}
// Every flag stays false. `Next` looks at `moved` before it weighs any loss, so a failed move
// leads to the next way from the start, or to giving up, whatever else the landing says.
Landing Failed() { return Landing{}; }
// `video_key` stays true from `Found` but has no effect: the planner looks at it only when a video
// packet was seen.
Landing AudioOnly(double audio_from) {
  Landing l = Found(audio_from);
  l.video_seen = false;
  return l;
}

// One step the planner must ask for. For the verdicts, kAccept and kGiveUp, `by` and `seconds`
// only fill the row.
struct Expected {
  Move move;
  By by;
  double seconds;  // checked for moves only
};

// One seek played through. `steps` is one longer than `found`, because `First` asks for a move
// before anything has been read and each landing then yields exactly one further step.
struct PlanCase {
  const char* name;
  double target, origin, start, first_audio;
  bool audio, pictures;
  std::vector<Landing> found;    // after each move, in turn
  std::vector<Expected> steps;   // First, then one after each landing
};

// NaN fails the planner's `isfinite` test, so a read from the start is judged against the target
// alone. It is computed at start-up, so it has to be defined above the table that copies it.
const double kUnknown = std::nan("");

// The expected positions follow from target + origin - 0.25 s of preroll: 15 gives 14.75, and 1
// with origin 1.4 gives 2.15. Steps back are measured from that first position, not from the last
// try, so 999.75 is followed by 998.75, 997.75, 995.75 and so on to 935.75, which is 64 s back;
// the next doubling, 128, exceeds the limit and turns to the start. Without audio there is no
// preroll. With first audio at -0.023, a packet at 0 is later than -0.0215, so that sound counts
// as lost.
const PlanCase kPlans[] = {
    {"a landing that reads no sound is past its end: back until the sound is met", 1000, 0, 0, 0, true, true,
     {Landing{true, false, 0, false, false, false}, Landing{true, false, 0, false, false, false}, Found(3.9)},
     {{Move::kSeekTo, By::kDefaultStream, 999.75},
      {Move::kSeekTo, By::kAudioStream, 999.75},
      {Move::kSeekTo, By::kDefaultStream, 998.75},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"mid-file, the key frame before it holds the sound", 15, 0, 0, 0, true, true,
     {Found(10)},
     {{Move::kSeekTo, By::kDefaultStream, 14.75}, {Move::kAccept, By::kDefaultStream, 0}}},
    {"the player's start is read from a fresh opening, as the open read it", 0, 0, 0, 0, true, true,
     {Found(0.3)},
     {{Move::kFromStart, By::kOpeningAgain, 0}, {Move::kAccept, By::kDefaultStream, 0}}},
    {"the player's start, where opening again fails: by the audio stream, then the default", 0, 0, 0, 0, true, true,
     {Failed(), Found(0, false), Found(0)},
     {{Move::kFromStart, By::kOpeningAgain, 0},
      {Move::kFromStart, By::kAudioStream, 0},
      {Move::kFromStart, By::kDefaultStream, 0},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"the player's start, where nothing moves, fails", 0, 0, 0, 0, true, true,
     {Failed(), Failed(), Failed()},
     {{Move::kFromStart, By::kOpeningAgain, 0},
      {Move::kFromStart, By::kAudioStream, 0},
      {Move::kFromStart, By::kDefaultStream, 0},
      {Move::kGiveUp, By::kDefaultStream, 0}}},
    {"a target within the preroll of the start", 0.2, 0, 0, 0, true, true,
     {Found(0)},
     {{Move::kFromStart, By::kAudioStream, 0}, {Move::kAccept, By::kDefaultStream, 0}}},
    {"without audio the start is moved to by the default stream", 0.05, 0, 0.1, kUnknown, false, true,
     {Landing{true, false, 0, false, true, true}},
     {{Move::kFromStart, By::kDefaultStream, 0.1}, {Move::kAccept, By::kDefaultStream, 0}}},
    {"the video's first key frame comes after the sound: by the audio stream", 0.71, 0, 0, 0, true, true,
     {Found(0.75), Found(0.44)},
     {{Move::kSeekTo, By::kDefaultStream, 0.46},
      {Move::kSeekTo, By::kAudioStream, 0.46},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"a first packet within a rounded millisecond of the target holds it", 0.71, 0, 0, 0, true, true,
     {Found(0.711)},
     {{Move::kSeekTo, By::kDefaultStream, 0.46}, {Move::kAccept, By::kDefaultStream, 0}}},
    {"landed mid-interval: further back, doubling", 15, 0, 0, 0, true, true,
     {Found(14.7, false), Found(13.7, false), Found(10, true)},
     {{Move::kSeekTo, By::kDefaultStream, 14.75},
      {Move::kSeekTo, By::kDefaultStream, 13.75},
      {Move::kSeekTo, By::kDefaultStream, 12.75},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"by the audio stream the pictures are lost: back by the default stream", 2.5, 0, 0, 0, true, true,
     {Found(2.6), Found(2.2, false), Found(0, true)},
     {{Move::kSeekTo, By::kDefaultStream, 2.25},
      {Move::kSeekTo, By::kAudioStream, 2.25},
      {Move::kSeekTo, By::kDefaultStream, 1.25},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"going back past the start reads from the start", 1.0, 0, 0, 0, true, true,
     {Found(0.7, false), Found(0, true)},
     {{Move::kSeekTo, By::kDefaultStream, 0.75},
      {Move::kFromStart, By::kAudioStream, 0},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"never further back than a minute: the start instead", 1000, 0, 0, 0, true, true,
     {Found(999, false), Found(998, false), Found(996, false), Found(992, false), Found(984, false),
      Found(968, false), Found(936, false), Found(930, false), Found(0, true)},
     {{Move::kSeekTo, By::kDefaultStream, 999.75},
      {Move::kSeekTo, By::kDefaultStream, 998.75},
      {Move::kSeekTo, By::kDefaultStream, 997.75},
      {Move::kSeekTo, By::kDefaultStream, 995.75},
      {Move::kSeekTo, By::kDefaultStream, 991.75},
      {Move::kSeekTo, By::kDefaultStream, 983.75},
      {Move::kSeekTo, By::kDefaultStream, 967.75},
      {Move::kSeekTo, By::kDefaultStream, 935.75},
      {Move::kFromStart, By::kAudioStream, 0},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"timestamps from 1.4 s (MPEG-TS): container positions are the streams' seconds", 1, 1.4, 1.4, 0, true, true,
     {Found(0.5)},
     {{Move::kSeekTo, By::kDefaultStream, 2.15}, {Move::kAccept, By::kDefaultStream, 0}}},
    {"a failed move reads from the start; each way that fails or loses gives the next", 2, 0, 0, 0, true, true,
     {Failed(), Failed(), Found(0.5), Found(0)},
     {{Move::kSeekTo, By::kDefaultStream, 1.75},
      {Move::kFromStart, By::kAudioStream, 0},
      {Move::kFromStart, By::kDefaultStream, 0},
      {Move::kFromStart, By::kOpeningAgain, 0},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"from the start by the audio stream the pictures are lost (the video comes first)", 0.1, 0, 0, 0, true, true,
     {Found(0, false), Found(0, true)},
     {{Move::kFromStart, By::kAudioStream, 0},
      {Move::kFromStart, By::kDefaultStream, 0},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"from the start the first packet is needed, even before the target (AAC's priming)", 0.1, 0, 0, -0.023, true,
     false,
     {AudioOnly(0), AudioOnly(-0.023)},
     {{Move::kFromStart, By::kAudioStream, 0},
      {Move::kFromStart, By::kDefaultStream, 0},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"opened again, the start is the start", 0.1, 0, 0, 0, true, true,
     {Found(0.3), Found(0.3), Found(0.3)},
     {{Move::kFromStart, By::kAudioStream, 0},
      {Move::kFromStart, By::kDefaultStream, 0},
      {Move::kFromStart, By::kOpeningAgain, 0},
      {Move::kAccept, By::kDefaultStream, 0}}},
    {"when even opening again fails, the seek fails", 0.1, 0, 0, 0, true, false,
     {Failed(), Failed(), Failed()},
     {{Move::kFromStart, By::kAudioStream, 0},
      {Move::kFromStart, By::kDefaultStream, 0},
      {Move::kFromStart, By::kOpeningAgain, 0},
      {Move::kGiveUp, By::kDefaultStream, 0}}},
};

// Acts as the reader: takes a step, answers it with the case's next landing and compares what the
// planner asks for then. The planner keeps its state between the calls, so a case checks the whole
// sequence and not single decisions.
TEST(SeekPlannerTest, MovesUntilALandingLosesNothing) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.name);
    SeekPlanner planner(c.target, c.origin, c.start, c.first_audio, c.audio, c.pictures);
    // Fatal, because the loop below relies on the last step having no landing to answer it. A row
    // of the wrong length ends the whole test here, leaving the later cases unrun.
    ASSERT_EQ(c.steps.size(), c.found.size() + 1);
    SeekPlanner::Step step = planner.First();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Expected& e = c.steps[i];
      EXPECT_EQ(step.move, e.move);
      // A verdict carries a fixed stream and position with no meaning, so these are compared only
      // for steps that move the container.
      if (step.move == Move::kSeekTo || step.move == Move::kFromStart) {
        EXPECT_EQ(step.by, e.by);
        // The positions are sums and differences of decimals such as 1 + 1.4 - 0.25, which binary
        // doubles do not hold exactly, hence a tolerance.
        EXPECT_NEAR(step.seconds, e.seconds, 1e-9);
      }
      // Nothing is fed back after the final step, since a verdict ends the seek.
      if (i < c.found.size()) step = planner.Next(c.found[i]);
    }
    // Each landing answers one move, failed ones included, and the closing verdict is not counted:
    // three landings and four steps make three moves.
    EXPECT_EQ(planner.moves(), static_cast<int>(c.found.size()));
  }
}

// The arguments of one `Result` call. `from` matters only when `kept` and `timed` are both true,
// and `end` only when `end_known` is.
struct ResultCase {
  const char* name;
  double target;
  bool kept, timed;
  double from;
  bool end_known;
  double end;
  double expected;
};

// The slack is 0.0015 s either way: 2.5005 still counts as the target 2.5, while 2.9 and 2.0 are
// given back as they are. With nothing timed, the smaller of target and end wins, so 60 against
// 3.98 gives 3.98.
const ResultCase kResults[] = {
    {"trimmed to the target", 2.5, true, true, 2.5, true, 3.0, 2.5},
    {"within a timestamp's rounding: the target", 2.5, true, true, 2.5005, true, 3.0, 2.5},
    {"the audio starts later (a gap): where it starts", 2.5, true, true, 2.9, true, 3.0, 2.9},
    {"frames that could not be trimmed: where they start", 2.5, true, true, 2.0, true, 3.0, 2.0},
    {"no timestamps: the target", 2.5, true, false, 0, false, 0, 2.5},
    {"past the end: the end of the sound read, not the target", 60, false, false, 0, true, 3.98, 3.98},
    {"past the end, nothing read: the target", 60, false, false, 0, false, 0, 60},
    {"past the end, the decoder's untimed tail kept: the end of the sound read", 60, true, false, 0, true, 3.95, 3.95},
    {"never before 0", -5, true, true, -5, true, 1, 0},
};

TEST(SeekPlannerTest, TheResultIsWhereTheSoundStarts) {
  for (const ResultCase& c : kResults) {
    SCOPED_TRACE(c.name);
    // `First` is not called, so the planner does not take itself to be at the start. The target of
    // -5 therefore reaches 0 through the final clamp and not through the early return for the
    // player's start.
    SeekPlanner planner(c.target, 0, 0, 0, true, false);
    // Exact comparison will do, as `Result` gives back one of its inputs unchanged, or 0.
    EXPECT_DOUBLE_EQ(planner.Result(c.kept, c.timed, c.from, c.end_known, c.end), c.expected);
  }
}

TEST(SeekPlannerTest, ThePlayersStartReadFromTheStartIsZeroWhateverTheStampsSay) {
  // A damaged file's first stamps, read again, can place its first sound a few ms off where
  // the open counted it from; the sound is the open's all the same.
  for (double from : {0.0, 0.006, 0.02, -0.007}) {
    SCOPED_TRACE(from);
    // The first audio time, -0.69, is the container's start, -0.007, less the origin, 0.683. The
    // preroll position would be 0.433, well after the container's start, so it is the target of 0
    // alone that sends this seek to the start.
    SeekPlanner planner(0, 0.683, -0.007, -0.69, true, true);
    // Called for its effect on the planner: `AtTheStart` holds only once a step from the start has
    // been asked for.
    planner.First();
    ASSERT_TRUE(planner.AtTheStart());
    // 0.006 and 0.02 lie beyond the slack, so without the rule for the player's start they would
    // come back as the result.
    EXPECT_EQ(planner.Result(true, true, from, true, 0.03), 0.0);
  }
  // Nothing kept is no start to speak of: past the end of a file whose sound all failed.
  SeekPlanner planner(0, 0, 0, 0, true, false);
  planner.First();
  // With nothing kept the early return does not apply; the 0 is the smaller of the target, 0, and
  // the end of the sound, 0.5.
  EXPECT_EQ(planner.Result(false, false, 0, true, 0.5), 0.0);
  // 0.1 less the preroll falls before the container's start, so this seek also reads from there.
  // Its target is after 0, though, so the sound still has to be trimmed and this is not the
  // player's start.
  SeekPlanner later(0.1, 0, 0, 0, true, false);
  later.First();
  EXPECT_FALSE(later.AtTheStart());
}

}  // namespace
