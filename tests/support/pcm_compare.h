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

// The float samples of PCM bytes from `from_byte` on (none past the end).
std::vector<float> Samples(const std::vector<std::uint8_t>& bytes, size_t from_byte = 0);

PcmDifference MeasurePcmDifference(const std::vector<std::uint8_t>& actual,
                                   const std::vector<std::uint8_t>& expected);

// Identical bytes when `tolerance` is 0, otherwise the same length and every sample within
// `tolerance` of the reference.
::testing::AssertionResult PcmMatches(const std::vector<std::uint8_t>& actual,
                                      const std::vector<std::uint8_t>& expected, double tolerance);

// How far a decode of the fixture's `audio_stream`-th audio stream may be from FFmpeg's native
// reference decode: 0 natively. The Win32 build's AAC and Opus decoders round the last bit of
// some samples apart (at most 1.2e-7 measured, two steps of a float near full scale allowed);
// its other decoders give the same bytes.
double ReferenceTolerance(const std::string& fixture, int audio_stream = 0);
