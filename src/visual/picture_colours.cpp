/*
 * Turns a 16-bit YUV or RGB picture into 8-bit BGRA in BT.709 colours, with the costly mathematics
 * done beforehand. Prepare reads a frame's tags and side data into YUV coefficients, a 3x3 matrix
 * and tables of 4096 entries; Convert then splits the rows into bands and ConvertRows works
 * through them. A pixel goes from samples to signals, linear light, HLG's OOTF, the matrix, the
 * pull into BT.709, the tone scale and the gamma encoding, in that order, as each step expects the
 * light the one before leaves. Prepare has to run before Convert, whose threads share the tables
 * and only read them.
 */
#include "visual/picture_colours.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <emmintrin.h>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libswscale/swscale.h>
}

namespace {

using Matrix = std::array<double, 9>;

// CIE xy of the three primaries and the white. ChromaticitiesOf fills it by position, so the order
// of the fields matters.
struct Chromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

// The target of every conversion, and the source assumed for unknown primaries. Prepare compares
// whites exactly, so a D65 entry below has to be written with these same digits or it would go
// through a needless adaptation.
constexpr Chromaticities kBt709{0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};

// The primaries and white of each tag FFmpeg knows; false for unspecified or unknown ones.
bool ChromaticitiesOf(int primaries, Chromaticities* c) {
  switch (primaries) {
    case AVCOL_PRI_BT709: *c = kBt709; return true;
    case AVCOL_PRI_BT470M: *c = {0.670, 0.330, 0.210, 0.710, 0.140, 0.080, 0.310, 0.316}; return true;
    case AVCOL_PRI_BT470BG: *c = {0.640, 0.330, 0.290, 0.600, 0.150, 0.060, 0.3127, 0.3290}; return true;
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: *c = {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290}; return true;
    case AVCOL_PRI_FILM: *c = {0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316}; return true;
    case AVCOL_PRI_BT2020: *c = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290}; return true;
    case AVCOL_PRI_SMPTE428: *c = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0 / 3, 1.0 / 3}; return true;
    // The same primaries as SMPTE432 under another white: this one goes through Adaptation,
    // SMPTE432 does not.
    case AVCOL_PRI_SMPTE431: *c = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}; return true;
    case AVCOL_PRI_SMPTE432: *c = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}; return true;
    case AVCOL_PRI_EBU3213: *c = {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290}; return true;
    default: return false;
  }
}

// Row-major, for column vectors: the product applies b first, then a.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
  return m;
}

// The adjugate divided by the determinant, row-major like its input.
Matrix Inverse(const Matrix& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// The XYZ of a chromaticity at luminance 1: D65's (0.3127, 0.3290) gives about (0.9505, 1,
// 1.0891).
std::array<double, 3> Xyz(double x, double y) { return {x / y, 1.0, (1 - x - y) / y}; }

// The primaries' XYZ are the columns. Each is scaled by the amount of it that the white needs, so
// that R = G = B = 1 lands exactly on the white at Y = 1. The middle row is then each primary's
// share of the luminance, which Prepare takes for HLG.
Matrix RgbToXyz(const Chromaticities& c) {
  const auto r = Xyz(c.rx, c.ry), g = Xyz(c.gx, c.gy), b = Xyz(c.bx, c.by), w = Xyz(c.wx, c.wy);
  const Matrix primaries{r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
  const Matrix inverse = Inverse(primaries);
  Matrix m = primaries;
  for (int col = 0; col < 3; ++col) {
    const double s = inverse[col * 3] * w[0] + inverse[col * 3 + 1] * w[1] + inverse[col * 3 + 2] * w[2];
    for (int row = 0; row < 3; ++row) m[row * 3 + col] *= s;
  }
  return m;
}

// XYZ under the white (sx, sy) to XYZ under (dx, dy), by the Bradford cone response.
Matrix Adaptation(double sx, double sy, double dx, double dy) {
  const Matrix bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  const auto s = Xyz(sx, sy), d = Xyz(dx, dy);
  Matrix scale{};
  for (int i = 0; i < 3; ++i) {
    const double from = bradford[i * 3] * s[0] + bradford[i * 3 + 1] * s[1] + bradford[i * 3 + 2] * s[2];
    const double to = bradford[i * 3] * d[0] + bradford[i * 3 + 1] * d[1] + bradford[i * 3 + 2] * d[2];
    // Indices 0, 4 and 8 are the diagonal: each cone response is scaled by itself, by the ratio of
    // the two whites.
    scale[i * 4] = to / from;
  }
  return Multiply(Inverse(bradford), Multiply(scale, bradford));
}

// SMPTE ST 2084, in cd/m2.
constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128, kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32,
                 kC3 = 2392.0 / 4096 * 32;
// Signal 0 makes e - kC1 negative, and the max turns it into black instead of a NaN from pow. At
// signal 1 both 1 - kC1 and kC2 - kC3 are 0.1640625, so the quotient is 1 and the result 10000.
double PqToNits(double signal) {
  const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kM2);
  return 10000 * std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1 / kM1);
}
// The inverse of PqToNits; light beyond 10000 cd/m2 is clamped to signal 1. 203 cd/m2 gives about
// 0.5807 and 1000 gives about 0.7518.
double NitsToPq(double nits) {
  const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kM1);
  return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

