// CD+G titles at the entries: which opens replace the current CD+G decoder, and with what. The
// reader only finds the companion audio; the entry that opens the file being played owns the
// rule that only a title that opens and plays shows graphics.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/active_graph.h"
#include "host/entry_points.h"
#include "pipeline/ffmpeg_media_reader.h"
#include "support/cdg_writer.h"
#include "support/fake_host.h"
#include "support/fixtures.h"
#include "visual/cdg_slot.h"

namespace {

const std::string kDir = "cdg_titles/";
constexpr std::int32_t kNone = -1;
constexpr const char* kFlac = "raw FLAC";
constexpr const char* kMp3 = "MP2/3 (MPEG audio layer 2/3)";

// Duration of the current decoder, or kNone when the slot is empty.
std::int32_t CurrentDuration() {
  std::int32_t duration = kNone;
  WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface&) { duration = decoder.duration(); });
  return duration;
}

void CopyFixture(const std::string& fixture, const std::string& to) {
  ASSERT_TRUE(WriteBinaryFile(kDir + to, ReadWholeFile(FixturePath(fixture)))) << to;
}

class ReaderCdgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::remove_all(kDir);
    std::filesystem::create_directories(kDir);
    // Song: 2 s of graphics, its sound only as Ogg (no mp3 beside it).
    ASSERT_TRUE(CdgWriter().Add("colours 0 0x0F0; memory 0; skip 598").WriteFile(kDir + "Song.CdG"));
    CopyFixture("vorbis.ogg", "Song.ogg");
    // Other: 1 s of graphics with a FLAC companion; the title that plays before each case.
    ASSERT_TRUE(CdgWriter().Add("skip 300").WriteFile(kDir + "Other.cdg"));
    CopyFixture("mono.flac", "Other.FLAC");
    ASSERT_TRUE(WriteBinaryFile(kDir + "Empty.cdg", {}));
    CopyFixture("stereo.mp3", "Empty.mp3");
    // Ghost has sound but no graphics file; Lonely has graphics but no sound.
    CopyFixture("stereo.mp3", "Ghost.MP3");
    ASSERT_TRUE(CdgWriter().Add("skip 300").WriteFile(kDir + "Lonely.cdg"));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(kDir); }
  void SetUp() override {
    std::remove("xmplay.ini");
    fake_host::Register();
    ClearCurrentCdgDecoder();
  }
  void TearDown() override {
    close_file();
    ClearCurrentCdgDecoder();
  }
};

struct OpenCase {
  const char* name;
  const char* file;  // in kDir, or a fixture when it starts with '@'
  bool playing;  // opened to play (open_file), else tested and measured (check_file, file_info)
  bool other_playing;  // Other.cdg's decoder is current before the open
  const char* container;  // the opened container's long name, or null when the open fails
  std::int32_t current_after;  // the current decoder's duration afterwards, or kNone
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << c.name; }

const OpenCase kOpenCases[] = {
    {"a CD+G title plays its companion and becomes current", "Song.CdG", true, false, "Ogg", 2000},
    {"a CD+G title replaces the playing one", "Song.CdG", true, true, "Ogg", 2000},
    {"the companion may be FLAC", "Other.cdg", true, false, kFlac, 1000},
    {"a CD+G title without a companion fails and leaves none", "Lonely.cdg", true, true, nullptr, kNone},
    {"an empty CD+G file plays its audio and leaves none", "Empty.cdg", true, true, kMp3, kNone},
    {"a missing graphics file leaves a closed decoder", "Ghost.cdg", true, false, kMp3, 0},
    {"an ordinary file empties the slot", "@stereo.mp3", true, true, kMp3, kNone},
    {"a file that fails to open empties the slot", "@missing.mp3", true, true, nullptr, kNone},
    {"inspecting a CD+G title keeps the playing one", "Song.CdG", false, true, "Ogg", 1000},
    {"inspecting a CD+G title installs nothing", "Song.CdG", false, false, "Ogg", kNone},
    {"inspecting an empty CD+G title keeps the playing one", "Empty.cdg", false, true, kMp3, 1000},
    {"inspecting an ordinary file keeps the playing one", "@stereo.mp3", false, true, kMp3, 1000},
    {"inspecting a title without sound keeps the playing one", "Lonely.cdg", false, true, nullptr, 1000},
    {"the song of a title shows the title's graphics", "Song.ogg", true, false, "Ogg", 2000},
    {"the song of a title replaces the playing one", "Song.ogg", true, true, "Ogg", 2000},
    {"a FLAC song of a title, its name in another letter case", "Other.FLAC", true, false, kFlac, 1000},
    {"a song beside an empty CD+G file leaves none", "Empty.mp3", true, true, kMp3, kNone},
    {"a song without a title beside it empties the slot", "Ghost.MP3", true, true, kMp3, kNone},
    {"inspecting the song of a title installs nothing", "Song.ogg", false, false, "Ogg", kNone},
};

