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
};

const Stream kStreams[] = {
    {"stereo.mp3", 0, 0}, {"surround.mp4", 0, 0}, {"mono.flac", 0, 0},
    {"vorbis.ogg", 0, 0}, {"opus.mkv", 0, 0},     {"pcm16.wav", 0, 0},
    {"multi.mkv", 0, 0},  {"multi.mkv", 1, 1},     {"multi.mkv", 2, 2},
    {"multi.mkv", 7, 2},  // past the last stream: the last one
    // Matroska with zlib-compressed tracks; the sound of AV1 films.
    {"zlib.mkv", 0, 0},   {"av1opus.webm", 0, 0}, {"av1aac.mp4", 0, 0},
};

// Files that go wrong midway: a damaged chunk the demuxer reports and skips, and audio whose
// rate and channel count change (it keeps the rate and layout of its start).
const Stream kUnusualStreams[] = {
    {"damaged.mp4", 0, 0},
    {"formatchange.ts", 0, 0},
};

std::string Reference(const Stream& s, const char* suffix = "") {
  std::string base = s.file;
  base.resize(base.find_last_of('.'));
  return FixturePath(base + ".a" + std::to_string(s.stream) + suffix + ".f32");
}

double Tolerance(const Stream& s) { return ReferenceTolerance(s.file, s.stream); }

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

struct SeekCase {
  const char* file;
  const char* reference;  // FFmpeg's whole decode
  bool lossless;
  std::vector<double> targets;  // seconds: multiples of a millisecond
  // Frames the start may be off: Matroska keeps millisecond timestamps, MPEG-TS 90 kHz ones.
  int timestamp_error;
  // After the settling, natively: 0 for bit for bit. The encoder's noise substitution (the
  // 5.1 AAC file) makes the decoder's noise differ for good after any restart.
  double tolerance;
};

// Audio-only files, and films with a key frame every 10 s: targets just after a key frame, in
// the middle, just before the next and in the last second.
const SeekCase kSeekCases[] = {
    {"stereo.mp3", "stereo.a0.f32", false, {0.5, 1.5, 3.5}, 0, 0.0},
    {"surround.mp4", "surround.a0.f32", false, {0.5, 1.5, 2.5}, 0, 0.01},
    {"mono.flac", "mono.a0.f32", true, {0.5, 1.5, 2.5}, 0, 0.0},
    {"vorbis.ogg", "vorbis.a0.f32", false, {0.5, 1.5, 3.5}, 0, 0.0},
    {"opus.mkv", "opus.a0.f32", false, {0.5, 1.5, 3.5}, 48, 0.05},
    {"pcm16.wav", "pcm16.a0.f32", true, {0.5, 1.5, 3.5}, 0, 0.0},
    {"seek10.mkv", "seek10.mkv.a0.f32", false, {10.04, 15.0, 19.96, 23.52}, 45, 0.05},
    {"seek10.mp4", "seek10.mp4.a0.f32", false, {10.04, 15.0, 19.96, 23.52}, 0, 0.0},
    // Its timestamps start near 1.46 s: a seek to 0 is the start, as at open.
    {"seek10.ts", "seek10.ts.a0.f32", false, {0.0, 10.04, 15.0, 19.96, 23.52}, 1, 0.05},
    {"seek10.avi", "seek10.avi.a0.f32", false, {10.04, 15.0, 19.96, 23.52}, 0, 0.0},
};

// The offset, within +-`reach` frames, at which `actual` best matches `expected` (least
// squared difference over their first 8192 frames); 0 wins ties. The reach stays below half a
// period of the fixtures' tones, which would match at every period.
int BestOffset(const std::vector<float>& actual, const std::vector<float>& expected, int channels, int reach) {
  int best = 0;
  double best_error = 1e300;
  for (int offset : {0, -1, 1, -2, 2, -3, 3, -4, 4, -6, 6, -8, 8}) {
    if (std::abs(offset) > reach) continue;
    double error = 0;
    for (size_t i = 8 * channels; i < std::min<size_t>(8192 * channels, actual.size()); ++i) {
      const long j = static_cast<long>(i) + offset * channels;
      if (j >= 0 && static_cast<size_t>(j) < expected.size()) error += std::pow(double(actual[i]) - expected[j], 2);
    }
    if (error < best_error) best_error = error, best = offset;
  }
  return best;
}

