// Draws a subtitle track over the pictures with libass: the track's events, taken from the
// reader's queue as they come, laid out for the picture as it is fitted in the window (so text
// is as sharp as the window allows) and blended into the window's pixels. The fonts are those
// the file carries, then the system's (DirectWrite in the DLL, fontconfig natively).
//
// Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pipeline/subtitle_events.h"
#include "visual/window_picture.h"

struct ass_library;
struct ass_renderer;
struct ass_track;
struct ass_image;

class SubtitleOverlay {
 public:
  // Events kept in all; a damaged file's further ones are dropped.
  static constexpr std::size_t kMaxEvents = 200000;

  // None when libass cannot be set up or the header is not a script. The picture is
  // storage_width x storage_height as decoded (0 x 0 without one): the script's positions
  // are stretched with it as the picture is.
  static std::unique_ptr<SubtitleOverlay> Create(std::shared_ptr<SubtitleEventQueue> events, int storage_width,
                                                 int storage_height);
  ~SubtitleOverlay();
  SubtitleOverlay(const SubtitleOverlay&) = delete;
  SubtitleOverlay& operator=(const SubtitleOverlay&) = delete;

  // Lays out what shows at `seconds` in a picture of width x height; true when that differs
  // from what the previous call laid out.
  bool Update(double seconds, int width, int height);
  // Blends what Update laid out into the window's BGRA pixels, rows window_width apart, with
  // the picture's top left corner at (rect.x, rect.y).
  void BlendInto(std::uint32_t* window, int window_width, int window_height, const PictureRect& rect) const;
  // Whether the last Update laid anything out.
  bool showing() const { return images_ != nullptr; }

 private:
  SubtitleOverlay() = default;
  void TakeNewEvents();

  std::shared_ptr<SubtitleEventQueue> events_;
  ass_library* library_ = nullptr;
  ass_renderer* renderer_ = nullptr;
  ass_track* track_ = nullptr;
  ass_image* images_ = nullptr;  // libass's, valid until the next Update
  int width_ = 0, height_ = 0;
  int storage_width_ = 0, storage_height_ = 0;
  std::vector<SubtitleEvent> taken_;
  // Each event once: a seek back reads the same packets again.
  std::set<std::string> seen_;
  long long next_read_order_ = 0;
};
