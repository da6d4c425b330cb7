// Pacing against the player's clock, with a fake reader whose pictures carry chosen times and
// a clock set by hand.
#include "visual/paced_video_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/media_graph.h"
#include "support/fake_clock.h"
#include "support/fake_reader.h"

namespace {

constexpr int kNone = -1;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// No desktop, and no primer: the fake reader is not made for two threads, and these cases
// judge the pacing call by call.
PacedVideoRenderer::Settings NoDesktop() {
  PacedVideoRenderer::Settings settings;
  settings.present_on_desktop = false;
  settings.decode_ahead = false;
  return settings;
}

std::vector<double> Times(int count, double rate, double start = 0.0) {
  std::vector<double> times;
  for (int n = 0; n < count; ++n) times.push_back(start + n / rate);
  return times;
}

struct Played {
  std::shared_ptr<FakeReader::Shared> shared = std::make_shared<FakeReader::Shared>();
  FakeReader* reader = nullptr;
  FakeClock clock;
  MediaGraph graph;

  Played(double frame_rate, std::vector<double> times, int key_every = 1000000,
         PacedVideoRenderer::Settings settings = NoDesktop())
      : graph([this, settings] {
          MediaGraph::Parts parts = FakeGraphParts(&clock);
          parts.make_video_renderer = [settings] { return VideoRendererPtr(new PacedVideoRenderer(settings)); };
          return parts;
        }()) {
    auto made = std::make_unique<FakeReader>(shared);
    // A thin stream, so the sound for hours of positions is quick to hand out.
    made->sample_rate = 1000;
    made->channels = 1;
    made->total_bytes = 0xF0000000u;
    made->has_video = true;
    made->frame_rate = frame_rate;
    made->picture_times = std::move(times);
    made->key_every = key_every;
    reader = made.get();
    FakeReader::Offer(std::move(made));
    EXPECT_EQ(graph.Build("film.mkv", 0), 1);
  }
  PacedVideoRenderer& video() { return *static_cast<PacedVideoRenderer*>(graph.video_renderer()); }
  // GetFrame with the player at `seconds`, the sound up to there handed out first as a player
  // does; the picture's number, kNone without one.
  int Frame(double seconds, int* result) {
    std::vector<std::uint8_t> block(4000);
    while (reader->PositionSeconds() < seconds && graph.audio_renderer()->Pull(block.data(), 4000) > 0) {
    }
    return StaleFrame(seconds, result);
  }
  // The same with the player reporting `seconds` whatever was handed out: a position from
  // before a seek that the player has not yet taken up.
  int StaleFrame(double seconds, int* result) {
    clock.seconds = seconds;
    *result = video().GetFrame(picture.get());
    if (*result == 0 || !picture->data[0]) return kNone;
    return static_cast<int>(*reinterpret_cast<const std::uint32_t*>(picture->data[0]));
  }
  FramePtr picture{av_frame_alloc()};
};

struct Step {
  double clock;  // seconds of the player's position
  int result;    // GetFrame's
  int picture;   // the picture handed out, or kNone
};

struct PacingCase {
  const char* name;
  double frame_rate;
  std::vector<double> times;
  std::vector<Step> steps;
  std::uint64_t counter;  // the frame counter afterwards
  std::vector<int> converted;
  int decode_delay = 0;   // pulls a picture comes after its packet
  int key_every = 1000000;
};

std::ostream& operator<<(std::ostream& out, const PacingCase& c) { return out << c.name; }

const PacingCase kPacingCases[] = {
    {"25 fps: frame 1 is due at 40 ms, not a nanosecond before",
     25, Times(10, 25), {{0.0, 1, 0}, {0.039999999, 0, kNone}, {0.04, 1, 1}}, 2, {0, 1}},
    {"frame 0 next at 250 ms: 0 to 3 go undecoded, 4 and 5, due as well, are passed over for 6",
     25, Times(10, 25), {{0.25, 1, 6}}, 7, {4, 5, 6}},
    {"exactly 100 ms late is taken whole, not skipped, then passed over for the picture due",
     25, Times(10, 25), {{0.0, 1, 0}, {0.14, 1, 3}}, 4, {0, 1, 2, 3}},
    {"past the last picture each due frame counts, without a picture",
     25, Times(2, 25), {{0.0, 1, 0}, {0.04, 1, 1}, {0.08, 1, kNone}, {0.08, 0, kNone}, {0.12, 1, kNone}}, 4, {0, 1}},
    {"frame rate 0 and no timestamps: nothing is ever due",
     0, {kNaN, kNaN, kNaN}, {{0.0, 0, kNone}, {10.0, 0, kNone}}, 0, {}},
    {"frame rate not a number and no timestamps: nothing is ever due",
     kNaN, {kNaN, kNaN}, {{0.0, 0, kNone}, {10.0, 0, kNone}}, 0, {}},
    {"without timestamps frames are due at the stream's rate",
     25, {kNaN, kNaN, kNaN}, {{0.0, 1, 0}, {0.03, 0, kNone}, {0.04, 1, 1}}, 2, {0, 1}},
    {"timestamps rule when the rate is unknown",
     0, Times(5, 25), {{0.0, 1, 0}, {0.04, 1, 1}}, 2, {0, 1}},
    {"video starting 0.5 s after the audio waits for its time",
     25, Times(10, 25, 0.5), {{0.0, 0, kNone}, {0.49, 0, kNone}, {0.5, 1, 0}, {0.54, 1, 1}}, 2, {0, 1}},
    // At 0.5 s the first picture within 100 ms (10, 83 ms late) and the next are passed over
    // for the one due, 12; those passed over are taken whole.
    {"24 pictures a second in a stream that claims 30 keep their own times",
     30, Times(60, 24), {{0.0, 1, 0}, {0.5, 1, 12}, {1.0, 1, 24}, {1.99, 1, 47}}, 48,
     {0, 10, 11, 12, 22, 23, 24, 46, 47}},
    {"behind, one call catches up to the picture due, as after a pause",
     25, Times(20, 25), {{0.25, 1, 6}, {0.26, 0, kNone}, {0.30, 1, 7}}, 8, {4, 5, 6, 7}},
    {"a clock below zero has nothing due and skips nothing",
     25, Times(10, 25), {{-0.5, 0, kNone}, {-0.001, 0, kNone}, {0.0, 1, 0}}, 1, {0}},
    {"a still a second from a decoder three pictures behind: half a second after it was due it is still the one",
     1, Times(10, 1), {{0.0, 1, 0}, {0.5, 0, kNone}, {1.5, 1, 1}, {1.9, 0, kNone}, {2.0, 1, 2}}, 3, {0, 1, 2}, 3},
    // Judged on the way: 2 to 6 in a skip until the key frames' spacing shows, 20, 30 and 40 where
    // jumps land, 41 to 51 in a skip and after.
    {"key frames every 10 pictures, a decoder four behind: the jump past packets flushes, the picture due comes",
     25, Times(200, 25), {{0.0, 1, 0}, {0.04, 1, 1}, {2.0, 1, 50}, {2.04, 1, 51}}, 21, {0, 1, 48, 49, 50, 51}, 4, 10},
};

class PacingTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PacingTest, ShowsThePictureDueAtTheClock) {
  const PacingCase& c = GetParam();
  Played played(c.frame_rate, c.times, c.key_every);
  played.reader->decode_delay = c.decode_delay;
  for (const Step& step : c.steps) {
    int result = -1;
    EXPECT_EQ(played.Frame(step.clock, &result), step.picture) << "at " << step.clock;
    EXPECT_EQ(result, step.result) << "at " << step.clock;
  }
  EXPECT_EQ(played.video().frame_counter(), c.counter);
  EXPECT_EQ(played.shared->converted, c.converted);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacingTest, ::testing::ValuesIn(kPacingCases));

