// Drawing through the exported entry: video pictures and CD+G graphics drawn into a memory
// device context the host made (the real GDI in the DLL under Wine, the platform stand-in
// natively), checked against FFmpeg's own frames and against the title that was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/cdg_writer.h"
#include "support/fixtures.h"
#include "support/pcm_compare.h"

namespace {

using host::Playback;
using host::PluginHost;

constexpr std::uint32_t kCanary = 0x123456;

// Plays on until the host's position reaches `seconds`, drawing 60 times a second into `dc`
// as the player's visualisation would; the result of the last drawing call.
std::uint32_t PlayAndDrawTo(Playback& playback, double seconds, MemoryPicture& picture, double* drawn_at = nullptr) {
  const host::PluginTable& p = Plugin();
  const std::uint32_t rate = playback.format().sample_rate, channels = playback.format().channels;
  std::vector<float> buffer;
  std::uint32_t drawn = 0;
  for (double next = PluginHost::Position(); next <= seconds + 1e-9; next += 1.0 / 60) {
    const double target = std::min(next, seconds);
    const auto want = static_cast<std::int64_t>(std::llround(target * rate) - std::llround(PluginHost::Position() * rate));
    if (want > 0) {
      buffer.resize(static_cast<size_t>(want) * channels);
      playback.Process(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    }
    drawn = p.vis_render_dc(picture.dc(), picture.width(), picture.height(), 0);
    if (drawn && drawn_at) *drawn_at = PluginHost::Position();
  }
  return drawn;
}

struct Difference {
  double mean = 0;
  int largest = 0;
};

// RGB bytes against a BGRA picture of the same size.
Difference Compare(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& bgra) {
  Difference d;
  const size_t pixels = rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int diff = std::abs(int(rgb[i * 3 + c]) - int(bgra[i * 4 + 2 - c]));
      d.mean += diff;
      d.largest = std::max(d.largest, diff);
    }
  }
  d.mean /= static_cast<double>(pixels ? pixels * 3 : 1);
  return d;
}

size_t CanaryPixels(const std::vector<std::uint8_t>& rgb) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    n += rgb[i] == 0x12 && rgb[i + 1] == 0x34 && rgb[i + 2] == 0x56;
  return n;
}

struct VideoCase {
  const char* file;
  int width, height;
  double time;  // an exact frame time: frame time x 25
};

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override { ChooseAudioStream(-1); }
  void TearDown() override { Plugin().close_file(); }
};

TEST_F(DrawingTest, VideoAtItsOwnSizeIsFFmpegsFrameDueThen) {
  const VideoCase cases[] = {{"h264.mp4", 170, 96, 0.48}, {"h264.mp4", 170, 96, 1.2},  {"h264.mp4", 170, 96, 2.0},
                             {"mpeg4.avi", 176, 144, 0.48}, {"mpeg4.avi", 176, 144, 1.2}, {"mpeg4.avi", 176, 144, 2.0}};
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.time));
    char name[64];
    std::snprintf(name, sizeof name, "%.*s.at%.2f.bgra", int(std::string(c.file).find('.')), c.file, c.time);
    const std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath(name));
    ASSERT_EQ(expected.size(), size_t(c.width) * c.height * 4) << name;
    MemoryPicture picture;
    std::string error;
    ASSERT_TRUE(picture.Create(c.width, c.height, &error)) << error;
    Playback playback(Plugin());
    ASSERT_TRUE(playback.Open(FixturePath(c.file)));
    picture.Fill(kCanary);
    // A little after the frame's time, so the frame before it is no longer due.
    double drawn_at = -1;
    PlayAndDrawTo(playback, c.time + 0.005, picture, &drawn_at);
    ASSERT_GE(drawn_at, c.time - 0.04) << "no picture drawn since the frame before";
    const std::vector<std::uint8_t> rgb = picture.Rgb();
    EXPECT_EQ(CanaryPixels(rgb), 0u);
    const Difference d = Compare(rgb, expected);
    std::printf("  %s at %.2f s: mean absolute difference %.3f, largest %d\n", c.file, c.time, d.mean, d.largest);
    EXPECT_LT(d.mean, 1.0);
  }
}

TEST_F(DrawingTest, TheFirstPictureAfterASeekIsTheFrameAtTheTarget) {
  // Key frames every 10 s: the container lands well before most targets (MPEG-TS, which lands
  // by timestamp, further back, at a key frame).
  for (const char* film : {"seek10.mkv", "seek10.mp4", "seek10.ts", "seek10.avi"}) {
    for (const double target : {10.04, 15.0, 19.96, 23.52}) {
      SCOPED_TRACE(std::string(film) + " to " + std::to_string(target));
      char name[64];
      std::snprintf(name, sizeof name, "%s.at%.2f.bgra", film, target);
      const std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath(name));
      ASSERT_EQ(expected.size(), 160u * 90 * 4) << name;
      MemoryPicture picture;
      std::string error;
      ASSERT_TRUE(picture.Create(160, 90, &error)) << error;
      Playback playback(Plugin());
      ASSERT_TRUE(playback.Open(FixturePath(film)));
      PlayAndDrawTo(playback, 0.5, picture);
      ASSERT_DOUBLE_EQ(playback.Seek(static_cast<std::uint32_t>(std::lround(target * 1000))), target);
      picture.Fill(kCanary);
      // Drawing from the target on for most of a frame: the pictures sit a little after their
      // frame times in Matroska (3 ms) and MPEG-TS (23 ms, its video starting after its audio).
      double drawn_at = -1;
      PlayAndDrawTo(playback, target + 0.035, picture, &drawn_at);
      ASSERT_GE(drawn_at, target) << "nothing drawn after the seek";
      const Difference d = Compare(picture.Rgb(), expected);
      std::printf("  %s after a seek to %.2f s: mean absolute difference %.3f, largest %d\n", film, target, d.mean,
                  d.largest);
      EXPECT_LT(d.mean, 1.0);
    }
  }
}

