/*
 * Gives the plugin a bitmap in memory to draw into and reads the result back as pixels or a PNG
 * file. Create must succeed before the picture is filled or read, because it sets the pointer and
 * size the other methods use. Fill, Pixel and Rgb go straight to the bitmap's memory, so each
 * first waits for pending drawing. The PNG encoder is compiled into this file with internal
 * linkage.
 */
#include "memory_picture.h"

#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// GDI may batch drawing per thread; the bits are only current once the batch is done.
void FinishDrawing() {
#ifdef _WIN32
  GdiFlush();
#endif
}

}  // namespace

// The order matters: a bitmap cannot be deleted while selected into a context, so the earlier one
// goes back first. The tests let it clean up after a Create that stopped halfway.
MemoryPicture::~MemoryPicture() {
  if (dc_ && previous_) SelectObject(dc_, previous_);
  if (bitmap_) DeleteObject(bitmap_);
  if (dc_) DeleteDC(dc_);
}

bool MemoryPicture::Create(int width, int height, std::string* error) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for the top row first in memory.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  dc_ = CreateCompatibleDC(nullptr);
  if (!dc_) {
    *error = "CreateCompatibleDC failed";
    return false;
  }
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap_ || !bits) {
    *error = "CreateDIBSection of " + std::to_string(width) + "x" + std::to_string(height) +
             " failed";
    return false;
  }
  previous_ = SelectObject(dc_, bitmap_);
  if (!previous_) {
    *error = "SelectObject of the bitmap failed";
    return false;
  }
  bits_ = static_cast<std::uint8_t*>(bits);
  width_ = width;
  height_ = height;
  bottom_up_ = info.bmiHeader.biHeight > 0;
  return true;
}

void MemoryPicture::Fill(std::uint32_t rgb) {
  FinishDrawing();
  // Bytes lie in memory as blue, green, red and an unused one: 0x123456 is stored as 56 34 12 00.
  const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                static_cast<std::uint8_t>(rgb >> 16), 0};
  const size_t pixels = size_t(width_) * height_;
  for (size_t i = 0; i < pixels; ++i) std::memcpy(bits_ + 4 * i, bgra, 4);
}

std::uint32_t MemoryPicture::Pixel(int x, int y) const {
  FinishDrawing();
  const int row = bottom_up_ ? height_ - 1 - y : y;
  const std::uint8_t* p = bits_ + (size_t(row) * width_ + x) * 4;
  return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::vector<std::uint8_t> MemoryPicture::Rgb() const {
  FinishDrawing();
  std::vector<std::uint8_t> rgb(size_t(width_) * height_ * 3);
  for (int y = 0; y < height_; ++y) {
    const int row = bottom_up_ ? height_ - 1 - y : y;
    // Rows of 4-byte pixels need no padding, so a row is exactly width * 4 bytes.
    const std::uint8_t* in = bits_ + size_t(row) * width_ * 4;
    std::uint8_t* out = rgb.data() + size_t(y) * width_ * 3;
    for (int x = 0; x < width_; ++x, in += 4, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return rgb;
}

bool MemoryPicture::WriteRgbPng(const std::string& path, int width, int height,
                                const std::vector<std::uint8_t>& rgb) {
  // The encoder trusts the sizes it is given, so a short buffer would be read past its end. A 7x5
  // picture needs 105 bytes.
  if (rgb.size() != size_t(width) * height * 3) return false;
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}