TEST(VideoRendererTest, LatePicturesAreDecodedForTheirReferencesOnly) {
  Played played(25, Times(10, 25));
  int result = 0;
  ASSERT_EQ(played.Frame(0.25, &result), 6);
  // The first is decoded to learn its time; once late, reference pictures only, until one is
  // within 100 ms: then whole pictures up to the one due, and the next, which is not yet.
  const std::vector<VideoPullMode> expected = {VideoPullMode::kHold, VideoPullMode::kSkip, VideoPullMode::kSkip,
                                               VideoPullMode::kSkip, VideoPullMode::kSkip, VideoPullMode::kHold,
                                               VideoPullMode::kHold, VideoPullMode::kHold};
  EXPECT_EQ(played.shared->video_pulls, expected);
  // Late is due more than two spacings (0.08 s at 25 a second) before the player's position, in
  // the file's seconds, so the one due now is decoded whole: a threaded decoder's pictures come
  // out packets later, so the reader judges each packet by its own time.
  for (size_t i = 1; i < 5; ++i) EXPECT_NEAR(played.shared->skip_before[i], 0.25 - 0.08, 1e-9) << i;
  EXPECT_EQ(played.video().skipped_frames(), 6u);
  EXPECT_EQ(played.Frame(0.28, &result), 7);
  EXPECT_EQ(played.shared->video_pulls.back(), VideoPullMode::kHold);

  // After a seek the position counts from the target.
  Played seeked(25, Times(500, 25));
  ASSERT_EQ(seeked.Frame(0.0, &result), 0);
  seeked.reader->seek_to_picture = 250;
  ASSERT_EQ(seeked.graph.Seek(10.0), 1);
  const size_t before = seeked.shared->video_pulls.size();
  ASSERT_EQ(seeked.Frame(10.25, &result), 256);  // the one due
  ASSERT_GT(seeked.shared->video_pulls.size(), before + 1);
  EXPECT_EQ(seeked.shared->video_pulls[before + 1], VideoPullMode::kSkip);
  EXPECT_NEAR(seeked.shared->skip_before[before + 1], 10.25 - 0.08, 1e-9);
}

