/*
 * Draws video frames, packed pixels or one plain colour into a buffer of 32-bit pixels, and copies
 * that buffer to a device context. Each drawing call runs Resize before it writes, so that width_,
 * height_ and buffer_ agree. The two picture paths then take a rectangle from Fit, write the
 * picture inside it and leave the bars to FillOutside. The spare pixels after the window's last
 * row take the scaler's overrun and are not part of what PutInto copies.
 */
#include "visual/window_picture.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr std::uint32_t kBlack = 0;
constexpr std::size_t kOverrunPixels = PictureScaler::kOverrunBytes / 4;

// The sizes the drawing accepts: up to 16384 pixels a side, and 64 Mpixels in all.
bool PlausibleWindow(int width, int height) {
  // Both limits are needed: 16384 x 4096 is exactly 2^26 pixels and passes, while 16384 x 16384
  // keeps to the side limit but has 2^28.
  return width > 0 && height > 0 && width <= 16384 && height <= 16384 &&
         static_cast<std::int64_t>(width) * height <= (std::int64_t{1} << 26);
}

}  // namespace

PictureRect WindowPicture::Fit(double display_width, double display_height, int width, int height, bool stretch) {
  PictureRect rect;
  // The negated tests also turn away NaN, which a plain <= 0 would let through.
  if (width <= 0 || height <= 0 || !(display_width > 0) || !(display_height > 0)) return rect;
  if (stretch || !std::isfinite(display_width / display_height)) return PictureRect{0, 0, width, height};
  const double aspect = display_width / display_height;
  // The window is at least as wide in proportion as the picture, so the bars go left and right:
  // 1920 x 1080 in 1000 x 500 gives 889 x 500 at x = 55, with the odd spare pixel in the right
  // bar. The lower clamp of 1 keeps a very thin picture from vanishing.
  if (width >= height * aspect) {
    rect.height = height;
    rect.width = std::clamp(static_cast<int>(std::lround(height * aspect)), 1, width);
  } else {
    rect.width = width;
    rect.height = std::clamp(static_cast<int>(std::lround(width / aspect)), 1, height);
  }
  rect.x = (width - rect.width) / 2;
  rect.y = (height - rect.height) / 2;
  return rect;
}