TEST_F(PluginPlayback, ASeekDeliversTheAudioFromItsTarget) {
  std::printf("%-13s %8s | %8s %10s %6s\n", "file", "target", "frames", "settled", "shift");
  for (const SeekCase& c : kSeekCases) {
    const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath(c.reference));
    ASSERT_FALSE(whole.empty()) << c.reference;
    for (const double target : c.targets) {
      SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(target));
      Playback playback(p);
      ASSERT_TRUE(playback.Open(FixturePath(c.file)));
      float some[4096];
      playback.Process(some, 4096);  // seeking from the middle of playback
      const auto milliseconds = static_cast<std::uint32_t>(std::lround(target * 1000));
      EXPECT_DOUBLE_EQ(playback.Seek(milliseconds), milliseconds / 1000.0);
      const std::uint32_t rate = playback.format().sample_rate, channels = playback.format().channels;
      const std::vector<std::uint8_t> delivered = playback.ProcessToEnd(kCounts);
      const std::vector<float> actual = Samples(delivered);
      // FFmpeg's whole decode from sample round(target x rate) on.
      const size_t first = static_cast<size_t>(std::llround(target * rate)) * channels * 4;
      const std::vector<float> expected = Samples(whole, first);
      const long frames_off = (static_cast<long>(actual.size()) - static_cast<long>(expected.size())) / channels;
      EXPECT_LE(std::labs(frames_off), c.timestamp_error) << "the audio starts " << frames_off << " frames early";
      const int shift = BestOffset(actual, expected, static_cast<int>(channels), std::max(8, c.timestamp_error));
      EXPECT_LE(std::abs(shift), c.timestamp_error);
      // Where it equals the whole decode bit for bit from then on (to the end, or within a
      // second): at once for lossless streams; a lossy decoder restarted shortly before may
      // take a few milliseconds to settle.
      const size_t span = std::min({actual.size(), expected.size(), static_cast<size_t>(rate) * channels});
      size_t settled = span;
      while (settled > 0 && std::memcmp(&actual[settled - 1], &expected[settled - 1], 4) == 0) --settled;
      const double settled_ms = 1000.0 * static_cast<double>(settled / channels) / rate;
      std::printf("%-13s %8.3f | %8zu %7.1f ms %6d\n", c.file, target, actual.size() / channels, settled_ms, shift);
      if (shift != 0 || frames_off != 0) continue;
      const double tolerance = std::max(c.tolerance, ReferenceTolerance(c.file));
      const bool exact = tolerance == 0.0;
      if (c.lossless) {
        EXPECT_EQ(settled, 0u);
      }
      if (exact) {
        EXPECT_LT(settled_ms, 20.0);
      }
      // After the settling, the rest equals the whole decode (within the tolerance given).
      const size_t skip = static_cast<size_t>(0.05 * rate) * channels * 4;
      const std::vector<std::uint8_t> tail(delivered.begin() + std::min(skip, delivered.size()), delivered.end());
      const std::vector<std::uint8_t> wanted(whole.begin() + std::min(first + skip, whole.size()), whole.end());
      EXPECT_TRUE(PcmMatches(tail, wanted, tolerance));
    }
  }
}