// ARIB STD-B67's inverse OETF: the signal to scene light, 0 to 1.
double HlgToScene(double signal) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991072953;
  signal = std::clamp(signal, 0.0, 1.0);
  // The two pieces meet at signal 0.5, where both give 1/12. A signal of 0.75 gives (exp(1.063) +
  // 0.2847) / 12, about 0.265.
  return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

constexpr double kHlgDisplayPeak = 1000, kHlgSystemGamma = 1.2;
// The light assumed when a PQ picture states none: what most HDR films are mastered to.
constexpr double kDefaultPeak = 1000;

// Display light relative to SDR white, for a non-HDR transfer.
double SdrToLinear(int transfer, double signal) {
  switch (transfer) {
    case AVCOL_TRC_LINEAR: return signal;
    case AVCOL_TRC_GAMMA22: return std::pow(signal, 2.2);
    case AVCOL_TRC_GAMMA28: return std::pow(signal, 2.8);
    case AVCOL_TRC_IEC61966_2_1: return signal <= 0.04045 ? signal / 12.92 : std::pow((signal + 0.055) / 1.055, 2.4);
    default: return std::pow(signal, 2.4);  // BT.1886 on a display with true black
  }
}

// BT.2390's EETF from a source peaking at `source` cd/m2 to a display peaking at `target`,
// both from black; `nits` in and out.
double Eetf(double nits, double source, double target) {
  // Works in PQ signals divided by the source's peak, so that e = 1 is that peak. From 1000 to 203
  // cd/m2, peak is 0.5807 / 0.7518 = 0.772 and the knee 0.659; anything up to the knee passes
  // unchanged.
  const double top = NitsToPq(source);
  const double e = NitsToPq(nits) / top, peak = NitsToPq(target) / top;
  const double knee = 1.5 * peak - 0.5;
  double mapped = e;
  if (e > knee) {
    // A Hermite cubic that leaves the knee with slope 1, so the curve has no kink there, and
    // arrives at `peak` with slope 0. Light above the source's peak is held at t = 1. In the 1000
    // to 203 example, 203 cd/m2 has t = 1/3 and maps to 0.739, about 158 cd/m2.
    const double t = std::min((e - knee) / (1 - knee), 1.0), t2 = t * t, t3 = t2 * t;
    mapped = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * peak;
  }
  return PqToNits(std::min(mapped, peak) * top);
}

// The picture's peak light from its side data, 0 when it has none.
double StatedPeak(const AVFrame& frame) {
  // The content's own level goes before the mastering display's, which may be far brighter than
  // anything in the picture. A MaxCLL of 0 means unknown and falls through to the display.
  if (const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    if (data->size >= sizeof(AVContentLightMetadata)) {
      const auto* light = reinterpret_cast<const AVContentLightMetadata*>(data->data);
      if (light->MaxCLL > 0) return light->MaxCLL;
    }
  }
  if (const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    if (data->size >= sizeof(AVMasteringDisplayMetadata)) {
      const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(data->data);
      // Both parts of the fraction have to be positive, as av_q2d divides without checking.
      if (mastering->has_luminance && mastering->max_luminance.den > 0 && mastering->max_luminance.num > 0)
        return av_q2d(mastering->max_luminance);
    }
  }
  return 0;
}

