// The decisions of one seek: where to move the container, whether a landing will do, and where
// the sound truly starts afterwards. The reader does the moving and the reading and tells the
// planner what it found; the planner owns nothing else and touches no FFmpeg object.
//
// Times: `target` and every result are the player's seconds (counted from the first sample the
// file plays); container positions are the streams' own seconds, `origin` apart from them.
//
// A landing will do when nothing at or after the target was lost: the first audio packet read
// starts at or before the target, and with pictures, the first video packet is a key frame
// (some containers land by timestamp, mid-interval). The first try moves by FFmpeg's default
// stream (the video's key frames, when there is video); when that loses sound (the video's
// first key frame comes after it, or Matroska drops the blocks before its cue) the next moves
// by the audio stream; when a landing loses pictures the container goes further back by the
// default stream, doubling the distance. When it cannot go back further, or a move fails, the
// container is read from its start, in the first of three ways that loses nothing: by the
// audio stream, by the default stream, or opened again; for the player's start itself, opened
// again first.
//
// The player's start (a target at or before 0) is always read from the container's start: a
// seek there gives the sound an open gives, even where the first sound decoded comes well
// after the first packet.
//
// Not locked: one planner lives on the stack of one seek, under the reader's locks.
#pragma once

class SeekPlanner {
 public:
  // Audio decoded before the target and dropped, so a restarted decoder has settled by then.
  static constexpr double kPrerollSeconds = 0.25;
  // Past this distance back, the start is nearer in reading than another try.
  static constexpr double kFurthestBackSeconds = 64.0;
  // A packet's timestamp may be rounded (Matroska keeps milliseconds): a first audio packet this
  // little after the target still holds it.
  static constexpr double kTimestampSlackSeconds = 0.0015;

  enum class Move { kSeekTo, kFromStart, kAccept, kGiveUp };
  enum class By { kDefaultStream, kAudioStream, kOpeningAgain };
  struct Step {
    Move move;
    By by;
    double seconds;  // the container position, in stream seconds
  };

  // What the reader read after a move, up to the first audio packet (and, with pictures, the
  // first video packet).
  struct Landing {
    bool moved = false;  // the container call succeeded
    bool audio_seen = false;
    double audio_from = 0.0;  // player seconds of the first audio packet, when seen and timed
    bool audio_timed = false;
    bool video_seen = false;
    bool video_key = false;
  };

  // `first_audio`: the player seconds of the file's first audio packet, which a decoder started
  // at the start needs (AAC's priming frame); NaN when not known.
  SeekPlanner(double target, double origin, double container_start, double first_audio, bool audio, bool pictures);

  // The first move: a little before the target, or the start when that is before it.
  Step First();
  // After a move made as `Next` or `First` said, given what was read there.
  Step Next(const Landing& landing);

  // Where the sound starts after the landing and the decode up to the target: `audio_from` is
  // the first sample kept (player seconds), when something was kept and timed; else
  // `audio_end` is where the audio read after the landing ended, when known. The result is
  // never a position the sound did not reach, and never past the end of what was read.
  double Result(bool kept, bool kept_timed, double audio_from, bool end_known, double audio_end) const;

  // Whether this seek is to the player's start, read from the container's: the sound is then
  // the open's, with nothing to trim.
  bool AtTheStart() const { return from_start_ && target_ <= 0.0; }
  double target() const { return target_; }
  bool from_start() const { return from_start_; }
  // Container moves tried, the start included.
  int moves() const { return moves_; }

 private:
  Step SeekTo(By by, double stream_seconds);
  // The start, in the way tried `attempt`th (see kOrder), or the next way after it when it
  // does not apply.
  Step FromStart(int attempt);
  Step Done(Move move) const { return Step{move, By::kDefaultStream, 0.0}; }

  const double target_;
  const double origin_;
  const double container_start_;
  const double first_audio_;
  const bool audio_;
  const bool pictures_;
  double landing_ = 0.0;  // stream seconds of the first try
  double back_ = 0.0;     // how far before it the last try was
  By by_ = By::kDefaultStream;
  bool from_start_ = false;
  int way_ = 0;  // to the start: 0 by the audio stream, 1 by the default stream, 2 opened again
  int attempt_ = 0;
  int moves_ = 0;
};
