#include "visual/picture_colours.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace {

using Matrix = std::array<double, 9>;

struct Chromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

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
    case AVCOL_PRI_SMPTE431: *c = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}; return true;
    case AVCOL_PRI_SMPTE432: *c = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}; return true;
    case AVCOL_PRI_EBU3213: *c = {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290}; return true;
    default: return false;
  }
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
  return m;
}

Matrix Inverse(const Matrix& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

std::array<double, 3> Xyz(double x, double y) { return {x / y, 1.0, (1 - x - y) / y}; }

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
    scale[i * 4] = to / from;
  }
  return Multiply(Inverse(bradford), Multiply(scale, bradford));
}

// SMPTE ST 2084, in cd/m2.
constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128, kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32,
                 kC3 = 2392.0 / 4096 * 32;
double PqToNits(double signal) {
  const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kM2);
  return 10000 * std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1 / kM1);
}
double NitsToPq(double nits) {
  const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kM1);
  return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

// ARIB STD-B67's inverse OETF: the signal to scene light, 0 to 1.
double HlgToScene(double signal) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991072953;
  signal = std::clamp(signal, 0.0, 1.0);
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
  const double top = NitsToPq(source);
  const double e = NitsToPq(nits) / top, peak = NitsToPq(target) / top;
  const double knee = 1.5 * peak - 0.5;
  double mapped = e;
  if (e > knee) {
    const double t = std::min((e - knee) / (1 - knee), 1.0), t2 = t * t, t3 = t2 * t;
    mapped = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * peak;
  }
  return PqToNits(std::min(mapped, peak) * top);
}

// The picture's peak light from its side data, 0 when it has none.
double StatedPeak(const AVFrame& frame) {
  if (const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    if (data->size >= sizeof(AVContentLightMetadata)) {
      const auto* light = reinterpret_cast<const AVContentLightMetadata*>(data->data);
      if (light->MaxCLL > 0) return light->MaxCLL;
    }
  }
  if (const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    if (data->size >= sizeof(AVMasteringDisplayMetadata)) {
      const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(data->data);
      if (mastering->has_luminance && mastering->max_luminance.den > 0 && mastering->max_luminance.num > 0)
        return av_q2d(mastering->max_luminance);
    }
  }
  return 0;
}

bool IsHdr(int transfer) { return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67; }

}  // namespace

bool PictureColours::Needed(const AVFrame& frame) {
  if (IsHdr(frame.color_trc)) return true;
  Chromaticities c;
  return frame.color_primaries != AVCOL_PRI_BT709 && ChromaticitiesOf(frame.color_primaries, &c);
}

void PictureColours::Prepare(const AVFrame& frame) {
  const double stated = StatedPeak(frame);
  const double content_peak = stated > 0 ? std::clamp(stated, 1.0, 10000.0) : content_peak_;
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
  tone_map_ = source_peak_ > kReferenceWhite;

  Chromaticities source;
  if (!ChromaticitiesOf(primaries_, &source)) source = kBt709;
  const Matrix to_xyz = RgbToXyz(source);
  Matrix m = Multiply(Inverse(RgbToXyz(kBt709)), to_xyz);
  if (source.wx != kBt709.wx || source.wy != kBt709.wy)
    m = Multiply(Inverse(RgbToXyz(kBt709)), Multiply(Adaptation(source.wx, source.wy, kBt709.wx, kBt709.wy), to_xyz));
  identity_matrix_ = true;
  for (int i = 0; i < 9; ++i) {
    matrix_[i] = static_cast<float>(m[i]);
    identity_matrix_ = identity_matrix_ && std::abs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) < 1e-6;
  }
  for (int i = 0; i < 3; ++i) source_luma_[i] = static_cast<float>(to_xyz[3 + i]);

  for (int i = 0; i <= kTableSize; ++i) {
    const double signal = std::min(i * 16.0 / 65535, 1.0);
    double linear;
    if (transfer_ == AVCOL_TRC_SMPTE2084)
      linear = PqToNits(signal) / kReferenceWhite;
    else if (hlg_)
      linear = HlgToScene(signal);
    else
      linear = SdrToLinear(transfer_, signal);
    to_linear_[i] = static_cast<float>(linear);
    if (i == kTableSize) break;
    const double root = static_cast<double>(i) / (kTableSize - 1), square = root * root;
    // HLG's OOTF: display light = peak x Ys^(gamma - 1) x scene light.
    hlg_scale_[i] = static_cast<float>(kHlgDisplayPeak / kReferenceWhite * std::pow(square, kHlgSystemGamma - 1));
    encode_[i] = static_cast<std::uint8_t>(std::lround(255 * std::pow(square, 1 / 2.4)));
  }
  brightest_ = tone_map_ ? static_cast<float>(source_peak_ / kReferenceWhite) : 1.0f;
  for (int i = 0; i < kTableSize; ++i) {
    const double root = static_cast<double>(i) / (kTableSize - 1), value = brightest_ * root * root;
    tone_scale_[i] = value > 0 && tone_map_
                         ? static_cast<float>(Eetf(value * kReferenceWhite, source_peak_, kReferenceWhite) /
                                              kReferenceWhite / value)
                         : 1.0f;
  }
}

