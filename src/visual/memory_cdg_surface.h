// A surface that keeps the picture in memory as pixels whose bytes are blue, green, red, 0 on
// the little-endian machines both builds target: the layout of a 32-bit device-independent
// bitmap row. The process-wide CD+G surface is one of these (cdg_slot.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "visual/cdg_surface.h"

class MemoryCdgSurface : public CdgSurface {
 public:
  // The picture starts all zero (black).
  MemoryCdgSurface();

  // (red << 16) | (green << 8) | blue.
  std::uint32_t PackColour(int red, int green, int blue) override;
  std::uint32_t* Picture() override { return pixels_.data(); }
  const std::uint32_t* Picture() const { return pixels_.data(); }
  // The pixel at column x, row y; both must lie inside the picture.
  std::uint32_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * kWidth + x]; }

 private:
  // Heap storage, so a surface on a test's stack does not take 259,200 bytes of it.
  std::vector<std::uint32_t> pixels_;
};