// Pixels of an RGB picture far from the films' plain ground (0x30405a): the text drawn.
size_t OffGroundPixels(const std::vector<std::uint8_t>& rgb) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    n += std::abs(rgb[i] - 0x30) > 48 || std::abs(rgb[i + 1] - 0x40) > 48 || std::abs(rgb[i + 2] - 0x5a) > 48;
  return n;
}

TEST_F(DrawingTest, AfterASeekTheLineOnShowAtTheTargetIsDrawnFromTheFirstPicture) {
  // A line from 10 s to 20 s; key frames every 4 s, so a seek to 15 s or 19.5 s lands on a key
  // frame after the line's packet, one to 11 s before it; before and after the line, none.
  struct Seek {
    double target;
    bool line;
  };
  const Seek seeks[] = {{11.0, true}, {15.0, true}, {19.5, true}, {9.0, false}, {21.0, false}};
  // A line from 4 s to 44 s of a 48 s film: after a seek to 40 s begun longer ago than the
  // look-back's window, found by the track's cues.
  const Seek longer[] = {{40.0, true}, {3.0, false}, {45.0, false}};
  struct Film {
    const char* file;
    const Seek* seeks;
    size_t count;
  };
  const Film films[] = {{"longline.mkv", seeks, 5},        {"longline-mkvmerge.mkv", seeks, 5},
                        {"longline-nocues.mkv", seeks, 5}, {"longline-ass.mkv", seeks, 5},
                        {"longline.mp4", seeks, 5},        {"longline-sidecar.mp4", seeks, 5},
                        {"longerline.mkv", longer, 3}};
  for (const Film& f : films) {
    const char* film = f.file;
    for (const Seek& seek : std::vector<Seek>(f.seeks, f.seeks + f.count)) {
      SCOPED_TRACE(std::string(film) + " to " + std::to_string(seek.target));
      // Played and sought twice: with the subtitles drawn, and with ShowSubtitles=0, where
      // nothing is read back for them. The sound after the seek is the same.
      std::vector<std::uint8_t> sound[2];
      for (int drawn = 1; drawn >= 0; --drawn) {
        if (!drawn) WriteTextFile("xmplay.ini", "[XMPlay]\r\nShowSubtitles=0\r\n");
        MemoryPicture picture;
        std::string error;
        ASSERT_TRUE(picture.Create(320, 180, &error)) << error;
        Playback playback(Plugin());
        ASSERT_TRUE(playback.Open(FixturePath(film)));
        PlayAndDrawTo(playback, 0.5, picture);
        ASSERT_DOUBLE_EQ(playback.Seek(static_cast<std::uint32_t>(std::lround(seek.target * 1000))), seek.target);
        picture.Fill(kCanary);
        // The first picture after the seek, drawn by the first calls.
        double drawn_at = -1;
        PlayAndDrawTo(playback, seek.target + 0.02, picture, &drawn_at);
        ASSERT_GE(drawn_at, seek.target) << "nothing drawn after the seek";
        sound[drawn] = playback.ProcessToEnd(4096);
        std::remove("xmplay.ini");
        const std::vector<std::uint8_t> rgb = picture.Rgb();
        EXPECT_EQ(CanaryPixels(rgb), 0u);
        const size_t text = OffGroundPixels(rgb);
        if (!drawn) {
          EXPECT_EQ(text, 0u) << "a line is drawn with ShowSubtitles=0";
          continue;
        }
        std::printf("  %s after a seek to %.1f s: %zu pixels of text\n", film, seek.target, text);
        if (seek.line)
          EXPECT_GE(text, 100u) << "the line is not drawn";
        else
          EXPECT_EQ(text, 0u) << "a line is drawn outside its time";
      }
      EXPECT_FALSE(sound[1].empty());
      EXPECT_TRUE(sound[1] == sound[0]) << "the sound after the seek differs with the subtitles drawn";
    }
  }
}

