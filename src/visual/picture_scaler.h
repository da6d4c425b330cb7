// Converts decoded pictures to BGRA at any size in one libswscale call, following each
// picture's colour matrix and range: BT.601, BT.709, BT.2020, SMPTE 240M or FCC as tagged, and
// for an untagged stream BT.601 up to 576 lines and BT.709 above, as players do; limited or
// full range as tagged, full for the yuvj formats. Streams of more than 8 bits a sample
// convert from their own format. A picture of other primaries than BT.709's, or HDR, is
// scaled to 16-bit planes instead and brought into BT.709 SDR by PictureColours, at the target
// size, where it costs least.
//
// Shrinking uses the area filter and enlarging the bicubic one (figures in the drawing
// benchmark). The scaler context is kept and made anew only when the source's format, size or
// colour facts or the target size change. Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/ffmpeg_holders.h"
#include "visual/picture_colours.h"

class PictureScaler {
 public:
  // Converts `frame` to `width` x `height` BGRA pixels at `out`, rows `stride` bytes apart, top
  // row first. libswscale may write up to kOverrunBytes past the last pixel of a row, so the
  // buffer must hold that much after the last row. False when the frame has no picture or the
  // conversion cannot be set up.
  bool Scale(const AVFrame& frame, int width, int height, std::uint8_t* out, int stride);

  static constexpr int kOverrunBytes = 16 * 4 + 64;
  // The libswscale filter for a picture of source_width x source_height drawn at width x height.
  static int FilterFor(int source_width, int source_height, int width, int height);

 private:
  struct Key {
    int format = -1, source_width = 0, source_height = 0, width = 0, height = 0;
    int colour_space = -1;
    bool full_range = false;
    bool wide = false;  // to 16-bit planes for PictureColours
    bool operator==(const Key& other) const;
  };

  ScalerPtr context_;
  Key key_;
  PictureColours colours_;
  std::vector<std::uint16_t> wide_;  // the 16-bit planes for PictureColours
};
