// The CD+G title's picture as the drawing shows it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Advances the current CD+G decoder to `milliseconds` and makes a 300 x 216 bitmap of its
// picture, bottom picture row first (the drawing mirrors it upright); none when no decoder is
// current. The caller deletes the bitmap.
HBITMAP MakeCdgBitmap(std::int32_t milliseconds);