TEST_F(DrawingTest, AfterASeekIntoALineAndBackToTheStartTheLineIsDrawnAgainInItsTime) {
  // The seek into the line reads it back; the seek to the start does not, and reading from
  // there must give the line as a first play does, text or a Blu-ray subtitle without an end.
  struct Case {
    const char* file;
    double into, at;
  };
  const Case cases[] = {{"longline.mkv", 15.0, 12.0}, {"longline.mp4", 15.0, 12.0}, {"bitmap-pgs.mkv", 1.5, 1.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::uint8_t> shown[2];
    for (int sought = 0; sought < 2; ++sought) {
      MemoryPicture picture;
      std::string error;
      ASSERT_TRUE(picture.Create(320, 180, &error)) << error;
      Playback playback(Plugin());
      ASSERT_TRUE(playback.Open(FixturePath(c.file)));
      if (sought) {
        PlayAndDrawTo(playback, 0.5, picture);
        ASSERT_DOUBLE_EQ(playback.Seek(static_cast<std::uint32_t>(std::lround(c.into * 1000))), c.into);
        PlayAndDrawTo(playback, c.into + 0.3, picture);
        ASSERT_DOUBLE_EQ(playback.Seek(0), 0.0);
      }
      PlayAndDrawTo(playback, c.at, picture);
      shown[sought] = picture.Rgb();
    }
    EXPECT_GT(OffGroundPixels(shown[0]), 100u) << "no line in a first play";
    EXPECT_TRUE(shown[1] == shown[0]) << "after the seeks the picture differs from a first play's";
  }
}

TEST_F(DrawingTest, PicturesAfterAStallAreWhole) {
  // The player runs on 3 s without drawing, in the middle of a 10-second key-frame interval:
  // the pictures passed over still feed the decoder, so the one drawn then is not smeared.
  const std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath("key10.at6.00.bgra"));
  ASSERT_EQ(expected.size(), 160u * 90 * 4);
  MemoryPicture picture;
  std::string error;
  ASSERT_TRUE(picture.Create(160, 90, &error)) << error;
  Playback playback(Plugin());
  ASSERT_TRUE(playback.Open(FixturePath("key10.mp4")));
  PlayAndDrawTo(playback, 3.0, picture);
  std::vector<float> buffer(static_cast<size_t>(3.0 * playback.format().sample_rate) * playback.format().channels);
  playback.Process(buffer.data(), static_cast<std::uint32_t>(buffer.size()));  // no drawing meanwhile
  picture.Fill(kCanary);
  double drawn_at = -1;
  // The first drawing call after the stall shows the picture due, frame 150 (6.00 to 6.04 s).
  PlayAndDrawTo(playback, 6.0, picture, &drawn_at);
  ASSERT_EQ(drawn_at, 6.0) << "the first call after the stall drew nothing";
  const Difference d = Compare(picture.Rgb(), expected);
  std::printf("  key10.mp4 at 6.00 s after a 3 s stall: mean absolute difference %.3f, largest %d\n", d.mean,
              d.largest);
  EXPECT_LT(d.mean, 1.0);
}

// Where a picture seen as display_width x display_height goes in a width x height window:
// centred, as large as fits with its proportions.
struct Rect {
  int x, y, width, height;
};
Rect Fitted(double display_width, double display_height, int width, int height) {
  const double aspect = display_width / display_height;
  Rect r{0, 0, width, height};
  if (width >= height * aspect)
    r.width = static_cast<int>(std::lround(height * aspect));
  else
    r.height = static_cast<int>(std::lround(width / aspect));
  r.x = (width - r.width) / 2;
  r.y = (height - r.height) / 2;
  return r;
}

// The rect of a window's RGB bytes, and how many pixels outside it are not `bar` (RGB).
std::vector<std::uint8_t> Inside(const std::vector<std::uint8_t>& rgb, int width, const Rect& r) {
  std::vector<std::uint8_t> out;
  for (int y = r.y; y < r.y + r.height; ++y)
    out.insert(out.end(), rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + r.x) * 3,
               rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + r.x + r.width) * 3);
  return out;
}
size_t OffBarPixels(const std::vector<std::uint8_t>& rgb, int width, int height, const Rect& r, std::uint32_t bar) {
  size_t n = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) continue;
      const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      n += (std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]) != bar;
    }
  }
  return n;
}

// Draws `file` at `seconds` into a width x height window; its RGB bytes.
std::vector<std::uint8_t> DrawnAt(const char* file, double seconds, int width, int height) {
  MemoryPicture picture;
  std::string error;
  EXPECT_TRUE(picture.Create(width, height, &error)) << error;
  Playback playback(Plugin());
  EXPECT_TRUE(playback.Open(FixturePath(file)));
  picture.Fill(kCanary);
  double drawn_at = -1;
  PlayAndDrawTo(playback, seconds, picture, &drawn_at);
  EXPECT_GE(drawn_at, 0.0) << "nothing drawn";
  return picture.Rgb();
}

TEST_F(DrawingTest, TheFilmKeepsItsShapeInWindowsOfAnySizeWithBlackBars) {
  // Against FFmpeg's frame resized by Lanczos: the drawing shrinks with the area filter and
  // enlarges bicubic, a few levels off a Lanczos resize at most.
  const struct {
    int width, height;
    double mean_bound;
  } windows[] = {{400, 300, 3.0}, {97, 41, 4.0}, {170, 200, 1.0}};
  for (const auto& w : windows) {
    const Rect r = Fitted(170, 96, w.width, w.height);
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    SCOPED_TRACE(std::to_string(w.width) + "x" + std::to_string(w.height) + " window, picture " + size);
    const std::vector<std::uint8_t> rgb = DrawnAt("h264.mp4", 1.205, w.width, w.height);
    const std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath("h264.at1.20." + size + ".bgra"));
    ASSERT_EQ(expected.size(), static_cast<size_t>(r.width) * r.height * 4);
    EXPECT_EQ(OffBarPixels(rgb, w.width, w.height, r, 0), 0u) << "the bars are black";
    const Difference d = Compare(Inside(rgb, w.width, r), expected);
    std::printf("  h264.mp4 into %dx%d: picture %s, mean absolute difference %.3f from Lanczos, largest %d\n", w.width,
                w.height, size.c_str(), d.mean, d.largest);
    EXPECT_LT(d.mean, w.mean_bound);
  }
}