void PictureColours::Convert(const std::uint16_t* in, int in_stride, int width, int height, std::uint8_t* out,
                             int out_stride) const {
  constexpr float kLast = kTableSize - 1;
  const float* m = matrix_;
  const float tone_index = kLast / std::sqrt(brightest_);
  // 10- and 12-bit sources have finer steps than the table's 4096.
  const auto Linear = [this](std::uint16_t v) {
    const float* at = &to_linear_[v >> 4];
    return at[0] + (at[1] - at[0]) * static_cast<float>(v & 15) * (1.0f / 16);
  };
  for (int y = 0; y < height; ++y) {
    const std::uint16_t* from = reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(in) +
                                                                        static_cast<std::ptrdiff_t>(y) * in_stride);
    std::uint8_t* to = out + static_cast<std::ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
      float r = Linear(from[0]), g = Linear(from[1]), b = Linear(from[2]);
      if (hlg_) {
        const float ys = std::max(source_luma_[0] * r + source_luma_[1] * g + source_luma_[2] * b, 0.0f);
        const float s = hlg_scale_[static_cast<int>(std::sqrt(std::min(ys, 1.0f)) * kLast + 0.5f)];
        r *= s, g *= s, b *= s;
      }
      if (!identity_matrix_) {
        const float r2 = m[0] * r + m[1] * g + m[2] * b;
        const float g2 = m[3] * r + m[4] * g + m[5] * b;
        const float b2 = m[6] * r + m[7] * g + m[8] * b;
        r = r2, g = g2, b = b2;
        const float least = std::min(r, std::min(g, b));
        if (least < 0) {
          // Towards the grey of the same luminance until no component is negative.
          const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
          const float t = luma > 0 ? luma / (luma - least) : 0.0f;
          r = luma + t * (r - luma), g = luma + t * (g - luma), b = luma + t * (b - luma);
        }
      }
      const float most = std::max(r, std::max(g, b));
      float scale = 1;
      if (tone_map_) scale = tone_scale_[static_cast<int>(std::sqrt(std::min(most, brightest_)) * tone_index + 0.5f)];
      if (most * scale > 1) scale = 1 / most;
      r = std::max(r * scale, 0.0f), g = std::max(g * scale, 0.0f), b = std::max(b * scale, 0.0f);
      to[0] = encode_[static_cast<int>(std::sqrt(b) * kLast + 0.5f)];
      to[1] = encode_[static_cast<int>(std::sqrt(g) * kLast + 0.5f)];
      to[2] = encode_[static_cast<int>(std::sqrt(r) * kLast + 0.5f)];
      to[3] = 0xFF;
    }
  }
}
