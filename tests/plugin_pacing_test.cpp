// Pacing through the exported entry: films whose pictures carry their own frame number are
// played as the player plays them, its position an output latency behind the sound delivered,
// and drawn 60 times a second of playback (4 in one script); the number drawn is read back from the picture and
// its due time checked against the player's position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/fixtures.h"
#include "support/numbered_picture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using host::Playback;
using host::PluginHost;

constexpr int kWidth = 192, kHeight = 48;
constexpr double kLatency = 0.15;        // the player's output buffer
constexpr double kDrawsPerSecond = 60;   // of playback
constexpr double kSlack = 0.02;          // beyond one frame
constexpr double kSettleSeconds = 0.25;  // to catch up after a stall or a seek
constexpr double kStallSeconds = 3;

struct Film {
  const char* file;
  double rate;          // pictures a second, as they really come
  double video_start;   // seconds after the first sound
  double key_interval;  // key frames from the first picture on
  double length;        // of the sound
  int pictures;
  // Films shaped like users' files show the picture due from the first drawing call after a
  // stall or a seek, and within one call of a still's becoming due.
  bool due_at_once = false;
  // From picture `gap_after` on, pictures come `gap` spacings later (a still in the film).
  int gap_after = -1;
  double gap = 0;
  double Due(int n) const { return (n + (gap_after >= 0 && n >= gap_after ? gap : 0)) / rate + video_start; }
  // Whether picture n may be on show at `position`: due by then, and its successor not due
  // `slack` before it.
  bool OnShow(int n, double position, double slack) const {
    return Due(n) <= position + slack && (n == pictures - 1 || Due(n + 1) > position - slack);
  }
};

const Film kFilms[] = {
    {"numbered25.mp4", 25, 0, 2, 6, 150},
    {"numbered30.mp4", 30000.0 / 1001, 0, 60 * 1001 / 30000.0, 6, 180},
    {"numbered60.mp4", 60, 0, 2, 6, 360},
    {"numbered25.avi", 25, 0, 2, 6, 150},
    {"numberedlate.mkv", 25, 0.5, 2, 6, 138},
    // Stamped on a 1/30 s grid, at most 1/60 s from n / 24.
    {"numbered24in30.mp4", 24, 0, 2, 6, 144},
    {"numberedkey10.mp4", 25, 0, 10, 25, 625},
    // A still a second and one every 2 s (B-frames, one key frame), one picture over 20 s of
    // sound, every picture a key frame, and a 3 s still inside a film.
    {"numbered1.mp4", 1, 0, 20, 20, 20, true},
    {"numberedhalf.mp4", 0.5, 0, 20, 20, 10, true},
    {"numberedone.mp4", 1, 0, 20, 20, 1, true},
    {"numberedintra.mp4", 25, 0, 0.04, 6, 150, true},
    {"numberedintra.avi", 25, 0, 0.04, 6, 150, true},
    {"numberedstill.mp4", 25, 0, 5, 7, 100, true, 50, 75},
};

// What happens during one play: none of it when negative.
struct Script {
  const char* name;
  double stall_at = -1;  // no drawing calls for stall_for from here
  double seek_at = -1;   // the position at which the player seeks ...
  double seek_to = -1;   // ... and where to
  // Drawing calls right after the seek, before the player's position has moved from where it
  // was: the picture due at the landing must be on show from the first.
  int stale_draws = 0;
  double stall_for = kStallSeconds;
  // After the stall, the picture due must be on show from the first drawing call on.
  bool due_at_once = false;
  // Drawing calls at each drawing moment, all at the same position.
  int draws_at_once = 1;
  // Drawing moments a second of playback: a player may draw less often than the film changes.
  double draws_per_second = kDrawsPerSecond;
};

