/*
 * Turns palette-indexed subtitle rects into premultiplied pixels at the picture's size and blends
 * them into the window. Update has to run before BlendInto: it drains the queue into a map ordered
 * by start, finds the subtitle covering the time and rescales only when that subtitle or the
 * picture size has changed. BlendInto reads nothing but the scaled result. Scaling is done per
 * axis with fixed-point weights: rows are scaled across first, then combined downwards.
 */
#include "visual/bitmap_subtitle_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace {

// A full weight is 4096. The shifts in ScaleFor are tied to this: 12 bits across, less the 4
// dropped there, plus 12 down make the final 20. Change them together.
constexpr int kWeightBits = 12;

// How one line of a rect is scaled: for each picture pixel from `first` on, the rect's pixels it
// takes (from source[i], `taps` of them) and their weights, 0 past the rect's ends.
struct LineTaps {
  // weights holds count runs of taps entries. source[i] counts from the rect's first pixel and can
  // be negative or run past its end, so a pixel may be read only where its weight is not 0.
  int first = 0, count = 0, taps = 0;
  std::vector<int> source;
  std::vector<std::int32_t> weights;
};

// The cubic FFmpeg's scaler uses by default (B = 0, C = 0.6), so a subtitle scaled here looks as
// the same subtitle does in a picture FFmpeg scaled whole.
double Cubic(double x) {
  // With these constants the curve is 1 at 0, 0 at 1 and 2, and slightly negative between 1 and 2.
  // At scale 1 each pixel therefore takes exactly one source pixel and is copied.
  constexpr double B = 0, C = 0.6;
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2) return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

// A line of n pixels at `at` on a canvas scaled onto `length` picture pixels: the cubic,
// stretched over as many canvas pixels as a picture pixel covers when shrinking. Pixels past the
// rect are clear and weigh as such, so its edges fade as they would if the whole canvas were
// scaled.
LineTaps TapsFor(int at, int n, int canvas, int length) {
  LineTaps t;
  const double scale = static_cast<double>(length) / canvas;
  // In canvas pixels: 2 when enlarging, 4 at half size, which makes 5 and 9 taps below.
  const double radius = 2 * (scale < 1 ? 1 / scale : 1);
  const double stretch = scale < 1 ? scale : 1;
  // The range is a little wider than the rect, to hold its faded edges. For at = 16, n = 8 and a
  // scale of 2 it is 28 to 52, while the rect itself covers 32 to 48.
  const int first = std::max(0, static_cast<int>(std::floor((at - radius + 0.5) * scale - 1)));
  const int last = std::min(length, static_cast<int>(std::ceil((at + n - 0.5 + radius) * scale + 1)));
  if (last <= first) return t;
  t.first = first;
  t.count = last - first;
  t.taps = static_cast<int>(std::ceil(2 * radius)) + 1;
  t.source.resize(t.count);
  t.weights.assign(static_cast<std::size_t>(t.count) * t.taps, 0);
  std::vector<double> raw(t.taps);
  for (int d = 0; d < t.count; ++d) {
    // Maps pixel centres onto pixel centres: at a scale of 2, picture pixels 0 and 1 lie at -0.25
    // and 0.25 on the canvas.
    const double centre = (first + d + 0.5) / scale - 0.5;
    const int lowest = static_cast<int>(std::floor(centre - radius)) + 1;
    double total = 0;
    for (int k = 0; k < t.taps; ++k) {
      raw[k] = Cubic((lowest + k - centre) * stretch);
      // The total includes taps outside the rect. Summing only those inside would bring the edge
      // pixels back to full strength.
      total += raw[k];
    }
    t.source[d] = lowest - at;
    if (!(total > 0)) continue;
    for (int k = 0; k < t.taps; ++k) {
      const int i = lowest - at + k;
      if (i >= 0 && i < n) t.weights[static_cast<std::size_t>(d) * t.taps + k] =
          static_cast<std::int32_t>(std::lround(raw[k] / total * (1 << kWeightBits)));
    }
  }
  return t;
}

using Premultiplied = std::array<std::array<std::int32_t, 4>, 256>;  // b, g, r, a

// Entries the palette lacks stay all zero, which is clear, so any byte is a valid index. Colours
// are multiplied by alpha before scaling so that clear pixels add no colour to the edges:
// 0x80FFFFFF becomes 128 in all four channels.
Premultiplied PremultipliedPalette(const std::vector<std::uint32_t>& palette) {
  Premultiplied out{};
  for (std::size_t i = 0; i < palette.size() && i < out.size(); ++i) {
    const std::uint32_t c = palette[i];
    const std::int32_t a = c >> 24;
    for (int channel = 0; channel < 3; ++channel)
      out[i][channel] = (static_cast<std::int32_t>((c >> (8 * channel)) & 0xFF) * a + 127) / 255;
    out[i][3] = a;
  }
  return out;
}

}  // namespace

