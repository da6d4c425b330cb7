// Seeking through the exported entries, one table: films of numbered pictures and a chirp in
// nine containers (tests/make-fixtures), each sought to its start, into its first key-frame
// interval, to its middle and to 0.5 s before its end. After each seek the sound is FFmpeg's
// whole decode from sample round(T x rate) on, the seek's result is that position, and the
// picture drawn first is the one due at T.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/fixtures.h"
#include "support/numbered_picture.h"
#include "support/pcm_compare.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using host::Playback;
using host::PluginHost;

constexpr int kWidth = 192, kHeight = 48;

struct SeekFilm {
  const char* file;
  // Frames the sound may start off T: where the container keeps coarser times than samples
  // and the codec's delay does not tell the rounding, half a tick either way (Matroska rounds
  // to the millisecond, FLV cuts to it).
  int bound;
  // After the first 50 ms, how far a restarted decoder may stay from the whole decode:
  // FFmpeg's AAC encoder's noise substitution makes the decoder's noise differ for good.
  double tolerance;
};

const SeekFilm kFilms[] = {
    {"seek-vorbis.mkv", 22, 0.0},  // video 0.5 s after the sound, B-frames
    {"seek-flac.mkv", 22, 0.0},    // video 0.5 s before the sound
    {"seek-opus.webm", 0, 0.0},    // Opus: its pre-skip tells Matroska's rounding
    {"seek-aac.mp4", 0, 0.01},     // video 0.5 s after the sound
    {"seek-bframes.ts", 1, 0.01},  // 90 kHz stamps; video 0.5 s after, B-frames
    {"seek-aac.flv", 44, 0.01},
    {"seek-mp3.avi", 0, 0.0},
    // MPEG-PS, video 0.5 s after the sound, B-frames. FFmpeg's MP2 decoder carries its rounding
    // noise over from frame to frame: restarted, it stays a step of 16 bits apart.
    {"seek-mp2.mpg", 1, 3.1e-5},
    {"seek-theora.ogg", 0, 0.0},
    {"seek-wma.asf", 44, 0.0},     // video 0.5 s after the sound; ASF keeps milliseconds
};
// The start, inside the first key-frame interval, the middle, 0.5 s before the end.
const double kTargets[] = {0.0, 0.71, 2.01, 3.49};

// The number in the picture, or -1 when its parity does not hold.
int ReadNumber(const std::vector<std::uint8_t>& rgb) { return ReadPictureNumber(rgb, kWidth, kHeight); }

// FFmpeg's own times: the pictures' in display order and the first sample's, in stream seconds.
// The pictures' are their decoded frames', as MPEG-PS leaves many packets without a timestamp.
struct FilmTimes {
  std::vector<double> pictures;
  double first_sample = 0;
  bool ok = false;
  // The number of the picture due at player time `t`; -1 before the first.
  int DueAt(double t) const {
    const double at = t + first_sample + 1e-6;
    return static_cast<int>(std::upper_bound(pictures.begin(), pictures.end(), at) - pictures.begin()) - 1;
  }
};

AVCodecContext* OpenDecoder(const AVStream* stream) {
  AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(stream->codecpar->codec_id));
  avcodec_parameters_to_context(decoder, stream->codecpar);
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = 1;
  avcodec_open2(decoder, decoder->codec, nullptr);
  return decoder;
}

FilmTimes TimesOf(const std::string& path) {
  FilmTimes times;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return times;
  avformat_find_stream_info(format, nullptr);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* pictures = video >= 0 ? OpenDecoder(format->streams[video]) : nullptr;
  AVCodecContext* decoder = audio >= 0 ? OpenDecoder(format->streams[audio]) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto take_pictures = [&] {
    while (avcodec_receive_frame(pictures, frame) == 0) {
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        times.pictures.push_back(frame->best_effort_timestamp * av_q2d(format->streams[video]->time_base));
      av_frame_unref(frame);
    }
  };
  bool first_known = false;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      if (avcodec_send_packet(pictures, packet) == 0) take_pictures();
    } else if (packet->stream_index == audio && !first_known && avcodec_send_packet(decoder, packet) == 0) {
      if (avcodec_receive_frame(decoder, frame) == 0) {
        times.first_sample = frame->best_effort_timestamp * av_q2d(format->streams[audio]->time_base);
        first_known = true;
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  if (pictures && avcodec_send_packet(pictures, nullptr) == 0) take_pictures();
  std::sort(times.pictures.begin(), times.pictures.end());
  times.ok = first_known && !times.pictures.empty();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&pictures);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return times;
}

