// Which subtitles the reader sets up, and the events they give: a file beside the played one
// first, else the first text subtitle stream, decoded as its packets are read, with the fonts the
// container carries; bitmap subtitles after text, with their pictures, palettes and times.
#include "pipeline/subtitle_stream_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/ffmpeg_media_reader.h"
#include "support/fixtures.h"

namespace {

struct Cue {
  std::int64_t start_ms, duration_ms;
  const char* text;  // found in the event's fields
};

struct SubtitleCase {
  const char* fixture;
  const char* decoder;  // null: no subtitles
  const char* language;
  std::size_t fonts;
  std::vector<Cue> cues;
};

// Reads the file's sound to the end, and with it every subtitle packet.
void ReadTheSound(MediaReader& reader) {
  std::vector<std::uint8_t> block(65536);
  while (reader.ReadAudio(block.data(), static_cast<std::uint32_t>(block.size())) == block.size()) {
  }
}

// Every event the file gives while its sound is read to the end.
std::vector<SubtitleEvent> ReadEverything(MediaReader& reader, SubtitleEventQueue& queue) {
  ReadTheSound(reader);
  std::vector<SubtitleEvent> events;
  queue.TakeAll(&events);
  return events;
}

// The reader of a fixture with its sound set up; null when either fails.
ReaderPtr ReaderWithSound(const char* fixture) {
  ReaderPtr reader = CreateReader(FixturePath(fixture).c_str(), 0);
  AudioFormatDescription audio{};
  if (reader && !reader->SetUpAudio(&audio)) reader.reset();
  return reader;
}

void ExpectLanguage(MediaReader& reader, const char* language) {
  if (language) {
    EXPECT_STREQ(reader.GetName(ReaderName::kSubtitleLanguage), language);
  } else {
    EXPECT_EQ(reader.GetName(ReaderName::kSubtitleLanguage), nullptr);
  }
}

class SubtitleSetUpTest : public ::testing::TestWithParam<SubtitleCase> {};

TEST_P(SubtitleSetUpTest, GivesTheTrackItsHeaderFontsAndCues) {
  const SubtitleCase& c = GetParam();
  ReaderPtr reader = ReaderWithSound(c.fixture);
  ASSERT_TRUE(reader);
  auto queue = reader->SetUpSubtitles();
  if (!c.decoder) {
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(reader->GetName(ReaderName::kSubtitleDecoder), nullptr);
    return;
  }
  ASSERT_NE(queue, nullptr);
  // Once per reader.
  EXPECT_EQ(reader->SetUpSubtitles(), nullptr);
  ASSERT_NE(reader->GetName(ReaderName::kSubtitleDecoder), nullptr);
  EXPECT_STREQ(reader->GetName(ReaderName::kSubtitleDecoder), c.decoder);
  ExpectLanguage(*reader, c.language);
  EXPECT_NE(queue->header().find("[V4+ Styles]"), std::string::npos);
  ASSERT_EQ(queue->fonts().size(), c.fonts);
  if (c.fonts) EXPECT_EQ(queue->fonts()[0].data.size(), ReadWholeFile(FixturePath("subtitle-font.ttf")).size());
  const std::vector<SubtitleEvent> events = ReadEverything(*reader, *queue);
  ASSERT_EQ(events.size(), c.cues.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Matroska counts milliseconds, MP4 the stream's own ticks: a tick either way.
    EXPECT_NEAR(events[i].start_ms, c.cues[i].start_ms, 1) << i;
    EXPECT_NEAR(events[i].duration_ms, c.cues[i].duration_ms, 1) << i;
    EXPECT_NE(events[i].fields.find(c.cues[i].text), std::string::npos) << events[i].fields;
  }
}

const char kAss[] = "ASS (Advanced SubStation Alpha) subtitle";

INSTANTIATE_TEST_SUITE_P(
    Files, SubtitleSetUpTest,
    ::testing::Values(
        // The karaoke line, from the film's own track with its font, and from the file beside.
        SubtitleCase{"karaoke.mkv", kAss, nullptr, 1, {{500, 3300, "\\k"}}},
        SubtitleCase{"karaoke-sidecar.mp4", kAss, nullptr, 0, {{500, 3300, "\\k"}}},
        SubtitleCase{"srt-sidecar.mp4", "SubRip subtitle", nullptr, 0,
                     {{500, 1000, "First cue"}, {2500, 1000, "Second cue"}}},
        SubtitleCase{"movtext.mp4", "3GPP Timed Text subtitle", "und", 0,
                     {{500, 1000, "First cue"}, {2500, 1000, "Second cue"}}},
        SubtitleCase{"lyrics-audio.mkv", kAss, nullptr, 1, {{500, 1500, "Lyrics on black"}, {2200, 1600, ""}}},
        SubtitleCase{"multi.mkv", nullptr, nullptr, 0, {}}));

// A copy of the karaoke film named `film`, with `beside` written beside it as `sidecar`; both
// go at the end.
class FileBeside {
 public:
  FileBeside(std::string film, std::string sidecar, const std::vector<std::uint8_t>& beside)
      : film_(std::move(film)), sidecar_(std::move(sidecar)) {
    ok_ = WriteBinaryFile(film_, ReadWholeFile(FixturePath("karaoke.mkv"))) && !beside.empty() &&
          WriteBinaryFile(sidecar_, beside);
  }
  ~FileBeside() {
    std::remove(film_.c_str());
    std::remove(sidecar_.c_str());
  }
  bool ok() const { return ok_; }
  // The reader's subtitles and their events at the set-up.
  std::vector<SubtitleEvent> SetUp(const char** decoder) {
    std::vector<SubtitleEvent> events;
    ReaderPtr reader = CreateReader(film_.c_str(), 0);
    if (!reader) return events;
    auto queue = reader->SetUpSubtitles();
    *decoder = reader->GetName(ReaderName::kSubtitleDecoder);
    if (queue) queue->TakeAll(&events);
    return events;
  }