TEST_F(DrawingTest, StretchedTheFilmCoversTheWholeWindow) {
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nStretchPictures=1\r\n");
  const std::vector<std::uint8_t> rgb = DrawnAt("h264.mp4", 1.205, 97, 41);
  const Difference d = Compare(rgb, ReadWholeFile(FixturePath("h264.at1.20.97x41.bgra")));
  std::printf("  h264.mp4 stretched over 97x41: mean absolute difference %.3f from Lanczos, largest %d\n", d.mean,
              d.largest);
  EXPECT_LT(d.mean, 4.0);
  EXPECT_EQ(CanaryPixels(rgb), 0u);
}

TEST_F(DrawingTest, PicturesShowInTheShapeTheyAreMeantToHave) {
  // Against FFmpeg's own decode of the first frame, which turns a picture by its display
  // matrix, resized to its pixels' shape; then in a window of another shape, between bars.
  const struct {
    const char* file;
    const char* reference;
    int width, height;  // the picture as seen
    double mean_bound;
    int window_width, window_height;
    Rect in_window;
  } cases[] = {
      // A phone video recorded upright: stored 96 x 64, to be turned a quarter.
      {"rotated.mp4", "rotated.first.bgra", 64, 96, 2.0, 96, 96, {16, 0, 64, 96}},
      // 180 x 144 pixels of 64:45, seen as 256 x 144: 16:9.
      {"anamorphic.mp4", "anamorphic.first.256x144.bgra", 256, 144, 3.0, 256, 192, {0, 24, 256, 144}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> expected = ReadWholeFile(FixturePath(c.reference));
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.width) * c.height * 4);
    const Difference d = Compare(DrawnAt(c.file, 0.0, c.width, c.height), expected);
    std::printf("  %s into %dx%d: mean absolute difference %.3f, largest %d\n", c.file, c.width, c.height, d.mean,
                d.largest);
    EXPECT_LT(d.mean, c.mean_bound);
    const std::vector<std::uint8_t> other = DrawnAt(c.file, 0.0, c.window_width, c.window_height);
    EXPECT_EQ(OffBarPixels(other, c.window_width, c.window_height, c.in_window, 0), 0u);
    EXPECT_EQ(CanaryPixels(other), 0u);
  }
}

// Pixels in a comb, per 10,000: a line unlike both its neighbours, by more than kCombStep in the
// same direction, while the two agree within kCombAgree (on the mean of the three channels).
// A woven frame's moving edges are combs; a deinterlaced picture has almost none.
constexpr int kCombStep = 24;
constexpr int kCombAgree = 48;
double CombsPer10000(const std::vector<std::uint8_t>& rgb, int width, int height) {
  const auto grey = [&](int x, int y) {
    const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (p[0] + p[1] + p[2]) / 3;
  };
  size_t combs = 0;
  for (int y = 1; y + 1 < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int above = grey(x, y - 1), here = grey(x, y), below = grey(x, y + 1);
      if (std::abs(above - below) > kCombAgree) continue;
      combs += (here - above > kCombStep && here - below > kCombStep) ||
               (above - here > kCombStep && below - here > kCombStep);
    }
  }
  return 10000.0 * static_cast<double>(combs) / (static_cast<double>(width) * height);
}

std::vector<std::uint8_t> RgbOf(const std::vector<std::uint8_t>& bgra) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(bgra.size() / 4 * 3);
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
  return rgb;
}

// Shapes moving over a plain ground, woven into 25 interlaced frames a second, top field
// first and bottom field first (tests/make-fixtures): fields 20 and 21 (frame 10's) and the last, which only the
// filter's drain gives, each drawn in the middle of its showing.
struct InterlacedCase {
  const char* file;
  int width, height;
  int field;
};
constexpr InterlacedCase kInterlacedCases[] = {
    {"interlaced-dvd.vob", 720, 576, 20},   {"interlaced-dvd.vob", 720, 576, 21},   {"interlaced-dvd.vob", 720, 576, 99},
    {"interlaced-cam.mts", 1920, 1080, 20}, {"interlaced-cam.mts", 1920, 1080, 21}, {"interlaced-cam.mts", 1920, 1080, 49},
    {"interlaced-bff.mkv", 720, 480, 20},   {"interlaced-bff.mkv", 720, 480, 21},   {"interlaced-bff.mkv", 720, 480, 49},
};

std::string FieldName(const InterlacedCase& c) { return std::string(c.file) + ".field" + std::to_string(c.field); }

std::vector<std::uint8_t> InterlacedReference(const InterlacedCase& c, const char* kind) {
  const std::vector<std::uint8_t> bgra = ReadWholeFile(FixturePath(FieldName(c) + "." + kind + ".bgra"));
  EXPECT_EQ(bgra.size(), static_cast<size_t>(c.width) * c.height * 4) << kind;
  return bgra;
}

