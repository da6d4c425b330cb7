// A memory device context over a 32-bit top-down DIB, as the player hands the plugin to draw
// into, and the PNG file of what was drawn. Written once against the Win32 names: the real GDI
// on Windows, the platform stand-in elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

class MemoryPicture {
 public:
  MemoryPicture() = default;
  MemoryPicture(const MemoryPicture&) = delete;
  MemoryPicture& operator=(const MemoryPicture&) = delete;
  ~MemoryPicture();

  // False, with a reason, when the context or its bitmap cannot be made.
  bool Create(int width, int height, std::string* error);
  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Every pixel to 0xRRGGBB.
  void Fill(std::uint32_t rgb);
  // One pixel as 0xRRGGBB, (0, 0) at the top left; for reading a few without copying them all.
  std::uint32_t Pixel(int x, int y) const;
  // The pixels as RGB bytes, the top row first.
  std::vector<std::uint8_t> Rgb() const;
  bool WritePng(const std::string& path) const { return WriteRgbPng(path, width_, height_, Rgb()); }
  // `rgb` as Rgb() gives it.
  static bool WriteRgbPng(const std::string& path, int width, int height,
                          const std::vector<std::uint8_t>& rgb);

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool bottom_up_ = false;
};
