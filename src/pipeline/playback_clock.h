// The player's playback position, as the pipeline sees it: the one thing the graph needs from
// the player. The entry layer hands one to every graph it makes; tests hand a fake.
#pragma once

class PlaybackClock {
 public:
  // Seconds into the file being played, as the player counts them.
  virtual double PositionSeconds() = 0;

 protected:
  ~PlaybackClock() = default;
};