// Draws `file` into its own size as playing to `seconds` does, the last call at `seconds`
// itself (not at the 60 Hz step before it): a field shows for 20 ms only. With `seek_from`,
// it plays there first and seeks back to 5 ms before `seconds`.
std::vector<std::uint8_t> DrawnAtExactly(const InterlacedCase& c, double seconds, double seek_from = -1) {
  MemoryPicture picture;
  std::string error;
  EXPECT_TRUE(picture.Create(c.width, c.height, &error)) << error;
  Playback playback(Plugin());
  EXPECT_TRUE(playback.Open(FixturePath(c.file)));
  if (seek_from >= 0) {
    PlayAndDrawTo(playback, seek_from, picture);
    playback.Seek(static_cast<std::uint32_t>(std::lround((seconds - 0.005) * 1000)));
  }
  picture.Fill(kCanary);
  PlayAndDrawTo(playback, seconds, picture);
  const std::uint32_t rate = playback.format().sample_rate, channels = playback.format().channels;
  const auto rest = std::llround(seconds * rate) - std::llround(PluginHost::Position() * rate);
  if (rest > 0) {
    std::vector<float> buffer(static_cast<size_t>(rest) * channels);
    playback.Process(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  }
  Plugin().vis_render_dc(picture.dc(), picture.width(), picture.height(), 0);
  return picture.Rgb();
}

double FieldTime(const InterlacedCase& c) {
  const std::vector<std::uint8_t> text = ReadWholeFile(FixturePath(FieldName(c) + ".time"));
  return std::stod(std::string(text.begin(), text.end()));
}

TEST_F(DrawingTest, InterlacedFilmsShowEachFieldAsAWholePictureAtItsTime) {
  for (const InterlacedCase& c : kInterlacedCases) {
    SCOPED_TRACE(FieldName(c));
    const std::vector<std::uint8_t> source = InterlacedReference(c, "source");
    const std::vector<std::uint8_t> bwdif = InterlacedReference(c, "bwdif");
    const std::vector<std::uint8_t> rgb = DrawnAtExactly(c, FieldTime(c));
    ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
    const double combs = CombsPer10000(rgb, c.width, c.height);
    // Against the progressive picture of that moment, as close as FFmpeg's own bwdif comes.
    const Difference from_source = Compare(rgb, source);
    const Difference bwdif_from_source = Compare(RgbOf(bwdif), source);
    const Difference from_bwdif = Compare(rgb, bwdif);
    std::printf("  %s, field %d: %.2f comb pixels in 10,000; from the source %.3f (FFmpeg's bwdif %.3f); from "
                "FFmpeg's bwdif %.3f, largest %d\n",
                c.file, c.field, combs, from_source.mean, bwdif_from_source.mean, from_bwdif.mean, from_bwdif.largest);
    EXPECT_LE(combs, 5.0);
    EXPECT_LE(from_source.mean, bwdif_from_source.mean + 0.5);
    EXPECT_LT(from_bwdif.mean, 1.0);
  }
}

TEST_F(DrawingTest, AfterASeekBackTheDeinterlacedPictureHoldsNothingFromBefore) {
  // Played on to late in the film, where the shapes are elsewhere, then sought back: the
  // filter starts anew from the key frame, so the picture is the field's own.
  for (const InterlacedCase& c : kInterlacedCases) {
    SCOPED_TRACE(FieldName(c));
    const double at = FieldTime(c);
    const std::vector<std::uint8_t> source = InterlacedReference(c, "source");
    const Difference bwdif_from_source = Compare(RgbOf(InterlacedReference(c, "bwdif")), source);
    const std::vector<std::uint8_t> rgb = DrawnAtExactly(c, at, at > 0.6 ? 0.3 : 0.8);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
    const double combs = CombsPer10000(rgb, c.width, c.height);
    const Difference from_source = Compare(rgb, source);
    std::printf("  %s, field %d after a seek: %.2f comb pixels in 10,000; from the source %.3f (FFmpeg's bwdif %.3f)\n",
                c.file, c.field, combs, from_source.mean, bwdif_from_source.mean);
    EXPECT_LE(combs, 5.0);
    EXPECT_LE(from_source.mean, bwdif_from_source.mean + 0.5);
  }
}

TEST_F(DrawingTest, WithDeinterlacingOffInterlacedFramesAreDrawnAsDecoded) {
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nDeinterlace=0\r\n");
  for (const InterlacedCase& c : kInterlacedCases) {
    SCOPED_TRACE(FieldName(c));
    const std::vector<std::uint8_t> rgb = DrawnAtExactly(c, FieldTime(c));
    const Difference d = Compare(rgb, InterlacedReference(c, "woven"));
    const double combs = CombsPer10000(rgb, c.width, c.height);
    std::printf("  %s, field %d, not deinterlaced: %.2f comb pixels in 10,000; from the decoded frame %.3f, largest %d\n",
                c.file, c.field, combs, d.mean, d.largest);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_GT(combs, 20.0) << "the woven frame shows its combs";
  }
  std::remove("xmplay.ini");
}

TEST_F(DrawingTest, ColoursFollowEachStreamsMatrixAndRange) {
  // Against FFmpeg's own conversion of the same frame, which follows the stream's tags: at the
  // picture's own size, and halved (by the area filter in both). BT.601's SMPTE C primaries are
  // brought into BT.709's, as zscale brings them.
  const struct {
    const char* file;
    int width, height;
  } clips[] = {{"bt709.mp4", 320, 180}, {"bt709full.mp4", 320, 180}, {"bt601.mp4", 320, 240}, {"bt2020.mp4", 320, 180}};
  for (const auto& c : clips) {
    for (const bool half : {false, true}) {
      const int w = half ? c.width / 2 : c.width, h = half ? c.height / 2 : c.height;
      SCOPED_TRACE(std::string(c.file) + (half ? " halved" : " at its own size"));
      const std::vector<std::uint8_t> expected =
          ReadWholeFile(FixturePath(std::string(c.file) + (half ? ".first.half.bgra" : ".first.bgra")));
      ASSERT_EQ(expected.size(), static_cast<size_t>(w) * h * 4);
      const Difference d = Compare(DrawnAt(c.file, 0.0, w, h), expected);
      std::printf("  %s into %dx%d: mean absolute difference %.3f from FFmpeg's conversion, largest %d\n", c.file, w, h,
                  d.mean, d.largest);
      EXPECT_LT(d.mean, 1.5);
    }
  }
}

TEST_F(DrawingTest, WideGamutAndHdrBarsAreDrawnAsTheBarsTheyWereMadeFrom) {
  // The HD bars put into BT.2020 primaries, PQ and HLG by zscale, against the bars themselves.
  // Their white is the reference white: SDR white when the light levels say nothing lies above
  // it, below SDR white when a PQ film says nothing (taken as mastered to 1000 cd/m2, leaving
  // room for highlights). HLG's colours stray most: zscale applies HLG's system gamma to each
  // component, where BT.2100 applies it to the luminance, as the drawing does.
  const std::vector<std::uint8_t> bars = ReadWholeFile(FixturePath("hdbars.bgra"));
  ASSERT_EQ(bars.size(), 320u * 180 * 4);
  const struct {
    const char* file;
    double bound;
    int white_from, white_to;  // of the 100 % white patch, bottom row
  } clips[] = {{"bt2020bars.mp4", 8, 250, 255},
               {"pqbars.mp4", 10, 215, 240},
               {"pqbars203.mp4", 10, 250, 255},
               {"hlgbars.mp4", 18, 215, 240}};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> rgb = DrawnAt(c.file, 0.0, 320, 180);
    const Difference d = Compare(rgb, bars);
    std::printf("  %s: mean absolute difference %.3f from the bars, largest %d; white drawn as %d\n", c.file, d.mean,
                d.largest, rgb[(150 * 320 + 120) * 3 + 1]);
    EXPECT_LT(d.mean, c.bound);
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_GE(rgb[(150 * 320 + 120) * 3 + channel], c.white_from);
      EXPECT_LE(rgb[(150 * 320 + 120) * 3 + channel], c.white_to);
    }
  }
}