bool IsHdr(int transfer) { return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67; }

}  // namespace

bool PictureColours::Needed(const AVFrame& frame) {
  // Comes before the primaries: a PQ or HLG picture needs the conversion even in BT.709 or
  // untagged primaries.
  if (IsHdr(frame.color_trc)) return true;
  Chromaticities c;
  return frame.color_primaries != AVCOL_PRI_BT709 && ChromaticitiesOf(frame.color_primaries, &c);
}

void PictureColours::Prepare(const AVFrame& frame, bool yuv, int colour_space, bool full_range) {
  const double stated = StatedPeak(frame);
  // Without a stated level the last one stays in force, which also keeps the comparison below from
  // rebuilding the tables between key frames.
  const double content_peak = stated > 0 ? std::clamp(stated, 1.0, 10000.0) : content_peak_;
  // The sample layout is compared apart from the colours, so a new matrix or range alone costs a
  // few divisions and not the tables.
  if (yuv != yuv_ || colour_space != colour_space_ || full_range != full_range_) {
    yuv_ = yuv;
    colour_space_ = colour_space;
    full_range_ = full_range;
    // BT.601's weights, kept for every matrix not listed below.
    double kr = 0.299, kb = 0.114;
    switch (colour_space) {
      case SWS_CS_ITU709: kr = 0.2126, kb = 0.0722; break;
      case SWS_CS_FCC: kr = 0.30, kb = 0.11; break;
      case SWS_CS_SMPTE240M: kr = 0.212, kb = 0.087; break;
      case SWS_CS_BT2020: kr = 0.2627, kb = 0.0593; break;
      default: break;
    }
    const double kg = 1 - kr - kb;
    // Solves Y = kr R + kg G + kb B, with Cr = (R - Y) / (2 (1 - kr)) and Cb = (B - Y) / (2 (1 -
    // kb)), for R, G and B. BT.709 gives 1.5748 for Cr to R, 1.8556 for Cb to B, and -0.1873 and
    // -0.4681 for Cb and Cr to G.
    cr_to_r_ = static_cast<float>(2 * (1 - kr));
    cb_to_b_ = static_cast<float>(2 * (1 - kb));
    cb_to_g_ = static_cast<float>(-2 * (1 - kb) * kb / kg);
    cr_to_g_ = static_cast<float>(-2 * (1 - kr) * kr / kg);
    // 16-bit samples of limited range: Y from 16 to 235 and Cb, Cr from 16 to 240, x 256.
    luma_offset_ = full_range ? 0.0f : 4096.0f;
    luma_scale_ = 1.0f / (full_range ? 65535.0f : 60160.0f - 4096.0f);
    // Chroma runs from -0.5 to 0.5 around 32768: in limited range 61440 gives 28672 / 57344 = 0.5.
    chroma_scale_ = 1.0f / (full_range ? 65535.0f : 61440.0f - 4096.0f);
  }
  // The matrix and the tables depend on these three values alone. A new input to them has to be
  // compared here too, or they go stale.
  if (frame.color_primaries == primaries_ && frame.color_trc == transfer_ && content_peak == content_peak_) return;
  primaries_ = frame.color_primaries;
  transfer_ = frame.color_trc;
  content_peak_ = content_peak;
  hlg_ = transfer_ == AVCOL_TRC_ARIB_STD_B67;
  if (transfer_ == AVCOL_TRC_SMPTE2084)
    source_peak_ = content_peak_ > 0 ? content_peak_ : kDefaultPeak;
  else if (hlg_)
    source_peak_ = kHlgDisplayPeak;
  else
    source_peak_ = 0;
  // Strictly above: with a source at 203 cd/m2 Eetf's knee would be 1, with nothing left to
  // compress and 1 - knee a divisor of 0.
  tone_map_ = source_peak_ > kReferenceWhite;

  Chromaticities source;
  // Reached by PQ and HLG pictures with unknown primaries, which Needed lets through.
  if (!ChromaticitiesOf(primaries_, &source)) source = kBt709;
  const Matrix to_xyz = RgbToXyz(source);
  // Read from the right: source RGB to XYZ, then XYZ to BT.709 RGB. A different white puts the
  // adaptation between the two.
  Matrix m = Multiply(Inverse(RgbToXyz(kBt709)), to_xyz);
  if (source.wx != kBt709.wx || source.wy != kBt709.wy)
    m = Multiply(Inverse(RgbToXyz(kBt709)), Multiply(Adaptation(source.wx, source.wy, kBt709.wx, kBt709.wy), to_xyz));
  identity_matrix_ = true;
  for (int i = 0; i < 9; ++i) {
    matrix_[i] = static_cast<float>(m[i]);
    // i % 4 == 0 picks the diagonal. The tolerance absorbs the rounding of a matrix times its
    // inverse. An identity lets ConvertRows skip the matrix and the pull into BT.709 together,
    // since clamped signals give no negative light.
    identity_matrix_ = identity_matrix_ && std::abs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) < 1e-6;
  }
  // The middle row of RGB to XYZ is Y.
  for (int i = 0; i < 3; ++i) source_luma_[i] = static_cast<float>(to_xyz[3 + i]);

  // For PQ and SDR 1.0 is SDR white. HLG stays scene light from 0 to 1 here, because its OOTF
  // needs all three components of a pixel and so waits for ConvertRows.
  const auto linear = [this](int i) {
    const double signal = static_cast<double>(i) / kTableSize;
    if (transfer_ == AVCOL_TRC_SMPTE2084) return PqToNits(signal) / kReferenceWhite;
    if (hlg_) return HlgToScene(signal);
    return SdrToLinear(transfer_, signal);
  };
  for (int i = 0; i < kTableSize; ++i) {
    const double here = linear(i);
    to_linear_[2 * i] = static_cast<float>(here);
    // The last entry steps to linear(4096), the light of signal 1, so interpolation reaches full
    // signal exactly.
    to_linear_[2 * i + 1] = static_cast<float>(linear(i + 1) - here);
    // The remaining tables are indexed by the square root of light, which spends more entries on
    // the darks. For example light 0.25 has root 0.5, index 2048, and encodes to 143.
    const double root = static_cast<double>(i) / (kTableSize - 1), square = root * root;
    // HLG's OOTF: display light = peak x Ys^(gamma - 1) x scene light.
    hlg_scale_[i] = static_cast<float>(kHlgDisplayPeak / kReferenceWhite * std::pow(square, kHlgSystemGamma - 1));
    encode_[i] = static_cast<std::uint8_t>(std::lround(255 * std::pow(square, 1 / 2.4)));
  }
  brightest_ = tone_map_ ? static_cast<float>(source_peak_ / kReferenceWhite) : 1.0f;
  for (int i = 0; i < kTableSize; ++i) {
    const double root = static_cast<double>(i) / (kTableSize - 1), value = brightest_ * root * root;
    // The first entry has value 0 and would divide by zero; black keeps the factor 1. For a 1000
    // cd/m2 source the last entry is 1 / 4.926 = 0.203, which takes the peak to SDR white.
    tone_scale_[i] = value > 0 && tone_map_
                         ? static_cast<float>(Eetf(value * kReferenceWhite, source_peak_, kReferenceWhite) /
                                              kReferenceWhite / value)
                         : 1.0f;
  }
}

