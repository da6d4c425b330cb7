// The GDI subset the drawing uses, for builds without Windows: memory device contexts and
// 32-bit device-independent bitmaps held in memory. A device context or bitmap handle points at
// a self-describing object, so a context made by one copy of this code (a host program) can be
// drawn into by another (the plugin module). Included by platform.h; never include it directly.
#pragma once

typedef void* HGDIOBJ;
typedef struct HBITMAP__* HBITMAP;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

#define BI_RGB 0
#define DIB_RGB_COLORS 0
#define SRCCOPY 0x00CC0020
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

// A memory device context; the reference context is not used. It starts with a 1 x 1
// bitmap selected, as on Windows.
HDC CreateCompatibleDC(HDC reference);
// A 32-bit BI_RGB bitmap; *bits (when not null) receives its pixels, rows in the order the
// header's height says. Other formats give null.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// Copies `bytes` bytes into the bitmap, the first row of `bits` becoming the bitmap's top row;
// the count copied.
LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits);
// Selects a bitmap into a memory context; the one selected before, or null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// The previous mode, 0 on failure.
int SetStretchBltMode(HDC dc, int mode);
// Copies a source rectangle onto a destination rectangle, stretching or shrinking it, in
// top-down picture coordinates. A negative extent n at origin o covers o, o-1, ..., o+n+1, so
// (0, h-1, w, -h) is a whole h-row picture upside down. HALFTONE averages the source area under
// each destination pixel and zeroes the fourth byte unless nothing is stretched or mirrored; the
// other modes take the source pixel under the destination pixel's centre, fourth byte included.
// Only destination pixels inside the destination bitmap whose centre falls inside the source
// bitmap are written. Only SRCCOPY is supported.
BOOL StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x,
                int source_y, int source_width, int source_height, DWORD rop);
// Copies a 32-bit BI_RGB picture into the context's bitmap, clipped to it. Only the whole
// picture pixel for pixel (source and destination extents equal to its size) is supported;
// the number of rows, or 0.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int source_x, int source_y, int source_width,
                  int source_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
BOOL DeleteDC(HDC dc);
BOOL DeleteObject(HGDIOBJ object);
