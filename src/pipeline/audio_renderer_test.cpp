/*
 * Runs the audio renderer inside a MediaGraph made from fake parts, with a fake reader and a
 * shared fake clock. Built offers the reader and then builds the graph that owns the renderer
 * under test. The clock test alternates pulls and player positions after a seek; the others check
 * the format, failing initialisation and the bytes handed on up to the end of the stream.
 */
#include "pipeline/audio_renderer.h"

#include <gtest/gtest.h>

#include "pipeline/media_graph.h"
#include "support/fake_clock.h"
#include "support/fake_reader.h"

namespace {

struct Built {
  std::shared_ptr<FakeReader::Shared> shared = std::make_shared<FakeReader::Shared>();
  FakeReader* reader;
  MediaGraph graph{FakeGraphParts()};
  explicit Built(std::uint32_t total_bytes) {
    auto made = std::make_unique<FakeReader>(shared);
    made->total_bytes = total_bytes;
    // Taken before the move below, which leaves `made` empty.
    reader = made.get();
    FakeReader::Offer(std::move(made));
    EXPECT_EQ(graph.Build("a.mp3", 0), 1);
  }
  AudioRenderer& audio() { return *graph.audio_renderer(); }
};

// Pulls `seconds` of the fake's PCM (44.1 kHz stereo float).
void Deliver(AudioRenderer& audio, double seconds) {
  // A frame is two 4-byte floats, hence 8 bytes: 0.5 seconds is 22050 frames, or 176400 bytes. The
  // cast comes before the multiplication, so the buffer holds whole frames.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(seconds * 44100) * 8);
  ASSERT_EQ(audio.Pull(buffer.data(), static_cast<std::uint32_t>(buffer.size())), buffer.size());
}

TEST(AudioRenderer, ClockIsThePlayersPositionOnceItCanFollowTheLastSeek) {
  struct Step {
    double deliver;  // seconds of sound pulled before the reading
    double host;     // the player's position
    double expected;
  };
  struct Case {
    const char* name;
    double seek_to;  // negative: no seek
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"before any seek the player's position as it is", -1.0, {{0, 2.0, 2.0}, {0, -0.5, -0.5}}},
      {"after a seek, a position in what was delivered since", 10.0, {{0.5, 10.3, 10.3}}},
      {"a position past what was delivered since is from before a seek back", 10.0,
       {{0, 12.5, 10.0}, {0.5, 12.5, 10.0}, {0, 10.2, 10.2}, {1.0, 11.2, 11.2}}},
      {"a position before the landing is from before a seek forward", 10.0,
       {{0, 3.0, 10.0}, {0.2, 9.0, 10.0}, {0, 10.0, 10.0}, {0.5, 10.4, 10.4}}},
      {"once the player follows, its position stands", 10.0, {{0.1, 10.05, 10.05}, {0, 3.0, 3.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 4194304 bytes are about 11.9 seconds of sound. Even the landing at 10.0 plus the 1.5 seconds
    // the longest case pulls ends within them, at 11.5.
    Built b(1 << 22);
    if (c.seek_to >= 0) b.graph.Seek(c.seek_to);
    for (const Step& step : c.steps) {
      Deliver(b.audio(), step.deliver);
      // The fake clock outlives each graph, so it is set before every reading; otherwise a value
      // from an earlier step would be read.
      SharedFakeClock().seconds = step.host;
      EXPECT_DOUBLE_EQ(b.audio().PlaybackSeconds(), step.expected) << "player at " << step.host;
    }
  }
}

TEST(AudioRenderer, FormatIsTheReadersAudioStream) {
  Built b(16);
  EXPECT_EQ(b.audio().format().channels, 2u);
  EXPECT_EQ(b.audio().format().sample_rate, 44100u);
}

TEST(AudioRenderer, InitFailsWithoutAGraphOrWithoutAudio) {
  AudioRenderer renderer;
  EXPECT_EQ(renderer.Init(nullptr), 0);

  auto shared = std::make_shared<FakeReader::Shared>();
  auto video_only = std::make_unique<FakeReader>(shared);
  video_only->has_audio = false;
  FakeReader::Offer(std::move(video_only));
  MediaGraph graph(FakeGraphParts());
  graph.Build("v.mkv", 0);  // opens the reader
  AudioRenderer other;
  EXPECT_EQ(other.Init(&graph), 0);
}

TEST(AudioRenderer, PullHandsOnTheReadersBytesAndEndsShort) {
  Built b(1000);
  std::vector<std::uint8_t> buffer(4096, 0xEE);
  EXPECT_EQ(b.audio().Pull(buffer.data(), 600), 600u);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i));
  // The byte after the request still holds its fill value, so no more than 600 bytes were written.
  EXPECT_EQ(buffer[600], 0xEE);
  EXPECT_EQ(b.audio().Pull(buffer.data(), 600), 400u);  // the end of the stream
  // The pattern is the stream offset modulo 256: 600 gives 88, which shows that the second pull
  // went on where the first stopped.
  EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(600));
  EXPECT_EQ(b.audio().Pull(buffer.data(), 600), 0u);
}

}  // namespace