namespace {

// Four table entries at the indices in `at`.
inline __m128 Look(const float* table, __m128i at) {
  // SSE2 has no gather, so the indices go through memory. They are not checked: callers limit the
  // light before turning it into an index.
  alignas(16) std::int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), at);
  return _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
}

inline __m128 Clamp(__m128 v, __m128 low, __m128 high) { return _mm_min_ps(_mm_max_ps(v, low), high); }

// Four 16-bit samples as floats.
inline __m128 Samples(const std::uint16_t* from) {
  // Reads exactly 8 bytes, at any alignment. Interleaving with zeros then widens without a sign,
  // so 65535 stays positive.
  const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(four, _mm_setzero_si128()));
}

}  // namespace

void PictureColours::Convert(const std::uint16_t* const planes[3], const int strides[3], int width, int height,
                             std::uint8_t* out, int out_stride) const {
  // A large picture in bands on a few threads: one alone takes longer than a picture's time
  // at 2160p into 1080p in the 32-bit build.
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  // 0 when the system can't tell; the clamp below then gives one band.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // 1920 x 1080 is 2073600 pixels, or 7 bands' worth, cut to 4 where there are as many cores; 640
  // x 360 comes to 0 and is raised to 1.
  const int bands = static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(pixels / kPixelsPerBand, cores), 1, kMostBands));
  if (bands <= 1) {
    ConvertRows(planes, strides, width, 0, height, out, out_stride);
    return;
  }
  std::vector<std::thread> helpers;
  // A band ends where the next begins, so each row is done once whatever the remainder: 1081 rows
  // in 4 bands start at 0, 270, 540 and 810.
  const auto band_row = [&](int band) { return static_cast<int>(static_cast<std::int64_t>(height) * band / bands); };
  for (int band = 1; band < bands; ++band) {
    // Failures are caught inside the loop because an exception leaving this function would destroy
    // helpers not yet joined, which terminates the program.
    try {
      helpers.emplace_back([&, band] { ConvertRows(planes, strides, width, band_row(band), band_row(band + 1), out, out_stride); });
    } catch (const std::system_error&) {
      // No thread: this one does the band.
      ConvertRows(planes, strides, width, band_row(band), band_row(band + 1), out, out_stride);
    } catch (const std::bad_alloc&) {
      ConvertRows(planes, strides, width, band_row(band), band_row(band + 1), out, out_stride);
    }
  }
  ConvertRows(planes, strides, width, 0, band_row(1), out, out_stride);
  // The helpers hold references to this call's arguments and locals and write into `out`, so none
  // may outlive it.
  for (std::thread& helper : helpers) helper.join();
}

