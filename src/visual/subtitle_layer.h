// What the video renderer draws subtitles over its pictures with, whatever their kind: text laid
// out by libass (SubtitleOverlay) or bitmaps scaled from their canvas (BitmapSubtitleOverlay).
//
// Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/subtitle_events.h"
#include "visual/window_picture.h"

class SubtitleLayer {
 public:
  virtual ~SubtitleLayer() = default;

  // Makes ready what shows at `seconds` over a picture of width x height; true when that
  // differs from what the previous call made ready.
  virtual bool Update(double seconds, int width, int height) = 0;
  // Blends what Update made ready into the window's BGRA pixels, rows window_width apart, with
  // the picture's top left corner at (rect.x, rect.y).
  virtual void BlendInto(std::uint32_t* window, int window_width, int window_height,
                         const PictureRect& rect) const = 0;
  // Whether the last Update made anything ready.
  virtual bool showing() const = 0;
};

// The layer for the track `events` (text or bitmaps) over pictures of storage_width x
// storage_height as decoded (0 x 0 without pictures); none when it cannot be set up.
std::unique_ptr<SubtitleLayer> CreateSubtitleLayer(std::shared_ptr<SubtitleEventQueue> events, int storage_width,
                                                   int storage_height);