// How far a decode may be from FFmpeg's native reference: the Win32 build's WMA decoder, like its
// AAC and Opus ones, rounds the last bit of some samples apart (at most 6e-8 measured).
double DecodeTolerance(const std::string& file) {
  const bool asf = file.size() > 4 && file.compare(file.size() - 4, 4, ".asf") == 0;
  return kWin32Build && asf ? 2.5e-7 : ReferenceTolerance(file);
}

// The offset within +-`reach` frames at which `actual` best matches `expected` (least squared
// difference over frames 2205 to 6615, past a restarted decoder's settling); 0 wins ties, then
// the nearer. The chirp's pitch never repeats, so the best is the true one.
int StartOffset(const std::vector<float>& actual, const std::vector<float>& expected, int channels, int reach) {
  int best = 0;
  double best_error = 1e300;
  for (int step = 0; step <= 2 * reach; ++step) {
    const int offset = step % 2 ? (step + 1) / 2 : -(step / 2);
    double error = 0;
    for (size_t i = 2205 * channels; i < std::min<size_t>(6615 * channels, actual.size()); ++i) {
      const long j = static_cast<long>(i) + offset * channels;
      error += j >= 0 && static_cast<size_t>(j) < expected.size() ? std::pow(double(actual[i]) - expected[j], 2) : 1.0;
    }
    if (error < best_error) best_error = error, best = offset;
  }
  return best;
}

class PluginSeeking : public ::testing::Test {
 protected:
  void TearDown() override { Plugin().close_file(); }
  const host::PluginTable& p = Plugin();
};

