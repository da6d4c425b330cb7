// What the drawing puts into the player's window: a BGRA buffer of the window's size holding
// the picture fitted inside it with its own proportions (or stretched over it), bars of one
// colour around it, copied into the window's device context 1:1. Video pictures are converted
// and scaled by libswscale; the CD+G picture is enlarged by nearest neighbour, so its blocks
// stay sharp. The buffer is kept from call to call and made anew only when the window's size
// changes.
//
// Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/media_types.h"
#include "platform/platform.h"
#include "visual/picture_scaler.h"

struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class WindowPicture {
 public:
  // Where a picture that is display_width x display_height when seen goes in a window of
  // width x height: centred, as large as fits with its proportions, or the whole window with
  // `stretch`. Empty for an empty window or picture.
  static PictureRect Fit(double display_width, double display_height, int width, int height, bool stretch);

  // Where DrawFrame puts `frame` in a window of width x height; empty when nowhere.
  static PictureRect FrameRect(const AVFrame& frame, const PictureShape& shape, bool stretch, int width, int height);

  // Draws a decoded video picture into a window of width x height, black around it; false
  // (and the buffer as it was) when it cannot.
  bool DrawFrame(const AVFrame& frame, const PictureShape& shape, bool stretch, int width, int height);
  // Draws a picture_width x picture_height picture of packed BGRx pixels, enlarged or shrunk
  // by nearest neighbour, with `bar` (a packed pixel) around it.
  bool DrawPixels(const std::uint32_t* picture, int picture_width, int picture_height, std::uint32_t bar,
                  bool stretch, int width, int height);
  // The whole window of width x height in one packed pixel.
  bool Fill(std::uint32_t colour, int width, int height);
  // Copies the buffer into `dc` at (0, 0), pixel for pixel.
  bool PutInto(HDC dc) const;

  int width() const { return width_; }
  int height() const { return height_; }
  // The window's pixels, rows top first; null before the first drawing.
  const std::uint8_t* pixels() const;
  // The same, to draw over what was drawn.
  std::uint32_t* mutable_pixels() { return buffer_.empty() ? nullptr : buffer_.data(); }
  // Gives the window's buffer (pixels() and what follows) away in exchange for `other`'s, of any
  // size: the next drawing fills the buffer whole at the window's size.
  void ExchangeBuffer(std::vector<std::uint32_t>* other);

 private:
  // A window of width x height; false when its buffer cannot be had.
  bool Resize(int width, int height);
  void FillOutside(const PictureRect& rect, std::uint32_t colour);
  // Copies a rect.width x rect.height (or, turned a quarter, rect.height x rect.width) picture
  // into `rect`, turned `clockwise_turns` quarters.
  void PlaceTurned(const std::uint32_t* picture, const PictureRect& rect, int clockwise_turns);

  PictureScaler scaler_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> buffer_;  // the window, then room for the scaler's overrun
  std::vector<std::uint32_t> turned_;  // a picture before its quarter turns
};
