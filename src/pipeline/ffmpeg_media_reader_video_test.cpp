// The reader's video path: pictures against FFmpeg's own decode, the packet queue shared with
// the audio path, skips, seeks, cover pictures and the bounds on read-ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/ffmpeg_media_reader.h"
#include "support/fixtures.h"
#include "support/pcm_compare.h"
#include "support/reader_pictures.h"

namespace {

struct OpenedFile {
  ReaderPtr reader;
  FfmpegMediaReader* ffmpeg = nullptr;
  AudioFormatDescription audio{};
  VideoFormatDescription video{};
};

OpenedFile OpenBoth(const std::string& fixture) {
  OpenedFile f;
  f.reader = CreateReader(FixturePath(fixture).c_str(), 0);
  if (!f.reader) return f;
  f.ffmpeg = static_cast<FfmpegMediaReader*>(f.reader.get());
  EXPECT_EQ(f.reader->SetUpAudio(&f.audio), 1) << fixture;
  EXPECT_EQ(f.reader->SetUpVideo(&f.video), 1) << fixture;
  return f;
}

size_t PictureBytes(const OpenedFile& f) { return static_cast<size_t>(f.video.width) * f.video.height * 4; }

// One video pull; the picture's bytes, or empty when none came.
std::vector<std::uint8_t> PullPicture(const OpenedFile& f) { return PullPicture(*f.reader); }

std::vector<std::uint8_t> PullAudio(const OpenedFile& f, std::uint32_t bytes) {
  std::vector<std::uint8_t> block(bytes);
  void* destination = block.data();
  block.resize(f.reader->ReadAudio(destination, bytes));
  return block;
}

std::vector<std::uint8_t> PullAllAudio(const OpenedFile& f) {
  std::vector<std::uint8_t> all, block;
  while (!(block = PullAudio(f, 40000)).empty()) all.insert(all.end(), block.begin(), block.end());
  return all;
}

int ExpectedFrames(const std::string& base) {
  std::vector<std::uint8_t> text = ReadWholeFile(FixturePath(base + ".frames"));
  text.push_back(0);
  return std::atoi(reinterpret_cast<const char*>(text.data()));
}

struct PictureDifference {
  double mean = 0;
  int largest = 0;
};

PictureDifference Compare(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
  PictureDifference d;
  for (size_t i = 0; i < a.size(); ++i) {
    int diff = std::abs(static_cast<int>(a[i]) - b[i]);
    d.largest = std::max(d.largest, diff);
    d.mean += diff;
  }
  d.mean /= static_cast<double>(a.size() ? a.size() : 1);
  return d;
}

class VideoPicturesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoPicturesTest, EveryPictureEqualsFfmpegsFrameAndAudioStaysExact) {
  const std::string file = GetParam();
  const std::string base = file.substr(0, file.find_last_of('.'));
  OpenedFile f = OpenBoth(file);
  ASSERT_TRUE(f.reader);
  std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath(base + ".bgra"));
  const int frames = ExpectedFrames(base);
  ASSERT_GT(frames, 0);
  ASSERT_EQ(expected.size(), PictureBytes(f) * frames);

  // A picture per pull, with a video frame's worth of audio pulled between pictures.
  const std::uint32_t audio_per_frame = f.audio.samples_per_second * f.audio.channels * 4 / 25 + 2;
  std::vector<std::uint8_t> audio;
  int pictures = 0;
  PictureDifference worst;
  for (int call = 0; call < frames + 64; ++call) {
    std::vector<std::uint8_t> picture = PullPicture(f);
    if (!picture.empty()) {
      ASSERT_LT(pictures, frames) << "more pictures than FFmpeg decodes";
      PictureDifference d = Compare(picture, expected.data() + PictureBytes(f) * pictures);
      EXPECT_EQ(d.largest, 0) << "picture " << pictures;
      worst.largest = std::max(worst.largest, d.largest);
      worst.mean = std::max(worst.mean, d.mean);
      ++pictures;
    }
    std::vector<std::uint8_t> block = PullAudio(f, audio_per_frame);
    audio.insert(audio.end(), block.begin(), block.end());
  }
  std::vector<std::uint8_t> rest = PullAllAudio(f);
  audio.insert(audio.end(), rest.begin(), rest.end());
  EXPECT_EQ(pictures, frames);
  std::printf("  %s: %d pictures, largest byte difference %d, mean %g\n", file.c_str(), pictures,
              worst.largest, worst.mean);
  EXPECT_TRUE(PcmMatches(audio, ReadWholeFile(FixturePath(base + ".a0.f32")), ReferenceTolerance(file)));
}

