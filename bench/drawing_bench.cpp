// Figures for the drawing call: what each step of drawing a film's picture into the player's
// memory device context costs (the decode, the conversion and scaling into the window's
// picture, the copy into the context, the hand-over to the desktop presentation, and that
// presentation on its own thread), at a size below and above the film's own, each without and
// with a karaoke line of subtitles on show (laid out again at every call, as a sweep across
// its syllables asks, and blended in), with Blu-ray bitmap subtitles on show (two lines on a
// 1920x1080 canvas, a new one every 2 s, scaled at its first call and blended at each; and the
// largest subtitle the decoder passes, 4 Mpixels, each second), and a CD+G title's drawing at
// two sizes. A film not in BT.709 SDR also gets the conversion and scaling of its pictures as
// if they were, without the colour step, for what that step costs. A plain
// program, so the Win32 build runs it under Wine too.
//
//   drawing_bench FILM [PICTURES]       PICTURES consecutive drawing calls (default 200) after
//                                       a warm-up of 20
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "pipeline/media_reader.h"
#include "support/cdg_writer.h"
#include "visual/cdg_display.h"
#include "visual/cdg_slot.h"
#include "visual/cdg_surface.h"
#include "visual/desktop_presentation.h"
#include "visual/bitmap_subtitle_overlay.h"
#include "visual/picture_colours.h"
#include "visual/subtitle_overlay.h"
#include "visual/window_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// GDI may batch drawing per thread: the blit is only done once the batch is.
void FinishDrawing() {
#ifdef _WIN32
  GdiFlush();
#endif
}

constexpr int kWarmUp = 20;

struct FilmSteps {
  double decode = 0, scale = 0, scale_as_sdr = 0, subtitles = 0, put = 0, hand_over = 0, whole = 0, present = 0;
  int calls = 0;
};

// Lines of eight syllables one after another, each sweeping its syllables in over 4 s, in a
// font the system has in both builds.
std::unique_ptr<SubtitleOverlay> KaraokeLines(int storage_width, int storage_height) {
  std::string header =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\nScaledBorderAndShadow: yes\n\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
      "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,DejaVu Sans,36,&H0000FFFF,&H00FF0000,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,"
      "2,1,2,10,10,24,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
      "MarginV, Effect, Text\n";
  auto events = std::make_shared<SubtitleEventQueue>(header, std::vector<SubtitleFont>());
  for (int line = 0; line < 60; ++line) {
    SubtitleEvent event;
    event.start_ms = line * 4000;
    event.duration_ms = 4000;
    event.fields = "0,Default,,0,0,0,,{\\kf50}Twin{\\kf50}kle {\\kf50}twin{\\kf50}kle "
                   "{\\kf50}lit{\\kf50}tle {\\kf50}star {\\kf50}" + std::to_string(line);
    events->Push(std::move(event));
  }
  return SubtitleOverlay::Create(events, storage_width, storage_height);
}

// Blu-ray subtitles on a 1920x1080 canvas, one every `every_ms`: two lines of 1400x110 with
// soft edges, or (`largest`) one 2048x2048 picture, the decoder's bound.
std::unique_ptr<SubtitleLayer> BitmapLines(int storage_width, int storage_height, bool largest, int every_ms) {
  auto events = std::make_shared<SubtitleEventQueue>(std::string(), std::vector<SubtitleFont>(), true);
  for (int n = 0; n < 30; ++n) {
    BitmapSubtitle subtitle;
    subtitle.start_ms = n * every_ms;
    subtitle.canvas_width = 1920;
    subtitle.canvas_height = 1080;
    for (int line = 0; line < (largest ? 1 : 2); ++line) {
      BitmapSubtitleRect rect;
      rect.width = largest ? 2048 : 1400;
      rect.height = largest ? 2048 : 110;
      rect.x = largest ? -64 : 260;
      rect.y = largest ? -484 : 820 + line * 120;
      rect.palette = {0x00000000, 0xFFFFFFFF, 0xFF101010, 0x80FFFFFF};
      rect.palette.resize(256, 0);
      rect.indices.resize(static_cast<std::size_t>(rect.width) * rect.height);
      for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x)
          rect.indices[static_cast<std::size_t>(y) * rect.width + x] =
              static_cast<std::uint8_t>(((x / 40 + y / 30 + n) % 3 == 0) ? 0 : 1 + (x + y) % 3);
      subtitle.rects.push_back(std::move(rect));
    }
    events->PushBitmap(std::move(subtitle));
  }
  return BitmapSubtitleOverlay::Create(events, storage_width, storage_height);
}

enum class Subtitles { kNone, kKaraoke, kBitmaps, kLargestBitmaps };

// A pull may take a packet without a picture coming out (the decoder's delay); a drawing call
// pulls on until one does.
bool NextPicture(MediaReader& reader, AVFrame* frame) {
  for (int pulls = 0; pulls < 64; ++pulls) {
    const VideoPull pull = reader.ReadVideo(VideoPullMode::kHold);
    if (pull.picture) return reader.TakeVideoPicture(frame);
    if (!pull.consumed_packet) return false;
  }
  return false;
}

