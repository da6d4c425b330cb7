#include "pipeline/ffmpeg_media_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/pcm_compare.h"

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove("xmplay.ini"); }
  void TearDown() override { std::remove("xmplay.ini"); }
};

ReaderPtr OpenAudio(const std::string& fixture, AudioFormatDescription* format, std::int32_t setting = 0) {
  ReaderPtr reader = CreateReader(FixturePath(fixture).c_str(), setting);
  if (reader && !reader->SetUpAudio(format)) reader.reset();
  return reader;
}

// Pulls audio until the reader has nothing more, in chunks that cycle through odd and even
// sizes, as a host with an uneven buffer would.
std::vector<std::uint8_t> PullAll(MediaReader& reader, std::vector<std::uint32_t> chunks = {}) {
  if (chunks.empty()) chunks = {4096, 1, 7, 1000, 333, 65536, 4, 12345};
  std::vector<std::uint8_t> all;
  std::vector<std::uint8_t> block(70000);
  for (size_t i = 0;; ++i) {
    std::uint32_t want = chunks[i % chunks.size()];
    void* destination = block.data();
    std::uint32_t got = reader.ReadAudio(destination, want);
    EXPECT_LE(got, want);
    all.insert(all.end(), block.begin(), block.begin() + got);
    if (got < want) {
      // At the end the reader hands out what is left, then nothing, however often it is asked.
      destination = block.data();
      EXPECT_EQ(reader.ReadAudio(destination, 4096), 0u);
      EXPECT_EQ(reader.ReadAudio(destination, 4096), 0u);
      return all;
    }
  }
}

TEST_F(ReaderTest, KeepsAtMostAHundredAudioStreams) {
  // 102 audio streams: a setting past the table plays the hundredth, never beyond it.
  AudioFormatDescription format{};
  ReaderPtr reader = OpenAudio("many.mkv", &format, 150);
  ASSERT_TRUE(reader);
  EXPECT_EQ(static_cast<FfmpegMediaReader*>(reader.get())->audio_stream_index(), 99);
  EXPECT_TRUE(PcmMatches(PullAll(*reader), ReadWholeFile(FixturePath("many.a99.f32")), 0.0));
}

TEST_F(ReaderTest, TheSettingChoosesTheAudioStream) {
  struct {
    std::int32_t setting;
    int index;  // container index: stream 0 is the video
  } cases[] = {{0, 1}, {2, 3}, {3, 3}, {7, 3}, {1, 2}, {-1, 1}, {-3, 1}, {INT32_MAX, 3}, {INT32_MIN, 1}};
  for (const auto& c : cases) {
    ReaderPtr reader = CreateReader(FixturePath("multi.mkv").c_str(), c.setting);
    ASSERT_TRUE(reader);
    auto* ffmpeg = static_cast<FfmpegMediaReader*>(reader.get());
    EXPECT_EQ(ffmpeg->audio_stream_index(), c.index) << c.setting;
    EXPECT_EQ(ffmpeg->video_stream_index(), 0);
  }
  // The reader takes the setting it is given and reads no file for it.
  WriteStreamSetting("2");
  ReaderPtr reader = CreateReader(FixturePath("multi.mkv").c_str(), 0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(static_cast<FfmpegMediaReader*>(reader.get())->audio_stream_index(), 1);
}

TEST_F(ReaderTest, AudioFormatDescribesTheStreamsOwnSampleFormat) {
  struct {
    const char* file;
    std::uint16_t channels, bits;
    std::uint32_t rate;
  } cases[] = {
      {"stereo.mp3", 2, 16, 44100},    // planar float reports 16
      {"surround.mp4", 6, 16, 48000},  // planar float
      {"mono.flac", 1, 32, 22050},     // 32-bit integer (24-bit source)
      {"opus.mkv", 2, 16, 48000},      // planar float
      {"pcm16.wav", 2, 16, 44100},
  };
  for (const auto& c : cases) {
    AudioFormatDescription format{};
    ReaderPtr reader = OpenAudio(c.file, &format);
    ASSERT_TRUE(reader) << c.file;
    EXPECT_EQ(format.format_tag, 1);
    EXPECT_EQ(format.channels, c.channels) << c.file;
    EXPECT_EQ(format.samples_per_second, c.rate) << c.file;
    EXPECT_EQ(format.bits_per_sample, c.bits) << c.file;
    EXPECT_EQ(format.block_align, c.channels * c.bits / 8) << c.file;
    EXPECT_EQ(format.average_bytes_per_second, c.rate * format.block_align) << c.file;
    EXPECT_EQ(format.extra_size, 20);
  }
}

TEST_F(ReaderTest, LengthIsWholeSeconds) {
  // stereo.mp3 lasts a little over 4 s; raw H.264 carries no length at all.
  ReaderPtr reader = CreateReader(FixturePath("stereo.mp3").c_str(), 0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->DurationSeconds(), 4.0);

  ReaderPtr unknown = CreateReader(FixturePath("noduration.h264").c_str(), 0);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->DurationSeconds(), 0.0);
}