std::unique_ptr<BitmapSubtitleOverlay> BitmapSubtitleOverlay::Create(std::shared_ptr<SubtitleEventQueue> events,
                                                                     int storage_width, int storage_height) {
  if (!events || !events->bitmaps()) return nullptr;
  std::unique_ptr<BitmapSubtitleOverlay> overlay(new (std::nothrow) BitmapSubtitleOverlay);
  if (!overlay) return nullptr;
  overlay->events_ = std::move(events);
  // Negative sizes become 0, which ScaleFor takes as unknown.
  overlay->storage_width_ = std::max(0, storage_width);
  overlay->storage_height_ = std::max(0, storage_height);
  return overlay;
}

void BitmapSubtitleOverlay::TakeNew(long long now_ms) {
  run_ = events_->TakeBitmaps(&taken_);
  for (BitmapSubtitle& subtitle : taken_) {
    // Read before the subtitle is moved from below.
    const std::size_t bytes = subtitle.bytes();
    auto at = kept_.find(subtitle.start_ms);
    if (at != kept_.end()) {
      // A seek back reads the same packets again: the one kept stays, and stays scaled.
      const BitmapSubtitle& old = at->second.subtitle;
      const bool same = old.end_ms == subtitle.end_ms && old.canvas_width == subtitle.canvas_width &&
                        old.canvas_height == subtitle.canvas_height && old.rects.size() == subtitle.rects.size() &&
                        std::equal(old.rects.begin(), old.rects.end(), subtitle.rects.begin(),
                                   [](const BitmapSubtitleRect& a, const BitmapSubtitleRect& b) {
                                     return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
                                            a.palette == b.palette && a.indices == b.indices;
                                   });
      if (same) {
        // Marks it as read since the latest seek, which EndOf depends on; the version stays, so
        // Update does not scale it again.
        at->second.subtitle.run = subtitle.run;
        continue;
      }
      // old refers into the entry, so its bytes are subtracted before the erase.
      kept_bytes_ -= old.bytes();
      kept_.erase(at);
    }
    const std::int64_t start = subtitle.start_ms;
    // The new version tells Update to rescale even when the start is the same as before.
    kept_.emplace(start, Kept{std::move(subtitle), next_version_++});
    kept_bytes_ += bytes;
    // Checked after each insertion, so kept_ is over its bounds by one subtitle at most, however
    // many arrived together.
    LetGo(now_ms);
  }
  taken_.clear();
}

std::int64_t BitmapSubtitleOverlay::EndOf(std::map<std::int64_t, Kept>::const_iterator at) const {
  const auto next = std::next(at);
  const BitmapSubtitle& subtitle = at->second.subtitle;
  const bool next_follows = next != kept_.end() && next->second.subtitle.run == subtitle.run;
  // Returning its own start leaves it no time on show. A subtitle from 1000 ms read in run 0, with
  // run_ now 1 and no successor from run 0, is not shown at 30000 ms.
  if (!next_follows && subtitle.run != run_ && subtitle.end_ms == BitmapSubtitle::kUntilNext) return at->first;
  return next == kept_.end() ? subtitle.end_ms : std::min(subtitle.end_ms, next->first);
}

void BitmapSubtitleOverlay::LetGo(long long now_ms) {
  auto over = [this] { return kept_.size() > kMaxKept || kept_bytes_ > kMaxKeptBytes; };
  // Ended ones in the order they ended, which is the order they started in.
  while (over() && !kept_.empty() && EndOf(kept_.begin()) <= now_ms) {
    kept_bytes_ -= kept_.begin()->second.subtitle.bytes();
    kept_.erase(kept_.begin());
  }
  // Still over with nothing ended at the front: drop from the far end, so that the subtitle on
  // show outlasts those waiting after it. One too large by itself is dropped as well.
  while (over() && !kept_.empty()) {
    auto last = std::prev(kept_.end());
    kept_bytes_ -= last->second.subtitle.bytes();
    kept_.erase(last);
  }
}