class ReaderCdgOpenTest : public ReaderCdgTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ReaderCdgOpenTest, OnlyTheFileBeingPlayedReplacesTheCurrentDecoder) {
  const OpenCase& c = GetParam();
  if (c.other_playing) {
    InstallCdgDecoderFor((kDir + "Other.cdg").c_str());
    ASSERT_EQ(CurrentDuration(), 1000);
  }
  const std::string path = c.file[0] == '@' ? FixturePath(c.file + 1) : kDir + c.file;
  if (c.playing) {
    EXPECT_EQ(open_file(path.c_str(), 0), c.container ? 2u : 0u);
  } else {
    float length = -1;
    EXPECT_EQ(check_file(path.c_str(), 0), c.container ? 1u : 0u);
    EXPECT_EQ(file_info(path.c_str(), 0, &length, 0), c.container ? 1u : 0u);
  }
  EXPECT_EQ(CurrentDuration(), c.current_after);
  // The container opened: for a title, its companion audio file.
  ReaderPtr reader = CreateReader(path.c_str(), 0);
  if (c.container) {
    ASSERT_TRUE(reader);
    EXPECT_STREQ(reader->GetName(ReaderName::kContainer), c.container);
  } else {
    EXPECT_FALSE(reader);
  }
  // A reader made outside the entries never touches the slot.
  EXPECT_EQ(CurrentDuration(), c.current_after);
}

INSTANTIATE_TEST_SUITE_P(Opens, ReaderCdgOpenTest, ::testing::ValuesIn(kOpenCases));

TEST_F(ReaderCdgTest, WithTheSettingOffASongShowsNoGraphics) {
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nShowCdgBesideSound=0\r\n");
  EXPECT_EQ(open_file((kDir + "Song.ogg").c_str(), 0), 2u);
  EXPECT_EQ(CurrentDuration(), kNone);
  // The title itself still shows them.
  EXPECT_EQ(open_file((kDir + "Song.CdG").c_str(), 0), 2u);
  EXPECT_EQ(CurrentDuration(), 2000);
  std::remove("xmplay.ini");
}

TEST_F(ReaderCdgTest, ThePlayedTitleDrawsItsGraphicsAndItsAudioDecodes) {
  ASSERT_EQ(open_file((kDir + "Song.CdG").c_str(), 0), 2u);
  std::vector<float> block(1024);
  EXPECT_EQ(process(block.data(), 1024), 1024u);

  ASSERT_TRUE(WithCurrentCdgDecoder([](CdgDecoder& decoder, const MemoryCdgSurface& surface) {
    EXPECT_TRUE(decoder.AdvanceTo(10));
    EXPECT_EQ(surface.Pixel(150, 100), 0x00FF00u);
  }));
  // Closing ends nothing: the title's graphics live until the next open or drop.
  close_file();
  EXPECT_EQ(CurrentDuration(), 2000);
  drop_cdg_decoder();
  EXPECT_EQ(CurrentDuration(), kNone);
}

}  // namespace
