// Damaged subtitles never stop a film. Subtitle files beside a film broken the ways files break
// (random bytes, cut short, zero bytes, invalid UTF-8, a huge line, absurd sizes and times, more
// lines at once than anyone reads), and a Matroska film whose subtitle blocks are damaged or
// whose attached font is broken: each must play its sound whole, the same as the undamaged film
// gives, and draw at least the pictures the film draws without subtitles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/fixtures.h"
#include "support/pcm_compare.h"

namespace {

using host::Playback;

struct Played {
  std::vector<std::uint8_t> sound;
  int drawn = 0;  // drawing calls that drew
  int green = 0;  // pixels of pure green in the picture on show at 2 s
  double longest_ms = 0;  // the longest drawing call, a figure to print
};

bool Green(std::uint32_t rgb) { return ((rgb >> 8) & 0xFF) > 180 && (rgb >> 16) < 90 && (rgb & 0xFF) < 90; }

// Plays the file to its end, asking for a picture after every 20 ms of sound.
Played PlayDrawing(const std::string& path, int width = 320, int height = 180) {
  Played played;
  Playback playback(Plugin());
  if (!playback.Open(path)) {
    ADD_FAILURE() << "cannot open " << path;
    return played;
  }
  MemoryPicture picture;
  std::string error;
  if (!picture.Create(width, height, &error)) {
    ADD_FAILURE() << error;
    return played;
  }
  const std::uint32_t count = playback.format().sample_rate / 50 * playback.format().channels;
  const std::size_t probe_bytes = static_cast<std::size_t>(playback.format().sample_rate) * 2 *
                                  playback.format().channels * sizeof(float);
  std::vector<float> buffer(count);
  for (;;) {
    const std::uint32_t got = playback.Process(buffer.data(), count);
    if (got == 0) break;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    const bool probe = played.sound.size() < probe_bytes && played.sound.size() + got * sizeof(float) >= probe_bytes;
    played.sound.insert(played.sound.end(), bytes, bytes + got * sizeof(float));
    const auto started = std::chrono::steady_clock::now();
    played.drawn += Plugin().vis_render_dc(picture.dc(), picture.width(), picture.height(), 0) != 0;
    played.longest_ms = std::max(
        played.longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    for (int y = 0; probe && y < height; ++y)
      for (int x = 0; x < width; ++x) played.green += Green(picture.Pixel(x, y));
  }
  Plugin().close_file();
  return played;
}

// The film of `fixture` copied to `copy`, away from what lies beside it, played in 640x360; its
// sound is FFmpeg's and it has no green.
Played PlainFilm(const std::string& fixture, const std::string& copy) {
  const std::vector<std::uint8_t> film = ReadWholeFile(FixturePath(fixture));
  if (film.empty() || !WriteBinaryFile(copy, film)) {
    ADD_FAILURE() << "cannot copy " << fixture;
    return Played();
  }
  Played plain = PlayDrawing(copy, 640, 360);
  const std::string reference = fixture.substr(0, fixture.rfind('.')) + ".a0.f32";
  EXPECT_TRUE(PcmMatches(plain.sound, ReadWholeFile(FixturePath(reference)), ReferenceTolerance(fixture)))
      << "the film's sound is not FFmpeg's";
  EXPECT_EQ(plain.green, 0);
  return plain;
}

const char kScript[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 216\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,28,&H0000FFFF,&H00FF0000,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,"
    "10,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.20,0:00:01.40,Default,,0,0,0,,{\\k40}Twin{\\kf40}kle {\\ko40}twin{\\k40}kle\n"
    "Dialogue: 0,0:00:01.00,0:00:02.90,Default,,0,0,0,,{\\move(10,10,300,150)\\t(\\frz90)}Little star\n";

const char kEventStart[] = "Dialogue: 0,0:00:00.00,0:00:03.00,Default,,0,0,0,,";

const char kSrt[] =
    "1\n00:00:00,200 --> 00:00:01,400\n<i>Twinkle</i> twinkle\n\n"
    "2\n00:00:01,000 --> 00:00:02,900\n{\\an8}Little <font color=\"#ff0000\">star</font>\n";

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
  std::string bytes(n, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

std::string Cut(const std::string& text, const char* before, int more) {
  return text.substr(0, text.find(before) + more);
}

std::string ManyLines(const std::string& head, std::size_t n) {
  std::string text = head;
  for (std::size_t i = 0; i < n; ++i) text += std::string(kEventStart) + "x" + std::to_string(i) + "\n";
  return text;
}

struct SidecarCase {
  const char* what;
  const char* extension;
  std::string contents;
};

std::vector<SidecarCase> SidecarCases() {
  const std::string ass = kScript, srt = kSrt;
  const std::string bad_utf8 = "\xC3\x28 \xFF\xFE \xE2\x82 \xF0\x9F\x98 \xC0\xAF \x80\x80 \xED\xA0\x80";
  return {
      {"ASS of random bytes", "ass", RandomBytes(64 << 10, 1)},
      {"ASS cut inside its styles", "ass", Cut(ass, "Style:", 30)},
      {"ASS cut inside an event", "ass", Cut(ass, "Little", 3)},
      {"empty ASS", "ass", ""},
      {"ASS of zero bytes", "ass", std::string(4096, '\0')},
      {"ASS with zero bytes in its lines", "ass", Cut(ass, "Twin", 2) + std::string(3, '\0') + ass.substr(ass.find("Twin") + 2)},
      {"ASS with invalid UTF-8", "ass", ass + kEventStart + bad_utf8 + "\n"},
      {"ASS with an 8 MB line", "ass", ass + kEventStart + std::string(8 << 20, 'W') + "\n"},
      {"ASS with absurd sizes", "ass",
       ass + kEventStart + "{\\fs10000}Huge\n" + kEventStart + "{\\fscx100000\\fscy100000}Wide\n" + kEventStart +
           "{\\t(\\fs100000)}Growing\n" + kEventStart + "{\\fs+100\\fs+100\\fs+100}Steps\n" + kEventStart +
           "{\\blur1000\\bord1000\\be100}Blurred\n" + kEventStart + "{\\p1}m 0 0 l 90000 0 90000 90000 0 90000\n"},
      {"ASS with 100,000 lines at once", "ass", ManyLines(ass, 100000)},
      {"ASS with a damaged embedded font", "ass", ass + "\n[Fonts]\nfontname: broken_0.ttf\n" + RandomBytes(800, 2) + "\n"},
      {"SRT of random bytes", "srt", RandomBytes(64 << 10, 3)},
      {"SRT cut inside a time", "srt", Cut(srt, "00:00:01,000", 7)},
      {"empty SRT", "srt", ""},
      {"SRT of zero bytes", "srt", std::string(4096, '\0')},
      {"SRT with invalid UTF-8", "srt", srt + "\n3\n00:00:02,000 --> 00:00:02,500\n" + bad_utf8 + "\n"},
      {"SRT with an 8 MB line", "srt", srt + "\n3\n00:00:00,000 --> 00:00:03,000\n" + std::string(8 << 20, 'W') + "\n"},
      {"SRT with absurd times", "srt",
       "1\n99:99:99,999 --> 00:00:00,000\nBackwards\n\n2\n-00:00:01,000 --> 00:00:02,000\nNegative\n\n"
       "3\n2147483647:00:00,000 --> 2147483647:59:59,999\nFar\n"},
  };
}

class SubtitleDamageTest : public ::testing::Test {
 protected:
  void SetUp() override { ChooseAudioStream(-1); }
};

TEST_F(SubtitleDamageTest, ADamagedSubtitleFileBesideAFilmLeavesItsSoundAndPictures) {
  // The film without subtitles, then with each file beside it.
  const std::vector<std::uint8_t> film = ReadWholeFile(FixturePath("subfilm.mp4"));
  ASSERT_FALSE(film.empty());
  ASSERT_TRUE(WriteBinaryFile("film.mp4", film));
  const Played plain = PlayDrawing("film.mp4");
  ASSERT_TRUE(PcmMatches(plain.sound, ReadWholeFile(FixturePath("subfilm.a0.f32")), ReferenceTolerance("subfilm.mp4")))
      << "the film's sound is not FFmpeg's";
  ASSERT_GT(plain.drawn, 50);
  for (const SidecarCase& c : SidecarCases()) {
    SCOPED_TRACE(c.what);
    const std::string sidecar = std::string("film.") + c.extension;
    WriteTextFile(sidecar, c.contents);
    const Played damaged = PlayDrawing("film.mp4");
    EXPECT_TRUE(DeleteClosedFile(sidecar));
    EXPECT_EQ(damaged.sound.size(), plain.sound.size());
    EXPECT_TRUE(damaged.sound == plain.sound) << "the sound differs";
    EXPECT_GE(damaged.drawn, plain.drawn);
    std::printf("  %s: %d pictures drawn (%d without subtitles)\n", c.what, damaged.drawn, plain.drawn);
  }
}

TEST_F(SubtitleDamageTest, DamagedSubtitleBlocksOrABrokenFontInMatroskaLeaveItsSoundAndPictures) {
  const Played whole = PlayDrawing(FixturePath("subfilm.mkv"));
  ASSERT_FALSE(whole.sound.empty());
  const Played plain = PlayDrawing(FixturePath("subfilm.mp4"));
  for (const char* file : {"subblocks.mkv", "subfontcut.mkv", "subfontrandom.mkv"}) {
    SCOPED_TRACE(file);
    const Played damaged = PlayDrawing(FixturePath(file));
    EXPECT_EQ(damaged.sound.size(), whole.sound.size());
    EXPECT_TRUE(damaged.sound == whole.sound) << "the sound differs";
    EXPECT_GE(damaged.drawn, plain.drawn);
    std::printf("  %s: %d pictures drawn (%d undamaged, %d without subtitles)\n", file, damaged.drawn, whole.drawn,
                plain.drawn);
  }
}

// Small scripts that made libass spend seconds and gigabytes a drawing call, each with an ordinary
// green line on show from 0.5 s to 3.5 s (tests/make-fixtures), at a size where each was slow.
TEST_F(SubtitleDamageTest, ScriptsThatStalledTheDrawingLeaveTheSoundThePicturesAndTheirOrdinaryLines) {
  const std::vector<std::uint8_t> film = ReadWholeFile(FixturePath("bounds-film.mp4"));
  ASSERT_FALSE(film.empty());
  const Played plain = PlainFilm("bounds-film.mp4", "plain.mp4");
  ASSERT_FALSE(plain.sound.empty());
  for (const char* name : {"playres", "braces", "style", "animated", "scales"}) {
    const std::string stem = std::string("bounds-") + name;
    SCOPED_TRACE(stem);
    const std::vector<std::uint8_t> script = ReadWholeFile(FixturePath(stem + ".ass"));
    ASSERT_FALSE(script.empty());
    ASSERT_TRUE(WriteBinaryFile(stem + ".mp4", film));
    ASSERT_TRUE(WriteBinaryFile(stem + ".ass", script));
    for (const auto& [width, height] : {std::pair<int, int>{640, 360}, {160, 90}}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      const Played played = PlayDrawing(stem + ".mp4", width, height);
      EXPECT_TRUE(played.sound == plain.sound) << "the sound differs";
      EXPECT_GE(played.drawn, plain.drawn * width / 640);
      // The ordinary line: tens of pixels of its letters at the smaller size, hundreds at the larger.
      EXPECT_GT(played.green, width / 8);
      std::printf("  %s in %dx%d: %d pictures drawn, %d green pixels of the ordinary line, longest drawing call "
                  "%.1f ms\n",
                  stem.c_str(), width, height, played.drawn, played.green, played.longest_ms);
    }
    EXPECT_TRUE(DeleteClosedFile(stem + ".ass"));
  }
}

// Bitmap subtitles damaged as files break and as a hostile file would have them
// (tests/make-fixtures, tests/pgs-writer): the sound whole, the pictures drawn, and, where the
// damage comes before it, the ordinary green box on show at 2 s.
TEST_F(SubtitleDamageTest, DamagedBitmapSubtitlesLeaveTheSoundThePicturesAndTheirOrdinaryBox) {
  // A copy without the .idx beside it.
  const Played plain = PlainFilm("bitmap-vobsub.mp4", "bitmap-plain.mp4");
  ASSERT_FALSE(plain.sound.empty());
  // The Matroska copies keep AAC's priming frame, which the MP4's edit list trims.
  const Played whole = PlayDrawing(FixturePath("bitmap-pgs.mkv"), 640, 360);
  ASSERT_FALSE(whole.sound.empty());
  struct Case {
    const char* file;
    int green;  // pixels of the box at least: 100x40 on a 640x360 canvas, 16x4 on the 4096x4096
  };
  for (const Case& c : {Case{"bitmap-pgs-blocks.mkv", 0}, Case{"bitmap-dvd-blocks.mkv", 0}, Case{"bitmap-huge.mkv", 40},
                        Case{"bitmap-many.mkv", 3900}, Case{"bitmap-palette.mkv", 3900}}) {
    SCOPED_TRACE(c.file);
    const Played played = PlayDrawing(FixturePath(c.file), 640, 360);
    EXPECT_EQ(played.sound.size(), whole.sound.size());
    EXPECT_TRUE(played.sound == whole.sound) << "the sound differs";
    EXPECT_GE(played.drawn, plain.drawn);
    EXPECT_GE(played.green, c.green);
    std::printf("  %s in 640x360: %d pictures drawn (%d without subtitles), %d green pixels at 2 s, longest drawing "
                "call %.1f ms\n",
                c.file, played.drawn, plain.drawn, played.green, played.longest_ms);
  }
}

// The header says 4095x4095, the packets hold a 160x120 picture's few kilobytes.
TEST_F(SubtitleDamageTest, AFilmStatingAPictureFarLargerThanItsPacketsPlaysItsSoundAndDraws) {
  const Played played = PlayDrawing(FixturePath("bounds-picture.mpg"), 640, 360);
  EXPECT_TRUE(PcmMatches(played.sound, ReadWholeFile(FixturePath("bounds-picture.a0.f32")),
                         ReferenceTolerance("bounds-picture.mpg")));
  EXPECT_GT(played.drawn, 10);
  std::printf("  bounds-picture.mpg in 640x360: %d pictures drawn, longest drawing call %.1f ms\n", played.drawn,
              played.longest_ms);
}

}  // namespace
