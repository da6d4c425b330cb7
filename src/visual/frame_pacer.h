// The pacing decision: which decoded picture is on show at the player's position, which are
// let go, and what the decoder is asked for next (decode on, skip late packets, jump to a key
// frame). It touches no FFmpeg object and no lock: the video renderer feeds it the position and
// what each pull gave, and does what it says, one step at a time.
//
// A picture is due at its own time, compared directly with the position; a drawing call judges
// every picture by the position at its start. A picture more than kLateSeconds late is let go
// unconverted and the decoder then decodes reference pictures only until one is on time; one
// later than the key frames' spacing (learnt from the packets since the last seek) asks for a
// jump to the next key frame. A picture whose successor is due as well is passed over for it,
// so the first call after a pause shows the picture due now. Pictures without a time are due
// at the stream's rate, counted from where the last seek landed.
#pragma once

#include <cstdint>

#include "pipeline/media_reader.h"

class FramePacer {
 public:
  static constexpr double kLateSeconds = 0.1;
  // Pulls one drawing call may make while catching up; the next call goes on from there. Pulls
  // that give no picture (the trim after a seek far from a key frame, a decoder filling its
  // threads) have a bound of their own, so the picture due after a seek comes in one call.
  static constexpr int kMaxPullsPerCall = 256;
  static constexpr int kMaxQuietPullsPerCall = 16 * kMaxPullsPerCall;
  // Until the key frames' spacing is known, a stall shorter than this is caught up picture by
  // picture.
  static constexpr double kUnknownKeyIntervalSeconds = 10.0;

  enum class Action {
    kPull,     // pull from the reader with mode() and skip_before(), then Pulled
    kTake,     // take the held picture from the reader, then Taken
    kShow,     // the call ends: the picture taken last is the one on show
    kCount,    // the call ends: a frame is due at the stream's rate, but no picture comes now
    kNothing,  // the call ends: nothing new is due
  };

  explicit FramePacer(double frame_rate) : frame_rate_(frame_rate) {}

  // A seek landed at `landing` (the file's seconds): nothing from before it is held.
  void Restart(double landing);
  // A drawing call begins with the player at `now`, making at most `most_pulls`; -HUGE_VAL
  // pulls until a picture is held and judges none (the picture decoded ahead).
  void BeginCall(double now, int most_pulls = kMaxPullsPerCall);
  Action Next();
  void Pulled(const VideoPull& pull);
  // The held picture was taken; `picture`: it had pixels.
  void Taken(bool picture);

  VideoPullMode mode() const { return mode_; }
  double skip_before() const { return skip_before_; }
  // When the picture on show was due; its time for the subtitles over it.
  double shown_due() const { return shown_due_; }
  double now() const { return now_; }
  std::uint64_t frame_counter() const { return frame_counter_; }
  std::uint64_t skipped() const { return skipped_; }

 private:
  // Within a call: finding a picture to judge, taking the one due, looking at its successor,
  // showing what was taken, none to come now, done.
  enum class Phase { kFind, kTake, kSuccessor, kShow, kNoPicture, kDone };
  Action JudgeHeld();
  Action Show();
  Action NoPictureNow();
  bool HeldDue(double* due) const;
  // The pictures' spacing: of the last two, else at the stream's rate; 0 when unknown.
  double Spacing() const;
  bool CountedDue(std::uint64_t n, double* due) const;

  double frame_rate_;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t skipped_ = 0;
  double landing_ = 0.0;
  // The next picture, decoded and kept in the reader but not yet shown.
  bool held_ = false;
  bool held_has_time_ = false;
  double held_time_ = 0.0;
  bool last_pull_whole_ = true;
  bool held_successor_known_ = false;
  double held_successor_time_ = 0.0;
  // The spacing of the last two pictures, and whether the last shown was later than that.
  double interval_ = 0.0;
  bool catching_up_ = false;
  double key_interval_ = 0.0;
  VideoPullMode mode_ = VideoPullMode::kHold;
  double skip_before_ = 0.0;
  double now_ = 0.0;
  double shown_due_ = 0.0;
  // The call under way.
  Phase phase_ = Phase::kDone;
  int pulls_ = 0;  // that gave a picture
  int quiet_pulls_ = 0;
  int most_pulls_ = kMaxPullsPerCall;
  bool OutOfPulls() const;
  bool let_late_go_ = false;
  double due_ = 0.0;       // of the picture taken
  double lateness_ = 0.0;  // of the picture taken
};