TEST_F(PluginSeeking, EveryTargetInEveryContainerLandsOnItsSoundAndPicture) {
  MemoryPicture picture;
  std::string error;
  ASSERT_TRUE(picture.Create(kWidth, kHeight, &error)) << error;
  std::printf("%-16s %6s | %8s %6s %7s %8s %8s\n", "file", "target", "result", "early", "picture", "drawn at", "due");
  for (const SeekFilm& film : kFilms) {
    const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath(std::string(film.file) + ".a0.f32"));
    ASSERT_FALSE(whole.empty()) << film.file;
    const FilmTimes times = TimesOf(FixturePath(film.file));
    ASSERT_TRUE(times.ok) << film.file;
    for (const double target : kTargets) {
      SCOPED_TRACE(std::string(film.file) + " to " + std::to_string(target));
      Playback playback(p);
      ASSERT_TRUE(playback.Open(FixturePath(film.file)));
      const std::uint32_t rate = playback.format().sample_rate, channels = playback.format().channels;
      std::vector<float> some(rate / 4 * channels);
      playback.Process(some.data(), static_cast<std::uint32_t>(some.size()));  // from the middle of playback
      const double result = playback.Seek(static_cast<std::uint32_t>(std::lround(target * 1000)));
      const double position = static_cast<double>(std::llround(target * rate)) / rate;
      EXPECT_NEAR(result, position, 0.5 / rate);

      // Drawn as the player draws, every 10 ms of sound from the landing on: the first picture
      // is the one due at the target, and it comes without waiting for a later key frame.
      std::vector<std::uint8_t> delivered;
      const int due = times.DueAt(target);
      const double first_due = std::max(target, times.pictures.front() - times.first_sample);
      int shown = -1;
      double shown_at = -1;
      std::vector<float> step(rate / 100 * channels);
      for (int draw = 0; draw < 80 && shown_at < 0; ++draw) {
        if (p.vis_render_dc(picture.dc(), kWidth, kHeight, 0)) {
          shown = ReadNumber(picture.Rgb());
          shown_at = PluginHost::Position();
          break;
        }
        const std::uint32_t got = playback.Process(step.data(), static_cast<std::uint32_t>(step.size()));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(step.data());
        delivered.insert(delivered.end(), bytes, bytes + got * 4);
      }
      EXPECT_GE(shown_at, 0) << "nothing drawn in the first 0.8 s";
      if (shown_at >= 0) {
        // Before the video starts nothing is due: the first picture, when its time comes.
        EXPECT_EQ(shown, std::max(due, 0)) << "drawn at " << shown_at << " s";
        EXPECT_LE(shown_at, first_due + 0.1) << "the first picture came late";
      }

      const std::vector<std::uint8_t> rest = playback.ProcessToEnd(4096);
      delivered.insert(delivered.end(), rest.begin(), rest.end());
      const std::vector<float> actual = Samples(delivered);
      const size_t first = static_cast<size_t>(std::llround(target * rate)) * channels * 4;
      const std::vector<float> expected = Samples(whole, first);
      // Frames delivered beyond FFmpeg's decode from T: the sound starts that much early.
      const long extra =
          (static_cast<long>(actual.size()) - static_cast<long>(expected.size())) / static_cast<long>(channels);
      const int offset = StartOffset(actual, expected, static_cast<int>(channels), std::max(film.bound, 8));
      std::printf("%-16s %6.2f | %8.5f %6ld %7d %8.3f %8d\n", film.file, target, result, extra, shown, shown_at, due);
      EXPECT_LE(std::labs(extra), film.bound) << "the sound starts " << extra << " frames early";
      EXPECT_EQ(offset, -extra) << "the sound is shifted, not cut";
      if (offset != -extra) continue;
      // From the first 50 ms on, the whole decode from where the sound started.
      const size_t settle = static_cast<size_t>(0.05 * rate) * channels * 4;
      const size_t from = first - std::min<size_t>(first, static_cast<size_t>(std::max(0L, extra)) * channels * 4) +
                          static_cast<size_t>(std::max(0L, -extra)) * channels * 4;
      const std::vector<std::uint8_t> tail(delivered.begin() + std::min(settle, delivered.size()), delivered.end());
      const std::vector<std::uint8_t> wanted(whole.begin() + std::min(from + settle, whole.size()), whole.end());
      EXPECT_TRUE(PcmMatches(tail, wanted, std::max(film.tolerance, DecodeTolerance(film.file))));
    }
  }
}

// A seek made while playing, as the player makes it: after a quarter of a second of sound.
bool OpenAndPlayAQuarterSecond(Playback& playback, const char* file) {
  if (!playback.Open(FixturePath(file))) return false;
  std::vector<float> some(playback.format().sample_rate / 4 * playback.format().channels);
  playback.Process(some.data(), static_cast<std::uint32_t>(some.size()));
  return true;
}

struct DamagedSeek {
  const char* file;
  const char* reference;  // FFmpeg's whole decode of the film before the damage
  std::uint32_t milliseconds;
  double lands_from, lands_to;  // where the result may be: within what the file plays
  int bound;                    // frames the sound may start off the result
};

// Files damaged as fuzzing found them (tests/make-fixtures says where): the result is where the
// sound now starts, and never outside what the file plays.
const DamagedSeek kDamaged[] = {
    // Announces 100 s; past the end the position is the end of its sound, 4.049 s.
    {"seek-timebase.avi", "seek-mp3.avi.a0.f32", 1000000, 4.04, 4.06, 0},
    {"seek-timebase.avi", "seek-mp3.avi.a0.f32", 2000, 2.0, 2.0, 0},
    // Its first sound frame stamped 2097 s early: the count goes by the stamps after it.
    {"seek-stamp.flv", "seek-aac.flv.a0.f32", 1000, 1.0, 1.0, 44},
    {"seek-stamp.flv", "seek-aac.flv.a0.f32", 3000, 3.0, 3.0, 44},
    // To the start the file is read as the open read it, damaged frame and all: 0.
    {"seek-stamp.flv", "seek-aac.flv.a0.f32", 0, 0.0, 0.0, 44},
    // Past the end FLV lands beyond all its sound, whatever the target: the result is the end.
    {"seek-stamp.flv", "seek-aac.flv.a0.f32", 1000000, 4.0, 4.05, 44},
    {"seek-aac.flv", "seek-aac.flv.a0.f32", 1000000, 4.0, 4.05, 44},
    // Its first sound packet stamped 65.5 s, the rest about 4,294,967 s: WMA gives no sound
    // for the first packet, so the count already starts at the later stamps.
    {"seek-stamp.asf", "seek-wma.asf.a0.f32", 0, 0.0, 0.0, 44},
    {"seek-stamp.asf", "seek-wma.asf.a0.f32", 1000, 1.0, 1.0, 44},
    // Past the end WMA still gives its delayed tail, untimed: the result is the end of the sound.
    {"seek-stamp.asf", "seek-wma.asf.a0.f32", 1000000, 3.9, 4.0, 2048},
    {"seek-wma.asf", "seek-wma.asf.a0.f32", 1000000, 3.9, 4.0, 2048},
};

