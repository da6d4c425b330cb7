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
#include "visual/subtitle_layer.h"
#include "visual/window_picture.h"

struct ass_library;
struct ass_renderer;
struct ass_track;
struct ass_image;

class SubtitleOverlay : public SubtitleLayer {
 public:
  // Events kept in all, and their fields' bytes; a damaged file's further ones are dropped.
  static constexpr std::size_t kMaxEvents = 200000;
  static constexpr std::size_t kMaxEventBytes = 32 << 20;
  // What libass may be asked to draw, in screens (the script's play area) of ink as
  // SubtitleInk reckons it: an event over the first is left out; at a time when the events
  // shown together are over the second, nothing is shown. Ordinary lines reckon well under one
  // screen, a 200-point title of five letters at 216 lines under three.
  static constexpr double kMaxEventScreens = 8;
  static constexpr double kMaxShownScreens = 16;
  // libass's caches of glyph and combined pictures, in MB: a player of 32 bits has little room.
  static constexpr int kBitmapCacheMegabytes = 32;
  // What one layout may take, whatever the bounds on the script let through: a layout over
  // either gives up the events that may have caused it, which are not laid out again. The
  // time leaves a drawing call short on a player of 32 bits under load, where an ordinary
  // karaoke line at 1080 lines takes a few milliseconds; the pictures libass hands back may
  // hold as many bytes as this many screens of the picture's size (a mask over the whole
  // picture is one, with its border two).
  static constexpr double kLayoutBudgetSeconds = 0.04;
  static constexpr double kLayoutBudgetScreens = 8;

  // None when libass cannot be set up or the header is not a script. The picture is
  // storage_width x storage_height as decoded (0 x 0 without one): the script's positions
  // are stretched with it as the picture is.
  static std::unique_ptr<SubtitleOverlay> Create(std::shared_ptr<SubtitleEventQueue> events, int storage_width,
                                                 int storage_height);
  ~SubtitleOverlay() override;
  SubtitleOverlay(const SubtitleOverlay&) = delete;
  SubtitleOverlay& operator=(const SubtitleOverlay&) = delete;

  // Lays out what shows at `seconds` in a picture of width x height; true when that differs
  // from what the previous call laid out.
  bool Update(double seconds, int width, int height) override;
  // Blends what Update laid out into the window's BGRA pixels, rows window_width apart, with
  // the picture's top left corner at (rect.x, rect.y).
  void BlendInto(std::uint32_t* window, int window_width, int window_height, const PictureRect& rect) const override;
  // Whether the last Update laid anything out.
  bool showing() const override { return images_ != nullptr; }
  // Events given up so far after layouts over the budget.
  std::size_t given_up() const { return given_up_; }

 private:
  SubtitleOverlay() = default;
  void TakeNewEvents();
  // Reckons the ink of the track's events from `first` on, leaving out those with too much.
  void BoundEventsFrom(int first);
  double ShownScreens(long long ms) const;
  // After a layout over the budget at `ms`: gives up the events on show that may have caused
  // it. Those that came on show with it, else those that change as they show, else all.
  void GiveUpAfterSlowLayout(long long ms);
  // Takes event `i` out of the track and of inks_.
  void RemoveEvent(int i);
  // Notes which events are on show at `ms`, for the next layout to tell the new ones.
  void NoteOnShow(long long ms);

  std::shared_ptr<SubtitleEventQueue> events_;
  ass_library* library_ = nullptr;
  ass_renderer* renderer_ = nullptr;
  ass_track* track_ = nullptr;
  ass_image* images_ = nullptr;  // libass's, valid until the next Update
  int width_ = 0, height_ = 0;
  int storage_width_ = 0, storage_height_ = 0;
  std::vector<SubtitleEvent> taken_;
  std::vector<std::string> field_names_;  // of the events taken, as libass reads them
  // Each event once: a seek back reads the same packets again.
  std::set<std::string> seen_;
  std::size_t seen_bytes_ = 0;
  long long next_read_order_ = 0;
  struct Ink {
    long long start_ms, end_ms;
    double screens;
    bool animated;     // its look changes while it shows (\t, \move, \fad, karaoke)
    bool was_on_show;  // in the previous layout
    bool on_show(long long ms) const { return start_ms <= ms && ms < end_ms; }
  };
  std::vector<Ink> inks_;  // of the events kept, in the track's order
  std::size_t given_up_ = 0;  // events given up after a layout over the budget
  double script_area_ = 1;  // the script's play area, in its pixels
};
