#include "pipeline/media_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/audio_renderer.h"
#include "support/fake_clock.h"
#include "support/fake_reader.h"

namespace {

using Shared = FakeReader::Shared;

struct Fixture {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  FakeReader* reader = nullptr;  // owned by the graph once built

  FakeReader& Offer() {
    auto made = std::make_unique<FakeReader>(shared);
    reader = made.get();
    FakeReader::Offer(std::move(made));
    return *reader;
  }
};

TEST(MediaGraph, ANewGraphIsEmpty) {
  MediaGraph graph(FakeGraphParts());
  EXPECT_EQ(graph.reader(), nullptr);
  EXPECT_EQ(graph.audio_renderer(), nullptr);
  EXPECT_EQ(graph.Seek(1.0), 0);  // no reader: nothing to move
}

TEST(MediaGraph, BuildsWithTheReadersAudioAndPassesPathAndSetting) {
  Fixture f;
  f.Offer().channels = 6;
  f.reader->sample_rate = 48000;
  MediaGraph graph(FakeGraphParts());
  ASSERT_EQ(graph.Build("clip.mkv", 3), 1);
  EXPECT_EQ(f.shared->opened_path, "clip.mkv");
  EXPECT_EQ(f.shared->audio_stream, 3);  // the setting reaches the reader
  EXPECT_EQ(graph.reader(), f.reader);
  ASSERT_NE(graph.audio_renderer(), nullptr);
  EXPECT_EQ(graph.audio_renderer()->format().channels, 6u);
  EXPECT_EQ(graph.audio_renderer()->format().sample_rate, 48000u);
}

TEST(MediaGraph, BuildFailsWithoutAReaderOrWithoutAudio) {
  {
    MediaGraph graph(FakeGraphParts());  // nothing offered: the file does not open
    EXPECT_EQ(graph.Build("missing.mp3", 0), 0);
    EXPECT_EQ(graph.audio_renderer(), nullptr);
  }
  Fixture f;
  f.Offer().has_audio = false;  // a video-only file
  {
    MediaGraph graph(FakeGraphParts());
    EXPECT_EQ(graph.Build("video.mkv", 0), 0);
    EXPECT_EQ(graph.audio_renderer(), nullptr);
    EXPECT_NE(graph.reader(), nullptr);  // kept until the destructor
    EXPECT_FALSE(f.shared->released);
  }
  EXPECT_TRUE(f.shared->released);
}

TEST(MediaGraph, SeekTellsTheClockWhereTheReaderLanded) {
  struct Case {
    const char* name;
    int seek_result;
    double lands_at;  // the reader's position after its seek; negative: the target
    double clock;     // what the clock reads with the player still at 0
  };
  // The landing is the reader's position after the seek, not the requested one, even when the
  // reader's seek failed.
  const Case cases[] = {
      {"on the target", 1, -1, 10.0},
      {"landing elsewhere", 1, 9.0, 9.0},
      {"failed seek", 0, 3.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FakeReader& reader = f.Offer();
    reader.seek_result = c.seek_result;
    reader.seek_lands_at = c.lands_at;
    FakeClock clock;
    MediaGraph graph(FakeGraphParts(&clock));
    ASSERT_EQ(graph.Build("a.mp3", 0), 1);
    f.shared->calls.clear();
    EXPECT_EQ(graph.Seek(10.0), c.seek_result);
    EXPECT_EQ(f.shared->calls, std::vector<std::string>{"Seek 10.000000"});
    EXPECT_EQ(graph.audio_renderer()->PlaybackSeconds(), c.clock);
  }
}

TEST(MediaGraph, DestructionReleasesTheReader) {
  Fixture f;
  f.Offer();
  {
    MediaGraph graph(FakeGraphParts());
    ASSERT_EQ(graph.Build("a.mp3", 0), 1);
    f.shared->calls.clear();
  }
  EXPECT_TRUE(f.shared->released);
  EXPECT_EQ(f.shared->calls, std::vector<std::string>{"Release"});
}

}  // namespace