// Four pixels at a time in SSE2, which both builds have; the tables are looked up one by one.
void PictureColours::ConvertRows(const std::uint16_t* const planes[3], const int strides[3], int width, int first_row,
                                 int end_row, std::uint8_t* out, int out_stride) const {
  // `tiny` is the floor under root()'s reciprocal: black becomes 0 x 1e6 = 0, where 0 x infinity
  // would be NaN.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), half = _mm_set1_ps(0.5f), tiny = _mm_set1_ps(1e-12f);
  const __m128 last = _mm_set1_ps(kTableSize - 1);
  // Maps the root of the light so that brightest_ falls on the last entry: with 4.926, SDR white
  // falls on 4095 / 2.219 = 1845.
  const __m128 brightest = _mm_set1_ps(brightest_), tone_index = _mm_set1_ps((kTableSize - 1) / std::sqrt(brightest_));
  const __m128 luma_offset = _mm_set1_ps(luma_offset_), luma_scale = _mm_set1_ps(luma_scale_);
  const __m128 chroma_offset = _mm_set1_ps(32768), chroma_scale = _mm_set1_ps(chroma_scale_);
  const __m128 cr_to_r = _mm_set1_ps(cr_to_r_), cb_to_g = _mm_set1_ps(cb_to_g_), cr_to_g = _mm_set1_ps(cr_to_g_),
               cb_to_b = _mm_set1_ps(cb_to_b_), rgb_scale = _mm_set1_ps(1.0f / 65535);
  __m128 m[9];
  for (int i = 0; i < 9; ++i) m[i] = _mm_set1_ps(matrix_[i]);
  // These weigh BT.709 light after the matrix; the source_ ones weigh the source's own light
  // before it.
  const __m128 luma_r = _mm_set1_ps(0.2126f), luma_g = _mm_set1_ps(0.7152f), luma_b = _mm_set1_ps(0.0722f);
  const __m128 source_r = _mm_set1_ps(source_luma_[0]), source_g = _mm_set1_ps(source_luma_[1]),
               source_b = _mm_set1_ps(source_luma_[2]);
  const __m128 table_size = _mm_set1_ps(kTableSize);
  const __m128i top = _mm_set1_epi32(kTableSize - 1);
  // 10- and 12-bit sources have finer steps than the table's 4096: interpolated.
  const auto linear = [&](__m128 signal) {
    // The clamp drops whatever lies beyond the nominal range, such as limited-range luma above
    // 235. Signal 1 gives 4096, one past the table, hence the limit on i.
    const __m128 at = _mm_mul_ps(Clamp(signal, zero, one), table_size);
    __m128i i = _mm_cvttps_epi32(at);
    // min(i, 4095) in SSE2: where i > 4095, 4095.
    const __m128i over = _mm_cmpgt_epi32(i, top);
    i = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, i));
    alignas(16) std::int32_t n[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(n), i);
    const float* pairs = to_linear_.data();
    // Each load fetches one light and its step, so `first` holds light, step, light, step for
    // pixels 0 and 1. The shuffles below sort lights from steps.
    const __m128 first = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(pairs + 2 * n[0])),
                                      reinterpret_cast<const __m64*>(pairs + 2 * n[1]));
    const __m128 second = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(pairs + 2 * n[2])),
                                       reinterpret_cast<const __m64*>(pairs + 2 * n[3]));
    const __m128 light = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 step = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    // A signal of 0.1 gives 409.6: entry 409 plus 0.6 of its step. Signal 1 uses entry 4095 with a
    // fraction of 1.
    return _mm_add_ps(light, _mm_mul_ps(step, _mm_sub_ps(at, _mm_cvtepi32_ps(i))));
  };
  // sqrt(v) as v / sqrt(v), good to 12 bits, which the table's 4096 steps need, and quicker.
  const auto root = [&](__m128 v) { return _mm_mul_ps(v, _mm_rsqrt_ps(_mm_max_ps(v, tiny))); };
  // Adding a half before truncating rounds to the nearest entry, matching how encode_ is laid out.
  const auto encode = [&](__m128 v, std::int32_t* i) {
    _mm_store_si128(reinterpret_cast<__m128i*>(i), _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(root(v), last), half)));
  };
  // Holds the last one to three pixels of a row, so that Samples doesn't read past the row's end.
  // Unused lanes may carry an earlier row's samples; the write loop stops at `count`, so they
  // never reach `out`.
  alignas(16) std::uint16_t tail[3][4] = {};
  for (int y = first_row; y < end_row; ++y) {
    const std::uint16_t* row[3];
    // Strides are in bytes, hence the detour through uint8_t. Rows count from the top of the
    // picture, not of the band, so all bands share the same base pointers.
    for (int p = 0; p < 3; ++p)
      row[p] = reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(planes[p]) +
                                                       static_cast<std::ptrdiff_t>(y) * strides[p]);
    std::uint8_t* to = out + static_cast<std::ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < width; x += 4) {
      const int count = std::min(4, width - x);
      const std::uint16_t* from[3] = {row[0] + x, row[1] + x, row[2] + x};
      if (count < 4) {
        for (int p = 0; p < 3; ++p) {
          std::copy(from[p], from[p] + count, tail[p]);
          from[p] = tail[p];
        }
      }
      __m128 r, g, b;
      if (yuv_) {
        const __m128 luma = _mm_mul_ps(_mm_sub_ps(Samples(from[0]), luma_offset), luma_scale);
        const __m128 cb = _mm_mul_ps(_mm_sub_ps(Samples(from[1]), chroma_offset), chroma_scale);
        const __m128 cr = _mm_mul_ps(_mm_sub_ps(Samples(from[2]), chroma_offset), chroma_scale);
        r = linear(_mm_add_ps(luma, _mm_mul_ps(cr_to_r, cr)));
        g = linear(_mm_add_ps(luma, _mm_add_ps(_mm_mul_ps(cb_to_g, cb), _mm_mul_ps(cr_to_g, cr))));
        b = linear(_mm_add_ps(luma, _mm_mul_ps(cb_to_b, cb)));
      } else {
        g = linear(_mm_mul_ps(Samples(from[0]), rgb_scale));
        b = linear(_mm_mul_ps(Samples(from[1]), rgb_scale));
        r = linear(_mm_mul_ps(Samples(from[2]), rgb_scale));
      }
      if (hlg_) {
        // The OOTF on the scene light's luminance.
        const __m128 ys = Clamp(_mm_add_ps(_mm_add_ps(_mm_mul_ps(source_r, r), _mm_mul_ps(source_g, g)),
                                           _mm_mul_ps(source_b, b)),
                                zero, one);
        // Takes scene light to multiples of SDR white: a 75 % grey has Ys 0.265 and a factor of
        // 3.777, which gives 1.0, or 203 cd/m2.
        const __m128 s = Look(hlg_scale_.data(), _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(ys), last), half)));
        r = _mm_mul_ps(r, s), g = _mm_mul_ps(g, s), b = _mm_mul_ps(b, s);
      }
      if (!identity_matrix_) {
        const __m128 r2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[0], r), _mm_mul_ps(m[1], g)), _mm_mul_ps(m[2], b));
        const __m128 g2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[3], r), _mm_mul_ps(m[4], g)), _mm_mul_ps(m[5], b));
        const __m128 b2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[6], r), _mm_mul_ps(m[7], g)), _mm_mul_ps(m[8], b));
        // Towards the grey of the same luminance until no component is negative: t = 1 for a
        // colour inside, 0 for one without light.
        const __m128 least = _mm_min_ps(_mm_min_ps(r2, g2), _mm_min_ps(b2, zero));
        const __m128 luma = _mm_add_ps(_mm_add_ps(_mm_mul_ps(luma_r, r2), _mm_mul_ps(luma_g, g2)), _mm_mul_ps(luma_b, b2));
        // t = luma / (luma - least) brings the most negative component to exactly 0. BT.2020's red
        // becomes about (1.66, -0.125, -0.018) with luma 0.263, so t is 0.68 and the result (1.21,
        // 0, 0.07).
        const __m128 span = _mm_sub_ps(luma, least);
        const __m128 lit = _mm_and_ps(_mm_cmpgt_ps(luma, zero), _mm_cmpgt_ps(span, zero));
        // Unlit lanes divide by 1 instead of a possible 0, and the mask then makes their t 0.
        const __m128 t = _mm_and_ps(lit, _mm_div_ps(luma, _mm_or_ps(_mm_andnot_ps(lit, one), _mm_and_ps(lit, span))));
        r = _mm_add_ps(luma, _mm_mul_ps(t, _mm_sub_ps(r2, luma)));
        g = _mm_add_ps(luma, _mm_mul_ps(t, _mm_sub_ps(g2, luma)));
        b = _mm_add_ps(luma, _mm_mul_ps(t, _mm_sub_ps(b2, luma)));
      }
      // Rounding can leave a component just below 0, which has no root.
      r = _mm_max_ps(r, zero), g = _mm_max_ps(g, zero), b = _mm_max_ps(b, zero);
      // The floor keeps the reciprocal below finite for black, whose scale then stays 1.
      const __m128 most = _mm_max_ps(_mm_max_ps(r, g), _mm_max_ps(b, _mm_set1_ps(1e-6f)));
      __m128 scale = one;
      if (tone_map_) {
        // Light beyond the source's peak takes the last entry; the reciprocal below then brings it
        // down to white.
        const __m128 at = _mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(_mm_min_ps(most, brightest)), tone_index), half);
        scale = Look(tone_scale_.data(), _mm_cvttps_epi32(at));
      }
      // Whatever is still above white, scaled down whole.
      scale = _mm_min_ps(scale, _mm_rcp_ps(most));
      // The reciprocal is only good to about 12 bits, so the product can end slightly above 1 and
      // is cut here before it becomes an index.
      r = _mm_min_ps(_mm_mul_ps(r, scale), one), g = _mm_min_ps(_mm_mul_ps(g, scale), one);
      b = _mm_min_ps(_mm_mul_ps(b, scale), one);
      alignas(16) std::int32_t ri[4], gi[4], bi[4];
      encode(r, ri), encode(g, gi), encode(b, bi);
      std::uint8_t* pixel = to + x * 4;
      for (int k = 0; k < count; ++k, pixel += 4) {
        pixel[0] = encode_[bi[k]];
        pixel[1] = encode_[gi[k]];
        pixel[2] = encode_[ri[k]];
        pixel[3] = 0xFF;
      }
    }
  }
}