TEST_F(ReaderTest, PositionIsTheSeekTargetPlusWhatWasDelivered) {
  AudioFormatDescription format{};
  ReaderPtr reader = OpenAudio("pcm16.wav", &format);  // 44.1 kHz stereo: 352800 bytes a second
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->PositionSeconds(), 0.0);
  ASSERT_EQ(reader->Seek(1.0), 1);
  EXPECT_EQ(reader->PositionSeconds(), 1.0);
  std::vector<std::uint8_t> block(352800);
  std::uint32_t delivered = 0;
  for (const std::uint32_t pull : {100000u, 252800u, 8u, 176400u, 176392u}) {
    void* destination = block.data();
    ASSERT_EQ(reader->ReadAudio(destination, pull), pull);
    delivered += pull;
    const double seconds = 1.0 + delivered / 352800.0;
    EXPECT_DOUBLE_EQ(reader->PositionSeconds(), seconds);
  }
}

TEST_F(ReaderTest, SeeksAndRefusals) {
  AudioFormatDescription format{};
  ReaderPtr reader = OpenAudio("pcm16.wav", &format);
  ASSERT_TRUE(reader);
  struct {
    double seconds;
    int result;
    double position;
  } cases[] = {
      {2.5, 1, 2.5},
      {1.5, 1, 1.5},
      {HUGE_VAL, 0, 1.5},  // refused: nothing changes
      {std::nan(""), 0, 1.5},
      {0.0, 1, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader->Seek(c.seconds), c.result) << c.seconds;
    EXPECT_EQ(reader->PositionSeconds(), c.position) << c.seconds;
  }
}

TEST_F(ReaderTest, ZeroByteReadReadsNothing) {
  AudioFormatDescription format{};
  ReaderPtr reader = OpenAudio("pcm16.wav", &format);
  ASSERT_TRUE(reader);
  std::uint8_t byte = 0;
  void* destination = &byte;
  EXPECT_EQ(reader->ReadAudio(destination, 0), 0u);
  EXPECT_EQ(reader->ReadAudio(nullptr, 16), 0u);
  void* none = nullptr;
  EXPECT_EQ(reader->ReadAudio(none, 16), 0u);
  EXPECT_TRUE(PcmMatches(PullAll(*reader), ReadWholeFile(FixturePath("pcm16.a0.f32")), 0.0));
}

TEST_F(ReaderTest, StreamChoiceAndMediaTypes) {
  // Audio only: no video to set up, and the record stays untouched.
  ReaderPtr audio = CreateReader(FixturePath("mono.flac").c_str(), 0);
  ASSERT_TRUE(audio);
  VideoFormatDescription untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  VideoFormatDescription video = untouched;
  EXPECT_EQ(audio->SetUpVideo(&video), 0);
  EXPECT_EQ(std::memcmp(&video, &untouched, sizeof video), 0);
  EXPECT_EQ(audio->SetUpAudio(nullptr), 0);
  AudioFormatDescription format{};
  EXPECT_EQ(audio->GetName(ReaderName::kAudioDecoder), nullptr);  // no decoder before the set-up
  ASSERT_EQ(audio->SetUpAudio(&format), 1);
  ASSERT_NE(audio->GetName(ReaderName::kContainer), nullptr);
  EXPECT_STREQ(audio->GetName(ReaderName::kContainer), "raw FLAC");
  ASSERT_NE(audio->GetName(ReaderName::kAudioDecoder), nullptr);
  EXPECT_STREQ(audio->GetName(ReaderName::kAudioDecoder), "FLAC (Free Lossless Audio Codec)");
  EXPECT_EQ(audio->GetName(ReaderName::kVideoDecoder), nullptr);

  // Video only: opens, but has no audio to decode.
  ReaderPtr silent = CreateReader(FixturePath("videoonly.mkv").c_str(), 0);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->SetUpAudio(&format), 0);
}