int Film(const char* path, int pictures, int dc_width, int dc_height, Subtitles subtitles) {
  ReaderPtr reader = CreateReader(path, 0);
  VideoFormatDescription video{};
  // Video alone: the audio is the sample thread's work, not the drawing call's.
  if (!reader || !reader->SetUpVideo(&video)) {
    std::fprintf(stderr, "drawing_bench: no video in %s\n", path);
    return 1;
  }
  MemoryPicture dc;
  std::string error;
  if (!dc.Create(dc_width, dc_height, &error)) {
    std::fprintf(stderr, "drawing_bench: %s\n", error.c_str());
    return 1;
  }
  DesktopPresentation desktop;

  FramePtr frame(av_frame_alloc());
  WindowPicture window;
  const PictureShape shape = reader->VideoShape();
  std::unique_ptr<SubtitleLayer> overlay;
  if (subtitles != Subtitles::kNone) {
    overlay = subtitles == Subtitles::kKaraoke ? KaraokeLines(video.width, video.height)
                                               : BitmapLines(video.width, video.height,
                                                             subtitles == Subtitles::kLargestBitmaps,
                                                             subtitles == Subtitles::kLargestBitmaps ? 1000 : 2000);
    if (!overlay) {
      std::fprintf(stderr, "drawing_bench: no subtitle overlay\n");
      return 1;
    }
  }
  FilmSteps steps;
  long laid_out = 0;
  double longest_subtitles = 0;
  WindowPicture as_sdr;
  FramePtr sdr(av_frame_alloc());
  bool colour_step = false;
  for (int call = 0; call < kWarmUp + pictures; ++call) {
    const Clock::time_point t0 = Clock::now();
    if (!NextPicture(*reader, frame.get())) break;
    const Clock::time_point t1 = Clock::now();
    if (!window.DrawFrame(*frame, shape, false, dc_width, dc_height)) {
      std::fprintf(stderr, "drawing_bench: the picture could not be drawn\n");
      return 1;
    }
    const Clock::time_point t2 = Clock::now();
    if (PictureColours::Needed(*frame) && av_frame_ref(sdr.get(), frame.get()) == 0) {
      colour_step = true;
      sdr->color_primaries = AVCOL_PRI_BT709;
      sdr->color_trc = AVCOL_TRC_BT709;
      const Clock::time_point from = Clock::now();
      as_sdr.DrawFrame(*sdr, shape, false, dc_width, dc_height);
      if (call >= kWarmUp) steps.scale_as_sdr += Seconds(from, Clock::now());
      av_frame_unref(sdr.get());
    }
    const Clock::time_point t2c = Clock::now();
    if (overlay) {
      // 25 pictures a second.
      const PictureRect rect = WindowPicture::FrameRect(*frame, shape, false, dc_width, dc_height);
      laid_out += overlay->Update(0.5 + call * 0.04, rect.width, rect.height);
      overlay->BlendInto(window.mutable_pixels(), dc_width, dc_height, rect);
    }
    const Clock::time_point t2s = Clock::now();
    window.PutInto(dc.dc());
    FinishDrawing();
    const Clock::time_point t3 = Clock::now();
    std::vector<std::uint32_t> pixels;
    window.ExchangeBuffer(&pixels);
    desktop.HandOver(&pixels, window.width(), window.height());
    window.ExchangeBuffer(&pixels);
    const Clock::time_point t4 = Clock::now();
    // Outside the call: what the presentation's thread still had to do.
    desktop.Finish();
    const Clock::time_point t5 = Clock::now();
    if (call < kWarmUp) continue;
    steps.decode += Seconds(t0, t1);
    steps.scale += Seconds(t1, t2);
    steps.subtitles += Seconds(t2c, t2s);
    longest_subtitles = std::max(longest_subtitles, Seconds(t2c, t2s));
    steps.put += Seconds(t2s, t3);
    steps.hand_over += Seconds(t3, t4);
    steps.whole += Seconds(t0, t4) - Seconds(t2, t2c);
    steps.present += Seconds(t4, t5);
    ++steps.calls;
  }
  const bool direct3d = desktop.has_presenter();
  if (steps.calls == 0) {
    std::fprintf(stderr, "drawing_bench: no pictures past the warm-up in %s\n", path);
    return 1;
  }
  const double n = steps.calls, ms = 1000.0 / n;
  const char* shown[] = {"", ", a karaoke line on show", ", Blu-ray subtitles on show",
                         ", 4-Mpixel Blu-ray subtitles on show"};
  std::printf("film %dx%d into a %dx%d memory DC%s, ms per drawing call (%d calls after %d)\n", video.width,
              video.height, dc_width, dc_height, shown[static_cast<int>(subtitles)], steps.calls, kWarmUp);
  std::printf("  decode              %8.3f\n", steps.decode * ms);
  std::printf("  convert and scale   %8.3f\n", steps.scale * ms);
  if (colour_step) std::printf("    as if BT.709 SDR  %8.3f  (not in the whole call)\n", steps.scale_as_sdr * ms);
  if (overlay)
    std::printf("  subtitles           %8.3f  (laid out anew at %ld calls; the longest %.3f)\n", steps.subtitles * ms,
                laid_out, longest_subtitles * 1000);
  std::printf("  copy into the DC    %8.3f\n", steps.put * ms);
  std::printf("  hand to the desktop %8.3f\n", steps.hand_over * ms);
  std::printf("  whole call          %8.3f\n", steps.whole * ms);
  std::printf("  present, own thread %8.3f%s\n", steps.present * ms, direct3d ? "" : "  (no Direct3D)");
  return 0;
}

