// Memory device contexts and 32-bit DIB sections for builds without Windows (see gdi_posix.h).
#ifndef _WIN32
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace {

// Every module linking this file must agree on these two layouts: a host program's copy makes
// the context, the plugin's copy draws into it. A layout change needs new tags. Nothing is
// locked: a context and its bitmap are used by one thread at a time, as the drawing does.
constexpr std::uint32_t kContextTag = 0x31434443u;
constexpr std::uint32_t kBitmapTag = 0x31424943u;
constexpr std::uint32_t kDeadTag = 0u;

struct Context;

struct Bitmap {
  std::uint32_t tag;
  std::int32_t width;
  std::int32_t height;
  std::int32_t top_down;  // nonzero: the first row in memory is the top row
  std::uint8_t* bits;     // width * height * 4 bytes
  Context* selected_into;
  Context* default_of;  // the context this is the 1 x 1 default of; null for a DIB section
};

struct Context {
  std::uint32_t tag;
  std::int32_t stretch_mode;
  Bitmap* selected;
  // Windows shares one stock bitmap among all contexts; a private one per context keeps its
  // lifetime simple and lets no two threads draw into the same pixel.
  Bitmap default_bitmap;
  std::uint32_t default_pixel;
};

// Read through memcpy, as the handle may point at either kind of object. Deleting clears the
// tag, so a stale handle is usually refused too, though that cannot be relied on.
std::uint32_t TagOf(const void* handle) {
  std::uint32_t tag = kDeadTag;
  if (handle) std::memcpy(&tag, handle, sizeof tag);
  return tag;
}

Context* AsContext(const void* handle) {
  return TagOf(handle) == kContextTag ? static_cast<Context*>(const_cast<void*>(handle)) : nullptr;
}

Bitmap* AsBitmap(const void* handle) {
  return TagOf(handle) == kBitmapTag ? static_cast<Bitmap*>(const_cast<void*>(handle)) : nullptr;
}

std::size_t Stride(const Bitmap& b) { return static_cast<std::size_t>(b.width) * 4; }

std::size_t ByteSize(const Bitmap& b) { return Stride(b) * static_cast<std::size_t>(b.height); }

// Row `y` of the picture, counted from the top, inside `bits` laid out as `b` says.
std::uint8_t* RowOf(std::uint8_t* bits, const Bitmap& b, std::int64_t y) {
  const std::int64_t memory_row = b.top_down ? y : b.height - 1 - y;
  return bits + static_cast<std::size_t>(memory_row) * Stride(b);
}

// Bitmaps are limited to what a LONG byte count can report back on Win32.
constexpr std::int64_t kMaxBytes = 0x7FFFFFFF;

// One source pixel under a destination pixel and its share of the area, in 1/4096ths.
struct Tap {
  std::int32_t source;
  std::uint32_t weight;
};
constexpr int kWeightBits = 12;

// How one axis of a blit maps destination pixels to source pixels, restricted to destination
// pixels inside the destination bitmap whose nearest source pixel is inside the source bitmap.
struct Axis {
  std::vector<std::int32_t> target;
  std::vector<std::int32_t> nearest;
  std::vector<std::size_t> first_tap;  // entry i owns taps [first_tap[i], first_tap[i + 1])
  std::vector<Tap> taps;
};

// The steps t in [0, count) of a walk from `origin` in direction `step` that land in
// [0, size).
void StepsInside(std::int64_t origin, std::int64_t step, std::int64_t count, std::int64_t size,
                 std::int64_t* begin, std::int64_t* end) {
  if (step > 0) {
    *begin = std::max<std::int64_t>(0, -origin);
    *end = std::min(count, size - origin);
  } else {
    *begin = std::max<std::int64_t>(0, origin - size + 1);
    *end = std::min(count, origin + 1);
  }
}

// Windows reads an extent n < 0 at origin o as the pixels o, o-1, ..., o+n+1. So each side is
// walked from its origin in the direction of its extent's sign, and the two walks are paired
// evenly: step t of the destination (of d) covers [t*s/d, (t+1)*s/d) of the source walk (of
// s). Mirroring is nothing more than the two walks running opposite ways.
Axis MapAxis(int origin, int extent, int size, int source_origin, int source_extent,
             int source_size, bool area) {
  Axis axis;
  const std::int64_t d = extent < 0 ? -static_cast<std::int64_t>(extent) : extent;
  const std::int64_t s =
      source_extent < 0 ? -static_cast<std::int64_t>(source_extent) : source_extent;
  const std::int64_t step = extent < 0 ? -1 : 1;
  const std::int64_t source_step = source_extent < 0 ? -1 : 1;
  std::int64_t t_begin, t_end, u_begin, u_end;
  StepsInside(origin, step, d, size, &t_begin, &t_end);
  StepsInside(source_origin, source_step, s, source_size, &u_begin, &u_end);
  const std::uint64_t ud = static_cast<std::uint64_t>(d), us = static_cast<std::uint64_t>(s);
  for (std::int64_t t = t_begin; t < t_end; ++t) {
    // The source pixel holding this pixel's centre; on a boundary the one the walk meets first
    // (Wine does the same). Unsigned: (2t+1)*s can reach 2^63.
    const std::uint64_t centre = (2 * static_cast<std::uint64_t>(t) + 1) * us;
    const std::int64_t u = static_cast<std::int64_t>((centre + 2 * ud - 1) / (2 * ud)) - 1;
    if (u < u_begin || u >= u_end) continue;
    axis.target.push_back(static_cast<std::int32_t>(origin + step * t));
    axis.nearest.push_back(static_cast<std::int32_t>(source_origin + source_step * u));
    if (!area) continue;
    // Areas in units of 1/d source pixel, so every bound is an integer.
    const std::int64_t lo = t * s, hi = (t + 1) * s;
    const std::int64_t first = std::max(lo / d, u_begin), last = std::min((hi - 1) / d, u_end - 1);
    const std::size_t begin = axis.taps.size();
    std::int64_t total = 0;
    for (std::int64_t v = first; v <= last; ++v) {
      const std::int64_t share = std::min((v + 1) * d, hi) - std::max(v * d, lo);
      axis.taps.push_back({static_cast<std::int32_t>(source_origin + source_step * v),
                           static_cast<std::uint32_t>(share)});
      total += share;
    }
    // Scaled to sum to exactly 4096, the rounding left over going to the largest share, so a
    // flat colour comes out unchanged.
    std::size_t largest = begin;
    for (std::size_t i = begin; i < axis.taps.size(); ++i)
      if (axis.taps[i].weight > axis.taps[largest].weight) largest = i;
    std::uint32_t sum = 0;
    for (std::size_t i = begin; i < axis.taps.size(); ++i) {
      Tap& tap = axis.taps[i];
      tap.weight = static_cast<std::uint32_t>(
          (static_cast<std::int64_t>(tap.weight) << kWeightBits) / total);
      sum += tap.weight;
    }
    axis.taps[largest].weight += (1u << kWeightBits) - sum;
    axis.taps.erase(std::remove_if(axis.taps.begin() + static_cast<std::ptrdiff_t>(begin),
                                   axis.taps.end(), [](const Tap& tap) { return tap.weight == 0; }),
                    axis.taps.end());
    axis.first_tap.push_back(begin);
  }
  axis.first_tap.push_back(axis.taps.size());
  return axis;
}

void FreeBitmap(Bitmap* b) {
  b->tag = kDeadTag;
  std::free(b->bits);
  delete b;
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  Context* c = new (std::nothrow) Context{};
  if (!c) return nullptr;
  c->tag = kContextTag;
  c->stretch_mode = BLACKONWHITE;
  Bitmap& d = c->default_bitmap;
  d.tag = kBitmapTag;
  d.width = 1;
  d.height = 1;
  d.top_down = 1;
  d.bits = reinterpret_cast<std::uint8_t*>(&c->default_pixel);
  d.selected_into = c;
  d.default_of = c;
  c->selected = &d;
  return reinterpret_cast<HDC>(c);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE section, DWORD) {
  if (bits) *bits = nullptr;
  // A file-mapping section is not supported; 32-bit pixels have no colour table, so the usage
  // does not matter.
  if (!info || section) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // 40 is the header's Win32 size; natively it is wider, LONG and DWORD being 64 bits.
  if (h.biSize < 40 || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB)
    return nullptr;
  // LONG is 64 bits here, so the header can carry sizes no Win32 header could.
  const std::int64_t width = h.biWidth, signed_height = h.biHeight;
  if (width <= 0 || width > kMaxBytes / 4 || signed_height == 0 || signed_height > kMaxBytes ||
      signed_height < -kMaxBytes)
    return nullptr;
  const std::int64_t height = signed_height < 0 ? -signed_height : signed_height;
  if (height > kMaxBytes / (width * 4)) return nullptr;
  Bitmap* b = new (std::nothrow) Bitmap{};
  if (!b) return nullptr;
  b->width = static_cast<std::int32_t>(width);
  b->height = static_cast<std::int32_t>(height);
  b->top_down = h.biHeight < 0 ? 1 : 0;
  b->bits = static_cast<std::uint8_t*>(std::calloc(ByteSize(*b), 1));
  if (!b->bits) {
    delete b;
    return nullptr;
  }
  b->tag = kBitmapTag;
  if (bits) *bits = b->bits;
  return reinterpret_cast<HBITMAP>(b);
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits) {
  Bitmap* b = AsBitmap(bitmap);
  if (!b || !bits) return 0;
  const std::size_t total = std::min<std::size_t>(bytes, ByteSize(*b));
  const std::size_t stride = Stride(*b);
  const auto* from = static_cast<const std::uint8_t*>(bits);
  for (std::size_t done = 0, y = 0; done < total; done += stride, ++y)
    std::memcpy(RowOf(b->bits, *b, static_cast<std::int64_t>(y)), from + done,
                std::min(stride, total - done));
  return static_cast<LONG>(total);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Context* c = AsContext(dc);
  Bitmap* b = AsBitmap(object);
  if (!c || !b) return nullptr;
  if (b->default_of) b = &c->default_bitmap;  // any context's default stands for the stock one
  Bitmap* previous = c->selected;
  if (b == previous) return previous;
  if (b->selected_into) return nullptr;
  previous->selected_into = nullptr;
  b->selected_into = c;
  c->selected = b;
  return previous;
}

int SetStretchBltMode(HDC dc, int mode) {
  Context* c = AsContext(dc);
  if (!c || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  const int previous = c->stretch_mode;
  c->stretch_mode = mode;
  return previous;
}

BOOL StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x,
                int source_y, int source_width, int source_height, DWORD rop) {
  Context* to = AsContext(destination);
  Context* from = AsContext(source);
  if (!to || !from || rop != SRCCOPY) return FALSE;
  if (!width || !height || !source_width || !source_height) return TRUE;
  Bitmap& target = *to->selected;
  Bitmap& image = *from->selected;
  // HALFTONE zeroes the fourth byte, as Wine does, except where it is a plain copy.
  const bool plain = width == source_width && height == source_height;
  const bool area = to->stretch_mode == HALFTONE && !plain;
  const Axis columns = MapAxis(x, width, target.width, source_x, source_width, image.width, area);
  const Axis rows = MapAxis(y, height, target.height, source_y, source_height, image.height, area);
  if (columns.target.empty() || rows.target.empty()) return TRUE;
  // Drawing within one bitmap reads what it was before the call.
  std::vector<std::uint8_t> snapshot;
  std::uint8_t* pixels = image.bits;
  if (&image == &target) {
    snapshot.assign(image.bits, image.bits + ByteSize(image));
    pixels = snapshot.data();
  }
  for (std::size_t r = 0; r < rows.target.size(); ++r) {
    std::uint8_t* out = RowOf(target.bits, target, rows.target[r]);
    if (!area) {
      const std::uint8_t* in = RowOf(pixels, image, rows.nearest[r]);
      for (std::size_t c = 0; c < columns.target.size(); ++c)
        std::memcpy(out + 4 * static_cast<std::size_t>(columns.target[c]),
                    in + 4 * static_cast<std::size_t>(columns.nearest[c]), 4);
      continue;
    }
    const bool one_row = rows.first_tap[r + 1] - rows.first_tap[r] == 1;
    for (std::size_t c = 0; c < columns.target.size(); ++c) {
      std::uint8_t* p = out + 4 * static_cast<std::size_t>(columns.target[c]);
      if (one_row && columns.first_tap[c + 1] - columns.first_tap[c] == 1) {
        // Wholly inside one source pixel, as most are when enlarging.
        const std::uint8_t* in =
            RowOf(pixels, image, rows.taps[rows.first_tap[r]].source) +
            4 * static_cast<std::size_t>(columns.taps[columns.first_tap[c]].source);
        std::memcpy(p, in, 3);
        p[3] = 0;
        continue;
      }
      // Weights multiply to at most 2^24, so 255 times their sum still fits 32 bits.
      std::uint32_t sum[3] = {1u << 23, 1u << 23, 1u << 23};
      for (std::size_t i = rows.first_tap[r]; i < rows.first_tap[r + 1]; ++i) {
        const std::uint8_t* in = RowOf(pixels, image, rows.taps[i].source);
        for (std::size_t j = columns.first_tap[c]; j < columns.first_tap[c + 1]; ++j) {
          const std::uint32_t weight = rows.taps[i].weight * columns.taps[j].weight;
          const std::uint8_t* q = in + 4 * static_cast<std::size_t>(columns.taps[j].source);
          sum[0] += weight * q[0];
          sum[1] += weight * q[1];
          sum[2] += weight * q[2];
        }
      }
      p[0] = static_cast<std::uint8_t>(sum[0] >> 24);
      p[1] = static_cast<std::uint8_t>(sum[1] >> 24);
      p[2] = static_cast<std::uint8_t>(sum[2] >> 24);
      p[3] = 0;
    }
  }
  return TRUE;
}

int StretchDIBits(HDC dc, int x, int y, int width, int height, int source_x, int source_y, int source_width,
                  int source_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Context* to = AsContext(dc);
  if (!to || !bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biBitCount != 32 || header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight == 0)
    return 0;
  // Only what the drawing does: the whole picture, pixel for pixel.
  const std::int64_t rows = header.biHeight < 0 ? -static_cast<std::int64_t>(header.biHeight) : header.biHeight;
  if (source_x != 0 || source_y != 0 || source_width != header.biWidth || source_height != rows ||
      width != source_width || height != source_height)
    return 0;
  Bitmap& target = *to->selected;
  const std::size_t stride = static_cast<std::size_t>(header.biWidth) * 4;
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::int64_t ty = y + r;
    if (ty < 0 || ty >= target.height) continue;
    const std::int64_t memory_row = header.biHeight < 0 ? r : rows - 1 - r;
    const auto* in = static_cast<const std::uint8_t*>(bits) + static_cast<std::size_t>(memory_row) * stride;
    const std::int64_t first = std::max<std::int64_t>(0, -static_cast<std::int64_t>(x));
    const std::int64_t last = std::min<std::int64_t>(header.biWidth, target.width - static_cast<std::int64_t>(x));
    if (first >= last) continue;
    std::memcpy(RowOf(target.bits, target, ty) + 4 * static_cast<std::size_t>(x + first), in + 4 * first,
                4 * static_cast<std::size_t>(last - first));
  }
  return static_cast<int>(rows);
}

BOOL DeleteDC(HDC dc) {
  Context* c = AsContext(dc);
  if (!c) return FALSE;
  c->selected->selected_into = nullptr;
  c->tag = kDeadTag;
  c->default_bitmap.tag = kDeadTag;
  delete c;
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ object) {
  // As on Windows, a context handed to DeleteObject is deleted like DeleteDC.
  if (AsContext(object)) return DeleteDC(static_cast<HDC>(object));
  Bitmap* b = AsBitmap(object);
  if (!b) return FALSE;
  if (b->default_of) return TRUE;  // the stock bitmap outlives every DeleteObject
  if (b->selected_into) return FALSE;
  FreeBitmap(b);
  return TRUE;
}
#endif
