// Playback through the module's exported entries only, checked against FFmpeg's own decode
// of each fixture (tests/make-fixtures) and FFmpeg's own facts about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "support/fixtures.h"
#include "support/pcm_compare.h"

namespace {

using host::HostCall;
using host::Playback;
using host::PluginHost;

// Request sizes cycled through while playing: odd, tiny and large ones.
const std::vector<std::uint32_t> kCounts = {4096, 1, 333, 7, 10000, 2, 1024};

struct Stream {
  const char* file;
  int setting;  // DefaultAudioStream
  int stream;   // the audio stream it chooses
  bool lossless;
};

const Stream kStreams[] = {
    {"stereo.mp3", 0, 0, false}, {"surround.mp4", 0, 0, false}, {"mono.flac", 0, 0, true},
    {"vorbis.ogg", 0, 0, false}, {"opus.mkv", 0, 0, false},     {"pcm16.wav", 0, 0, true},
    {"multi.mkv", 0, 0, false},  {"multi.mkv", 1, 1, true},     {"multi.mkv", 2, 2, false},
    {"multi.mkv", 7, 2, false},  // past the last stream: the last one
};

// Files that go wrong midway: a damaged chunk the demuxer reports and skips, and audio whose
// rate and channel count change (it keeps the rate and layout of its start).
const Stream kUnusualStreams[] = {
    {"damaged.mp4", 0, 0, false},
    {"formatchange.ts", 0, 0, false},
};

std::string Reference(const Stream& s, const char* suffix = "") {
  std::string base = s.file;
  base.resize(base.find_last_of('.'));
  return FixturePath(base + ".a" + std::to_string(s.stream) + suffix + ".f32");
}

double Tolerance(const Stream& s) { return kFloatDecodersMayDiffer && !s.lossless ? 1e-4 : 0.0; }

std::string Label(const Stream& s) { return std::string(s.file) + " setting " + std::to_string(s.setting); }

// The length announcements the host received since the calls were cleared.
std::vector<HostCall> Announcements() {
  std::vector<HostCall> found;
  for (const HostCall& c : PluginHost::Calls()) {
    if (c.kind == HostCall::kLength) found.push_back(c);
  }
  return found;
}

class PluginPlayback : public ::testing::Test {
 protected:
  void SetUp() override { ChooseAudioStream(-1); }
  void TearDown() override {
    Plugin().close_file();
    ChooseAudioStream(-1);
  }
  const host::PluginTable& p = Plugin();
};

TEST_F(PluginPlayback, DeliversFFmpegsDecodeOfTheChosenStream) {
  std::vector<Stream> streams(std::begin(kStreams), std::end(kStreams));
  streams.insert(streams.end(), std::begin(kUnusualStreams), std::end(kUnusualStreams));
  for (const Stream& s : streams) {
    SCOPED_TRACE(Label(s));
    const std::string path = FixturePath(s.file);
    const MediaFacts facts = FactsOf(path);
    ASSERT_TRUE(facts.opened);
    ChooseAudioStream(s.setting);
    PluginHost::ClearCalls();
    Playback playback(p);
    ASSERT_TRUE(playback.Open(path));

    const std::vector<HostCall> lengths = Announcements();
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths[0].length, static_cast<float>(facts.whole_seconds));
    EXPECT_EQ(lengths[0].length_flag, 1);
    EXPECT_EQ(playback.format().sample_rate, facts.audio[s.stream].sample_rate);
    EXPECT_EQ(playback.format().channels, facts.audio[s.stream].channels);
    EXPECT_EQ(playback.format().bytes_per_value, 4u);

    const auto bytes = playback.ProcessToEnd(kCounts);
    const auto difference = PcmMatches(bytes, ReadWholeFile(Reference(s)), Tolerance(s));
    EXPECT_TRUE(difference);
    if (Tolerance(s) > 0) std::printf("%s: %s\n", Label(s).c_str(), difference.message());
    float after[16];
    EXPECT_EQ(playback.Process(after, 16), 0u);  // the end stays the end
  }
}

TEST_F(PluginPlayback, SeekingBackToAKeyFrameMatchesTheSameSeekInFFmpeg) {
  for (const Stream& s : kStreams) {
    SCOPED_TRACE(Label(s));
    ChooseAudioStream(s.setting);
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath(s.file)));
    float some[4096];
    playback.Process(some, 4096);  // seeking from the middle of playback
    EXPECT_EQ(playback.Seek(1500), 1.5);
    EXPECT_TRUE(PcmMatches(playback.ProcessToEnd(kCounts), ReadWholeFile(Reference(s, ".ss1.5")),
                           Tolerance(s)));
  }
}

