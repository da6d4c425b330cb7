/*
 * Allocates the zeroed picture once and packs colours by shifts alone, so each component must lie
 * in 0 to 255.
 */
#include "visual/memory_cdg_surface.h"

MemoryCdgSurface::MemoryCdgSurface() : pixels_(kPixelCount, 0u) {}

std::uint32_t MemoryCdgSurface::PackColour(int red, int green, int blue) {
  return (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) |
         static_cast<std::uint32_t>(blue);
}