// AV1 goes through dav1d, in the Win32 build as natively.
INSTANTIATE_TEST_SUITE_P(Clips, VideoPicturesTest,
                         ::testing::Values("h264.mp4", "mpeg4.avi", "av1opus.webm", "av1aac.mp4"));

TEST(VideoReaderTest, FormatDescriptionOfTheSetUp) {
  OpenedFile f = OpenBoth("h264.mp4");
  ASSERT_TRUE(f.reader);
  EXPECT_EQ(f.video.header_size, 40u);
  EXPECT_EQ(f.video.width, 170);
  EXPECT_EQ(f.video.height, 96);
  EXPECT_EQ(f.video.planes, 1);
  EXPECT_EQ(f.video.bit_count, 32);
  EXPECT_EQ(f.video.compression, 0u);
  EXPECT_EQ(f.video.image_size, 170u * 96 * 4);
  EXPECT_EQ(f.video.colours_used, 0u);
  EXPECT_EQ(f.video.frame_rate, 25.0);
  EXPECT_STREQ(f.reader->GetName(ReaderName::kVideoDecoder), "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10");
  VideoFormatDescription again{};
  EXPECT_EQ(f.reader->SetUpVideo(&again), 0);  // set up once
}

TEST(VideoReaderTest, AudioPullsQueueVideoAndVideoPullsBufferAudio) {
  const int frames = ExpectedFrames("mpeg4");
  std::vector<std::uint8_t> pictures = ReadWholeFile(FixturePath("mpeg4.bgra"));
  std::vector<std::uint8_t> audio = ReadWholeFile(FixturePath("mpeg4.a0.f32"));
  {
    // All the audio first: every video packet waits in the queue, in order.
    OpenedFile f = OpenBoth("mpeg4.avi");
    ASSERT_TRUE(f.reader);
    EXPECT_TRUE(PcmMatches(PullAllAudio(f), audio, ReferenceTolerance("mpeg4.avi")));
    EXPECT_EQ(f.ffmpeg->QueuedVideoPackets(), frames);
    int n = 0;
    for (int call = 0; call < frames + 8; ++call) {
      std::vector<std::uint8_t> picture = PullPicture(f);
      if (picture.empty()) continue;
      ASSERT_LT(n, frames);
      EXPECT_EQ(Compare(picture, pictures.data() + PictureBytes(f) * n).largest, 0) << n;
      ++n;
    }
    EXPECT_EQ(n, frames);
  }
  {
    // All the pictures first: the audio met on the way is buffered for the next audio pull.
    OpenedFile f = OpenBoth("mpeg4.avi");
    ASSERT_TRUE(f.reader);
    for (int call = 0; call < frames + 8; ++call) PullPicture(f);
    EXPECT_GT(f.ffmpeg->BufferedAudioBytes(), audio.size() / 2);
    EXPECT_TRUE(PcmMatches(PullAllAudio(f), audio, ReferenceTolerance("mpeg4.avi")));
  }
}