bool WindowPicture::Resize(int width, int height) {
  if (!PlausibleWindow(width, height)) return false;
  const std::size_t size = static_cast<std::size_t>(width) * height + kOverrunPixels;
  // ExchangeBuffer can swap in a buffer of another size while width_ and height_ stay, so the
  // buffer's own size is compared as well.
  if (width == width_ && height == height_ && buffer_.size() == size) return true;
  try {
    buffer_.assign(size, kBlack);
  } catch (const std::bad_alloc&) {
    // Size and buffer are emptied together, so that pixels() gives null and PutInto refuses.
    buffer_.clear();
    width_ = height_ = 0;
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

void WindowPicture::ExchangeBuffer(std::vector<std::uint32_t>* other) { buffer_.swap(*other); }

const std::uint8_t* WindowPicture::pixels() const {
  return buffer_.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(buffer_.data());
}

// `rect` must lie inside the window, or the spans would run backwards or past their row.
void WindowPicture::FillOutside(const PictureRect& rect, std::uint32_t colour) {
  std::uint32_t* window = buffer_.data();
  const std::size_t w = static_cast<std::size_t>(width_);
  std::fill(window, window + rect.y * w, colour);
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    std::uint32_t* row = window + y * w;
    std::fill(row, row + rect.x, colour);
    std::fill(row + rect.x + rect.width, row + w, colour);
  }
  std::fill(window + (rect.y + rect.height) * w, window + height_ * w, colour);
}

void WindowPicture::PlaceTurned(const std::uint32_t* picture, const PictureRect& rect, int clockwise_turns) {
  const std::size_t stride = static_cast<std::size_t>(width_);
  std::uint32_t* origin = buffer_.data() + rect.y * stride + rect.x;
  const std::size_t w = static_cast<std::size_t>(rect.width), h = static_cast<std::size_t>(rect.height);
  // (x, y) runs over the target; the source is w x h for a half turn and h x w for a quarter.
  for (std::size_t y = 0; y < h; ++y) {
    std::uint32_t* row = origin + y * stride;
    // For a target 2 wide and 3 high the source is 3 wide and 2 high: target (1, 0) reads
    // picture[0], the source's top left, and (0, 0) reads picture[3], its bottom left.
    if (clockwise_turns == 1) {
      // The source's top row becomes the right column.
      for (std::size_t x = 0; x < w; ++x) row[x] = picture[(w - 1 - x) * h + y];
    } else if (clockwise_turns == 2) {
      const std::uint32_t* from = picture + (h - 1 - y) * w;
      for (std::size_t x = 0; x < w; ++x) row[x] = from[w - 1 - x];
    } else {
      // The source's top row becomes the left column, read upwards.
      for (std::size_t x = 0; x < w; ++x) row[x] = picture[x * h + (h - 1 - y)];
    }
  }
}

PictureRect WindowPicture::FrameRect(const AVFrame& frame, const PictureShape& shape, bool stretch, int width,
                                     int height) {
  if (frame.width <= 0 || frame.height <= 0) return PictureRect{};
  AVRational sample_aspect = frame.sample_aspect_ratio;
  if (sample_aspect.num <= 0 || sample_aspect.den <= 0) sample_aspect = {shape.sample_aspect_num, shape.sample_aspect_den};
  double seen_width = frame.width, seen_height = frame.height;
  // Only the width is corrected: 720 x 576 at 16:15 is seen as 768 x 576. This comes before the
  // swap because the ratio belongs to the unturned frame.
  if (sample_aspect.num > 0 && sample_aspect.den > 0) seen_width *= av_q2d(sample_aspect);
  if ((((shape.clockwise_turns % 4) + 4) % 4) % 2) std::swap(seen_width, seen_height);
  return Fit(seen_width, seen_height, width, height, stretch);
}

bool WindowPicture::Fill(std::uint32_t colour, int width, int height) {
  if (!Resize(width, height)) return false;
  std::fill(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(width) * height, colour);
  return true;
}

bool WindowPicture::DrawFrame(const AVFrame& frame, const PictureShape& shape, bool stretch, int width, int height) {
  // Tested before Resize, which clears the previous picture when the size changes.
  if (frame.width <= 0 || frame.height <= 0) return false;
  // Brings negative and large counts into 0 to 3: -1 becomes 3, 5 becomes 1.
  const int turns = ((shape.clockwise_turns % 4) + 4) % 4;
  if (!Resize(width, height)) return false;
  const PictureRect rect = FrameRect(frame, shape, stretch, width, height);
  if (rect.width <= 0) return false;
  const int stride = width_ * 4;
  if (turns == 0) {
    auto* at = reinterpret_cast<std::uint8_t*>(buffer_.data() + static_cast<std::size_t>(rect.y) * width_ + rect.x);
    if (!scaler_.Scale(frame, rect.width, rect.height, at, stride)) return false;
  } else {
    // Scaled to the size it has before turning, then turned into place.
    const int scaled_width = turns % 2 ? rect.height : rect.width;
    const int scaled_height = turns % 2 ? rect.width : rect.height;
    try {
      turned_.resize(static_cast<std::size_t>(scaled_width) * scaled_height + kOverrunPixels);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Rows are packed without gaps because PlaceTurned finds a source pixel from the picture's own
    // width, with no stride.
    if (!scaler_.Scale(frame, scaled_width, scaled_height, reinterpret_cast<std::uint8_t*>(turned_.data()),
                       scaled_width * 4))
      return false;
    PlaceTurned(turned_.data(), rect, turns);
  }
  // After the picture: the scaler may have written a little past its rows, into the bars.
  FillOutside(rect, kBlack);
  return true;
}

bool WindowPicture::DrawPixels(const std::uint32_t* picture, int picture_width, int picture_height, std::uint32_t bar,
                               bool stretch, int width, int height) {
  if (!picture || picture_width <= 0 || picture_height <= 0 || !Resize(width, height)) return false;
  const PictureRect rect = Fit(picture_width, picture_height, width, height, stretch);
  if (rect.width <= 0) return false;
  // Source column of each target column: the one under the target pixel's centre.
  std::vector<int> columns(static_cast<std::size_t>(rect.width));
  // 2 source columns over 5 target columns give 0, 0, 1, 1, 1; the last is 9 * 2 / 10, so the
  // index stays below picture_width. Worked out once, since every row uses the same columns.
  for (int x = 0; x < rect.width; ++x)
    columns[x] = static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * picture_width / (2 * rect.width));
  for (int y = 0; y < rect.height; ++y) {
    const int source_y = static_cast<int>((2 * static_cast<std::int64_t>(y) + 1) * picture_height / (2 * rect.height));
    const std::uint32_t* from = picture + static_cast<std::size_t>(source_y) * picture_width;
    std::uint32_t* to = buffer_.data() + static_cast<std::size_t>(rect.y + y) * width_ + rect.x;
    for (int x = 0; x < rect.width; ++x) to[x] = from[columns[x]];
  }
  FillOutside(rect, bar);
  return true;
}

bool WindowPicture::PutInto(HDC dc) const {
  if (!dc || buffer_.empty()) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = -height_;  // rows top first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Equal source and target sizes mean no scaling; any result but the full count of rows is a
  // failure.
  return StretchDIBits(dc, 0, 0, width_, height_, 0, 0, width_, height_, buffer_.data(), &info, DIB_RGB_COLORS,
                       SRCCOPY) == height_;
}
