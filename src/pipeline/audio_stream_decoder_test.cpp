// The audio stream decoder's states, driven by packets read here with libavformat: set-up,
// decoding, the drain at the end, reading on after it, restarts and empty packets.
#include "pipeline/audio_stream_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/pcm_compare.h"
#include "support/stream_packets.h"

namespace {

using State = AudioStreamDecoder::State;

using AudioPackets = StreamPackets;

AudioPackets ReadAudioPackets(const std::string& fixture) { return ReadStreamPackets(fixture, AVMEDIA_TYPE_AUDIO); }

std::vector<std::uint8_t> Held(PcmBuffer& pcm) {
  const std::uint8_t* p = pcm.Data();
  return p ? std::vector<std::uint8_t>(p, p + pcm.ByteCount()) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> Reference(const std::string& name) { return ReadWholeFile(FixturePath(name)); }

// Where a packet's first sample lies in the reference decode.
size_t ReferenceOffset(const AudioPackets& a, const AVPacket& packet) {
  const AVCodecParameters& p = *a.stream->codecpar;
  const std::int64_t sample = av_rescale_q(packet.pts, a.stream->time_base, AVRational{1, p.sample_rate});
  return static_cast<size_t>(sample) * static_cast<size_t>(p.ch_layout.nb_channels) * 4;
}

void DecodeRange(AudioStreamDecoder& decoder, const AudioPackets& a, size_t from, size_t to) {
  for (size_t i = from; i < to && i < a.packets.size(); ++i) decoder.Decode(*a.packets[i]);
}

TEST(AudioStreamDecoderTest, SetUpRefusals) {
  AudioPackets pcm16 = ReadAudioPackets("pcm16.wav");
  ASSERT_TRUE(pcm16.stream);
  // A video stream announces no rate or channels; built streams that no decoder can take.
  FormatContextPtr video;
  {
    AVFormatContext* opened = nullptr;
    ASSERT_EQ(avformat_open_input(&opened, FixturePath("mpeg4.avi").c_str(), nullptr, nullptr), 0);
    video.reset(opened);
    ASSERT_GE(avformat_find_stream_info(opened, nullptr), 0);
  }
  const int video_index = av_find_best_stream(video.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(video_index, 0);
  FormatContextPtr built(avformat_alloc_context());
  ASSERT_TRUE(built);
  auto make_stream = [&built](AVCodecID codec, int rate, int channels) {
    AVStream* s = avformat_new_stream(built.get(), nullptr);
    s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    s->codecpar->codec_id = codec;
    s->codecpar->sample_rate = rate;
    if (channels > 0) av_channel_layout_default(&s->codecpar->ch_layout, channels);
    s->time_base = AVRational{1, rate > 0 ? rate : 1};
    return s;
  };
  PcmBuffer pcm;
  struct {
    const char* what;
    const AVStream* stream;
    PcmBuffer* buffer;
  } cases[] = {
      {"no PCM buffer", pcm16.stream, nullptr},
      {"a video stream", video->streams[video_index], &pcm},
      {"a codec no decoder knows", make_stream(AV_CODEC_ID_NONE, 44100, 2), &pcm},
      {"no channels", make_stream(AV_CODEC_ID_PCM_S16LE, 44100, 0), &pcm},
      {"no sample rate", make_stream(AV_CODEC_ID_PCM_S16LE, 0, 2), &pcm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AudioStreamDecoder decoder;
    EXPECT_FALSE(decoder.SetUp(*c.stream, c.buffer));
    EXPECT_EQ(decoder.state(), State::kNotSetUp);
    EXPECT_FALSE(decoder.usable());
    decoder.Decode(*pcm16.packets[0]);
    decoder.Drain();
    decoder.Restart();
    EXPECT_EQ(decoder.state(), State::kNotSetUp);
    EXPECT_EQ(pcm.ByteCount(), 0u);
  }

  // Set up once: a second set-up is refused and the first buffer keeps receiving.
  AudioStreamDecoder decoder;
  PcmBuffer other;
  ASSERT_TRUE(decoder.SetUp(*pcm16.stream, &pcm));
  EXPECT_EQ(decoder.state(), State::kDecoding);
  EXPECT_TRUE(decoder.usable());
  EXPECT_EQ(decoder.sample_rate(), 44100);
  EXPECT_EQ(decoder.channel_count(), 2);
  EXPECT_EQ(decoder.announced_format(), AV_SAMPLE_FMT_S16);
  EXPECT_FALSE(decoder.SetUp(*pcm16.stream, &other));
  decoder.Decode(*pcm16.packets[0]);
  EXPECT_GT(pcm.ByteCount(), 0u);
  EXPECT_EQ(other.ByteCount(), 0u);
  EXPECT_EQ(decoder.state(), State::kDecoding);
}

struct WholeStream {
  const char* file;
  const char* reference;
};

TEST(AudioStreamDecoderTest, EveryPacketThenTheDrainGivesTheReferenceAndTheDrainIsOnce) {
  const WholeStream cases[] = {
      {"pcm16.wav", "pcm16.a0.f32"},
      {"mono.flac", "mono.a0.f32"},
      // Rate and layout change midway: the converter resamples and holds a tail for the drain.
      {"formatchange.ts", "formatchange.a0.f32"},
  };
  for (const WholeStream& c : cases) {
    SCOPED_TRACE(c.file);
    AudioPackets a = ReadAudioPackets(c.file);
    ASSERT_TRUE(a.stream);
    ASSERT_FALSE(a.packets.empty());
    PcmBuffer pcm;
    AudioStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
    DecodeRange(decoder, a, 0, a.packets.size());
    EXPECT_EQ(decoder.state(), State::kDecoding);
    decoder.Drain();
    EXPECT_EQ(decoder.state(), State::kDrained);
    EXPECT_TRUE(PcmMatches(Held(pcm), Reference(c.reference), ReferenceTolerance(c.file)));
    const std::uint32_t drained = pcm.ByteCount();
    decoder.Drain();
    EXPECT_EQ(decoder.state(), State::kDrained);
    EXPECT_EQ(pcm.ByteCount(), drained);
  }
}

TEST(AudioStreamDecoderTest, APacketAfterTheDrainResumesDecoding) {
  const WholeStream cases[] = {{"pcm16.wav", "pcm16.a0.f32"}, {"mono.flac", "mono.a0.f32"}};
  for (const WholeStream& c : cases) {
    SCOPED_TRACE(c.file);
    AudioPackets a = ReadAudioPackets(c.file);
    ASSERT_TRUE(a.stream);
    const size_t half = a.packets.size() / 2;
    ASSERT_GT(half, 1u);
    PcmBuffer pcm;
    AudioStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
    DecodeRange(decoder, a, 0, half);
    decoder.Drain();  // what looked like the end
    ASSERT_EQ(decoder.state(), State::kDrained);
    decoder.Decode(*a.packets[half]);
    EXPECT_EQ(decoder.state(), State::kDecoding);
    DecodeRange(decoder, a, half + 1, a.packets.size());
    decoder.Drain();
    EXPECT_EQ(decoder.state(), State::kDrained);
    EXPECT_TRUE(PcmMatches(Held(pcm), Reference(c.reference), 0.0));
  }
}

TEST(AudioStreamDecoderTest, NothingDecodedBeforeARestartComesOutAfterIt) {
  struct {
    const char* file;
    const char* reference;
    size_t restart_at;  // packet decoding starts again from
    bool drain_first;   // restarted from the drained state
  } cases[] = {
      {"pcm16.wav", "pcm16.a0.f32", 100, false},
      {"pcm16.wav", "pcm16.a0.f32", 3, true},
      {"mono.flac", "mono.a0.f32", 10, false},
      {"mono.flac", "mono.a0.f32", 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " from packet " + std::to_string(c.restart_at));
    AudioPackets a = ReadAudioPackets(c.file);
    ASSERT_TRUE(a.stream);
    ASSERT_LT(c.restart_at + 1, a.packets.size());
    PcmBuffer pcm;
    AudioStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
    // Past the point decoding starts again from, as a seek backwards does.
    DecodeRange(decoder, a, 0, c.drain_first ? a.packets.size() : c.restart_at + 5);
    if (c.drain_first) decoder.Drain();
    pcm.Clear();
    decoder.Restart();
    EXPECT_EQ(decoder.state(), State::kDecoding);
    EXPECT_TRUE(decoder.usable());
    EXPECT_EQ(pcm.ByteCount(), 0u);
    DecodeRange(decoder, a, c.restart_at, a.packets.size());
    decoder.Drain();
    std::vector<std::uint8_t> whole = Reference(c.reference);
    const size_t offset = ReferenceOffset(a, *a.packets[c.restart_at]);
    ASSERT_LT(offset, whole.size());
    EXPECT_TRUE(PcmMatches(Held(pcm), std::vector<std::uint8_t>(whole.begin() + offset, whole.end()), 0.0));
  }

  // A decoder that carries state from packet to packet: after a seek and a restart the output is
  // that of a decoder starting there, as FFmpeg's own decode after the same seek.
  AudioPackets mp3 = ReadAudioPackets("stereo.mp3");
  ASSERT_TRUE(mp3.stream);
  PcmBuffer pcm;
  AudioStreamDecoder decoder;
  ASSERT_TRUE(decoder.SetUp(*mp3.stream, &pcm));
  DecodeRange(decoder, mp3, 0, mp3.packets.size() * 3 / 4);
  ASSERT_GE(av_seek_frame(mp3.format.get(), -1, 1500000, AVSEEK_FLAG_BACKWARD), 0);
  mp3.packets.clear();
  ReadRestOfStream(&mp3);
  ASSERT_FALSE(mp3.packets.empty());
  pcm.Clear();
  decoder.Restart();
  DecodeRange(decoder, mp3, 0, mp3.packets.size());
  decoder.Drain();
  EXPECT_TRUE(PcmMatches(Held(pcm), Reference("stereo.a0.ss1.5.f32"), ReferenceTolerance("stereo.mp3")));
}

TEST(AudioStreamDecoderTest, AfterARestartUntimedFramesAreTrimmedAsFollowingOn) {
  // A damaged packet can hold frames the decoder gives untimed (an MPEG-TS PES merged with the
  // next ones, WMA's): the trim still ends at the target, counting on from the packet stamped
  // last. Without any stamp since the restart there is nothing to count from: it all plays.
  struct {
    const char* label;
    size_t stamped;  // packets from the restart that keep their stamps
    bool trimmed;
  } cases[] = {
      {"every packet stamped", 1000, true},
      {"only the first after the restart stamped", 1, true},
      {"the first two stamped", 2, true},
      {"none stamped", 0, false},
  };
  const size_t restart_at = 40;
  const double target = 1.2345;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AudioPackets a = ReadAudioPackets("pcm16.wav");
    ASSERT_TRUE(a.stream);
    ASSERT_LT(restart_at + 10, a.packets.size());
    const std::vector<std::uint8_t> whole = Reference("pcm16.a0.f32");
    const size_t landing = ReferenceOffset(a, *a.packets[restart_at]);
    for (size_t i = restart_at + c.stamped; i < a.packets.size(); ++i) a.packets[i]->pts = a.packets[i]->dts = AV_NOPTS_VALUE;
    PcmBuffer pcm;
    AudioStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
    DecodeRange(decoder, a, 0, 5);
    pcm.Clear();
    decoder.Restart();
    decoder.TrimBefore(target);
    DecodeRange(decoder, a, restart_at, a.packets.size());
    const int rate = a.stream->codecpar->sample_rate, channels = a.stream->codecpar->ch_layout.nb_channels;
    const size_t from = c.trimmed ? static_cast<size_t>(std::llround(target * rate)) * channels * 4 : landing;
    ASSERT_LT(from, whole.size());
    EXPECT_TRUE(PcmMatches(Held(pcm), std::vector<std::uint8_t>(whole.begin() + from, whole.end()), 0.0));
    double appended = -1.0;
    EXPECT_EQ(decoder.AppendedFrom(&appended), c.trimmed);
    if (c.trimmed) {
      EXPECT_NEAR(appended, target, 1.0 / rate);
    }
  }
}

TEST(AudioStreamDecoderTest, AnEmptyPacketDoesNotEndTheStream) {
  const WholeStream cases[] = {{"pcm16.wav", "pcm16.a0.f32"}, {"mono.flac", "mono.a0.f32"}};
  PacketPtr empty(av_packet_alloc());
  ASSERT_TRUE(empty);
  for (const WholeStream& c : cases) {
    SCOPED_TRACE(c.file);
    AudioPackets a = ReadAudioPackets(c.file);
    ASSERT_TRUE(a.stream);
    const size_t half = a.packets.size() / 2;
    PcmBuffer pcm;
    AudioStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
    decoder.Decode(*empty);  // before anything
    DecodeRange(decoder, a, 0, half);
    const std::uint32_t before = pcm.ByteCount();
    decoder.Decode(*empty);
    EXPECT_EQ(decoder.state(), State::kDecoding);
    EXPECT_EQ(pcm.ByteCount(), before);
    DecodeRange(decoder, a, half, a.packets.size());
    decoder.Drain();
    EXPECT_TRUE(PcmMatches(Held(pcm), Reference(c.reference), 0.0));
  }
}

// The packets from `from` on moved by `seconds` in their timestamps, as a lost or repeated
// stretch leaves them.
void ShiftFrom(AudioPackets* a, size_t from, double seconds) {
  const std::int64_t ticks = std::llround(seconds / av_q2d(a->stream->time_base));
  for (size_t i = from; i < a->packets.size(); ++i) {
    if (a->packets[i]->pts != AV_NOPTS_VALUE) a->packets[i]->pts += ticks;
    if (a->packets[i]->dts != AV_NOPTS_VALUE) a->packets[i]->dts += ticks;
  }
}

TEST(AudioStreamDecoderTest, TheSoundFollowsItsTimestamps) {
  // 16-bit stereo WAV at 44.1 kHz, its packets timed in samples; the step comes at packet 40.
  constexpr size_t kAt = 40;
  constexpr double kRate = 44100;
  struct {
    const char* what;
    double step;     // seconds the timestamps move from packet kAt on
    double silence;  // seconds of silence expected before it (negative: dropped from it)
  } cases[] = {
      {"no step", 0.0, 0.0},
      {"a step within the timestamps' rounding", 0.0005, 0.0},
      {"a gap, filled", 0.5, 0.5},
      {"the longest gap filled", AudioStreamDecoder::kMaxGapSeconds, AudioStreamDecoder::kMaxGapSeconds},
      {"a jump forward, played on", AudioStreamDecoder::kMaxGapSeconds + 1, 0.0},
      {"an overlap, dropped", -0.1, -0.1},
      {"a jump back, played on", -(AudioStreamDecoder::kMaxOverlapSeconds + 0.2), 0.0},
  };
  const std::vector<std::uint8_t> whole = Reference("pcm16.a0.f32");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AudioPackets a = ReadAudioPackets("pcm16.wav");
    ASSERT_TRUE(a.stream);
    ASSERT_GT(a.packets.size(), kAt + 1);
    const size_t split = ReferenceOffset(a, *a.packets[kAt]);
    ShiftFrom(&a, kAt, c.step);
    PcmBuffer pcm;
    AudioStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
    DecodeRange(decoder, a, 0, a.packets.size());
    decoder.Drain();
    const size_t bytes = static_cast<size_t>(std::llround(std::fabs(c.silence) * kRate)) * 8;
    std::vector<std::uint8_t> expected(whole.begin(), whole.begin() + split);
    if (c.silence > 0) expected.insert(expected.end(), bytes, 0);
    expected.insert(expected.end(), whole.begin() + split + (c.silence < 0 ? bytes : 0), whole.end());
    EXPECT_TRUE(PcmMatches(Held(pcm), expected, 0.0));
  }
}

TEST(AudioStreamDecoderTest, TheTimestampsScaleIsLearntFromTheSound) {
  struct {
    const char* file;
    AVRational heard;  // the time base under which the timestamps follow the sound
  } cases[] = {
      {"pcm16.wav", {1, 44100}},
      // Matroska's milliseconds, rounded per block.
      {"truelength.mkv", {1, 1000}},
      // Its timestamps scaled by the damaged STREAMINFO rate, 109,636 Hz, its frames 44.1 kHz.
      {"badrate.flac", {1, 44100}},
      // The timestamp scale damaged from 1 ms to 1 ns.
      {"nolength.mkv", {1, 1000}},
      // One gap among steps that agree is no scale: the stream's own comes back.
      {"gap.mkv", {1, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AudioPackets a = ReadAudioPackets(c.file);
    ASSERT_TRUE(a.stream);
    PcmBuffer pcm;
    AudioStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
    double seconds = 0;
    AVRational heard{0, 1};
    EXPECT_FALSE(decoder.TimeBaseFromSound(&seconds, &heard));  // nothing decoded
    DecodeRange(decoder, a, 0, a.packets.size());
    ASSERT_TRUE(decoder.TimeBaseFromSound(&seconds, &heard));
    EXPECT_GT(seconds, 1.0);
    EXPECT_EQ(av_cmp_q(heard, c.heard), 0) << heard.num << "/" << heard.den;
  }
}

TEST(AudioStreamDecoderTest, NonFiniteSamplesComeOutAsZero) {
  AudioPackets a = ReadAudioPackets("nonfinite.wav");
  ASSERT_TRUE(a.stream);
  PcmBuffer pcm;
  AudioStreamDecoder decoder;
  ASSERT_TRUE(decoder.SetUp(*a.stream, &pcm));
  DecodeRange(decoder, a, 0, a.packets.size());
  decoder.Drain();
  std::vector<std::uint8_t> expected = Reference("float.a0.f32");
  ASSERT_GT(expected.size(), 1004u * 4);
  std::memset(expected.data() + 1000 * 4, 0, 16);  // NaN, +inf, -inf, -NaN in the file
  EXPECT_TRUE(PcmMatches(Held(pcm), expected, 0.0));
}

}  // namespace
