// The video stream decoder's states, driven by packets read here with libavformat: pictures
// held back for reordering, the drain, reading on after it, restarts, picture times and
// cover pictures, against FFmpeg's own decode of the same files.
#include "pipeline/video_stream_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "support/fixtures.h"
#include "support/reader_pictures.h"
#include "support/stream_packets.h"

namespace {

using State = VideoStreamDecoder::State;


double Origin(const StreamPackets& s) {
  return s.format->start_time != AV_NOPTS_VALUE ? s.format->start_time / double(AV_TIME_BASE) : 0.0;
}

int FrameCount(const std::string& base) {
  std::vector<std::uint8_t> text = ReadWholeFile(FixturePath(base + ".frames"));
  text.push_back(0);
  return std::atoi(reinterpret_cast<const char*>(text.data()));
}

struct Decoded {
  std::vector<std::vector<std::uint8_t>> pictures;
  std::vector<double> times;  // seconds from the container's start; NAN when none
  int from_drain = 0;
};

// The picture last taken, handed over and converted to BGRA; empty when there is none.
std::vector<std::uint8_t> TakeBgra(VideoStreamDecoder& decoder) {
  FramePtr frame(av_frame_alloc());
  if (!frame || !decoder.MovePictureTo(frame.get())) return {};
  return ToBgra(*frame);
}

size_t PictureBytes(const VideoStreamDecoder& decoder) {
  return static_cast<size_t>(decoder.width()) * static_cast<size_t>(decoder.height()) * 4;
}

void Collect(VideoStreamDecoder& decoder, double origin, Decoded* out) {
  double t = 0;
  out->times.push_back(decoder.PictureTime(origin, &t) ? t : NAN);
  out->pictures.push_back(TakeBgra(decoder));
  ASSERT_EQ(out->pictures.back().size(), PictureBytes(decoder));
}

// Decodes packets [from, end), taking every picture ready after each, as the reader does.
void DecodeFrom(VideoStreamDecoder& decoder, const StreamPackets& s, size_t from, Decoded* out) {
  for (size_t i = from; i < s.packets.size(); ++i) {
    if (decoder.DecodePacket(*s.packets[i])) Collect(decoder, Origin(s), out);
    while (decoder.TakeReadyPicture()) Collect(decoder, Origin(s), out);
  }
}

void DrainInto(VideoStreamDecoder& decoder, const StreamPackets& s, Decoded* out) {
  decoder.StartDraining();
  decoder.StartDraining();  // harmless: the pictures held back still come, once each
  while (decoder.TakeReadyPicture()) {
    Collect(decoder, Origin(s), out);
    ++out->from_drain;
  }
}

// Index of the first reference frame that differs, or -1 when they all match byte for byte.
int FirstMismatch(const Decoded& d, const std::vector<std::uint8_t>& reference, size_t picture_bytes,
                  size_t first_frame) {
  for (size_t i = 0; i < d.pictures.size(); ++i) {
    const size_t at = (first_frame + i) * picture_bytes;
    if (d.pictures[i].size() != picture_bytes || at + picture_bytes > reference.size() ||
        std::memcmp(d.pictures[i].data(), reference.data() + at, picture_bytes) != 0)
      return static_cast<int>(first_frame + i);
  }
  return -1;
}

TEST(VideoStreamDecoderTest, SetUpRefusalsAndNothingBeforeIt) {
  StreamPackets audio = ReadStreamPackets("mpeg4.avi", AVMEDIA_TYPE_AUDIO);
  StreamPackets video = ReadStreamPackets("mpeg4.avi", AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(audio.stream && video.stream);
  VideoStreamDecoder decoder;
  EXPECT_FALSE(decoder.SetUp(*audio.stream));  // no picture size
  EXPECT_EQ(decoder.state(), State::kNotSetUp);
  EXPECT_FALSE(decoder.DecodePacket(*video.packets[0]));
  EXPECT_FALSE(decoder.TakeReadyPicture());
  decoder.StartDraining();
  decoder.Restart();
  EXPECT_EQ(decoder.state(), State::kNotSetUp);
  EXPECT_TRUE(TakeBgra(decoder).empty());

  ASSERT_TRUE(decoder.SetUp(*video.stream));
  EXPECT_EQ(decoder.state(), State::kDecoding);
  EXPECT_EQ(decoder.width(), 176);
  EXPECT_EQ(decoder.height(), 144);
  EXPECT_EQ(static_cast<int>(PictureBytes(decoder)), 176 * 144 * 4);
  EXPECT_FALSE(decoder.is_cover());
  // A film decodes on a thread per core, up to 8.
  EXPECT_EQ(decoder.threads(), std::min(av_cpu_count(), 8));
  EXPECT_FALSE(decoder.SetUp(*video.stream));  // once
  EXPECT_EQ(decoder.state(), State::kDecoding);
}

TEST(VideoStreamDecoderTest, EveryPacketThenTheDrainGivesEveryFrameInOrder) {
  struct {
    const char* file;
    const char* base;
    // Frames before picture 0's time: AVI keeps decode times, a frame late with reordering,
    // and none for the last picture.
    int time_lag;
    bool last_untimed;
    bool reorders;  // pictures held back even by one thread
  } cases[] = {{"h264.mp4", "h264", 0, false, true},
               {"mpeg4.avi", "mpeg4", 1, true, true},
               {"av1opus.webm", "av1opus", 0, false, false}};
  // One decoder thread, and several: a threaded decoder holds more pictures back, in bursts.
  for (const auto& c : cases) for (int threads : {1, 4}) {
    SCOPED_TRACE(std::string(c.file) + ", " + std::to_string(threads) + " threads");
    StreamPackets s = ReadStreamPackets(c.file, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(s.stream);
    const std::vector<std::uint8_t> reference = ReadWholeFile(FixturePath(std::string(c.base) + ".bgra"));
    const int frames = FrameCount(c.base);
    VideoStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*s.stream, threads));
    EXPECT_EQ(decoder.threads(), threads);
    const size_t bytes = PictureBytes(decoder);
    ASSERT_GT(frames, 0);
    ASSERT_EQ(reference.size(), bytes * frames);

    Decoded d;
    DecodeFrom(decoder, s, 0, &d);
    EXPECT_EQ(decoder.state(), State::kDecoding);
    DrainInto(decoder, s, &d);
    EXPECT_EQ(decoder.state(), State::kDrained);
    if (c.reorders || threads > 1) {
      EXPECT_GT(d.from_drain, 0) << "reordering or threads: the decoder holds the last pictures back";
    }
    EXPECT_EQ(static_cast<int>(d.pictures.size()), frames);
    EXPECT_EQ(FirstMismatch(d, reference, bytes, 0), -1);

    // Drained is drained: nothing more, however it is asked.
    decoder.StartDraining();
    EXPECT_EQ(decoder.state(), State::kDrained);
    EXPECT_FALSE(decoder.TakeReadyPicture());

    // Output order is display order: times rise, a frame apart from the container's start.
    ASSERT_EQ(d.times.size(), d.pictures.size());
    for (size_t i = 0; i < d.times.size(); ++i) {
      if (c.last_untimed && i + 1 == d.times.size()) {
        EXPECT_TRUE(std::isnan(d.times[i]));
        break;
      }
      ASSERT_FALSE(std::isnan(d.times[i])) << "picture " << i << " has no time";
      EXPECT_NEAR(d.times[i], (i + c.time_lag) / 25.0, 0.5 / 25) << "picture " << i;
      if (i > 0) {
        EXPECT_GT(d.times[i], d.times[i - 1]) << "picture " << i;
      }
    }
  }
}

TEST(VideoStreamDecoderTest, PictureTimesCountFromTheOriginGiven) {
  StreamPackets s = ReadStreamPackets("h264.mp4", AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(s.stream);
  VideoStreamDecoder decoder;
  ASSERT_TRUE(decoder.SetUp(*s.stream));
  double t = 0;
  EXPECT_FALSE(decoder.PictureTime(0.0, &t));  // no picture yet
  size_t next = 0;
  while (next < s.packets.size() && !decoder.DecodePacket(*s.packets[next])) ++next;
  ASSERT_LT(next, s.packets.size());
  double from_zero = 0, from_one = 0, from_minus = 0;
  ASSERT_TRUE(decoder.PictureTime(0.0, &from_zero));
  ASSERT_TRUE(decoder.PictureTime(1.0, &from_one));
  ASSERT_TRUE(decoder.PictureTime(-0.5, &from_minus));
  EXPECT_NEAR(from_zero, 0.0, 0.5 / 25);  // the first picture in display order
  EXPECT_DOUBLE_EQ(from_one, from_zero - 1.0);
  EXPECT_DOUBLE_EQ(from_minus, from_zero + 0.5);
}

TEST(VideoStreamDecoderTest, APacketAfterTheDrainResumesDecoding) {
  StreamPackets s = ReadStreamPackets("mpeg4.avi", AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(s.stream);
  const std::vector<std::uint8_t> reference = ReadWholeFile(FixturePath("mpeg4.bgra"));
  const int frames = FrameCount("mpeg4");
  VideoStreamDecoder decoder;
  ASSERT_TRUE(decoder.SetUp(*s.stream));
  const size_t bytes = PictureBytes(decoder);
  struct {
    const char* what;
    int takes_before;  // pictures taken from the drain before reading on; -1: all of them
  } cases[] = {{"after the drain", -1}, {"midway through the drain", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded first;
    DecodeFrom(decoder, s, 0, &first);
    decoder.StartDraining();
    for (int taken = 0; c.takes_before < 0 || taken < c.takes_before; ++taken)
      if (!decoder.TakeReadyPicture()) break;
    EXPECT_EQ(decoder.state(), c.takes_before < 0 ? State::kDrained : State::kDraining);
    // From the start again: the whole stream comes out once more, every picture whole.
    Decoded again;
    if (decoder.DecodePacket(*s.packets[0])) Collect(decoder, Origin(s), &again);
    EXPECT_EQ(decoder.state(), State::kDecoding);
    while (decoder.TakeReadyPicture()) Collect(decoder, Origin(s), &again);
    DecodeFrom(decoder, s, 1, &again);
    DrainInto(decoder, s, &again);
    EXPECT_EQ(static_cast<int>(again.pictures.size()), frames);
    EXPECT_EQ(FirstMismatch(again, reference, bytes, 0), -1);
  }
}

// Index of the reference frame equal to `picture`, or -1.
int FindFrame(const std::vector<std::uint8_t>& picture, const std::vector<std::uint8_t>& reference, size_t bytes) {
  for (size_t at = 0; picture.size() == bytes && at + bytes <= reference.size(); at += bytes)
    if (std::memcmp(picture.data(), reference.data() + at, bytes) == 0) return static_cast<int>(at / bytes);
  return -1;
}

TEST(VideoStreamDecoderTest, RestartDropsThePicturesHeldBack) {
  StreamPackets s = ReadStreamPackets("mpeg4.avi", AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(s.stream);
  const std::vector<std::uint8_t> reference = ReadWholeFile(FixturePath("mpeg4.bgra"));
  const int frames = FrameCount("mpeg4");
  int key = 0;  // the second key frame, where decoding starts again
  for (size_t i = 1; i < s.packets.size() && !key; ++i)
    if (s.packets[i]->flags & AV_PKT_FLAG_KEY) key = static_cast<int>(i);
  ASSERT_GT(key, 5);
  // The first packets leave a picture held back for reordering.
  auto hold_a_picture = [&s](VideoStreamDecoder& decoder) {
    for (size_t i = 0; i < 5; ++i) {
      decoder.DecodePacket(*s.packets[i]);
      while (decoder.TakeReadyPicture()) {
      }
    }
  };
  {
    VideoStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*s.stream));
    hold_a_picture(decoder);
    decoder.StartDraining();
    ASSERT_TRUE(decoder.TakeReadyPicture()) << "without a restart the drain gives it";
  }

  VideoStreamDecoder decoder;
  ASSERT_TRUE(decoder.SetUp(*s.stream));
  const size_t bytes = PictureBytes(decoder);
  hold_a_picture(decoder);
  decoder.Restart();
  EXPECT_EQ(decoder.state(), State::kDecoding);
  EXPECT_TRUE(TakeBgra(decoder).empty());
  double t = 0;
  EXPECT_FALSE(decoder.PictureTime(0.0, &t));
  EXPECT_FALSE(decoder.TakeReadyPicture());
  decoder.StartDraining();
  EXPECT_FALSE(decoder.TakeReadyPicture());
  EXPECT_EQ(decoder.state(), State::kDrained);

  // As a seek does: restarted while holding a picture, then fed from a key frame. The first
  // picture is the key frame's (the B-frames after it in an open group lean on the group
  // before and go), never one from before the restart; the rest follow whole.
  decoder.Restart();
  hold_a_picture(decoder);
  decoder.Restart();
  Decoded d;
  DecodeFrom(decoder, s, static_cast<size_t>(key), &d);
  DrainInto(decoder, s, &d);
  ASSERT_FALSE(d.pictures.empty());
  const int first = FindFrame(d.pictures[0], reference, bytes);
  EXPECT_GE(first, key);
  EXPECT_LE(first, key + 2);
  EXPECT_EQ(static_cast<int>(d.pictures.size()), frames - first);
  EXPECT_EQ(FirstMismatch(d, reference, bytes, static_cast<size_t>(first)), -1);
}

TEST(VideoStreamDecoderTest, CoverPictureFromTheAttachedPacketAgainAndAgain) {
  StreamPackets s = ReadStreamPackets("cover.mp3", AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(s.stream);
  const std::vector<std::uint8_t> reference = ReadWholeFile(FixturePath("cover.bgra"));
  VideoStreamDecoder decoder;
  ASSERT_TRUE(decoder.SetUp(*s.stream));
  EXPECT_TRUE(decoder.is_cover());
  EXPECT_EQ(decoder.threads(), 1);
  ASSERT_EQ(reference.size(), PictureBytes(decoder));
  PacketPtr empty(av_packet_alloc());
  EXPECT_FALSE(decoder.DecodeCover(*empty));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(decoder.DecodeCover(s.stream->attached_pic));
    EXPECT_EQ(TakeBgra(decoder), reference);
    EXPECT_EQ(decoder.state(), State::kDecoding);
    if (round == 1) decoder.Restart();  // as a seek does
  }
}

TEST(VideoStreamDecoderTest, ThreadsFitTheDelayToThePictureRate) {
  struct Row {
    int cores;
    double rate;
    int threads;
  };
  // One thread's delay is a picture: threads - 1 pictures fit in 0.3 s.
  const Row rows[] = {{16, 1, 1},  {16, 0.5, 1}, {16, 5, 2},  {16, 10, 4}, {16, 24, 8},
                      {16, 25, 8}, {16, 60, 8},  {2, 25, 2},  {16, 0, 8},  {16, std::nan(""), 8}};
  for (const Row& r : rows)
    EXPECT_EQ(VideoStreamDecoder::DecoderThreads(r.cores, r.rate), r.threads) << r.cores << " cores, " << r.rate;
}

}  // namespace

// A stated size far above what the key frames' packets hold is decoded smaller from the first
// such packet on; real films keep theirs, whether their decoder could decode smaller or not.
TEST(VideoStreamDecoderTest, APictureSizeItsPacketsCannotHoldIsDecodedSmaller) {
  struct Case {
    const char* fixture;
    int lowered;
    int width, height;  // of the pictures
  };
  const Case cases[] = {
      {"bounds-picture.mpg", 3, 512, 512},  // 4095x4095 stated, 160x120 coded in 3.5 KB
      {"seek-mp2.mpg", 0, 0, 0},            // MPEG-2 at its own size
      {"mpeg4.avi", 0, 0, 0},
      {"h264.mp4", 0, 0, 0},                // no smaller decode to be had
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    StreamPackets s = ReadStreamPackets(c.fixture, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(s.stream, nullptr);
    VideoStreamDecoder decoder;
    ASSERT_TRUE(decoder.SetUp(*s.stream, 1));
    const int width = c.width ? c.width : decoder.width(), height = c.height ? c.height : decoder.height();
    int pictures = 0, sized = 0;
    FramePtr frame(av_frame_alloc());
    for (const PacketPtr& packet : s.packets) {
      if (!decoder.DecodePacket(*packet)) continue;
      ASSERT_TRUE(decoder.MovePictureTo(frame.get()));
      ++pictures;
      sized += frame->width == width && frame->height == height;
    }
    EXPECT_EQ(decoder.lowered(), c.lowered);
    EXPECT_GT(pictures, 10);
    EXPECT_EQ(sized, pictures);
    // The size the stream states is what the reader reports.
    EXPECT_EQ(decoder.width(), s.stream->codecpar->width);
  }
}
