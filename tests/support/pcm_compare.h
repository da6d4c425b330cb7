// Compares delivered float PCM bytes with a reference decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct PcmDifference {
  double largest = 0.0;  // largest absolute sample difference
  double mean = 0.0;
};

PcmDifference MeasurePcmDifference(const std::vector<std::uint8_t>& actual,
                                   const std::vector<std::uint8_t>& expected);

// Identical bytes when `tolerance` is 0, otherwise the same length and every sample within
// `tolerance` of the reference.
::testing::AssertionResult PcmMatches(const std::vector<std::uint8_t>& actual,
                                      const std::vector<std::uint8_t>& expected, double tolerance);
