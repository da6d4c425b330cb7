/*
 * Judges a test's decoded float samples against a reference decode. Lengths must agree first;
 * after that either every byte is the same or the largest sample difference stays within a bound,
 * and a failure tells where or how far the two part. The bound to use follows from the codec of
 * the fixture's chosen audio stream and from the build.
 */
#include "support/pcm_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/fixtures.h"

std::vector<float> Samples(const std::vector<std::uint8_t>& bytes, size_t from_byte) {
  // Clamping from_byte keeps the unsigned subtraction from wrapping. An incomplete last sample is
  // dropped: 10 bytes from byte 1 give 9 / 4 = 2 samples.
  std::vector<float> out((bytes.size() - std::min(from_byte, bytes.size())) / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data() + from_byte, out.size() * 4);
  return out;
}

PcmDifference MeasurePcmDifference(const std::vector<std::uint8_t>& actual,
                                   const std::vector<std::uint8_t>& expected) {
  PcmDifference d;
  // Only whole samples present in both are measured, so unequal lengths do not show here;
  // PcmMatches rejects them beforehand.
  size_t n = std::min(actual.size(), expected.size()) / 4;
  for (size_t i = 0; i < n; ++i) {
    float a, e;
    std::memcpy(&a, &actual[i * 4], 4);
    std::memcpy(&e, &expected[i * 4], 4);
    double diff = std::fabs(static_cast<double>(a) - e);
    d.largest = std::max(d.largest, diff);
    d.mean += diff;
  }
  if (n) d.mean /= static_cast<double>(n);
  return d;
}

::testing::AssertionResult PcmMatches(const std::vector<std::uint8_t>& actual,
                                      const std::vector<std::uint8_t>& expected, double tolerance) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << actual.size() << " bytes delivered, the reference has " << expected.size();
  // Bytes are compared, not floats, so 0.0 and -0.0 count as different.
  if (tolerance == 0.0) {
    for (size_t i = 0; i < actual.size(); ++i) {
      if (actual[i] != expected[i])
        return ::testing::AssertionFailure() << "first differing byte at offset " << i;
    }
    return ::testing::AssertionSuccess();
  }
  PcmDifference d = MeasurePcmDifference(actual, expected);
  if (d.largest > tolerance)
    return ::testing::AssertionFailure() << "largest sample difference " << d.largest;
  return ::testing::AssertionSuccess() << "largest " << d.largest << ", mean " << d.mean;
}

double ReferenceTolerance(const std::string& fixture, int audio_stream) {
  if (!kWin32Build) return 0.0;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, FixturePath(fixture).c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << fixture;
    return 0.0;
  }
  AVCodecID codec = AV_CODEC_ID_NONE;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    for (unsigned i = 0, n = 0; i < context->nb_streams; ++i) {
      if (context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      // n counts audio streams alone: in a file of video, audio, audio, audio_stream 1 is the
      // container's stream 2.
      if (static_cast<int>(n++) == audio_stream) codec = context->streams[i]->codecpar->codec_id;
    }
  }
  avformat_close_input(&context);
  return codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_OPUS ? 2.5e-7 : 0.0;
}
