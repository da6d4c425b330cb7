/*
 * Turns raw 32-bit pixels into a GDI bitmap and stretches a bitmap onto a device context. Each
 * function makes a temporary memory context and deletes it before returning; the bitmap outlives
 * both.
 */
#include "visual/picture_bitmap.h"

HBITMAP CreatePictureBitmap(std::int32_t width, std::int32_t height, const void* pixels) {
  if (width <= 0 || height <= 0 || !pixels) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Also the byte count copied from `pixels`, which must hold that much: 320 x 240 takes 307200
  // bytes.
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) return nullptr;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) SetBitmapBits(bitmap, info.bmiHeader.biSizeImage, pixels);
  DeleteDC(memory);
  return bitmap;
}

bool StretchBitmap(HDC dc, std::int32_t width, std::int32_t height, HBITMAP bitmap, int mode,
                   int source_x, int source_y, int source_width, int source_height) {
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) return false;
  HGDIOBJ previous = SelectObject(memory, bitmap);
  if (mode) SetStretchBltMode(dc, mode);
  StretchBlt(dc, 0, 0, width, height, memory, source_x, source_y, source_width, source_height, SRCCOPY);
  // GDI cannot delete a bitmap still selected into a context, so it is released here for its
  // owner.
  SelectObject(memory, previous);
  DeleteDC(memory);
  return true;
}
