#include "visual/cdg_display.h"

#include <cstring>
#include <vector>

#include "visual/cdg_slot.h"
#include "visual/picture_bitmap.h"

HBITMAP MakeCdgBitmap(std::int32_t milliseconds) {
  constexpr int kWidth = CdgSurface::kWidth, kHeight = CdgSurface::kHeight;
  std::vector<std::uint32_t> rows;
  const bool current = WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface& surface) {
    decoder.AdvanceTo(milliseconds);
    rows.resize(static_cast<std::size_t>(kWidth) * kHeight);
    for (int r = 0; r < kHeight; ++r)
      std::memcpy(&rows[static_cast<std::size_t>(r) * kWidth], surface.Picture() + static_cast<std::size_t>(kHeight - 1 - r) * kWidth,
                  kWidth * 4);
  });
  if (!current) return nullptr;
  return CreatePictureBitmap(kWidth, kHeight, rows.data());
}
