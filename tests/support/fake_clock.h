// A playback clock that tests set by hand, and the parts of a graph made for unit tests: that
// clock and the fake reader's factory.
#pragma once

#include "pipeline/media_graph.h"
#include "pipeline/playback_clock.h"
#include "support/fake_reader.h"

class FakeClock final : public PlaybackClock {
 public:
  double seconds = 0.0;
  double PositionSeconds() override { return seconds; }
};

inline FakeClock& SharedFakeClock() {
  static FakeClock clock;
  return clock;
}

inline MediaGraph::Parts FakeGraphParts(PlaybackClock* clock = &SharedFakeClock()) {
  MediaGraph::Parts parts;
  parts.clock = clock;
  parts.make_reader = &FakeReader::Factory;
  return parts;
}
