// Pictures into the player's window with GDI: a 32-bit bitmap made from a picture's pixels,
// and the stretch of a bitmap over the player's area.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A w x h 32-bit bitmap (bottom-up, as a positive height makes it) whose rows are set from
// `pixels` first row on top; none when it cannot be made. The caller deletes it.
HBITMAP CreatePictureBitmap(std::int32_t width, std::int32_t height, const void* pixels);

// Stretches the source rectangle of `bitmap` over the width x height area of `dc` from (0, 0)
// with SRCCOPY, in the stretch mode given (0: the context's own). False when the drawing
// could not be set up.
bool StretchBitmap(HDC dc, std::int32_t width, std::int32_t height, HBITMAP bitmap, int mode,
                   int source_x, int source_y, int source_width, int source_height);