TEST_F(DrawingTest, HdrHighlightsRiseSmoothlyAboveTheReferenceWhite) {
  // A grey PQ ramp from black to 1000 cd/m2 mastered to 1000: drawn grey, brighter all the way
  // along, highlights well above the reference white, and no flat run or jump where the tone
  // mapping takes over. The reference white (203 cd/m2) lies at column 246, 500 cd/m2 at 287.
  const std::vector<std::uint8_t> rgb = DrawnAt("pqramp.mp4", 0.0, 320, 64);
  ASSERT_EQ(rgb.size(), 320u * 64 * 3);
  const std::uint8_t* row = rgb.data() + 32 * 320 * 3;
  int drops = 0, largest_step = 0, tinted = 0;
  for (int x = 1; x < 320; ++x) {
    const int step = int(row[x * 3 + 1]) - int(row[(x - 1) * 3 + 1]);
    drops += step < -1;
    largest_step = std::max(largest_step, step);
    tinted += std::abs(int(row[x * 3]) - int(row[x * 3 + 1])) > 2 || std::abs(int(row[x * 3 + 2]) - int(row[x * 3 + 1])) > 2;
  }
  const int white = row[246 * 3 + 1], bright = row[287 * 3 + 1], peak = row[319 * 3 + 1];
  std::printf("  pqramp.mp4: reference white drawn as %d, 500 cd/m2 as %d, 1000 as %d; largest step %d\n", white,
              bright, peak, largest_step);
  EXPECT_EQ(drops, 0);
  EXPECT_EQ(tinted, 0);
  EXPECT_LE(largest_step, 4);
  EXPECT_GE(peak, 250);
  EXPECT_GE(bright, white + 10);
  EXPECT_LE(white, 240);
  // The brightest tenth (from 500 cd/m2) is not one clipped level.
  EXPECT_GT(peak, bright);
}

// A title: red everywhere, a green tile near the top left, and at 1240 ms all blue; its sound
// is the fixture, named `companion`.
void WriteTitle(const std::string& title, const std::string& companion, const char* fixture) {
  ASSERT_TRUE(CdgWriter()
                  .Add("colours 0 0xF00 0x0F0 0x00F; memory 0; border 0; tile 1 1 0 1; skip 365; memory 2")
                  .WriteFile(title));
  ASSERT_TRUE(WriteBinaryFile(companion, ReadWholeFile(FixturePath(fixture))));
}