TEST_F(PluginPlayback, SeekPositions) {
  const std::string path = FixturePath("stereo.mp3");
  const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath("stereo.a0.f32"));
  const double announced = FactsOf(path).whole_seconds;
  struct Case {
    std::uint32_t milliseconds;
    bool past_the_end;
  };
  const Case cases[] = {{0, false}, {2000, false}, {60000, true}, {4294967295u, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    Playback playback(p);
    ASSERT_TRUE(playback.Open(path));
    float some[4096];
    playback.Process(some, 4096);
    const double position = playback.Seek(c.milliseconds);
    const std::vector<std::uint8_t> rest = playback.ProcessToEnd(4096);
    if (c.past_the_end) {
      // Nothing to play, and the position is the end of the file.
      EXPECT_TRUE(rest.empty());
      EXPECT_GE(position, announced);
      EXPECT_LE(position, announced + 1.0);
    } else {
      EXPECT_DOUBLE_EQ(position, c.milliseconds / 1000.0);
      EXPECT_EQ(rest.size(), whole.size() - static_cast<size_t>(std::llround(position * 44100)) * 8);
    }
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
  const Stream played = {"vorbis.ogg", 0, 0};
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
  const Stream second = {"mono.flac", 0, 0};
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
                         ReferenceTolerance("truncated.mp3")));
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
  for (const Stream& s : {Stream{"stereo.mp3", 0, 0}, Stream{"surround.mp4", 0, 0},
                          Stream{"mono.flac", 0, 0}, Stream{"opus.mkv", 0, 0},
                          Stream{"pcm16.wav", 0, 0}, Stream{"h264.mp4", 0, 0},
                          Stream{"mpeg4.avi", 0, 0}, Stream{"multi.mkv", 2, 2},
                          Stream{"cover.mp3", 0, 0}, Stream{"coverpng.mp3", 0, 0},
                          Stream{"zlib.mkv", 0, 0}, Stream{"av1opus.webm", 0, 0},
                          Stream{"av1aac.mp4", 0, 0}}) {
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
  // FFmpeg 5.1's own AV1 decoder needs hardware: the one named must be dav1d.
  Playback playback(p);
  ASSERT_TRUE(playback.Open(FixturePath("av1opus.webm")));
  EXPECT_NE(TextOf([&](char* t) { p.general_info(t); }).find("Video Codec\tdav1d AV1 decoder by VideoLAN\r"),
            std::string::npos);
}

TEST_F(PluginPlayback, GeneralInfoNamesTheSubtitlesDrawn) {
  struct Case {
    const char* file;
    const char* ini;        // the setting file's text, or null for none
    const char* subtitles;  // the line expected, or null for none
    bool video;
  };
  const Case cases[] = {
      {"karaoke.mkv", nullptr, "\rSubtitles\tASS (Advanced SubStation Alpha) subtitle\r", true},
      {"srt-sidecar.mp4", nullptr, "\rSubtitles\tSubRip subtitle\r", true},
      {"movtext.mp4", nullptr, "\rSubtitles\t3GPP Timed Text subtitle (und)\r", true},
      // Bitmaps: the film's own track, or the .idx beside it; text first when a film has both.
      {"bitmap-pgs.mkv", nullptr, "\rSubtitles\tHDMV Presentation Graphic Stream subtitles\r", true},
      {"bitmap-dvd.mkv", nullptr, "\rSubtitles\tDVD subtitles (fre)\r", true},
      {"bitmap-vobsub.mp4", nullptr, "\rSubtitles\tDVD subtitles (en)\r", true},
      {"bitmap-dvb.ts", nullptr, "\rSubtitles\tDVB subtitles (und)\r", true},
      {"bitmap-and-text.mkv", nullptr, "\rSubtitles\tSubRip subtitle\r", true},
      {"bitmap-pgs.mkv", "[XMPlay]\r\nShowSubtitles=0\r\n", nullptr, true},
      // Lyrics on black: subtitles, and no video lines.
      {"lyrics-audio.mkv", nullptr, "\rSubtitles\tASS (Advanced SubStation Alpha) subtitle\r", false},
      {"karaoke.mkv", "[XMPlay]\r\nShowSubtitles=0\r\n", nullptr, true},
      {"lyrics-audio.mkv", "[XMPlay]\r\nShowSubtitles=0\r\n", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.ini ? " with subtitles off" : ""));
    if (c.ini) WriteTextFile("xmplay.ini", c.ini);
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath(c.file)));
    const std::string text = TextOf([&](char* t) { p.general_info(t); });
    if (c.subtitles) {
      EXPECT_NE(text.find(c.subtitles), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Subtitles"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("\rVideo Codec\t") != std::string::npos, c.video) << text;
    std::remove("xmplay.ini");
  }
}

}  // namespace
