/*
 * Exercises the renderer through a graph whose reader and clock are fakes: time after seeks, the
 * format record, failing initialisation, pulled bytes and constant results. Built offers a fake
 * reader before it builds the graph, and the tests then drive the renderer that the graph holds.
 * Two tests also create a bare renderer and end it with Release, which deletes it.
 */
#include "pipeline/ibass_audio_renderer.h"

#include <gtest/gtest.h>

#include "pipeline/iva_graph.h"
#include "support/fake_clock.h"
#include "support/fake_reader.h"

namespace {

struct Built {
  std::shared_ptr<FakeReader::Shared> shared = std::make_shared<FakeReader::Shared>();
  FakeReader* reader;
  IVAGraph graph{FakeGraphParts()};
  explicit Built(std::uint32_t total_bytes) {
    auto made = std::make_unique<FakeReader>(shared);
    made->total_bytes = total_bytes;
    // Taken before the move, because Offer receives the ownership; this pointer only borrows.
    reader = made.get();
    FakeReader::Offer(std::move(made));
    EXPECT_EQ(graph.Build("a.mp3", 0), 1);
  }
  IBASSAudioRenderer& audio() { return *static_cast<IBASSAudioRenderer*>(graph.audio_renderer()); }
};

TEST(IBASSAudioRenderer, ClockIsThePlayersPositionSinceTheLastSeek) {
  struct Case {
    double seek_to;  // seconds; negative: no seek
    double host;
    double expected;  // ns
  };
  const Case cases[] = {
      {-1.0, 2.0, 2.0e9},
      {10.0, 12.5, 2.5e9},
      {10.0, 9.0, -1.0e9},  // host still behind the seek position
      {0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // A new graph for each case, so that no time base carries over from an earlier seek.
    Built b(1 << 16);
    if (c.seek_to >= 0) b.graph.Seek(c.seek_to);
    SharedFakeClock().seconds = c.host;
    EXPECT_DOUBLE_EQ(b.audio().GetTime(), c.expected) << c.seek_to << " " << c.host;
  }
}

TEST(IBASSAudioRenderer, GetFormatNeedsARecord) {
  Built b(16);
  EXPECT_EQ(b.audio().GetFormat(nullptr), 0);
  // The 99s differ from the expected values, so a field left unwritten would show.
  AudioOutputFormat format{99, 99};
  EXPECT_EQ(b.audio().GetFormat(&format), 1);
  EXPECT_EQ(format.channels, 2u);
  EXPECT_EQ(format.sample_rate, 44100u);
}

TEST(IBASSAudioRenderer, InitFailsWithoutAGraphOrWithoutAudio) {
  // On the heap, because Release runs delete on the object.
  IBASSAudioRenderer* renderer = new IBASSAudioRenderer;
  EXPECT_EQ(renderer->Init(nullptr), 0);
  EXPECT_EQ(renderer->Release(), 1);

  auto shared = std::make_shared<FakeReader::Shared>();
  auto video_only = std::make_unique<FakeReader>(shared);
  video_only->has_audio = false;
  FakeReader::Offer(std::move(video_only));
  IVAGraph graph(FakeGraphParts());
  graph.Build("v.mkv", 0);  // opens the reader
  renderer = new IBASSAudioRenderer;
  EXPECT_EQ(renderer->Init(&graph), 0);
  renderer->Release();
}

TEST(IBASSAudioRenderer, PullHandsOnTheReadersBytesAndEndsShort) {
  Built b(1000);
  std::vector<std::uint8_t> buffer(4096, 0xEE);
  EXPECT_EQ(b.audio().Pull(buffer.data(), 600), 600u);
  EXPECT_EQ(b.graph.state(), IVAGraph::kPlaying);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i));
  // Still the fill value: the pull wrote nothing past its 600 bytes.
  EXPECT_EQ(buffer[600], 0xEE);
  EXPECT_EQ(b.audio().Pull(buffer.data(), 600), 400u);  // the end of the stream
  // Each byte is its stream offset modulo 256, so the second pull starts with 600 - 512 = 88.
  EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(600));
  EXPECT_EQ(b.audio().Pull(buffer.data(), 600), 0u);
}

TEST(IBASSAudioRenderer, UnusedOperationsGiveTheirConstants) {
  IBASSAudioRenderer* r = new IBASSAudioRenderer;
  // Results pair with the expected array by index, so both must keep the same order; a mismatch
  // prints its index.
  const int ints[] = {r->Unnamed1(), r->Unnamed2(7), r->Unnamed3(), r->Unnamed4(7),
                      r->Play(), r->Pause(), r->Stop(), r->Flush(), r->Unnamed13(1, 2),
                      r->Unnamed16(1), r->Unnamed17(1), r->Unnamed18(1, 2), r->Unnamed19(1, 2),
                      r->Unnamed20(1, 2), r->Unnamed21(1), r->Unnamed22()};
  const int expected[] = {100, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < sizeof ints / sizeof ints[0]; ++i) EXPECT_EQ(ints[i], expected[i]) << i;
  EXPECT_EQ(r->Unnamed14(), 1.0);
  r->Release();
}

}  // namespace
