// The pacing decision driven directly: what each drawing call's steps are, for films shaped
// like users' files. Each row is a fault the pacing once had.
#include "visual/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Action = FramePacer::Action;

// One input to the pacer and what it must say next.
struct Event {
  enum Kind { kRestart, kCall, kPulled, kTaken } kind;
  double value = 0;  // the landing, the position, or the picture's time
  VideoPull pull{};
  // For a restart this is not looked at, since the test goes on to the next event without asking
  // the pacer anything.
  Action expect = Action::kNothing;
  VideoPullMode mode = VideoPullMode::kHold;  // asked for, where expect is kPull
};

Event Restart(double landing) { return {Event::kRestart, landing}; }
Event Call(double now, Action expect, VideoPullMode mode = VideoPullMode::kHold) {
  return {Event::kCall, now, {}, expect, mode};
}
// A pull that gave a picture at `time`; `key_interval` and the successor's time as the reader
// knows them (negative: unknown).
Event Picture(double time, Action expect, VideoPullMode mode = VideoPullMode::kHold, double key_interval = 0,
              double successor = -1) {
  VideoPull pull;
  // Scripted pictures come with a time and a consumed packet; pulls that give no picture are
  // covered by the separate test of the bounds below.
  pull.consumed_packet = pull.picture = pull.has_time = true;
  pull.time = time;
  pull.key_interval = key_interval;
  // Zero counts as a known time. When unknown, successor_time still carries the -1, so
  // successor_known has to be looked at first.
  pull.successor_known = successor >= 0;
  pull.successor_time = successor;
  return {Event::kPulled, time, pull, expect, mode};
}
Event Taken(Action expect, VideoPullMode mode = VideoPullMode::kHold) { return {Event::kTaken, 0, {}, expect, mode}; }

// One pacer lives through a whole row, so each event builds on the state the earlier ones left,
// and their order matters.
struct PacerCase {
  const char* name;
  double frame_rate;
  std::vector<Event> events;
};

// GoogleTest prints a failing parameter through this operator, so the report names the row in
// words.
std::ostream& operator<<(std::ostream& out, const PacerCase& c) { return out << c.name; }

// The numbers sit on either side of the pacer's limits. In the jump row the held picture is due at
// 0.04 and the call comes at 2.04: 2.0 s late, more than the 1.0 s between key frames. In the row
// with a seek the lateness is 12.0 - 10.04 = 1.96 s, which would exceed the old spacing of 0.32 s
// but stays below kUnknownKeyIntervalSeconds, so a skip is expected.
const PacerCase kCases[] = {
    {"a still a second, half a second after it was due (a 0.5 s pause), is still the picture due",
     1,
     {Call(4.0, Action::kPull), Picture(4.0, Action::kTake), Taken(Action::kShow),
      Call(4.01, Action::kPull), Picture(5.0, Action::kNothing),
      Call(5.5, Action::kTake), Taken(Action::kShow)}},
    {"every picture a key frame: a late one asks for a skip, which keeps the pictures in flight, not a jump",
     25,
     {Call(0.0, Action::kPull), Picture(0.0, Action::kTake, VideoPullMode::kHold, 0.04), Taken(Action::kShow),
      Call(0.01, Action::kPull), Picture(0.04, Action::kNothing, VideoPullMode::kHold, 0.04),
      Call(0.54, Action::kPull, VideoPullMode::kSkip)}},
    {"key frames a second apart, behind by more: a jump",
     25,
     {Call(0.0, Action::kPull), Picture(0.0, Action::kTake, VideoPullMode::kHold, 1.0), Taken(Action::kShow),
      Call(0.01, Action::kPull), Picture(0.04, Action::kNothing, VideoPullMode::kHold, 1.0),
      Call(2.04, Action::kPull, VideoPullMode::kSkipToKeyFrame)}},
    {"the key frames' spacing starts anew at a seek: until a pull tells it, a stall is caught up by a skip",
     25,
     {Call(0.0, Action::kPull), Picture(0.0, Action::kTake, VideoPullMode::kHold, 0.32), Taken(Action::kShow),
      Restart(10.0), Call(10.0, Action::kPull), Picture(10.0, Action::kTake), Taken(Action::kShow),
      Call(10.01, Action::kPull), Picture(10.04, Action::kNothing),
      Call(12.0, Action::kPull, VideoPullMode::kSkip)}},
    {"after a seek into a still, the picture that started before the landing is due there, not late",
     25,
     {Restart(3.5), Call(3.5, Action::kPull), Picture(1.96, Action::kTake), Taken(Action::kShow)}},
    {"a late picture whose successor is known not to be due yet (a still follows) is shown",
     25,
     {Call(1.72, Action::kPull), Picture(1.72, Action::kTake), Taken(Action::kShow),
      Call(1.73, Action::kPull), Picture(1.76, Action::kNothing),
      Call(2.25, Action::kPull, VideoPullMode::kSkip),
      Picture(1.96, Action::kTake, VideoPullMode::kSkip, 0, 5.0), Taken(Action::kPull), Picture(5.0, Action::kShow)}},
    {"a late picture whose successor is known to be due is let go for it",
     25,
     {Call(1.0, Action::kPull), Picture(1.0, Action::kTake), Taken(Action::kShow),
      Call(1.01, Action::kPull), Picture(1.04, Action::kNothing),
      Call(1.5, Action::kPull, VideoPullMode::kSkip),
      Picture(1.08, Action::kPull, VideoPullMode::kSkip, 0, 1.48), Picture(1.48, Action::kTake),
      Taken(Action::kPull), Picture(1.52, Action::kShow)}},
    {"a picture from before a seek gives no spacing after it: 250 ms after the landing, 25 a second is late",
     25,
     {Call(0.0, Action::kPull), Picture(0.0, Action::kTake), Taken(Action::kShow),
      Restart(10.0), Call(10.25, Action::kPull), Picture(10.0, Action::kPull, VideoPullMode::kSkip)}},
};