const BitmapSubtitleOverlay::Kept* BitmapSubtitleOverlay::OnShow(long long ms) const {
  // upper_bound finds the first start after ms, and the step back gives the last one at or before
  // it: with starts 1000 and 2000, 1999 gives the first and 2000 the second.
  auto at = kept_.upper_bound(ms);
  if (at == kept_.begin()) return nullptr;
  --at;
  // A subtitle without rects is a clear: it ends the one before it and shows nothing itself.
  if (ms >= EndOf(at) || at->second.subtitle.rects.empty()) return nullptr;
  return &at->second;
}

bool BitmapSubtitleOverlay::Update(double seconds, int width, int height) {
  const double ms = std::floor(seconds * 1000.0);
  // Tested before the cast, since converting NaN or an out-of-range double to an integer is
  // undefined.
  const bool valid = width > 0 && height > 0 && std::isfinite(ms) && std::fabs(ms) <= 1e15;
  const long long now = valid ? static_cast<long long>(ms) : 0;
  // Runs for an invalid time too, so the queue is still emptied.
  TakeNew(now);
  const Kept* shown = valid ? OnShow(now) : nullptr;
  if (!shown) {
    // Versions start at 1, so 0 means nothing was scaled. The change is reported once, when the
    // subtitle goes, and not on later calls.
    const bool was_showing = scaled_version_ != 0;
    scaled_.clear();
    scaled_version_ = 0;
    return was_showing;
  }
  if (shown->version == scaled_version_ && shown->subtitle.start_ms == scaled_start_ && width == scaled_width_ &&
      height == scaled_height_)
    return false;
  ScaleFor(shown->subtitle, width, height);
  scaled_start_ = shown->subtitle.start_ms;
  scaled_version_ = shown->version;
  scaled_width_ = width;
  scaled_height_ = height;
  return true;
}

void BitmapSubtitleOverlay::ScaleFor(const BitmapSubtitle& subtitle, int width, int height) {
  scaled_.clear();
  int canvas_width = subtitle.canvas_width, canvas_height = subtitle.canvas_height;
  if (canvas_width <= 0 || canvas_height <= 0) {
    // The decoded size counts only when both sides are known; otherwise the canvas is the picture
    // itself and nothing is scaled.
    canvas_width = storage_width_ > 0 && storage_height_ > 0 ? storage_width_ : width;
    canvas_height = storage_width_ > 0 && storage_height_ > 0 ? storage_height_ : height;
  }
  double pixels_left = kMaxScaledScreens * width * height;
  // Out of memory, what was scaled so far shows.
  try {
    for (const BitmapSubtitleRect& rect : subtitle.rects) {
      // Only the part on the canvas is drawn.
      const int x0 = std::max(0, rect.x), y0 = std::max(0, rect.y);
      // Added as long long because x + width could overflow an int in a damaged track.
      const int x1 = static_cast<int>(std::min<long long>(canvas_width, static_cast<long long>(rect.x) + rect.width));
      const int y1 = static_cast<int>(std::min<long long>(canvas_height, static_cast<long long>(rect.y) + rect.height));
      if (x1 <= x0 || y1 <= y0) continue;
      const LineTaps across = TapsFor(x0, x1 - x0, canvas_width, width);
      const LineTaps down = TapsFor(y0, y1 - y0, canvas_height, height);
      const double pixels = static_cast<double>(across.count) * down.count;
      // A rect over the budget is skipped, not the end of the loop, so a smaller one after it can
      // still fit. At 640x320 the budget is 819200 pixels, four full screens.
      if (across.count <= 0 || down.count <= 0 || pixels > pixels_left) continue;
      pixels_left -= pixels;
      const Premultiplied palette = PremultipliedPalette(rect.palette);
      // Points at the first visible pixel; rows stay rect.width apart. indices must hold width *
      // height bytes.
      const std::uint8_t* indices = rect.indices.data() + static_cast<std::size_t>(y0 - rect.y) * rect.width + (x0 - rect.x);
      const int rows = y1 - y0;
      // Rows scaled across, kept for the rows down that take them: down.taps of them in turn.
      std::vector<std::int32_t> ring(static_cast<std::size_t>(down.taps) * across.count * 4);
      std::vector<int> ring_row(down.taps, -1);
      // Row r lives in slot r % down.taps, and ring_row tells which row a slot holds. An output
      // row takes at most down.taps consecutive rows, so they never share a slot; with 5 taps, row
      // 5 replaces row 0.
      auto across_row = [&](int row) -> const std::int32_t* {
        std::int32_t* out = ring.data() + static_cast<std::size_t>(row % down.taps) * across.count * 4;
        if (ring_row[row % down.taps] == row) return out;
        ring_row[row % down.taps] = row;
        const std::uint8_t* line = indices + static_cast<std::size_t>(row) * rect.width;
        for (int d = 0; d < across.count; ++d) {
          std::int32_t sum[4] = {0, 0, 0, 0};
          const std::int32_t* w = across.weights.data() + static_cast<std::size_t>(d) * across.taps;
          for (int k = 0; k < across.taps; ++k) {
            // Besides saving work, this keeps taps outside the rect from being read.
            if (!w[k]) continue;
            const auto& colour = palette[line[across.source[d] + k]];
            for (int c = 0; c < 4; ++c) sum[c] += w[k] * colour[c];
          }
          // Drops 4 bits, rounded, so the second pass fits in 32 bits: 255 * 4096 becomes 65280,
          // and times 4096 that is 267386880.
          for (int c = 0; c < 4; ++c) out[d * 4 + c] = (sum[c] + 8) >> 4;
        }
        return out;
      };
      Scaled scaled{across.first, down.first, across.count, down.count, {}};
      scaled.pixels.assign(static_cast<std::size_t>(across.count) * down.count, 0);
      for (int d = 0; d < down.count; ++d) {
        std::uint32_t* out = scaled.pixels.data() + static_cast<std::size_t>(d) * across.count;
        const std::int32_t* w = down.weights.data() + static_cast<std::size_t>(d) * down.taps;
        std::vector<std::int32_t> sum(static_cast<std::size_t>(across.count) * 4, 0);
        for (int k = 0; k < down.taps; ++k) {
          const int row = down.source[d] + k;
          if (!w[k] || row < 0 || row >= rows) continue;
          const std::int32_t* line = across_row(row);
          for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += w[k] * line[i];
        }
        for (int x = 0; x < across.count; ++x) {
          std::int32_t v[4];
          // Adds half of 1 << 20 to round. The curve's negative parts can push sums below 0 or
          // above 255, hence the clamp.
          for (int c = 0; c < 4; ++c) v[c] = std::clamp((sum[x * 4 + c] + (1 << 19)) >> 20, 0, 255);
          // A premultiplied colour may not exceed its alpha, or blending would come out too
          // bright.
          for (int c = 0; c < 3; ++c) v[c] = std::min(v[c], v[3]);
          out[x] = static_cast<std::uint32_t>(v[3]) << 24 | static_cast<std::uint32_t>(v[2]) << 16 |
                   static_cast<std::uint32_t>(v[1]) << 8 | static_cast<std::uint32_t>(v[0]);
        }
      }
      // Added only when finished, so running out of memory leaves no partly filled image.
      scaled_.push_back(std::move(scaled));
    }
  } catch (const std::bad_alloc&) {
  }
}

