#include "visual/cdg_display.h"

#include "visual/cdg_slot.h"
#include "visual/window_picture.h"

bool DrawCdgPicture(HDC dc, std::int32_t milliseconds, int width, int height, bool stretch) {
  // Used under the slot's lock only, like the decoder and the surface it shows.
  static WindowPicture window;
  bool drawn = false;
  WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface& surface) {
    decoder.AdvanceTo(milliseconds);
    const std::uint32_t border = decoder.ColourTableEntry(decoder.border_colour() & 15);
    drawn = window.DrawPixels(surface.Picture(), CdgSurface::kWidth, CdgSurface::kHeight, border, stretch, width,
                              height) &&
            window.PutInto(dc);
  });
  return drawn;
}