// ~10 s: a border, then every half second a block of tiles and every two seconds new colours.
std::string WriteCdgTitle() {
  constexpr int kPacketsPerSecond = 300;
  CdgWriter cdg;
  auto skip_to = [&](double seconds) {
    const long due = static_cast<long>(seconds * kPacketsPerSecond);
    const long now = static_cast<long>(cdg.packet_count());
    if (due > now) cdg.Add("skip " + std::to_string(due - now));
  };
  cdg.Add("colours 0 0x114 0xFFF 0xF80 0xF00 0x0F0 0x00F 0xFF0 0xF0F");
  cdg.Add("memory 0; border 2");
  for (int step = 1; step <= 20; ++step) {
    skip_to(step * 0.5);
    const int row = 1 + (step * 5) % 14, column = 1 + (step * 11) % 44;
    for (int r = row; r < row + 3; ++r)
      for (int c = column; c < column + 5; ++c)
        cdg.Add("tile " + std::to_string(r) + " " + std::to_string(c) + " 0 " +
                std::to_string(1 + step % 7) + " 0x2A 0x15");
    if (step % 4 == 0)
      cdg.Add(step % 8 ? "colours 0 0x002 0xEEE 0x0F8 0x0F0 0xF00 0xF0F 0x0FF 0xFF0"
                       : "colours 0 0x114 0xFFF 0xF80 0xF00 0x0F0 0x00F 0xFF0 0xF0F");
  }
  skip_to(10.5);
  const std::string path =
      (std::filesystem::temp_directory_path() / "drawing_bench_title.cdg").string();
  return cdg.WriteFile(path) ? path : std::string();
}

// One drawing call as the plugin makes it for a CD+G title: its picture at the player's
// position, enlarged into the context.
int Cdg(const std::string& title, int width, int height) {
  MemoryPicture dc;
  std::string error;
  if (!dc.Create(width, height, &error)) {
    std::fprintf(stderr, "drawing_bench: %s\n", error.c_str());
    return 1;
  }
  InstallCdgDecoderFor(title.c_str());
  if (!HasCurrentCdgDecoder()) {
    std::fprintf(stderr, "drawing_bench: the CD+G title did not open\n");
    return 1;
  }
  // 25 calls a second through the title's ten seconds.
  constexpr int kCalls = 250, kStepMilliseconds = 40;
  double whole = 0;
  int measured = 0;
  for (int call = 0; call < kWarmUp + kCalls; ++call) {
    const std::int32_t at = call < kWarmUp ? 0 : (call - kWarmUp) * kStepMilliseconds;
    const Clock::time_point t0 = Clock::now();
    if (!DrawCdgPicture(dc.dc(), at, width, height, false)) {
      std::fprintf(stderr, "drawing_bench: the CD+G picture could not be drawn\n");
      ClearCurrentCdgDecoder();
      return 1;
    }
    FinishDrawing();
    const Clock::time_point t1 = Clock::now();
    if (call < kWarmUp) continue;
    whole += Seconds(t0, t1);
    ++measured;
  }
  ClearCurrentCdgDecoder();
  std::printf("  %4dx%-4d  whole %7.3f\n", width, height, whole * 1000.0 / measured);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc == 3 ? std::atoi(argv[2]) : 200;
  if (argc < 2 || argc > 3 || pictures <= 0) {
    std::fprintf(stderr, "usage: %s FILM [PICTURES, default 200]\n", argv[0]);
    return 2;
  }
  // Smaller than a 720p film, and larger.
  for (const Subtitles subtitles : {Subtitles::kNone, Subtitles::kKaraoke, Subtitles::kBitmaps, Subtitles::kLargestBitmaps}) {
    if (int failed = Film(argv[1], pictures, 800, 600, subtitles)) return failed;
    if (int failed = Film(argv[1], pictures, 1920, 1080, subtitles)) return failed;
  }

  const std::string title = WriteCdgTitle();
  if (title.empty()) {
    std::fprintf(stderr, "drawing_bench: cannot write the CD+G title\n");
    return 1;
  }
  std::printf("CD+G title (10 s), ms per drawing call (250 calls 40 ms apart)\n");
  int failed = Cdg(title, CdgSurface::kWidth, CdgSurface::kHeight);
  if (!failed) failed = Cdg(title, 4 * CdgSurface::kWidth, 4 * CdgSurface::kHeight);
  std::remove(title.c_str());
  return failed;
}