 private:
  std::string film_, sidecar_;
  bool ok_ = false;
};

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

TEST(SubtitleSetUpTest, TheFileBesideComesBeforeTheFilmsOwnTrackInAnyCase) {
  FileBeside files("Sidecar-First.mkv", "SIDECAR-FIRST.SRT",
                   Bytes("1\n00:00:01,000 --> 00:00:02,000\nFrom beside\n"));
  ASSERT_TRUE(files.ok());
  const char* decoder = nullptr;
  // The whole file is read at the set-up.
  const std::vector<SubtitleEvent> events = files.SetUp(&decoder);
  EXPECT_STREQ(decoder, "SubRip subtitle");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].start_ms, 1000);
  EXPECT_EQ(events[0].duration_ms, 1000);
  EXPECT_NE(events[0].fields.find("From beside"), std::string::npos);
}

TEST(SubtitleSetUpTest, AFileBesideIsReadAsWhatItsNameSays) {
  // An ".srt" that holds a script is no SRT: nothing comes of it, and the film's own track is
  // shown instead.
  FileBeside files("named-srt.mkv", "named-srt.srt", ReadWholeFile(FixturePath("karaoke-sidecar.ass")));
  ASSERT_TRUE(files.ok());
  const char* decoder = nullptr;
  const std::vector<SubtitleEvent> events = files.SetUp(&decoder);
  EXPECT_STREQ(decoder, kAss);
  // The film's own events come as its packets are read, none at the set-up.
  EXPECT_TRUE(events.empty());
}

TEST(SubtitleSetUpTest, AFileBesideOverTheBoundIsNotRead) {
  // A cue, then blank lines past the bound: the film's own track is shown.
  std::vector<std::uint8_t> large = Bytes("1\n00:00:01,000 --> 00:00:02,000\nFrom beside\n\n");
  large.resize(static_cast<std::size_t>(kMaxSubtitleFileBytes) + 1, '\n');
  FileBeside files("large-srt.mkv", "large-srt.srt", large);
  ASSERT_TRUE(files.ok());
  const char* decoder = nullptr;
  EXPECT_TRUE(files.SetUp(&decoder).empty());
  EXPECT_STREQ(decoder, kAss);
}