TEST(VideoReaderTest, ALateSkipConsumesOnePacketAndKeepsNoPicture) {
  OpenedFile f = OpenBoth("mpeg4.avi");
  ASSERT_TRUE(f.reader);
  PullAudio(f, 200000);
  const int queued = f.ffmpeg->QueuedVideoPackets();
  ASSERT_GT(queued, 3);
  // Every picture is late for a skip without a time.
  VideoPull pull;
  EXPECT_TRUE(PullPicture(*f.reader, &pull, VideoPullMode::kSkip).empty());
  EXPECT_TRUE(pull.consumed_packet);
  EXPECT_FALSE(pull.picture);
  EXPECT_EQ(f.ffmpeg->QueuedVideoPackets(), queued - 1);
  // A hold takes the next one to decode whole.
  EXPECT_TRUE(f.reader->ReadVideo(VideoPullMode::kHold).consumed_packet);
  EXPECT_EQ(f.ffmpeg->QueuedVideoPackets(), queued - 2);
}

TEST(VideoReaderTest, TheSoundNeverWaitsForAPictureBeingDecoded) {
  OpenedFile f = OpenBoth("h264.mp4");
  ASSERT_TRUE(f.reader);
  // A threaded decoder gives its first picture a few packets late.
  auto pictures_come = [&] {
    for (int call = 0; call < 32; ++call)
      if (!PullPicture(f).empty()) return true;
    return false;
  };
  ASSERT_TRUE(pictures_come());
  // A picture decode held up on purpose: the video lock stays taken until the sound that a
  // second pull asks for has come, which it must without the video lock.
  std::promise<void> held, sound_came;
  std::future<void> holding = std::async(std::launch::async, [&] {
    f.ffmpeg->WithVideoLockHeld([&] {
      held.set_value();
      sound_came.get_future().wait_for(std::chrono::seconds(30));
    });
  });
  held.get_future().wait();
  auto pulled = std::async(std::launch::async, [&] { return PullAudio(f, 200000).size(); });
  const bool came = pulled.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  sound_came.set_value();
  holding.wait();
  EXPECT_TRUE(came) << "the audio pull waited for the video decode";
  EXPECT_EQ(pulled.get(), 200000u);
  // And the video goes on from there.
  EXPECT_TRUE(pictures_come());
}

TEST(VideoReaderTest, AfterASeekTheFirstPictureIsTheOneAtTheTarget) {
  // Packets queued before the seek are dropped, and those between the key frame and the
  // target only feed the decoder: the first picture handed out is FFmpeg's frame at 1.2 s.
  OpenedFile f = OpenBoth("mpeg4.avi");
  ASSERT_TRUE(f.reader);
  PullAudio(f, 300000);
  PullPicture(f);
  ASSERT_GT(f.ffmpeg->QueuedVideoPackets(), 0);
  ASSERT_EQ(f.reader->Seek(1.2), 1);
  std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath("mpeg4.at1.20.bgra"));
  ASSERT_EQ(expected.size(), PictureBytes(f));
  // A threaded decoder gives its first picture a few packets late.
  std::vector<std::uint8_t> picture;
  for (int call = 0; call < 32 && picture.empty(); ++call) picture = PullPicture(f);
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(Compare(picture, expected.data()).largest, 0);
}

// Covers come in JPEG and PNG (which needs zlib).
class CoverPictureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CoverPictureTest, DeliveredOnceAndReadsNothing) {
  const std::string file = GetParam();
  OpenedFile f = OpenBoth(file);
  ASSERT_TRUE(f.reader);
  std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath(file.substr(0, file.size() - 4) + ".bgra"));
  ASSERT_EQ(expected.size(), PictureBytes(f));
  std::vector<std::uint8_t> picture = PullPicture(f);
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(Compare(picture, expected.data()).largest, 0);
  for (int call = 0; call < 3; ++call) EXPECT_TRUE(PullPicture(f).empty());
  EXPECT_EQ(f.ffmpeg->BufferedAudioBytes(), 0u);
  EXPECT_TRUE(PcmMatches(PullAllAudio(f), ReadWholeFile(FixturePath("stereo.a0.f32")), ReferenceTolerance(file)));
  // After a seek the cover shows again.
  ASSERT_EQ(f.reader->Seek(1.0), 1);
  EXPECT_FALSE(PullPicture(f).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, CoverPictureTest, ::testing::Values("cover.mp3", "coverpng.mp3"));

