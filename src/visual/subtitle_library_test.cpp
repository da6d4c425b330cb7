// libass as each build links it (the static cross-build in the DLL, Debian's natively): a script
// read from memory, drawn with a font handed over from memory, at the times its lines show.
#include <ass/ass.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using LibraryPtr = std::unique_ptr<ASS_Library, decltype(&ass_library_done)>;
using RendererPtr = std::unique_ptr<ASS_Renderer, decltype(&ass_renderer_done)>;
using TrackPtr = std::unique_ptr<ASS_Track, decltype(&ass_free_track)>;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr std::uint32_t kYellow = 0xFFFF0000;  // RGBA as libass gives it: alpha 0 is opaque

// Two lines overlapping from 1 s to 2 s, one at the top and one at the bottom, so which half of
// the frame holds ink tells which lines are shown. No outline or shadow: only glyph images.
const char kScript[] =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 384\n"
    "PlayResY: 216\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,32,&H0000FFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
    "1,0,0,2,10,10,10,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\\an8}Top line\n"
    "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Bottom line\n";

struct Ink {
  long top = 0, bottom = 0;  // covered pixels in the upper and lower half of the frame
  bool inside = true;        // every image within the frame
  bool all_yellow = true;    // every image in the style's primary colour
};

Ink InkOf(const ASS_Image* image) {
  Ink ink;
  for (; image; image = image->next) {
    if (image->dst_x < 0 || image->dst_y < 0 || image->dst_x + image->w > kWidth ||
        image->dst_y + image->h > kHeight)
      ink.inside = false;
    if (image->color != kYellow) ink.all_yellow = false;
    for (int y = 0; y < image->h; ++y)
      for (int x = 0; x < image->w; ++x)
        if (image->bitmap[y * image->stride + x] != 0)
          ++(image->dst_y + y < kHeight / 2 ? ink.top : ink.bottom);
  }
  return ink;
}

// libass tells of every font it selects; only its errors belong in the test's output.
void ErrorsOnly(int level, const char* format, va_list args, void*) {
  if (level > 1) return;
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

class SubtitleLibrary {
 public:
  explicit SubtitleLibrary(bool with_font) {
    ass_set_message_cb(library_.get(), ErrorsOnly, nullptr);
    if (with_font) {
      font_ = ReadWholeFile(FixturePath("subtitle-font.ttf"));
      ass_add_font(library_.get(), "subtitle-font.ttf", reinterpret_cast<const char*>(font_.data()),
                   static_cast<int>(font_.size()));
    }
    ass_set_frame_size(renderer_.get(), kWidth, kHeight);
    // No font provider: the fonts handed over are all there is, so the system's do not count.
    ass_set_fonts(renderer_.get(), nullptr, "DejaVu Sans", ASS_FONTPROVIDER_NONE, nullptr, 0);
    std::string script = kScript;
    track_.reset(ass_read_memory(library_.get(), script.data(), script.size(), nullptr));
  }

  bool FontRead() const { return !font_.empty(); }
  ASS_Track* Track() const { return track_.get(); }
  Ink Draw(long long ms) { return InkOf(ass_render_frame(renderer_.get(), track_.get(), ms, nullptr)); }

 private:
  std::vector<std::uint8_t> font_;
  LibraryPtr library_{ass_library_init(), &ass_library_done};
  RendererPtr renderer_{ass_renderer_init(library_.get()), &ass_renderer_done};
  TrackPtr track_{nullptr, &ass_free_track};
};

struct TimeCase {
  long long ms;
  bool top, bottom;
};

class SubtitleLibraryTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SubtitleLibraryTimeTest, DrawsTheLinesShownAtThatTimeWithTheGivenFont) {
  const TimeCase& c = GetParam();
  SubtitleLibrary subtitles(true);
  ASSERT_TRUE(subtitles.FontRead());
  ASSERT_NE(subtitles.Track(), nullptr);
  ASSERT_EQ(subtitles.Track()->n_events, 2);
  Ink ink = subtitles.Draw(c.ms);
  // A line of 32 units at 360 of 216 lines is some 50 pixels high: far more than 500 covered.
  EXPECT_EQ(ink.top > 500, c.top) << ink.top;
  EXPECT_EQ(ink.bottom > 500, c.bottom) << ink.bottom;
  if (!c.top) {
    EXPECT_EQ(ink.top, 0);
  }
  if (!c.bottom) {
    EXPECT_EQ(ink.bottom, 0);
  }
  EXPECT_TRUE(ink.inside);
  EXPECT_TRUE(ink.all_yellow);
}

INSTANTIATE_TEST_SUITE_P(Times, SubtitleLibraryTimeTest,
                         ::testing::Values(TimeCase{500, true, false}, TimeCase{1500, true, true},
                                           TimeCase{2500, false, true}, TimeCase{3500, false, false}));

TEST(SubtitleLibraryTest, DrawsNothingWithoutAFont) {
  SubtitleLibrary subtitles(false);
  ASSERT_NE(subtitles.Track(), nullptr);
  Ink ink = subtitles.Draw(1500);
  EXPECT_EQ(ink.top, 0);
  EXPECT_EQ(ink.bottom, 0);
}

TEST(SubtitleLibraryTest, OffersTheSystemFontProviderOfItsBuild) {
  LibraryPtr library(ass_library_init(), &ass_library_done);
  ass_set_message_cb(library.get(), ErrorsOnly, nullptr);
  ASS_DefaultFontProvider* providers = nullptr;
  size_t count = 0;
  ass_get_available_font_providers(library.get(), &providers, &count);
  const ASS_DefaultFontProvider wanted = kWin32Build ? ASS_FONTPROVIDER_DIRECTWRITE : ASS_FONTPROVIDER_FONTCONFIG;
  bool found = false;
  for (size_t i = 0; i < count; ++i) found = found || providers[i] == wanted;
  std::free(providers);
  EXPECT_TRUE(found);
}

}  // namespace