TEST(VideoRendererTest, FarBehindAKeyFrameIntervalJumpsToTheNextKeyFrame) {
  // A key frame every second; the player stalls for 5 s after the first pictures.
  Played played(25, Times(400, 25), 25);
  int result = 0;
  for (int n = 0; n <= 30; ++n) ASSERT_EQ(played.Frame(n / 25.0, &result), n);
  ASSERT_EQ(played.Frame(6.0, &result), 150);  // the one due
  const auto& pulls = played.shared->video_pulls;
  EXPECT_NE(std::find(pulls.begin(), pulls.end(), VideoPullMode::kSkipToKeyFrame), pulls.end());
  // A stall shorter than the spacing is caught up picture by picture.
  const size_t before = pulls.size();
  ASSERT_EQ(played.Frame(6.5, &result), 162);
  EXPECT_EQ(std::find(pulls.begin() + static_cast<long>(before), pulls.end(), VideoPullMode::kSkipToKeyFrame),
            pulls.end());
}

// The first picture of the file and the first after a seek are decoded before anything is
// drawn, so the first drawing call only takes them.
TEST(VideoRendererTest, TheFirstPicturesAreDecodedAheadOfTheDrawing) {
  PacedVideoRenderer::Settings settings = NoDesktop();
  settings.decode_ahead = true;
  Played played(25, Times(500, 25), 1000000, settings);
  played.video().FinishPriming();
  const std::vector<VideoPullMode> one_pull = {VideoPullMode::kHold};
  EXPECT_EQ(played.shared->video_pulls, one_pull) << "nothing decoded ahead";
  int result = 0;
  EXPECT_EQ(played.Frame(0.0, &result), 0);
  EXPECT_EQ(played.shared->video_pulls.size(), 1u) << "the first drawing call decoded again";

  played.reader->seek_to_picture = 250;  // 10 s
  ASSERT_EQ(played.graph.Seek(10.0), 1);
  played.video().FinishPriming();
  const size_t after_seek = played.shared->video_pulls.size();
  EXPECT_EQ(played.Frame(10.0, &result), 250);
  EXPECT_EQ(played.shared->video_pulls.size(), after_seek) << "the landing picture was not decoded ahead";
}