TEST_F(PluginSeeking, InADamagedFileTheResultIsWhereTheSoundStarts) {
  for (const DamagedSeek& c : kDamaged) {
    SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.milliseconds) + " ms");
    const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath(c.reference));
    ASSERT_FALSE(whole.empty());
    Playback playback(p);
    ASSERT_TRUE(OpenAndPlayAQuarterSecond(playback, c.file));
    const std::uint32_t rate = playback.format().sample_rate, channels = playback.format().channels;
    const double result = playback.Seek(c.milliseconds);
    std::printf("%s to %u ms: %.5f s\n", c.file, c.milliseconds, result);
    EXPECT_GE(result, c.lands_from - 0.5 / rate);
    EXPECT_LE(result, c.lands_to + 0.5 / rate);
    const std::vector<float> actual = Samples(playback.ProcessToEnd(4096));
    const size_t first = std::min(whole.size(), static_cast<size_t>(std::llround(result * rate)) * channels * 4);
    const std::vector<float> expected = Samples(whole, first);
    const long extra =
        (static_cast<long>(actual.size()) - static_cast<long>(expected.size())) / static_cast<long>(channels);
    EXPECT_LE(std::labs(extra), c.bound) << "the sound starts " << extra << " frames before the result";
    if (expected.size() > 6615 * channels) {
      EXPECT_EQ(StartOffset(actual, expected, static_cast<int>(channels), std::max(c.bound, 8)), -extra);
    }
  }
}

struct BackToStart {
  const char* file;
  const char* reference;  // FFmpeg's whole decode of the file's sound
};

// Films on which fuzzing found seek(0), made after a little playing, landing late: the sound
// before the video's first usable key frame was lost (tests/make-fixtures says where each is
// damaged).
const BackToStart kBackToStart[] = {
    // MPEG-PS, the video 0.5 s after the sound: the container's move by the video skips it.
    {"seek-mp2.mpg", "seek-mp2.mpg.a0.f32"},
    // Ogg whose first picture page fails its checksum: the video's first key frame is 2 s in.
    {"seek-firstpage.ogg", "seek-theora.ogg.a0.f32"},
    // ASF whose first audio payload reads as a fragment, the video 0.5 s after the sound.
    {"seek-fragment.asf", "seek-fragment.asf.a0.f32"},
};

TEST_F(PluginSeeking, ASeekBackToTheStartOfAFilmPlaysItWhole) {
  for (const BackToStart& c : kBackToStart) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath(c.reference));
    ASSERT_FALSE(whole.empty());
    Playback playback(p);
    ASSERT_TRUE(OpenAndPlayAQuarterSecond(playback, c.file));
    const std::uint32_t channels = playback.format().channels;
    const double result = playback.Seek(0);
    const std::vector<std::uint8_t> rest = playback.ProcessToEnd(4096);
    const long lost = (static_cast<long>(whole.size()) - static_cast<long>(rest.size())) / 4 / static_cast<long>(channels);
    std::printf("%s to 0: %.5f s, %ld frames lost\n", c.file, result, lost);
    EXPECT_EQ(result, 0.0);
    EXPECT_TRUE(PcmMatches(rest, whole, DecodeTolerance(c.file)));
  }
}