TEST(VideoReaderTest, VideoPullsStopReadingAheadOfBufferedAudio) {
  // One second of video, nine of audio: looking for a picture after the last one would decode
  // the rest of the audio; the pull gives up a few seconds ahead instead.
  OpenedFile f = OpenBoth("shortvideo.mkv");
  ASSERT_TRUE(f.reader);
  for (int call = 0; call < 40; ++call) PullPicture(f);
  const std::uint32_t second = f.audio.samples_per_second * f.audio.channels * 4;
  EXPECT_GT(f.ffmpeg->BufferedAudioBytes(), 3 * second);
  EXPECT_LT(f.ffmpeg->BufferedAudioBytes(), 5 * second);
  EXPECT_TRUE(PullPicture(f).empty());
  EXPECT_TRUE(PcmMatches(PullAllAudio(f), ReadWholeFile(FixturePath("shortvideo.a0.f32")), 0.0));
}

TEST(VideoReaderTest, PicturesOfAnotherSizeComeAtTheirOwnSize) {
  ReaderPtr reader = CreateReader(FixturePath("sizechange.ts").c_str(), 0);
  ASSERT_TRUE(reader);
  VideoFormatDescription video{};
  ASSERT_EQ(reader->SetUpVideo(&video), 1);
  ASSERT_EQ(video.width, 160);
  ASSERT_EQ(video.height, 120);
  // The drawing scales whatever size comes: 25 pictures of each part.
  int large = 0, small = 0;
  FramePtr frame(av_frame_alloc());
  for (int call = 0; call < 120; ++call) {
    if (!reader->ReadVideo(VideoPullMode::kHold).picture || !reader->TakeVideoPicture(frame.get())) continue;
    if (frame->width == 160 && frame->height == 120) ++large;
    if (frame->width == 96 && frame->height == 64) ++small;
  }
  EXPECT_EQ(large, 25);
  EXPECT_EQ(small, 25);
}

TEST(VideoReaderTest, NoVideoPullBeforeTheSetUp) {
  ReaderPtr reader = CreateReader(FixturePath("mpeg4.avi").c_str(), 0);
  ASSERT_TRUE(reader);
  VideoPull pull;
  EXPECT_TRUE(PullPicture(*reader, &pull).empty());
  EXPECT_FALSE(pull.consumed_packet);
}