// What the bitmap fixtures were made to hold (tests/make-fixtures, tests/pgs-writer): on a
// 640x360 canvas, a 320x70 box at 160,260 from 1 s, a 200x40 strip at 40,30 from 2 s, nothing
// from 3 s. Times are the file's as the player counts them: each muxer shifts the stream a
// little (Matroska and MPEG-TS by the film's first picture, 23 ms), so a few ms either way.
struct Shape {
  std::int64_t start_ms, end_ms;  // BitmapSubtitle::kUntilNext: until the next
  int rects;                      // 0: a clear
  int x, y, width, height;        // of the one rect
};
constexpr std::int64_t kNext = BitmapSubtitle::kUntilNext;
constexpr Shape kBox{1000, kNext, 1, 160, 260, 320, 70};
constexpr Shape kStrip{2000, kNext, 1, 40, 30, 200, 40};
constexpr Shape kClear{3000, kNext, 0, 0, 0, 0, 0};

struct BitmapCase {
  const char* fixture;
  const char* decoder;
  const char* language;
  bool canvas_stated;  // else the film's size is the canvas
  std::vector<Shape> shapes;
};

Shape Timed(Shape shape, std::int64_t end_ms) {
  shape.end_ms = end_ms;
  return shape;
}

class BitmapSetUpTest : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapSetUpTest, GivesEachSubtitleItsTimesRectsAndPalette) {
  const BitmapCase& c = GetParam();
  ReaderPtr reader = ReaderWithSound(c.fixture);
  ASSERT_TRUE(reader);
  auto queue = reader->SetUpSubtitles();
  ASSERT_NE(queue, nullptr);
  ASSERT_TRUE(queue->bitmaps());
  EXPECT_TRUE(queue->header().empty());
  EXPECT_STREQ(reader->GetName(ReaderName::kSubtitleDecoder), c.decoder);
  ExpectLanguage(*reader, c.language);
  ReadTheSound(*reader);
  std::vector<BitmapSubtitle> subtitles;
  queue->TakeBitmaps(&subtitles);
  ASSERT_EQ(subtitles.size(), c.shapes.size());
  for (std::size_t i = 0; i < subtitles.size(); ++i) {
    const BitmapSubtitle& got = subtitles[i];
    const Shape& want = c.shapes[i];
    EXPECT_NEAR(got.start_ms, want.start_ms, 30) << i;
    if (want.end_ms == kNext) {
      EXPECT_EQ(got.end_ms, kNext) << i;
    } else {
      EXPECT_NEAR(got.end_ms - got.start_ms, want.end_ms - want.start_ms, 15) << i;
    }
    EXPECT_EQ(got.canvas_width, c.canvas_stated ? 640 : 0) << i;
    EXPECT_EQ(got.canvas_height, c.canvas_stated ? 360 : 0) << i;
    ASSERT_EQ(static_cast<int>(got.rects.size()), want.rects) << i;
    if (!want.rects) continue;
    const BitmapSubtitleRect& rect = got.rects[0];
    // The DVD decoder trims what is clear around the picture: the strip's last bars' gap.
    EXPECT_EQ(rect.x, want.x) << i;
    EXPECT_EQ(rect.y, want.y) << i;
    EXPECT_LE(rect.width, want.width) << i;
    EXPECT_GE(rect.width, want.width - 8) << i;
    EXPECT_EQ(rect.height, want.height) << i;
    ASSERT_EQ(rect.indices.size(), static_cast<std::size_t>(rect.width) * rect.height);
    ASSERT_EQ(rect.palette.size(), 256u);
    // The box's frame and the strip's first bar are opaque, in whichever of its colours the
    // DVD encoder chose; the box's inside is see-through and the strip's gaps clear.
    EXPECT_EQ(rect.palette[rect.indices[0]] >> 24, 255u) << std::hex << rect.palette[rect.indices[0]];
    const std::uint32_t inside = rect.palette[rect.indices[static_cast<std::size_t>(want.height / 2) * rect.width +
                                                        (want.y > 100 ? 8 : 16)]];
    if (want.y > 100) {
      EXPECT_GT(inside >> 24, 0u) << std::hex << inside;
      EXPECT_LT(inside >> 24, 255u) << std::hex << inside;
    } else {
      EXPECT_EQ(inside >> 24, 0u) << std::hex << inside;
    }
  }
}

