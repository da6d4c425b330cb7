#include "pipeline/demuxer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/subtitle_events.h"
#include "support/fixtures.h"

namespace {

// A demuxer of one fixture with its text track routed, as the reader sets it up, and the
// timeline of its header.
struct Subtitled {
  Demuxer demuxer;
  Timeline timeline;
  SubtitleStreamDecoder decoder;
  std::unique_ptr<SubtitleEventQueue> events;

  bool Open(const std::string& fixture) {
    if (!demuxer.Open(FixturePath(fixture))) return false;
    demuxer.ChooseStreams(0);
    const AVFormatContext& format = *demuxer.format();
    const AVStream& sound = *demuxer.stream(demuxer.audio_index());
    timeline.SetUp(Timeline::Stated{format.start_time, format.duration, sound.start_time, sound.duration, sound.time_base});
    for (unsigned i = 0; i < format.nb_streams; ++i) {
      if (!SubtitleStreamDecoder::IsTextStream(*format.streams[i]) || !decoder.SetUp(*format.streams[i])) continue;
      events = std::make_unique<SubtitleEventQueue>(decoder.Header(), std::vector<SubtitleFont>{});
      demuxer.RouteSubtitles(static_cast<int>(i), &decoder, events.get());
      return true;
    }
    return false;
  }
  std::vector<SubtitleEvent> Taken() {
    std::vector<SubtitleEvent> taken;
    events->TakeAll(&taken);
    return taken;
  }
};

TEST(DemuxerTest, ALookBackReadsTheLinesBegunBeforeTheTarget) {
  // The 10 s to 20 s line of a 24 s film: the window of 30 s reaches back to the film's start.
  // A line from 4 s to 44 s of a 48 s film, after a seek to 40 s: begun before the window, its
  // packet is fetched where the track's cues (FFmpeg writes them, read at the first move) say.
  struct Case {
    const char* file;
    double target;
    double back_from;  // where the first line routed may have begun, stream seconds
    double line_from, line_to;
  };
  const Case cases[] = {
      {"longline-nocues.mkv", 15.0, 0.0, 10.0, 20.0},   {"longline-nocues.mkv", 19.5, 0.0, 10.0, 20.0},
      {"longline.mkv", 15.0, 0.0, 10.0, 20.0},          {"longline.mkv", 19.5, 0.0, 10.0, 20.0},
      {"longline-ass.mkv", 15.0, 0.0, 10.0, 20.0},      {"longline-mkvmerge.mkv", 15.0, 0.0, 10.0, 20.0},
      {"longline.mp4", 15.0, 0.0, 10.0, 20.0},          {"longerline.mkv", 40.0, 4.023, 4.0, 44.0},
      {"longerline.mkv", 34.1, 4.023, 4.0, 44.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.target));
    Subtitled file;
    ASSERT_TRUE(file.Open(c.file));
    const double origin = file.demuxer.PlaybackOrigin(file.timeline);
    const double back = file.demuxer.LookBackForSubtitles(&file.timeline, c.target + origin);
    EXPECT_NEAR(c.target + origin - back, c.back_from, 0.03);
    const std::vector<SubtitleEvent> taken = file.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_NEAR(static_cast<double>(taken[0].start_ms), c.line_from * 1000.0, 30.0);
    EXPECT_EQ(taken[0].duration_ms, std::lround((c.line_to - c.line_from) * 1000.0));
  }
}

TEST(DemuxerTest, ALineReadBackIsNotGivenAgainWhenTheLandingReadsItsPacket) {
  // MP4 moves each track by its own index: after the move, the text track gives the sample on
  // show at the target again, which the look-back read already.
  Subtitled file;
  ASSERT_TRUE(file.Open("longline.mp4"));
  const double target = 15.0 + file.demuxer.PlaybackOrigin(file.timeline);
  ASSERT_GT(file.demuxer.LookBackForSubtitles(&file.timeline, target), 0.0);
  const int video = file.demuxer.video_index();
  ASSERT_TRUE(file.demuxer.MoveBefore(video, file.timeline.Stamp(target, file.demuxer.stream(video)->time_base)));
  int subtitle_packets = 0;
  for (int read = 0; read < 200 && file.demuxer.ReadPacket(file.timeline); ++read) {
    subtitle_packets += file.demuxer.packet()->stream_index != video && file.demuxer.packet()->stream_index != file.demuxer.audio_index();
    file.demuxer.Route(&file.timeline);
  }
  EXPECT_GE(subtitle_packets, 1) << "the landing read no text packet: nothing to tell";
  EXPECT_EQ(file.Taken().size(), 1u);
}

TEST(DemuxerTest, WithoutATextTrackRoutedNothingIsReadBack) {
  Demuxer demuxer;
  ASSERT_TRUE(demuxer.Open(FixturePath("longline.mkv")));
  demuxer.ChooseStreams(0);
  Timeline timeline;
  EXPECT_EQ(demuxer.LookBackForSubtitles(&timeline, 15.0), 0.0);
}

}  // namespace
