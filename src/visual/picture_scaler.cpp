#include "visual/picture_scaler.h"

#include <new>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// libswscale's coefficient table for the frame's colour matrix.
int ColourSpaceOf(const AVFrame& frame) {
  switch (frame.colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    default:
      // Untagged: SD films were made in BT.601, HD ones in BT.709.
      return frame.height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool IsFullRange(const AVFrame& frame) {
  if (frame.color_range == AVCOL_RANGE_JPEG) return true;
  switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

bool IsYuv(int format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) && descriptor->nb_components >= 3;
}

}  // namespace

bool PictureScaler::Key::operator==(const Key& other) const {
  return format == other.format && source_width == other.source_width && source_height == other.source_height &&
         width == other.width && height == other.height && colour_space == other.colour_space &&
         full_range == other.full_range && wide == other.wide;
}

int PictureScaler::FilterFor(int source_width, int source_height, int width, int height) {
  // The area filter averages every source pixel under a target pixel, so nothing aliases
  // when shrinking; enlarged, it is a blocky nearest neighbour, where bicubic is smooth. At the
  // picture's own size only the chroma is interpolated, bicubic as FFmpeg's own conversion.
  const bool shrinking = width <= source_width && height <= source_height && (width < source_width || height < source_height);
  return shrinking ? SWS_AREA : SWS_BICUBIC;
}

bool PictureScaler::Scale(const AVFrame& frame, int width, int height, std::uint8_t* out, int stride) {
  if (frame.width <= 0 || frame.height <= 0 || frame.format < 0 || width <= 0 || height <= 0 || !frame.data[0])
    return false;
  Key key;
  key.format = frame.format;
  key.source_width = frame.width;
  key.source_height = frame.height;
  key.width = width;
  key.height = height;
  key.colour_space = ColourSpaceOf(frame);
  key.full_range = IsFullRange(frame);
  key.wide = PictureColours::Needed(frame);
  if (!context_ || !(key == key_)) {
    const int filter = FilterFor(frame.width, frame.height, width, height);
    const bool yuv = IsYuv(frame.format);
    const AVPixelFormat target = !key.wide ? AV_PIX_FMT_BGRA : yuv ? AV_PIX_FMT_YUV444P16 : AV_PIX_FMT_GBRP16;
    context_.reset(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                                  target, filter, nullptr, nullptr, nullptr));
    if (!context_) return false;
    if (key.wide && yuv) {
      // Scaled only, in the range it has: the matrix is PictureColours' to apply.
      const int* coefficients = sws_getCoefficients(key.colour_space);
      sws_setColorspaceDetails(context_.get(), coefficients, key.full_range ? 1 : 0, coefficients, key.full_range ? 1 : 0,
                               0, 1 << 16, 1 << 16);
    } else if (yuv) {
      // RGB out is always full range.
      const int* coefficients = sws_getCoefficients(key.colour_space);
      sws_setColorspaceDetails(context_.get(), coefficients, key.full_range ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT),
                               1, 0, 1 << 16, 1 << 16);
    }
    key_ = key;
  }
  if (!key.wide) {
    std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    return sws_scale(context_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) == height;
  }
  // Three 16-bit planes, each with room for libswscale's overrun.
  const std::size_t plane = (static_cast<std::size_t>(width) * height * 2 + kOverrunBytes + 63) / 64 * 32;
  try {
    wide_.resize(plane * 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint16_t* planes[3] = {wide_.data(), wide_.data() + plane, wide_.data() + 2 * plane};
  int strides[4] = {width * 2, width * 2, width * 2, 0};
  std::uint8_t* bytes[4] = {reinterpret_cast<std::uint8_t*>(planes[0]), reinterpret_cast<std::uint8_t*>(planes[1]),
                            reinterpret_cast<std::uint8_t*>(planes[2]), nullptr};
  if (sws_scale(context_.get(), frame.data, frame.linesize, 0, frame.height, bytes, strides) != height) return false;
  colours_.Prepare(frame, IsYuv(frame.format), key.colour_space, key.full_range);
  colours_.Convert(planes, strides, width, height, out, stride);
  return true;
}