TEST_F(ReaderTest, CdgNamesOpenTheirCompanionAudio) {
  // The companion is found beside the CD+G file whatever the case of either name.
  const std::string ogg = "Song.ogg";
  ASSERT_TRUE(WriteBinaryFile(ogg, ReadWholeFile(FixturePath("vorbis.ogg"))));
  for (const char* name : {"Song.CdG", "Song.cdg", "Song.CDG"}) {
    ReaderPtr reader = CreateReader(name, 0);
    ASSERT_TRUE(reader) << name;
    EXPECT_STREQ(reader->GetName(ReaderName::kContainer), "Ogg") << name;
  }
  EXPECT_FALSE(CreateReader("Other.cdg", 0));  // no companion
  EXPECT_FALSE(CreateReader("cdg", 0));
  std::remove(ogg.c_str());
  EXPECT_FALSE(CreateReader("Song.CdG", 0));
}

TEST_F(ReaderTest, NamesOutsideAsciiOpen) {
  // The host's names are 8-bit text in the system's code page ("café" here in Windows-1252).
  const std::string name = "caf\xe9.mp3";
  ASSERT_TRUE(WriteBinaryFile(name, ReadWholeFile(FixturePath("stereo.mp3"))));
  EXPECT_TRUE(CreateReader(name.c_str(), 0));
  std::remove(name.c_str());
}

TEST_F(ReaderTest, BadInputGivesNoReader) {
  std::string long_name(4000, 'a');
  long_name += ".mp3";
  const std::string cases[] = {
      FixturePath("missing.mp3"), FixturePath("empty.mp3"), FixturePath("random.mp3"),
      FixturePath(""),  // the fixture directory itself
      long_name,        std::string(),
  };
  for (const std::string& path : cases) EXPECT_FALSE(CreateReader(path.c_str(), 0)) << path.substr(0, 80);
  EXPECT_FALSE(CreateReader(nullptr, 0));
}

TEST_F(ReaderTest, AudioThatCannotBeDecodedIsNotSetUp) {
  // A WAV file whose format tag no decoder knows: it opens, but offers no audio to play.
  std::string wav = "RIFF";
  auto put = [&wav](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::uint32_t data_size = 44100 * 4;
  put(36 + data_size, 4);
  wav += "WAVEfmt ";
  put(16, 4);
  put(0x2222, 2);  // unknown format tag
  put(2, 2);
  put(44100, 4);
  put(44100 * 4, 4);
  put(4, 2);
  put(16, 2);
  wav += "data";
  put(data_size, 4);
  wav.append(data_size, '\x01');
  WriteTextFile("unknown.wav", wav);
  ReaderPtr reader = CreateReader("unknown.wav", 0);
  ASSERT_TRUE(reader);
  AudioFormatDescription format{};
  EXPECT_EQ(reader->SetUpAudio(&format), 0);
  std::uint8_t block[64];
  void* destination = block;
  EXPECT_EQ(reader->ReadAudio(destination, sizeof block), 0u);
  reader.reset();
  std::remove("unknown.wav");
}

TEST_F(ReaderTest, TruncatedContainerPlaysWhatItHolds) {
  AudioFormatDescription format{};
  ReaderPtr reader = OpenAudio("truncated.mkv", &format);
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> pcm = PullAll(*reader);
  EXPECT_GT(pcm.size(), 44100u * 4);  // the first half of four seconds, at least a second of it
}

TEST_F(ReaderTest, OperationsBeforeOpenFailCleanly) {
  FfmpegMediaReader reader;
  AudioFormatDescription format{};
  EXPECT_EQ(reader.DurationSeconds(), 0.0);
  EXPECT_EQ(reader.Seek(1.0), 0);
  EXPECT_EQ(reader.SetUpAudio(&format), 0);
  EXPECT_EQ(reader.GetName(ReaderName::kContainer), nullptr);
  std::uint8_t byte;
  void* destination = &byte;
  EXPECT_EQ(reader.ReadAudio(destination, 1), 0u);
}

}  // namespace