TEST_F(PluginPlayback, SeekPositions) {
  const std::string path = FixturePath("stereo.mp3");
  const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath("stereo.a0.f32"));
  const double second = 44100 * 2 * 4;
  const double length = whole.size() / second;
  struct Case {
    std::uint32_t milliseconds;
    double position;  // what seek gives back: the position asked for
  };
  const Case cases[] = {{0, 0.0}, {2000, 2.0}, {60000, 60.0}, {4294967295u, 4294967.295}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    Playback playback(p);
    ASSERT_TRUE(playback.Open(path));
    float some[4096];
    playback.Process(some, 4096);
    EXPECT_DOUBLE_EQ(playback.Seek(c.milliseconds), c.position);
    // What follows the position, from the MP3 frame at or before it (26 ms each); past the
    // end, next to nothing. And playback ends.
    const std::vector<std::uint8_t> rest = playback.ProcessToEnd(4096);
    EXPECT_NEAR(rest.size() / second, std::max(0.0, length - c.position), 0.05);
    if (c.milliseconds == 0) {
      EXPECT_TRUE(PcmMatches(rest, whole, Tolerance(kStreams[0])));
    }
  }
}

TEST_F(PluginPlayback, CheckAndMeasureWithoutPlaying) {
  for (const char* file : {"stereo.mp3", "surround.mp4", "mono.flac", "vorbis.ogg", "opus.mkv",
                           "pcm16.wav", "multi.mkv", "truncated.mp3"}) {
    SCOPED_TRACE(file);
    const std::string path = FixturePath(file);
    const MediaFacts facts = FactsOf(path);
    PluginHost::ClearCalls();
    EXPECT_EQ(p.check_file(path.c_str(), 0), 1u);
    float length = -1;
    EXPECT_EQ(p.file_info(path.c_str(), 0, &length, 0), 1u);
    EXPECT_EQ(length, static_cast<float>(facts.whole_seconds));
    EXPECT_EQ(p.file_info(path.c_str(), 0, nullptr, 0), 1u);
    EXPECT_TRUE(Announcements().empty());  // only an open announces a length
  }
  const std::string video = FixturePath("videoonly.mkv");  // nothing to play
  float length = -1;
  EXPECT_EQ(p.check_file(video.c_str(), 0), 0u);
  EXPECT_EQ(p.file_info(video.c_str(), 0, &length, 0), 0u);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(p.open_file(video.c_str(), 0), 0u);
}

TEST_F(PluginPlayback, InspectingOtherFilesLeavesThePlayingOneAlone) {
  const Stream played = {"vorbis.ogg", 0, 0, false};
  Playback playback(p);
  ASSERT_TRUE(playback.Open(FixturePath(played.file)));
  std::vector<std::uint8_t> bytes;
  std::vector<float> buffer(4096);
  for (int i = 0; i < 20; ++i) {
    const std::uint32_t got = playback.Process(buffer.data(), 4096);
    bytes.insert(bytes.end(), reinterpret_cast<std::uint8_t*>(buffer.data()),
                 reinterpret_cast<std::uint8_t*>(buffer.data() + got));
    const std::string other = FixturePath(i % 2 ? "surround.mp4" : "random.mp3");
    float length;
    p.check_file(other.c_str(), 0);
    p.file_info(other.c_str(), 0, &length, 0);
  }
  const auto rest = playback.ProcessToEnd(kCounts);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  EXPECT_TRUE(PcmMatches(bytes, ReadWholeFile(Reference(played)), Tolerance(played)));
}

TEST_F(PluginPlayback, OpeningAnotherFileReplacesThePlayingOne) {
  const Stream second = {"mono.flac", 0, 0, true};
  Playback playback(p);
  ASSERT_TRUE(playback.Open(FixturePath("stereo.mp3")));
  float some[4096];
  ASSERT_EQ(playback.Process(some, 4096), 4096u);
  ASSERT_TRUE(playback.Open(FixturePath(second.file)));
  EXPECT_EQ(playback.format().sample_rate, 22050u);
  EXPECT_EQ(playback.format().channels, 1u);
  EXPECT_TRUE(PcmMatches(playback.ProcessToEnd(kCounts), ReadWholeFile(Reference(second)), 0.0));

  // A file that fails to open still closes the one before it.
  ASSERT_TRUE(playback.Open(FixturePath("stereo.mp3")));
  const std::string missing = FixturePath("no-such-file.mp3");
  EXPECT_EQ(p.open_file(missing.c_str(), 0), 0u);
  EXPECT_EQ(p.process(some, 4096), 0u);
}