std::vector<Script> ScriptsFor(const Film& film) {
  // The player's position after a seek counts from the target, wherever the sound resumed; the
  // pictures follow the position. From a key frame before the middle they are decoded up to it.
  const double middle = film.length / 2;
  const double key_below =
      film.video_start + std::floor((middle - film.video_start) / film.key_interval) * film.key_interval;
  Script pause{"a 0.5 s pause, due at once", film.length / 4};
  pause.stall_for = 0.5;
  pause.due_at_once = true;
  Script twice = pause;
  twice.name = "a pause, drawn twice a time";
  twice.draws_at_once = 2;
  Script seldom{"drawn four times a second"};
  seldom.draws_per_second = 4;
  std::vector<Script> scripts = {{"through"},
                                 seldom,
                                 {"stall", film.length / 4},
                                 pause,
                                 twice,
                                 {"seek back", -1, film.length * 0.75, middle},
                                 {"seek on", -1, 1.0, middle},
                                 {"seek to a key frame", -1, film.length * 0.75, key_below},
                                 {"seek back, drawn first", -1, film.length * 0.75, middle - 0.5, 1},
                                 {"seek on, drawn first", -1, 1.0, middle + 0.5, 2}};
  scripts.push_back({"seek to 0, drawn first", -1, film.length * 0.5, 0, 3});
  // After the second key frame the renderer knows their spacing.
  if (film.length > 20) scripts.push_back({"stall after two key frames", 13});
  return scripts;
}

// The number in the picture, or -1 when its parity does not hold.
int ReadNumber(const std::vector<std::uint8_t>& rgb) { return ReadPictureNumber(rgb, kWidth, kHeight); }

struct Figures {
  int drawn = 0;
  double largest = 0, total = 0;
  double caught_up = -1;  // seconds after the last stall or seek until the due picture showed
};

// A kind of fault: how often it was seen, and the first time in words.
class Faults {
 public:
  void Note(const std::string& kind, const std::string& first) {
    for (Kind& k : kinds_) {
      if (k.name == kind) {
        ++k.count;
        return;
      }
    }
    kinds_.push_back({kind, first, 1});
  }
  void Report() const {
    for (const Kind& k : kinds_) ADD_FAILURE() << k.name << ", " << k.count << " times; the first " << k.first;
  }