TEST_F(DrawingTest, CdgTitleIsDrawnUprightInTheTablesColoursAtThePlayersTime) {
  // The companion carries a cover picture: while the title's graphics are current they are
  // what is drawn, never the cover.
  WriteTitle("Drawn.cdg", "Drawn.mp3", "cover.mp3");
  const host::PluginTable& p = Plugin();
  ASSERT_EQ(p.open_file("Drawn.cdg", 0), 2u);
  MemoryPicture picture;
  std::string error;
  ASSERT_TRUE(picture.Create(300, 216, &error)) << error;
  picture.Fill(kCanary);
  PluginHost::SetPosition(1.2349);  // 1234 ms: the decoder stands at 1230
  ASSERT_EQ(p.vis_render_dc(picture.dc(), 300, 216, 0), 1u);
  const std::vector<std::uint8_t> own = picture.Rgb();
  EXPECT_EQ(CanaryPixels(own), 0u);
  auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 300 + x) * 3;
    return std::vector<int>{own[i], own[i + 1], own[i + 2]};
  };
  // The tile covers pixel rows 12-23 and columns 6-11 of the 300 x 216 picture.
  EXPECT_EQ(at(8, 17), (std::vector<int>{0, 255, 0})) << "the tile, at the top";
  EXPECT_EQ(at(8, 200), (std::vector<int>{255, 0, 0})) << "the bottom";
  EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0})) << "the border";

  // Enlarged by nearest neighbour, pixel for pixel, in the title's own shape, the border colour
  // around it.
  const struct {
    int width, height;
    Rect picture;
  } windows[] = {{600, 432, {0, 0, 600, 432}}, {900, 648, {0, 0, 900, 648}}, {700, 432, {50, 0, 600, 432}},
                 {600, 500, {0, 34, 600, 432}}};
  for (const auto& w : windows) {
    SCOPED_TRACE(std::to_string(w.width) + "x" + std::to_string(w.height));
    MemoryPicture large;
    ASSERT_TRUE(large.Create(w.width, w.height, &error)) << error;
    large.Fill(kCanary);
    ASSERT_EQ(p.vis_render_dc(large.dc(), w.width, w.height, 0), 1u);
    const std::vector<std::uint8_t> rgb = large.Rgb();
    const Rect& r = w.picture;
    size_t wrong = 0;
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        const size_t from = (static_cast<size_t>(y * 216 / r.height) * 300 + x * 300 / r.width) * 3;
        const size_t to = (static_cast<size_t>(r.y + y) * w.width + r.x + x) * 3;
        wrong += !std::equal(own.begin() + from, own.begin() + from + 3, rgb.begin() + to);
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(OffBarPixels(rgb, w.width, w.height, r, 0xFF0000), 0u) << "bars of the border colour";
  }

  PluginHost::SetPosition(1.2399);
  ASSERT_EQ(p.vis_render_dc(picture.dc(), 300, 216, 0), 1u);
  EXPECT_EQ(picture.Rgb()[(108 * 300 + 150) * 3 + 2], 0) << "1239 ms is still before 1240";
  PluginHost::SetPosition(1.24);
  ASSERT_EQ(p.vis_render_dc(picture.dc(), 300, 216, 0), 1u);
  EXPECT_EQ(picture.Rgb()[(108 * 300 + 150) * 3 + 2], 255) << "1240 ms: all blue";
  PluginHost::SetPosition(0.0);
  p.close_file();
  p.drop_cdg_decoder();
  std::remove("Drawn.cdg");
  std::remove("Drawn.mp3");
}

// The title's sound in other formats than MP3, the names' letter cases apart: the whole
// companion plays, as FFmpeg decodes it, and the graphics are drawn.
TEST_F(DrawingTest, ACdgTitlePlaysACompanionOfAnyFormatAndCase) {
  const struct {
    const char* title;
    const char* companion;
    const char* fixture;
    const char* reference;
  } cases[] = {
      {"Wave.cdg", "Wave.wav", "pcm16.wav", "pcm16.a0.f32"},
      {"Song.cdg", "SONG.M4A", "companion.m4a", "companion.a0.f32"},
      {"TITLE.CDG", "Title.M4a", "companion.m4a", "companion.a0.f32"},
  };
  const host::PluginTable& p = Plugin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.companion);
    WriteTitle(c.title, c.companion, c.fixture);
    {
      Playback playback(p);
      ASSERT_TRUE(playback.Open(c.title));
      const std::vector<std::uint8_t> reference = ReadWholeFile(FixturePath(c.reference));
      ASSERT_FALSE(reference.empty());
      const std::vector<std::uint8_t> played = playback.ProcessToEnd(4096);
      EXPECT_EQ(played.size(), reference.size()) << "the companion's whole sound";
      EXPECT_TRUE(PcmMatches(played, reference, ReferenceTolerance(c.fixture)));
    }
    MemoryPicture picture;
    std::string error;
    ASSERT_TRUE(picture.Create(300, 216, &error)) << error;
    picture.Fill(kCanary);
    PluginHost::SetPosition(1.0);
    ASSERT_EQ(p.vis_render_dc(picture.dc(), 300, 216, 0), 1u);
    const std::vector<std::uint8_t> rgb = picture.Rgb();
    auto at = [&](int x, int y) {
      const auto pixel = rgb.begin() + (y * 300 + x) * 3;
      return std::vector<int>(pixel, pixel + 3);
    };
    EXPECT_EQ(at(8, 17), (std::vector<int>{0, 255, 0})) << "the tile";
    EXPECT_EQ(at(150, 108), (std::vector<int>{255, 0, 0})) << "the screen";
    PluginHost::SetPosition(0.0);
    p.close_file();
    p.drop_cdg_decoder();
    std::remove(c.title);
    std::remove(c.companion);
  }
}

