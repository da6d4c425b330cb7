/*
 * Tests the graph's building, transitions, seeking, locking and destruction against a fake reader
 * and the real audio renderer class. Each test offers a reader, which Build then picks up, and
 * checks the graph's state and the hook calls logged in a shared record. Whatever a reader should
 * report or do is set on it beforehand, and the log is cleared just before the step under test.
 */
#include "pipeline/iva_graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pipeline/ibass_audio_renderer.h"
#include "support/fake_clock.h"
#include "support/fake_reader.h"

namespace {

using Shared = FakeReader::Shared;

struct Fixture {
  // Held jointly with the reader, so calls and the release can still be checked after the graph
  // has destroyed it.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  FakeReader* reader = nullptr;  // owned by the graph once built

  // Gives up ownership of a new reader but keeps a plain pointer for setting it up; that pointer
  // is valid only until the graph releases the reader.
  FakeReader& Offer() {
    auto made = std::make_unique<FakeReader>(shared);
    reader = made.get();
    FakeReader::Offer(std::move(made));
    return *reader;
  }
};

// The cast holds because Build makes no other kind of audio renderer; the graph must have been
// built successfully.
IBASSAudioRenderer& Audio(IVAGraph& graph) {
  return *static_cast<IBASSAudioRenderer*>(graph.audio_renderer());
}

TEST(IVAGraph, ANewGraphIsEmptyAndStopped) {
  IVAGraph graph(FakeGraphParts());
  EXPECT_EQ(graph.state(), IVAGraph::kStopped);
  EXPECT_EQ(graph.reader(), nullptr);
  EXPECT_EQ(graph.audio_renderer(), nullptr);
  EXPECT_EQ(graph.Seek(1.0), 0);  // no reader: nothing to move
  EXPECT_EQ(graph.state(), IVAGraph::kStopped);
}

TEST(IVAGraph, BuildsWithTheReadersAudioAndPassesPathAndSetting) {
  Fixture f;
  // Set before Build, because the renderer takes its format while Build initialises it.
  f.Offer().channels = 6;
  f.reader->sample_rate = 48000;
  IVAGraph graph(FakeGraphParts());
  ASSERT_EQ(graph.Build("clip.mkv", 3), 1);
  EXPECT_EQ(f.shared->opened_path, "clip.mkv");
  EXPECT_EQ(f.shared->audio_stream, 3);  // the setting reaches the reader
  EXPECT_EQ(graph.reader(), f.reader);
  AudioOutputFormat format{};
  ASSERT_EQ(graph.audio_renderer()->GetFormat(&format), 1);
  EXPECT_EQ(format.channels, 6u);
  EXPECT_EQ(format.sample_rate, 48000u);
  EXPECT_EQ(graph.state(), IVAGraph::kStopped);
}

TEST(IVAGraph, BuildFailsWithoutAReaderOrWithoutAudio) {
  {
    IVAGraph graph(FakeGraphParts());  // nothing offered: the file does not open
    EXPECT_EQ(graph.Build("missing.mp3", 0), 0);
    EXPECT_EQ(graph.audio_renderer(), nullptr);
  }
  // Made only after the first block, which needs no reader to be on offer.
  Fixture f;
  f.Offer().has_audio = false;  // a video-only file
  {
    IVAGraph graph(FakeGraphParts());
    EXPECT_EQ(graph.Build("video.mkv", 0), 0);
    EXPECT_EQ(graph.audio_renderer(), nullptr);
    EXPECT_NE(graph.reader(), nullptr);  // kept until the destructor
    EXPECT_FALSE(f.shared->released);
  }
  EXPECT_TRUE(f.shared->released);
}

TEST(IVAGraph, TransitionsDriveTheReaderHooksOnceEach) {
  Fixture f;
  f.Offer();
  IVAGraph graph(FakeGraphParts());
  ASSERT_EQ(graph.Build("a.mp3", 0), 1);
  struct Step {
    int (IVAGraph::*transition)();
    IVAGraph::State state;
    std::vector<std::string> calls;  // hooks logged by this step
  };
  const Step steps[] = {
      {&IVAGraph::Play, IVAGraph::kPlaying, {"Play"}},
      {&IVAGraph::Play, IVAGraph::kPlaying, {}},  // already there: nothing happens
      {&IVAGraph::Pause, IVAGraph::kPaused, {"Pause"}},
      {&IVAGraph::Pause, IVAGraph::kPaused, {}},
      {&IVAGraph::Stop, IVAGraph::kStopped, {}},  // the reader has no stop hook
      {&IVAGraph::Play, IVAGraph::kPlaying, {"Play"}},
  };
  for (const Step& step : steps) {
    // Cleared for each step, so a repeated transition must show an empty log and not the previous
    // step's hook.
    f.shared->calls.clear();
    EXPECT_EQ((graph.*step.transition)(), 1);
    EXPECT_EQ(graph.state(), step.state);
    EXPECT_EQ(f.shared->calls, step.calls);
  }
}

TEST(IVAGraph, SeekRebasesTheClockAndRestoresTheState) {
  struct Case {
    const char* name;
    int (IVAGraph::*before)();  // the state the graph is in when seeking
    int seek_result;
    double lands_at;  // the reader's position after its seek; negative: the target
    IVAGraph::State after;
    std::vector<std::string> calls;
    // In milliseconds, while the landing is in seconds: landing at 9.0 gives 9000.0.
    double time_base;
  };
  // The time base is the reader's position after the seek, not the requested one, even when
  // the reader's seek failed.
  const Case cases[] = {
      {"stopped", &IVAGraph::Stop, 1, -1, IVAGraph::kStopped, {"Seek 10.000000 0"}, 10000.0},
      {"playing", &IVAGraph::Play, 1, -1, IVAGraph::kPlaying, {"Seek 10.000000 0", "Play"}, 10000.0},
      {"paused", &IVAGraph::Pause, 1, -1, IVAGraph::kPaused, {"Seek 10.000000 0", "Pause"}, 10000.0},
      {"landing elsewhere", &IVAGraph::Play, 1, 9.0, IVAGraph::kPlaying, {"Seek 10.000000 0", "Play"}, 9000.0},
      {"failed seek", &IVAGraph::Play, 0, 3.0, IVAGraph::kPlaying, {"Seek 10.000000 0", "Play"}, 3000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FakeReader& reader = f.Offer();
    reader.seek_result = c.seek_result;
    reader.seek_lands_at = c.lands_at;
    IVAGraph graph(FakeGraphParts());
    ASSERT_EQ(graph.Build("a.mp3", 0), 1);
    (graph.*c.before)();
    // Drops the hook call that brought the graph into its starting state, leaving only what Seek
    // causes.
    f.shared->calls.clear();
    EXPECT_EQ(graph.Seek(10.0), c.seek_result);
    EXPECT_EQ(Audio(graph).time_base(), c.time_base);
    EXPECT_EQ(graph.state(), c.after);
    EXPECT_EQ(f.shared->calls, c.calls);
  }
}

TEST(IVAGraph, TheFirstPullAfterASeekOnAStoppedGraphMakesItPlay) {
  Fixture f;
  f.Offer();
  IVAGraph graph(FakeGraphParts());
  ASSERT_EQ(graph.Build("a.mp3", 0), 1);
  // Seek restores the state it found, so a stopped graph stays stopped until Pull starts it.
  graph.Seek(2.5);
  EXPECT_EQ(graph.state(), IVAGraph::kStopped);
  std::uint8_t buffer[64];
  EXPECT_EQ(graph.audio_renderer()->Pull(buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(graph.state(), IVAGraph::kPlaying);
}

TEST(IVAGraph, PlayOnAPlayingGraphTakesNoLock) {
  Fixture f;
  FakeReader& reader = f.Offer();
  IVAGraph graph(FakeGraphParts());
  ASSERT_EQ(graph.Build("a.mp3", 0), 1);
  graph.Play();
  // Pause holds the graph lock while the reader's hook runs, and the state stays playing
  // until the hook returns.
  std::promise<void> inside, leave;
  // Runs on the pausing thread inside PauseLocked, and so keeps the graph lock held until `leave`
  // is set.
  reader.on_pause = [&] {
    inside.set_value();
    leave.get_future().wait();
  };
  std::thread pausing([&] { graph.Pause(); });
  // Without this wait Play could finish before Pause has the lock, and the test would prove
  // nothing.
  inside.get_future().wait();
  // The async policy forces a separate thread; a deferred call would never become ready in
  // wait_for.
  auto play = std::async(std::launch::async, [&] { return graph.Play(); });
  const bool returned = play.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Set before the result is checked, so that both threads can finish even when Play did wait for
  // the lock.
  leave.set_value();
  pausing.join();
  EXPECT_TRUE(returned) << "Play waited for the graph lock";
  EXPECT_EQ(play.get(), 1);
}

TEST(IVAGraph, DestructionStopsAndReleasesTheReader) {
  Fixture f;
  f.Offer();
  {
    IVAGraph graph(FakeGraphParts());
    ASSERT_EQ(graph.Build("a.mp3", 0), 1);
    graph.Play();
    f.shared->calls.clear();
  }
  EXPECT_TRUE(f.shared->released);
  // Stopping adds no entry of its own, since StopLocked calls only the renderers.
  EXPECT_EQ(f.shared->calls, std::vector<std::string>{"Release"});
}

}  // namespace