// With no file open the entries that use it give nothing and write nothing.
void ExpectNoActiveFile(const host::PluginTable& p) {
  float samples[64];
  EXPECT_EQ(p.process(samples, 64), 0u);
  EXPECT_EQ(p.seek(1000), 0.0);
  host::FormatRecord format{7, 7, 7};
  p.set_format(&format);
  EXPECT_EQ(format.sample_rate, 7u);
  char text[64];
  std::memset(text, 'x', sizeof text);
  p.info_text(text, 0);
  p.general_info(text);
  EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'));
}

TEST_F(PluginPlayback, BadInputFailsEverywhereAndLeavesNoFileOpen) {
  const std::string long_name = FixturePath(std::string(4000, 'n') + ".mp3");
  const std::string inputs[] = {FixturePath("no-such-file.mp3"), FixturePath("empty.mp3"),
                                FixturePath("random.mp3"), FixturePath(""), long_name};
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path.substr(0, 120));
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath("pcm16.wav")));
    EXPECT_EQ(p.check_file(path.c_str(), 0), 0u);
    float length = -1;
    EXPECT_EQ(p.file_info(path.c_str(), 0, &length, 0), 0u);
    EXPECT_EQ(length, -1);
    PluginHost::ClearCalls();
    EXPECT_EQ(p.open_file(path.c_str(), 0), 0u);
    EXPECT_TRUE(Announcements().empty());
    ExpectNoActiveFile(p);
  }
  p.close_file();
  ExpectNoActiveFile(p);
}

TEST_F(PluginPlayback, ATruncatedFilePlaysWhatItHoldsAndEndsCleanly) {
  Playback playback(p);
  ASSERT_TRUE(playback.Open(FixturePath("truncated.mp3")));
  EXPECT_TRUE(PcmMatches(playback.ProcessToEnd(kCounts), ReadWholeFile(FixturePath("truncated.a0.f32")),
                         kFloatDecodersMayDiffer ? 1e-4 : 0.0));
  ASSERT_TRUE(playback.Open(FixturePath("truncated.mkv")));
  const auto bytes = playback.ProcessToEnd(kCounts);
  EXPECT_GT(bytes.size(), 0u);
  float after[16];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(playback.Process(after, 16), 0u);
}

// The text the entry writes into a buffer far larger than the text's bound, checking that
// nothing past the terminating zero was written.
template <typename Write>
std::string TextOf(Write write) {
  std::vector<char> buffer(8192, '\x5A');
  write(buffer.data());
  const size_t length = strnlen(buffer.data(), buffer.size());
  for (size_t i = length + 1; i < buffer.size(); ++i) {
    if (buffer[i] != '\x5A') {
      ADD_FAILURE() << "written at " << i << ", past the text of " << length;
      break;
    }
  }
  return std::string(buffer.data(), length);
}

TEST_F(PluginPlayback, InfoTexts) {
  // Files with video have two lines more: the video decoder and the picture size.
  for (const Stream& s : {Stream{"stereo.mp3", 0, 0, false}, Stream{"surround.mp4", 0, 0, false},
                          Stream{"mono.flac", 0, 0, true}, Stream{"opus.mkv", 0, 0, false},
                          Stream{"pcm16.wav", 0, 0, true}, Stream{"h264.mp4", 0, 0, false},
                          Stream{"mpeg4.avi", 0, 0, false}, Stream{"multi.mkv", 2, 2, false},
                          Stream{"cover.mp3", 0, 0, false}}) {
    SCOPED_TRACE(s.file);
    ChooseAudioStream(s.setting);
    const MediaFacts facts = FactsOf(FixturePath(s.file));
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath(s.file)));
    float some[1000];
    playback.Process(some, 1000);  // the texts do not change with playback
    EXPECT_EQ(TextOf([&](char* t) { p.info_text(t, 0); }), ExpectedInfoText(facts, s.stream));
    EXPECT_EQ(TextOf([&](char* t) { p.general_info(t); }), ExpectedGeneralInfo(facts, s.stream));
    p.info_text(nullptr, 0);
  }
}

}  // namespace