 private:
  struct Kind {
    std::string name, first;
    int count;
  };
  std::vector<Kind> kinds_;
};

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Plays `film` through `script`, drawing as the player does; faults are reported at the end.
Figures Play(const Film& film, const Script& script) {
  Figures figures;
  const host::PluginTable& p = Plugin();
  MemoryPicture picture;
  std::string error;
  if (!picture.Create(kWidth, kHeight, &error)) {
    ADD_FAILURE() << error;
    return figures;
  }
  Playback playback(p);
  if (!playback.Open(FixturePath(film.file))) {
    ADD_FAILURE() << "cannot open";
    return figures;
  }
  const std::uint32_t request = playback.format().sample_rate / 100 * playback.format().channels;
  std::vector<float> buffer(request);
  const double frame = 1 / film.rate;
  Faults faults;
  double base = 0;  // the player's position at the last seek
  double next_draw = 0;
  double settle_until = 0;     // the bound need not hold before this
  double interrupted_at = -1;  // when the last stall ended or seek was made
  bool seek_done = script.seek_at < 0;
  int shown = -1;  // since the last seek
  double position = 0;
  for (;;) {
    if (!seek_done && position >= script.seek_at) {
      seek_done = true;
      const double before = position;
      base = playback.Seek(static_cast<std::uint32_t>(std::lround(script.seek_to * 1000)));
      EXPECT_NEAR(base, script.seek_to, 0.001);
      position = next_draw = interrupted_at = base;
      // Drawn first, the picture due is on show from the first drawing call at the new
      // position on; else within kSettleSeconds.
      settle_until = base + (film.due_at_once ? 0.0 : script.stale_draws ? frame + kSlack : kSettleSeconds);
      figures.caught_up = -1;
      shown = -1;
      PluginHost::SetPosition(before);
      for (int d = 0; d < script.stale_draws; ++d) {
        // A picture drawn now is the one due at the landing (none may be due there yet).
        if (!p.vis_render_dc(picture.dc(), kWidth, kHeight, 0)) continue;
        const int n = ReadNumber(picture.Rgb());
        if (n < 0 || !film.OnShow(n, base, std::min(frame, kSlack + 0.04) + kSlack) || film.Due(n) > base + frame + kSlack)
          faults.Note("drawn before the position moved: not the picture due",
                      Format("%.0f, due at %.3f s, after a seek to %.3f s", n, film.Due(n), base));
        else
          shown = n;
      }
      PluginHost::SetPosition(base);
    }
    if (playback.Process(buffer.data(), request) == 0) break;
    // The output plays `kLatency` behind what it was given, and not before where it started.
    position = std::max(base, PluginHost::Position() - kLatency);
    PluginHost::SetPosition(position);
    if (position < next_draw) continue;
    next_draw += 1 / script.draws_per_second;
    if (script.stall_at >= 0 && position >= script.stall_at && position < script.stall_at + script.stall_for) {
      interrupted_at = script.stall_at + script.stall_for;
      settle_until = interrupted_at + (script.due_at_once || film.due_at_once ? 0.0 : kSettleSeconds);
      figures.caught_up = -1;
      continue;
    }
    const bool settled = position >= settle_until;
    for (int d = 0; d < script.draws_at_once; ++d) {
      if (!p.vis_render_dc(picture.dc(), kWidth, kHeight, 0)) continue;
      const int n = ReadNumber(picture.Rgb());
      if (n < 0) {
        faults.Note("unreadable picture", Format("at %.3f s", position));
        continue;
      }
      if (n >= film.pictures) faults.Note("number past the last picture", Format("%.0f at %.3f s", n, position));
      if (n < shown) faults.Note("went back", Format("from %.0f to %.0f at %.3f s", shown, n, position));
      shown = n;
      const double due = film.Due(n);
      if (due > position + kSlack)
        faults.Note("early picture", Format("%.0f, due at %.3f s, drawn at %.3f s", n, due, position));
      if (settled) {
        const double off = std::fabs(position - due);
        ++figures.drawn;
        figures.total += off;
        figures.largest = std::max(figures.largest, off);
      }
    }
    // Whatever is on show now is the picture due, unless the film has shown its last.
    const bool due_on_show = shown >= 0 ? film.OnShow(shown, position, kSlack)
                                        : position < film.Due(0) + std::min(frame, 0.04) + kSlack;
    if (due_on_show && interrupted_at >= 0 && figures.caught_up < 0) figures.caught_up = position - interrupted_at;
    if (settled && !due_on_show) {
      if (shown < 0)
        faults.Note("nothing on show", Format("at %.3f s", position));
      else
        faults.Note("late picture on show",
                    Format("%.0f, due at %.3f s, still on show at %.3f s", shown, film.Due(shown), position));
    }
  }
  // After a seek the sound may resume at the first audio packet past the target.
  EXPECT_GT(position, film.length - kLatency - 0.15) << "playback stopped early";
  faults.Report();
  return figures;
}

class PacingTest : public ::testing::Test {
 protected:
  void SetUp() override { ChooseAudioStream(-1); }
  void TearDown() override { Plugin().close_file(); }
};

TEST_F(PacingTest, VariableRateFilmClaimsThirtyPicturesASecond) {
  // Otherwise the film would not tell timestamps from counted frames.
  AVFormatContext* format = nullptr;
  ASSERT_EQ(avformat_open_input(&format, FixturePath("numbered24in30.mp4").c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
  const int v = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(v, 0);
  const AVStream* stream = format->streams[v];
  EXPECT_EQ(av_cmp_q(stream->r_frame_rate, AVRational{30, 1}), 0);
  EXPECT_EQ(av_cmp_q(stream->avg_frame_rate, AVRational{24, 1}), 0);
  avformat_close_input(&format);
}

TEST_F(PacingTest, PictureOnShowIsTheOneDueAtThePlayersPosition) {
  for (const Film& film : kFilms) {
    for (const Script& script : ScriptsFor(film)) {
      SCOPED_TRACE(std::string(film.file) + ", " + script.name);
      const Figures f = Play(film, script);
      std::printf("  %-20s %-27s %4d pictures, |position - due| mean %5.1f ms, largest %5.1f ms", film.file,
                  script.name, f.drawn, f.drawn ? 1000 * f.total / f.drawn : 0.0, 1000 * f.largest);
      if (f.caught_up >= 0) std::printf(", due picture %.0f ms after", 1000 * f.caught_up);
      std::printf("\n");
    }
  }
}

}  // namespace