class PacerTest : public ::testing::TestWithParam<PacerCase> {};

// Replays a row: each event is passed to the pacer, then Next is asked exactly once and its answer
// compared.
TEST_P(PacerTest, SaysWhatToDoStepByStep) {
  const PacerCase& c = GetParam();
  FramePacer pacer(c.frame_rate);
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    const Event& e = c.events[i];
    SCOPED_TRACE("event " + std::to_string(i));
    Action action = Action::kNothing;
    switch (e.kind) {
      case Event::kRestart:
        pacer.Restart(e.value);
        // A restart belongs to no drawing call, so Next is asked only after the following Call.
        continue;
      case Event::kCall:
        pacer.BeginCall(e.value);
        action = pacer.Next();
        break;
      case Event::kPulled:
        pacer.Pulled(e.pull);
        action = pacer.Next();
        break;
      case Event::kTaken:
        pacer.Taken(true);
        action = pacer.Next();
        break;
    }
    // Stops the row at the first wrong action, because later events assume the pacer did what was
    // expected here. The casts make a failure show plain numbers.
    ASSERT_EQ(static_cast<int>(action), static_cast<int>(e.expect));
    if (action == Action::kPull) EXPECT_EQ(static_cast<int>(pacer.mode()), static_cast<int>(e.mode));
  }
}

// The table's tests run as Cases/PacerTest, with the row's index at the end of the name; a filter
// on PacerTest.* alone picks only the plain test below.
INSTANTIATE_TEST_SUITE_P(Cases, PacerTest, ::testing::ValuesIn(kCases));

TEST(PacerTest, ACallIsBoundedAndThePositionNotANumberShowsNothing) {
  // An hour behind: late pictures one after another, or pulls that give none.
  for (bool pictures : {true, false}) {
    SCOPED_TRACE(pictures ? "pictures" : "none");
    FramePacer pacer(25);
    pacer.BeginCall(3600.0);
    int pulls = 0;
    for (Action a = pacer.Next(); a == Action::kPull; a = pacer.Next()) {
      VideoPull pull;
      // Set even without a picture, so an empty pull reads as a quiet one and not as the end of
      // the video.
      pull.consumed_packet = true;
      pull.picture = pull.has_time = pictures;
      // 256 pictures reach only 255 x 0.04 = 10.2 s, far short of 3600, so none is on time and
      // only the bound can end the loop.
      pull.time = pulls * 0.04;
      ++pulls;
      pacer.Pulled(pull);
    }
    // The two bounds are 256 pulls with pictures and 16 x 256 = 4096 without.
    EXPECT_EQ(pulls, pictures ? FramePacer::kMaxPullsPerCall : FramePacer::kMaxQuietPullsPerCall);
  }
  FramePacer other(25);
  other.BeginCall(std::nan(""));
  // The very first answer ends the call, so not even a pull is asked for.
  EXPECT_EQ(static_cast<int>(other.Next()), static_cast<int>(Action::kNothing));
}

}  // namespace
