// Which subtitles the reader sets up, and the events they give: a file beside the played one
// first, else the first text subtitle stream, decoded as its packets are read, with the fonts the
// container carries.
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

// Every event the file gives while its sound is read to the end.
std::vector<SubtitleEvent> ReadEverything(MediaReader& reader, SubtitleEventQueue& queue) {
  std::vector<std::uint8_t> block(65536);
  while (reader.ReadAudio(block.data(), static_cast<std::uint32_t>(block.size())) == block.size()) {
  }
  std::vector<SubtitleEvent> events;
  queue.TakeAll(&events);
  return events;
}

class SubtitleSetUpTest : public ::testing::TestWithParam<SubtitleCase> {};

TEST_P(SubtitleSetUpTest, GivesTheTrackItsHeaderFontsAndCues) {
  const SubtitleCase& c = GetParam();
  ReaderPtr reader = CreateReader(FixturePath(c.fixture).c_str(), 0);
  ASSERT_TRUE(reader);
  AudioFormatDescription audio{};
  ASSERT_TRUE(reader->SetUpAudio(&audio));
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
  if (c.language) {
    EXPECT_STREQ(reader->GetName(ReaderName::kSubtitleLanguage), c.language);
  } else {
    EXPECT_EQ(reader->GetName(ReaderName::kSubtitleLanguage), nullptr);
  }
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

}  // namespace