TEST(VideoReaderTest, PastTheQueueBoundPicturesResumeWholeOnAKeyFrame) {
  // 45 s of 25 fps video queued while only audio is pulled: more than the queue keeps.
  OpenedFile f = OpenBoth("longvideo.mkv");
  ASSERT_TRUE(f.reader);
  const std::vector<std::uint8_t> pictures = ReadWholeFile(FixturePath("longvideo.bgra"));
  const int frames = ExpectedFrames("longvideo");
  const size_t bytes = PictureBytes(f);
  ASSERT_GT(frames, 45 * 25);
  ASSERT_EQ(pictures.size(), bytes * frames);
  const std::uint32_t second = f.audio.samples_per_second * f.audio.channels * 4;
  std::vector<std::uint8_t> audio;
  int most = 0;
  for (int s = 0; s < 45; ++s) {
    std::vector<std::uint8_t> block = PullAudio(f, second);
    ASSERT_EQ(block.size(), second) << s;
    audio.insert(audio.end(), block.begin(), block.end());
    const int queued = f.ffmpeg->QueuedVideoPackets();
    EXPECT_LE(queued, VideoPacketQueue::kMaxPackets) << "after " << s + 1 << " s";
    most = std::max(most, queued);
  }
  EXPECT_GT(most, VideoPacketQueue::kMaxPackets - 25);  // the bound was reached

  VideoPull first;
  std::vector<std::uint8_t> first_pixels = PullPicture(*f.reader, &first);
  EXPECT_TRUE(first.dropped);
  EXPECT_TRUE(first.consumed_packet);
  // A threaded decoder gives its first picture a few packets late.
  for (int call = 0; call < 32 && !first.picture; ++call) {
    first_pixels = PullPicture(*f.reader, &first);
    EXPECT_FALSE(first.dropped);  // the mark is taken once
  }
  ASSERT_TRUE(first.picture);
  ASSERT_EQ(first_pixels.size(), bytes);
  ASSERT_TRUE(first.has_time);
  const long index = std::lround(first.time * 25);
  EXPECT_GT(index, 0) << "the oldest packets go";
  EXPECT_EQ(index % 25, 0) << "decoding resumes on a key frame";
  ASSERT_LT(index, frames - 1);
  EXPECT_EQ(Compare(first_pixels, pictures.data() + bytes * index).largest,
            0)
      << "frame " << index;

  VideoPull next;
  const std::vector<std::uint8_t> next_pixels = PullPicture(*f.reader, &next);
  EXPECT_FALSE(next.dropped);
  EXPECT_TRUE(next.consumed_packet);
  ASSERT_TRUE(next.picture);
  ASSERT_TRUE(next.has_time);
  EXPECT_EQ(std::lround(next.time * 25), index + 1);
  ASSERT_EQ(next_pixels.size(), bytes);
  EXPECT_EQ(Compare(next_pixels, pictures.data() + bytes * (index + 1)).largest,
            0);

  std::vector<std::uint8_t> rest = PullAllAudio(f);
  audio.insert(audio.end(), rest.begin(), rest.end());
  EXPECT_TRUE(PcmMatches(audio, ReadWholeFile(FixturePath("longvideo.a0.f32")), 0.0));
}