void BitmapSubtitleOverlay::BlendInto(std::uint32_t* window, int window_width, int window_height,
                                      const PictureRect& rect) const {
  if (!window) return;
  for (const Scaled& image : scaled_) {
    // Clipped to the picture and the window both.
    const int left = std::max({0, rect.x + image.x, rect.x});
    const int top = std::max({0, rect.y + image.y, rect.y});
    const int right = std::min({window_width, rect.x + image.x + image.width, rect.x + rect.width});
    const int bottom = std::min({window_height, rect.y + image.y + image.height, rect.y + rect.height});
    for (int y = top; y < bottom; ++y) {
      // Shifted back by the image's left edge so that source and row share the window's x.
      const std::uint32_t* source =
          image.pixels.data() + static_cast<std::ptrdiff_t>(y - rect.y - image.y) * image.width - (rect.x + image.x);
      std::uint32_t* row = window + static_cast<std::ptrdiff_t>(y) * window_width;
      for (int x = left; x < right; ++x) {
        const std::uint32_t s = source[x];
        const unsigned alpha = s >> 24;
        if (!alpha) continue;
        const std::uint32_t p = row[x];
        const unsigned keep = 255 - alpha;
        // The source is already multiplied by alpha, so only the window's pixel is weighted.
        // 0x80FFFFFF over a blue of 128 gives 128 + (128 * 127 + 127) / 255 = 192.
        const unsigned b = (s & 0xFF) + ((p & 0xFF) * keep + 127) / 255;
        const unsigned g = ((s >> 8) & 0xFF) + (((p >> 8) & 0xFF) * keep + 127) / 255;
        const unsigned r = ((s >> 16) & 0xFF) + (((p >> 16) & 0xFF) * keep + 127) / 255;
        // The window's top byte is kept as it was.
        row[x] = (p & 0xFF000000u) | std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
      }
    }
  }
}
