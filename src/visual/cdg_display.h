// The CD+G title's picture as the drawing shows it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Advances the current CD+G decoder to `milliseconds` and draws its picture into the
// width x height area of `dc`, enlarged by nearest neighbour and fitted with its own
// proportions (or stretched over the area), the title's border colour around it. False when
// no decoder is current or nothing could be drawn.
bool DrawCdgPicture(HDC dc, std::int32_t milliseconds, int width, int height, bool stretch);