const char kPgs[] = "HDMV Presentation Graphic Stream subtitles";
const char kDvd[] = "DVD subtitles";
const char kDvb[] = "DVB subtitles";

INSTANTIATE_TEST_SUITE_P(
    Files, BitmapSetUpTest,
    ::testing::Values(
        // Blu-ray: each until the next, an empty one first and last.
        BitmapCase{"bitmap-pgs.mkv", kPgs, nullptr, true, {Shape{0, kNext, 0, 0, 0, 0, 0}, kBox, kStrip, kClear}},
        BitmapCase{"bitmap-pgs-mkvmerge.mkv", kPgs, "ger", true,
                   {Shape{0, kNext, 0, 0, 0, 0, 0}, kBox, kStrip, kClear}},
        // DVD subtitles state their length; in MPEG-PS the stream states no size.
        BitmapCase{"bitmap-dvd.mkv", kDvd, "fre", true, {Timed(kBox, 1990), Timed(kStrip, 2990)}},
        BitmapCase{"bitmap-dvd.vob", kDvd, nullptr, false, {Timed(kBox, 1990), Timed(kStrip, 2990)}},
        // The .idx beside the film, read whole at the set-up.
        BitmapCase{"bitmap-vobsub.mp4", kDvd, "en", true, {Timed(kBox, 1990), Timed(kStrip, 2990)}},
        // DVB: a page lasts its time-out (30 s) unless the next replaces it; the encoder clears
        // each subtitle at its end with an empty page.
        BitmapCase{"bitmap-dvb.ts", kDvb, "und", true,
                   {Timed(kBox, 31000), Timed(Shape{2000, kNext, 0, 0, 0, 0, 0}, 32000), Timed(kStrip, 32000),
                    Timed(kClear, 33000)}}));

TEST(SubtitleSetUpTest, AFilmWithBothKindsShowsItsTextTrack) {
  ReaderPtr reader = CreateReader(FixturePath("bitmap-and-text.mkv").c_str(), 0);
  ASSERT_TRUE(reader);
  auto queue = reader->SetUpSubtitles();
  ASSERT_NE(queue, nullptr);
  EXPECT_FALSE(queue->bitmaps());
  EXPECT_STREQ(reader->GetName(ReaderName::kSubtitleDecoder), "SubRip subtitle");
}

TEST(SubtitleSetUpTest, AnIdxBesideComesAfterTheFilmsTextTrack) {
  // The karaoke film with a DVD subtitle pair beside it: its own script is shown.
  FileBeside idx("idx-beside.mkv", "idx-beside.idx", ReadWholeFile(FixturePath("bitmap-vobsub.idx")));
  FileBeside sub("idx-beside-copy.mkv", "idx-beside.sub", ReadWholeFile(FixturePath("bitmap-vobsub.sub")));
  ASSERT_TRUE(idx.ok() && sub.ok());
  const char* decoder = nullptr;
  EXPECT_TRUE(idx.SetUp(&decoder).empty());
  EXPECT_STREQ(decoder, kAss);
}

TEST(SubtitleSetUpTest, AnIdxWithoutItsSubGivesNothing) {
  // An index alone names packets in a file that is not there: the film's own track is shown.
  FileBeside idx("idx-alone.mkv", "idx-alone.idx", ReadWholeFile(FixturePath("bitmap-vobsub.idx")));
  ASSERT_TRUE(idx.ok());
  SubtitleFile file = ReadSubtitleFile("idx-alone.idx", 0);
  EXPECT_EQ(file.events, nullptr);
}

}  // namespace
