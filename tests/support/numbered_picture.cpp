/*
 * Recovers a picture's number by sampling the middle of each block.
 */
#include "support/numbered_picture.h"

#include <cstddef>

int ReadPictureNumber(const std::vector<std::uint8_t>& rgb, int width, int height) {
  constexpr int kBlocks = 12;
  const int block_width = width / kBlocks;
  if (block_width < 5 || height < 5 || rgb.size() < static_cast<std::size_t>(width) * height * 3) return -1;
  int n = 0, ones = 0;
  for (int b = 0; b < kBlocks; ++b) {
    // A 5 x 5 patch at the block's centre, thresholded at mid-grey.
    int sum = 0;
    for (int y = height / 2 - 2; y <= height / 2 + 2; ++y)
      for (int x = b * block_width + block_width / 2 - 2; x <= b * block_width + block_width / 2 + 2; ++x)
        for (int c = 0; c < 3; ++c) sum += rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c];
    // The patch has 75 channel values, so a block counts as 1 when they sum to more than 9600.
    if (sum <= 25 * 3 * 128) continue;
    ++ones;
    if (b < kBlocks - 1) n |= 1 << b;
  }
  // Number 5 has two white blocks and needs a white parity block.
  return ones % 2 == 1 ? n : -1;
}
