/*
 * Presents the host's playback position as a PlaybackClock.
 */
#include "host/host_clock.h"

#include "host/host_services.h"

namespace {

class HostPositionClock final : public PlaybackClock {
 public:
  double PositionSeconds() override { return HostPlaybackPosition(); }
};

}  // namespace

PlaybackClock& HostClock() {
  // Static, so the pointer put in a graph's parts stays valid.
  static HostPositionClock clock;
  return clock;
}
