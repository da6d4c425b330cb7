// Draws a bitmap subtitle track (DVD, DVB, Blu-ray PGS) over the pictures: the subtitles, taken
// from the reader's queue as they come, each shown from its start until its end or the next
// one's start, scaled from its canvas onto the picture as it is fitted in the window and blended
// with its own palette's colours and transparency.
//
// What one picture costs is bounded: the subtitle on show is scaled once for the picture's size
// (at most kMaxScaledScreens screens of it) and only blended on each call; what is kept is
// bounded in count and bytes, past subtitles going first (a seek back reads them again).
//
// Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "pipeline/subtitle_events.h"
#include "visual/subtitle_layer.h"

class BitmapSubtitleOverlay : public SubtitleLayer {
 public:
  // Subtitles kept, and their bytes: a film's subtitles at Blu-ray size are some hundred MB, too
  // much for a player of 32 bits, so those over are let go, those long past first.
  static constexpr std::size_t kMaxKept = 20000;
  static constexpr std::size_t kMaxKeptBytes = 64 << 20;
  // The scaled rects of the subtitle on show, in screens of the picture: rects past it are
  // left out.
  static constexpr double kMaxScaledScreens = 4;

  // None unless `events` is a bitmap track. The picture is storage_width x storage_height as
  // decoded (0 x 0 without one): the canvas of a subtitle that states none.
  static std::unique_ptr<BitmapSubtitleOverlay> Create(std::shared_ptr<SubtitleEventQueue> events, int storage_width,
                                                       int storage_height);

  bool Update(double seconds, int width, int height) override;
  void BlendInto(std::uint32_t* window, int window_width, int window_height, const PictureRect& rect) const override;
  bool showing() const override { return !scaled_.empty(); }
  // How many subtitles are kept, and their bytes.
  std::size_t kept() const { return kept_.size(); }
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  struct Kept {
    BitmapSubtitle subtitle;
    std::uint64_t version;  // told apart from what replaced it at the same start
  };
  // A rect scaled for the picture: premultiplied 0xAARRGGBB pixels, on the picture at (x, y).
  struct Scaled {
    int x, y, width, height;
    std::vector<std::uint32_t> pixels;
  };

  BitmapSubtitleOverlay() = default;
  void TakeNew(long long now_ms);
  // Lets subtitles go while over the bounds: those ended before `now_ms`, the earliest first,
  // then those that start last.
  void LetGo(long long now_ms);
  // The subtitle on show at `ms`, or none.
  const Kept* OnShow(long long ms) const;
  // When the subtitle at `at` stops showing: its end or the next one's start. One without an
  // end read before the latest seek, whose next was not read with it, ends at once: what came
  // after it was not read.
  std::int64_t EndOf(std::map<std::int64_t, Kept>::const_iterator at) const;
  void ScaleFor(const BitmapSubtitle& subtitle, int width, int height);

  std::shared_ptr<SubtitleEventQueue> events_;
  int storage_width_ = 0, storage_height_ = 0;
  std::vector<BitmapSubtitle> taken_;
  std::map<std::int64_t, Kept> kept_;  // by start
  std::size_t kept_bytes_ = 0;
  std::uint64_t next_version_ = 1;
  std::uint64_t run_ = 0;  // the reader's seeks so far
  // What scaled_ holds: a subtitle's start and version at a picture size; version 0 for none.
  std::int64_t scaled_start_ = 0;
  std::uint64_t scaled_version_ = 0;
  int scaled_width_ = 0, scaled_height_ = 0;
  std::vector<Scaled> scaled_;
};
