// Brings a picture whose colours are not the window's into the window's BT.709 (SDR, BT.1886
// gamma 2.4): other primaries are converted in linear light through XYZ (Bradford-adapted when
// the white points differ), and PQ (SMPTE ST 2084) and HLG (ARIB STD-B67) pictures are drawn with
// their HDR reference white of 203 cd/m2 (ITU-R BT.2408) at SDR white.
//
// HLG is taken to a display of 1000 cd/m2 through BT.2100's OOTF (system gamma 1.2), where its
// reference white, a 75 % signal, is 203 cd/m2. What lies above the reference white is
// compressed by BT.2390's EETF, a roll-off in the PQ signal's perceptually even steps, from
// the picture's peak (its content light level, else its mastering display's peak, else
// 1000 cd/m2) into SDR white. Its knee is the latest at which its cubic still rises all the
// way (for a 1000 cd/m2 film at 94 cd/m2, and the reference white drawn at 78 % of SDR white's
// light, 230 of 255); a film stated to peak at the reference white is not compressed at all.
// It works on the largest of R, G and B, scaling all three by one factor, and a colour outside
// BT.709 is moved towards the grey of its own luminance until it is inside: neither changes hue.
//
// Works at the window's size on 16-bit planes that libswscale scaled: YUV (turned into RGB here
// with the stream's matrix and range, as libswscale would) or RGB; tables turn the samples
// linear and back; a large picture is done in bands on up to four threads. Not locked: its
// owner serialises the calls.
#pragma once

#include <array>
#include <cstdint>

#include "pipeline/ffmpeg_holders.h"

class PictureColours {
 public:
  // True when `frame` is not BT.709 SDR: its primaries are known and not BT.709, or its
  // transfer is PQ or HLG. Anything else is drawn as libswscale converts it.
  static bool Needed(const AVFrame& frame);

  // Sets the tables up for `frame`'s primaries, transfer and light levels, and for samples in
  // YUV of libswscale's matrix `colour_space` (SWS_CS_*) and `full_range`, or in RGB when not
  // `yuv`; a no-op while they stay the same. A frame without light levels keeps those of the
  // last frame that had them, as decoders attach them to a key frame only.
  void Prepare(const AVFrame& frame, bool yuv, int colour_space, bool full_range);

  // Converts `width` x `height` pixels in three 16-bit planes (Y, Cb, Cr, or G, B, R as
  // AV_PIX_FMT_GBRP16 has them), rows `strides` bytes apart, to BGRA at `out`, rows
  // `out_stride` bytes apart.
  void Convert(const std::uint16_t* const planes[3], const int strides[3], int width, int height, std::uint8_t* out,
               int out_stride) const;

  // The source's peak in cd/m2 that the tone mapping works from; 0 for SDR.
  double source_peak() const { return source_peak_; }

  static constexpr double kReferenceWhite = 203.0;

 private:
  static constexpr int kTableSize = 4096;
  static constexpr std::int64_t kPixelsPerBand = 1 << 18;  // below that a thread costs more than it saves
  static constexpr int kMostBands = 4;

  void ConvertRows(const std::uint16_t* const planes[3], const int strides[3], int width, int first_row, int end_row,
                   std::uint8_t* out, int out_stride) const;

  int primaries_ = -1, transfer_ = -1, colour_space_ = -1;
  bool yuv_ = false, full_range_ = false;
  // Y, Cb and Cr as 16-bit samples to signals: (sample - offset) x scale, and Cb and Cr to R, G
  // and B.
  float luma_offset_ = 0, luma_scale_ = 1, chroma_scale_ = 1, cr_to_r_ = 0, cb_to_g_ = 0, cr_to_g_ = 0, cb_to_b_ = 0;
  double content_peak_ = 0;  // from the side data; 0 when none was seen
  double source_peak_ = 0;
  bool hlg_ = false, tone_map_ = false, identity_matrix_ = true;
  float matrix_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float source_luma_[3] = {0, 0, 0};  // the source primaries' luminance, for HLG's OOTF
  float brightest_ = 1;               // the largest linear value the tone table covers
  // By the signal x 4096: pairs of the light there and the step to the next entry, to
  // interpolate with one load.
  alignas(16) std::array<float, 2 * kTableSize> to_linear_{};
  std::array<float, kTableSize> hlg_scale_{};     // Ys^(gamma - 1) x 1000 / 203, by sqrt(Ys)
  std::array<float, kTableSize> tone_scale_{};    // output / input, by sqrt(max / brightest_)
  std::array<std::uint8_t, kTableSize> encode_{};  // gamma-2.4 8-bit sample, by sqrt(linear)
};
