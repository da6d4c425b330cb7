// Reads the frame number that the fixtures' numbered pictures carry (tests/make-fixtures):
// twelve blocks across, bit b of the number in block b (white for 1), an odd parity in the last.
#pragma once

#include <cstdint>
#include <vector>

// The number in an RGB picture of `width` x `height` drawn over the whole context; -1 when its
// parity does not hold (a misread, or no numbered picture).
int ReadPictureNumber(const std::vector<std::uint8_t>& rgb, int width, int height);