TEST_F(DrawingTest, AfterASeekBackACdgTitleShowsWhatPlayingFromTheStartShows) {
  // XOR tiles on a screen the title never clears: the tile turns white at 0.5 s. At 1.01 s the
  // title loads colour 8 (of a tile black until then), sets scroll offsets and a white border;
  // nothing before sets them back.
  ASSERT_TRUE(CdgWriter()
                  .Add("colours 0 0xF00 0xFFF; tile 10 20 0 8; skip 147; xor 5 10 0 1; skip 149")
                  .Add("colours 8 0x0F0; scroll-copy 0 3 0 7; memory 1 1; skip 300")
                  .WriteFile("SeekBack.cdg"));
  ASSERT_TRUE(WriteBinaryFile("SeekBack.mp3", ReadWholeFile(FixturePath("stereo.mp3"))));
  std::string error;
  MemoryPicture picture, played;
  ASSERT_TRUE(picture.Create(300, 216, &error)) << error;
  ASSERT_TRUE(played.Create(300, 216, &error)) << error;
  auto pixel = [](const std::vector<std::uint8_t>& rgb, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 300 + x) * 3;
    return std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
  };

  double landed = 0;
  {
    Playback playback(Plugin());
    ASSERT_TRUE(playback.Open("SeekBack.cdg"));
    ASSERT_EQ(PlayAndDrawTo(playback, 1.5, picture), 1u);
    const std::vector<std::uint8_t> later = picture.Rgb();
    ASSERT_EQ(pixel(later, 0, 0), 0xFFFFFFu) << "the border set at 1.01 s";
    ASSERT_EQ(pixel(later, 20 * 6 + 3 - 3, 10 * 12 + 6 - 7), 0x00FF00u) << "colour 8 loaded at 1.01 s";
    landed = playback.Seek(800);
    ASSERT_NEAR(landed, 0.8, 0.03);
    picture.Fill(kCanary);
    ASSERT_EQ(PlayAndDrawTo(playback, landed, picture), 1u);
    Plugin().close_file();
  }
  {
    Playback playback(Plugin());
    ASSERT_TRUE(playback.Open("SeekBack.cdg"));
    played.Fill(kCanary);
    ASSERT_EQ(PlayAndDrawTo(playback, landed, played), 1u);
    Plugin().close_file();
  }
  const std::vector<std::uint8_t> after_seek = picture.Rgb(), from_start = played.Rgb();
  EXPECT_EQ(pixel(from_start, 10 * 6 + 3, 5 * 12 + 6), 0xFFFFFFu) << "the XOR tile, played from the start";
  EXPECT_EQ(pixel(after_seek, 10 * 6 + 3, 5 * 12 + 6), 0xFFFFFFu) << "the XOR tile after the seek back";
  EXPECT_EQ(pixel(after_seek, 20 * 6 + 3, 10 * 12 + 6), 0u) << "colour 8 not yet loaded";
  EXPECT_EQ(pixel(after_seek, 0, 0), 0xFF0000u) << "the border not yet set";
  size_t differ = 0;
  for (size_t i = 0; i < after_seek.size(); i += 3) differ += !std::equal(&after_seek[i], &after_seek[i] + 3, &from_start[i]);
  EXPECT_EQ(differ, 0u) << "pixels that differ from the picture played from the start";
  Plugin().drop_cdg_decoder();
  std::remove("SeekBack.cdg");
  std::remove("SeekBack.mp3");
}

TEST_F(DrawingTest, OpeningTheSongOfACdgTitleDrawsWhatOpeningTheTitleDraws) {
  // A karaoke library's pair: the song in its own letter case, the graphics in capitals.
  ASSERT_TRUE(CdgWriter().Add("colours 0 0x00F 0xFF0; tile 4 7 0 1; skip 298").WriteFile("PAIR.CDG"));
  ASSERT_TRUE(WriteBinaryFile("Pair.mp3", ReadWholeFile(FixturePath("stereo.mp3"))));
  std::string error;
  MemoryPicture title, song;
  ASSERT_TRUE(title.Create(300, 216, &error)) << error;
  ASSERT_TRUE(song.Create(300, 216, &error)) << error;
  for (auto [file, picture] : {std::pair{"PAIR.CDG", &title}, std::pair{"Pair.mp3", &song}}) {
    SCOPED_TRACE(file);
    Playback playback(Plugin());
    ASSERT_TRUE(playback.Open(file));
    picture->Fill(kCanary);
    ASSERT_EQ(PlayAndDrawTo(playback, 1.2, *picture), 1u);
    Plugin().close_file();
  }
  EXPECT_TRUE(title.Rgb() == song.Rgb()) << "the song's picture differs from the title's";
  // With the setting off the song plays without them.
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nShowCdgBesideSound=0\r\n");
  {
    Playback playback(Plugin());
    ASSERT_TRUE(playback.Open("Pair.mp3"));
    EXPECT_EQ(PlayAndDrawTo(playback, 1.2, song), 0u);
    Plugin().close_file();
  }
  std::remove("xmplay.ini");
  Plugin().drop_cdg_decoder();
  std::remove("PAIR.CDG");
  std::remove("Pair.mp3");
}

TEST_F(DrawingTest, NothingToDrawGivesZeroAndLeavesTheAreaAlone) {
  const host::PluginTable& p = Plugin();
  MemoryPicture picture;
  std::string error;
  ASSERT_TRUE(picture.Create(64, 48, &error)) << error;
  picture.Fill(kCanary);
  p.drop_cdg_decoder();
  EXPECT_EQ(p.vis_render_dc(picture.dc(), 64, 48, 0), 0u);  // no file open
  Playback playback(Plugin());
  ASSERT_TRUE(playback.Open(FixturePath("stereo.mp3")));  // no video
  PluginHost::SetPosition(1.0);
  EXPECT_EQ(p.vis_render_dc(picture.dc(), 64, 48, 0), 0u);
  EXPECT_EQ(p.vis_render_dc(nullptr, 64, 48, 0), 0u);
  // Past the end of the video: due frames give no picture, and nothing is drawn.
  ASSERT_TRUE(playback.Open(FixturePath("shortvideo.mkv")));  // 1 s of video in 9 s
  PlayAndDrawTo(playback, 1.5, picture);
  picture.Fill(kCanary);
  PlayAndDrawTo(playback, 3.0, picture);
  EXPECT_EQ(CanaryPixels(picture.Rgb()), 64u * 48);
}

}  // namespace