TEST(VideoRendererTest, AfterASeekThePictureDueAtTheLandingShowsWhateverThePlayerStillReports) {
  Played played(25, Times(500, 25));
  int result = 0;
  ASSERT_EQ(played.Frame(0.0, &result), 0);
  played.reader->seek_to_picture = 250;  // 10 s
  ASSERT_EQ(played.graph.Seek(10.0), 1);
  EXPECT_EQ(played.video().frame_counter(), 0u);
  // Forward: the player still reports 0, before the landing.
  EXPECT_EQ(played.StaleFrame(0.0, &result), 250);
  EXPECT_EQ(played.Frame(10.04, &result), 251);
  // Back: the player still reports 10.04, past the sound handed out since the seek; then it
  // takes up the new position.
  played.reader->seek_to_picture = 100;
  ASSERT_EQ(played.graph.Seek(4.0), 1);
  EXPECT_EQ(played.StaleFrame(10.04, &result), 100);
  EXPECT_EQ(played.StaleFrame(10.08, &result), kNone);
  EXPECT_EQ(played.Frame(4.04, &result), 101);
  EXPECT_EQ(played.Frame(4.08, &result), 102);
  // The usual order: the player is at the landing before it draws.
  played.reader->seek_to_picture = 50;
  ASSERT_EQ(played.graph.Seek(2.0), 1);
  EXPECT_EQ(played.StaleFrame(2.0, &result), 50);
  EXPECT_EQ(played.Frame(2.04, &result), 51);
  EXPECT_EQ(played.video().skipped_frames(), 0u);
}

TEST(VideoRendererTest, WorkPerCallIsBounded) {
  // An hour behind with no key frames to jump to: one call does a bounded amount, the next
  // goes on from there.
  Played played(25, Times(100000, 25));
  int result = 0;
  EXPECT_EQ(played.Frame(3600.0, &result), kNone);
  EXPECT_EQ(result, 0);
  EXPECT_LE(played.shared->video_pulls.size(), static_cast<size_t>(PacedVideoRenderer::kMaxPullsPerCall));
}

TEST(VideoRendererTest, InitNeedsAGraphWithVideo) {
  PacedVideoRenderer renderer(NoDesktop());
  EXPECT_EQ(renderer.Init(nullptr), 0);
  auto shared = std::make_shared<FakeReader::Shared>();
  FakeReader::Offer(std::make_unique<FakeReader>(shared));  // audio only
  MediaGraph::Parts parts = FakeGraphParts();
  parts.make_video_renderer = [] { return VideoRendererPtr(new PacedVideoRenderer(NoDesktop())); };
  MediaGraph graph(parts);
  ASSERT_EQ(graph.Build("song.mp3", 0), 1);
  EXPECT_EQ(graph.video_renderer(), nullptr);
}