TEST(VideoReaderTest, ASeekBeforeTheStartEmptiesTheBuffersAndPlaysFromTheStart) {
  // The containers refuse a position before their start: the reader goes to the start instead,
  // and says so.
  struct {
    const char* file;
    const char* reference;
    bool video;
  } cases[] = {{"mpeg4.avi", "mpeg4.a0.f32", true}, {"stereo.mp3", "stereo.a0.f32", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ReaderPtr reader = CreateReader(FixturePath(c.file).c_str(), 0);
    ASSERT_TRUE(reader);
    auto* ffmpeg = static_cast<FfmpegMediaReader*>(reader.get());
    AudioFormatDescription format{};
    VideoFormatDescription video{};
    ASSERT_EQ(reader->SetUpAudio(&format), 1);
    ASSERT_EQ(reader->SetUpVideo(&video), c.video ? 1 : 0);
    const std::vector<std::uint8_t> whole = ReadWholeFile(FixturePath(c.reference));
    ASSERT_FALSE(whole.empty());
    const std::uint32_t second = format.samples_per_second * format.channels * 4;
    std::vector<std::uint8_t> block(second);
    void* destination = block.data();
    ASSERT_EQ(reader->ReadAudio(destination, second), second);
    const int frames = c.video ? ExpectedFrames("mpeg4") : 0;
    if (c.video) {
      EXPECT_TRUE(reader->ReadVideo(VideoPullMode::kHold).consumed_packet);
      ASSERT_GT(ffmpeg->QueuedVideoPackets(), 0);
    }
    ASSERT_GT(ffmpeg->BufferedAudioBytes(), 0u);

    EXPECT_EQ(reader->Seek(-5.0), 1);
    EXPECT_EQ(reader->PositionSeconds(), 0.0);

    // Audio and pictures to the end, which comes.
    std::vector<std::uint8_t> after;
    int pictures = 0;
    bool ended = false;
    for (int call = 0; call < 400 && !ended; ++call) {
      destination = block.data();
      const std::uint32_t got = reader->ReadAudio(destination, second);
      after.insert(after.end(), block.begin(), block.begin() + got);
      VideoPull pull;
      if (c.video) {
        if (!PullPicture(*reader, &pull).empty()) ++pictures;
      }
      ended = got == 0 && !pull.picture && !pull.consumed_packet;
    }
    EXPECT_TRUE(ended);
    // Nothing from before the seek, and everything from the start.
    EXPECT_TRUE(PcmMatches(after, whole, 0.0));
    if (c.video) {
      EXPECT_EQ(pictures, frames);
    }
  }
}

TEST(VideoReaderTest, WhatEachVideoPullReports) {
  OpenedFile f = OpenBoth("h264.mp4");
  ASSERT_TRUE(f.reader);
  const int frames = ExpectedFrames("h264");
  ASSERT_GT(frames, 10);
  // Reordering holds the first pictures back: packets go in before one comes.
  VideoPull pull;
  for (int call = 0; call < 16 && !pull.picture; ++call) {
    const bool pixels = !PullPicture(*f.reader, &pull).empty();
    EXPECT_TRUE(pull.consumed_packet) << call;
    EXPECT_EQ(pixels, pull.picture);
  }
  ASSERT_TRUE(pull.picture);
  int pictures = 1;
  double last_time = pull.time;

  // A skip takes a packet; a late picture it decodes is kept back, for a later pull to tell
  // whether its successor is due: here every picture is late, so the skip gives none.
  const VideoPull skipped = f.reader->ReadVideo(VideoPullMode::kSkip);
  EXPECT_TRUE(skipped.consumed_packet);
  EXPECT_FALSE(skipped.picture);

  int quiet = 0;  // pulls in a row that took nothing and gave nothing
  for (int call = 0; call < frames + 32 && quiet < 3; ++call) {
    const bool pixels = !PullPicture(*f.reader, &pull).empty();
    EXPECT_FALSE(pull.dropped);
    EXPECT_EQ(pixels, pull.picture);
    if (!pull.picture) {
      if (!pull.consumed_packet) ++quiet;
      continue;
    }
    EXPECT_EQ(quiet, 0) << "a picture after the end";
    EXPECT_TRUE(pull.has_time);
    EXPECT_GE(pull.time, 0.0);
    EXPECT_LE(pull.time, 3.0);
    EXPECT_GT(pull.time, last_time) << "picture " << pictures;
    last_time = pull.time;
    ++pictures;
  }
  EXPECT_EQ(quiet, 3) << "the end is reached and stays";
  // Decoded for its references only, the skipped packet's picture may be gone; none comes twice.
  EXPECT_LE(pictures, frames);
  EXPECT_GT(pictures, frames / 2);
}

// Films whose pictures come seldom: the decoder's delay in pictures times their spacing is
// more than the few seconds of sound a pull reads ahead by.
struct SeldomCase {
  const char* file;
  double spacing;  // seconds between pictures
  int pictures;
};

class SeldomPicturesTest : public ::testing::TestWithParam<SeldomCase> {};

TEST_P(SeldomPicturesTest, EveryPictureComesOutWhileTheSoundBufferedStaysBounded) {
  const SeldomCase& c = GetParam();
  OpenedFile f = OpenBoth(c.file);
  ASSERT_TRUE(f.reader);
  const double second = f.audio.samples_per_second * f.audio.channels * 4.0;
  double most_buffered = 0;
  std::vector<double> times;
  // As a player does: the sound is taken as it plays, the pictures as they come due.
  for (int pull = 0; pull < 400 && static_cast<int>(times.size()) < c.pictures; ++pull) {
    const VideoPull got = f.reader->ReadVideo(VideoPullMode::kHold);
    most_buffered = std::max(most_buffered, f.ffmpeg->BufferedAudioBytes() / second);
    if (got.picture) times.push_back(got.time);
    if (!got.picture && !got.consumed_packet && PullAudio(f, static_cast<std::uint32_t>(second)).empty()) break;
  }
  ASSERT_EQ(static_cast<int>(times.size()), c.pictures);
  // Matroska's stamps may start the AAC priming (23 ms) after the sound's.
  for (int n = 0; n < c.pictures; ++n) EXPECT_NEAR(times[n], n * c.spacing, 0.03) << n;
  // The last picture of a track its index lists whole comes as its packet goes in, not at the
  // end of the sound (20 s here).
  EXPECT_LT(most_buffered, 12.0);
}

INSTANTIATE_TEST_SUITE_P(Films, SeldomPicturesTest,
                         ::testing::Values(SeldomCase{"numbered1.mp4", 1.0, 20}, SeldomCase{"numberedhalf.mp4", 2.0, 10},
                                           SeldomCase{"numberedone.mp4", 0.0, 1},
                                           SeldomCase{"numberedone.mkv", 0.0, 1},
                                           SeldomCase{"numberedoneff.mkv", 0.0, 1},
                                           SeldomCase{"numberedcover.mkv", 0.0, 1}));

TEST(VideoReaderTest, OnePictureOverLongSoundComesAtTheFirstPull) {
  for (const char* file : {"numberedone.mp4", "numberedone.mkv", "numberedoneff.mkv", "numberedcover.mkv"}) {
    SCOPED_TRACE(file);
    OpenedFile f = OpenBoth(file);
    ASSERT_TRUE(f.reader);
    const VideoPull got = f.reader->ReadVideo(VideoPullMode::kHold);
    EXPECT_TRUE(got.picture);
    // Not the whole 20 s of sound read first, to the end of the file: a few seconds at most.
    EXPECT_LT(f.ffmpeg->BufferedAudioBytes(), 4 * f.audio.samples_per_second * f.audio.channels * 4u);
  }
}

TEST(VideoReaderTest, AfterASeekIntoAStillThePictureOnShowThereComesFirst) {
  // Picture 49 is on show from 1.96 s to 5 s.
  for (double target : {2.2, 3.5, 4.99}) {
    SCOPED_TRACE(target);
    OpenedFile f = OpenBoth("numberedstill.mp4");
    ASSERT_TRUE(f.reader);
    ASSERT_EQ(f.reader->Seek(target), 1);
    VideoPull first;
    for (int pull = 0; pull < 300 && !first.picture; ++pull) first = f.reader->ReadVideo(VideoPullMode::kHold);
    ASSERT_TRUE(first.picture);
    EXPECT_NEAR(first.time, 1.96, 1e-3);
    // The one that proved it, next.
    const VideoPull next = f.reader->ReadVideo(VideoPullMode::kHold);
    ASSERT_TRUE(next.picture);
    EXPECT_NEAR(next.time, 5.0, 1e-3);
  }
}

TEST(VideoReaderTest, KeyFramesSpacingComesFromThePacketsAndStartsAnewAtASeek) {
  OpenedFile f = OpenBoth("numberedintra.mp4");
  ASSERT_TRUE(f.reader);
  VideoPull pull;
  for (int n = 0; n < 12; ++n) pull = f.reader->ReadVideo(VideoPullMode::kHold);
  EXPECT_NEAR(pull.key_interval, 0.04, 1e-6);
  ASSERT_EQ(f.reader->Seek(3.0), 1);
  // The first pull after the seek has seen at most the packets since the landing.
  pull = f.reader->ReadVideo(VideoPullMode::kHold);
  EXPECT_TRUE(pull.key_interval == 0.0 || std::fabs(pull.key_interval - 0.04) < 1e-6) << pull.key_interval;
}

}  // namespace
