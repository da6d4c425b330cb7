// Where the CD+G decoder composes its picture: a 300 x 216 array of 32-bit pixels, rows top
// first with no padding, and the packing of colours into those pixels. The decoder holds a
// surface without owning it; whoever attaches one keeps it alive longer than the decoder.
#pragma once

#include <cstdint>

class CdgSurface {
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 216;
  static constexpr int kPixelCount = kWidth * kHeight;

  virtual ~CdgSurface() = default;
  // The pixel value for a colour whose channels are each 0-255.
  virtual std::uint32_t PackColour(int red, int green, int blue) = 0;
  // The kPixelCount pixels of the picture.
  virtual std::uint32_t* Picture() = 0;
};