#ifndef _WIN32
// A 32 x 16 memory context for the drawing calls; the stand-in's GDI natively.
struct SmallWindow {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  SmallWindow() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    previous = SelectObject(dc, bitmap);
  }
  ~SmallWindow() {
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

TEST(VideoRendererTest, NothingFromBeforeASeekIsDrawnAgainForANewWindowSize) {
  Played played(25, Times(100, 25));
  SmallWindow window;
  for (int n = 0; n < 3; ++n) {
    played.clock.seconds = n / 25.0;
    ASSERT_TRUE(played.video().Draw(window.dc, 32, 16));
  }
  // The landing's picture is not due yet where the seek lands.
  played.reader->seek_to_picture = 60;
  ASSERT_EQ(played.graph.Seek(2.0), 1);
  played.clock.seconds = 2.0;
  EXPECT_FALSE(played.video().Draw(window.dc, 24, 12)) << "picture 2 drawn again after the seek";
  played.clock.seconds = 2.4;
  EXPECT_TRUE(played.video().Draw(window.dc, 24, 12));
}

TEST(VideoRendererTest, TheDesktopDeviceIsMadeAtTheFirstDrawingAndAFailedOneTakesNoVideoAway) {
  struct Case {
    const char* name;
    bool setting;         // the desktop presentation
    bool refuse;          // Direct3D refuses to make a device
    bool refuse_chain;    // the device refuses a swap chain
    int devices, presents, chain_tries;
  };
  const Case cases[] = {
      {"Direct3D works", true, false, false, 1, 3, 1},
      {"Direct3D refuses", true, true, false, 0, 0, 0},
      {"the device refuses a swap chain, once for all", true, false, true, 1, 0, 1},
      {"the presentation turned off", false, false, false, 0, 0, 0},
  };
  // The presentation's thread lets go of its device as soon as the renderer is gone.
  DesktopPresentation::SetLinger(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopPresentation::AwaitTheEnd();
    d3d9_stand_in::Reset();
    d3d9_stand_in::Failures failures;
    if (c.refuse) failures.check_device_type = D3DERR_NOTAVAILABLE;
    if (c.refuse_chain) failures.create_swap_chain = D3DERR_NOTAVAILABLE;
    d3d9_stand_in::SetFailures(failures);
    {
      auto shared = std::make_shared<FakeReader::Shared>();
      auto made = std::make_unique<FakeReader>(shared);
      made->has_video = true;
      made->picture_times = Times(10, 25);
      FakeReader::Offer(std::move(made));
      FakeClock clock;
      MediaGraph::Parts parts = FakeGraphParts(&clock);
      PacedVideoRenderer::Settings settings;
      settings.present_on_desktop = c.setting;
      settings.decode_ahead = false;
      parts.make_video_renderer = [settings] { return VideoRendererPtr(new PacedVideoRenderer(settings)); };
      MediaGraph graph(parts);
      ASSERT_EQ(graph.Build("film.mkv", 0), 1);
      auto* video = static_cast<PacedVideoRenderer*>(graph.video_renderer());
      ASSERT_NE(video, nullptr);
      EXPECT_FALSE(video->has_presenter());
      EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 0) << "a device before anything was drawn";
      SmallWindow window;
      for (int n = 0; n < 3; ++n) {
        clock.seconds = n / 25.0;
        ASSERT_TRUE(video->Draw(window.dc, 32, 16)) << "the pictures still reach the player's window";
        // Asked again before the next picture is due (the player draws up to 60 times a
        // second): nothing is drawn, so nothing is handed to the desktop either.
        EXPECT_FALSE(video->Draw(window.dc, 32, 16));
        video->FinishPresenting();
      }
      EXPECT_EQ(video->has_presenter(), c.presents > 0);
      EXPECT_EQ(d3d9_stand_in::PresentCount(), c.presents);
      EXPECT_EQ(d3d9_stand_in::DevicesCreated(), c.devices);
      EXPECT_EQ(d3d9_stand_in::SwapChainRequests(), c.chain_tries);
    }
    // Destroyed with the graph: nothing left once the thread ends, and the desktop repainted
    // once if anything was shown on it.
    DesktopPresentation::AwaitTheEnd();
    EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), 0);
    EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), c.presents > 0 ? 1 : 0);
  }
  d3d9_stand_in::Reset();
}
#endif

}  // namespace