// Damaged files of the kinds on which fuzzing found seeks misbehave (tests/make-fixtures says
// where each is damaged): seek(0), after a little playing, gives exactly the sound a fresh open
// gives, from 0; a seek into the file lands at or after its target, and the sound that follows
// is the fresh open's from there on.
const char* const kDamagedStarts[] = {
    "seek-scale.webm",     // a timestamp scale 8.4 times too long, with Opus's pre-skip
    "seek-adts.ts",        // an ADTS frame length that takes in the next frames, untimed
    "nolength.mkv",        // a scale a million times too short, FLAC
    "streamed-scale.mkv",  // the same without cues or length
    "seek-stamp.flv",      // a first sound frame stamped 2097 s early
    "seek-stamp.asf",      // stamps of about 4,294,967 s
    "seek-fragment.asf",   // a first payload read as a fragment
    "seek-timebase.avi",   // a video time base of 1/1
};

TEST_F(PluginSeeking, InADamagedFileSeekingToTheStartGivesWhatAnOpenGives) {
  for (const char* file : kDamagedStarts) {
    SCOPED_TRACE(file);
    std::vector<std::uint8_t> fresh;
    {
      Playback playback(p);
      ASSERT_TRUE(playback.Open(FixturePath(file)));
      fresh = playback.ProcessToEnd(4096);
    }
    Playback playback(p);
    ASSERT_TRUE(OpenAndPlayAQuarterSecond(playback, file));
    const std::uint32_t rate = playback.format().sample_rate, channels = playback.format().channels;
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * 4;
    const double fresh_seconds = static_cast<double>(fresh.size() / frame_bytes) / rate;
    const double result = playback.Seek(0);
    const std::vector<std::uint8_t> again = playback.ProcessToEnd(4096);
    std::printf("%s to 0: %.6f s, %ld frames of the open's %zu lost\n", file, result,
                (static_cast<long>(fresh.size()) - static_cast<long>(again.size())) / static_cast<long>(frame_bytes),
                fresh.size() / frame_bytes);
    EXPECT_EQ(result, 0.0);
    EXPECT_TRUE(again == fresh);
    for (double share : {0.25, 0.5}) {
      const std::uint32_t ms = static_cast<std::uint32_t>(fresh_seconds * share * 1000.0);
      SCOPED_TRACE(std::to_string(ms) + " ms");
      Playback other(p);
      ASSERT_TRUE(OpenAndPlayAQuarterSecond(other, file));
      const double landed = other.Seek(ms);
      const std::vector<std::uint8_t> rest = other.ProcessToEnd(4096);
      std::printf("%s to %u ms: %.6f s, %.4f s follow\n", file, ms, landed,
                  static_cast<double>(rest.size() / frame_bytes) / rate);
      EXPECT_GE(landed, ms / 1000.0 - 0.5 / rate);
      // What follows is the open's sound from the result on, give or take the rounding of a
      // millisecond timestamp and a restarted decoder's first frame.
      const long expected = static_cast<long>(fresh.size() / frame_bytes) - std::lround(landed * rate);
      EXPECT_LE(std::labs(static_cast<long>(rest.size() / frame_bytes) - expected), 2048);
    }
  }
}

TEST_F(PluginSeeking, ASeekToTheStartOfAnAudioFilePlaysItWhole) {
  // Seeking back to 0 from the middle gives what the open gave: in MP4 the AAC priming frame
  // before the stream's start included, in Matroska the Opus pre-skip dropped once.
  for (const char* file : {"surround.mp4", "stereo.mp3", "mono.flac", "vorbis.ogg", "opus.mkv", "pcm16.wav"}) {
    SCOPED_TRACE(file);
    std::string base = file;
    base.resize(base.find_last_of('.'));
    const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath(base + ".a0.f32"));
    ASSERT_FALSE(whole.empty());
    Playback playback(p);
    ASSERT_TRUE(playback.Open(FixturePath(file)));
    std::vector<float> some(playback.format().sample_rate * playback.format().channels);
    playback.Process(some.data(), static_cast<std::uint32_t>(some.size()));
    EXPECT_EQ(playback.Seek(0), 0.0);
    EXPECT_TRUE(PcmMatches(playback.ProcessToEnd(4096), whole, ReferenceTolerance(file)));
  }
}

}  // namespace
