// The Direct3D 9 subset the desktop presenter uses, and the user32 calls around it, for builds
// without Windows. Surfaces live in memory; one window exists for these calls, the desktop,
// whose picture Present fills and tests read. Included by platform.h; never include it
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef std::int32_t HRESULT;  // 32 bits, as on Windows, so failure codes are negative
typedef unsigned long ULONG;
typedef DWORD D3DCOLOR;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct RGNDATA;

#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
#define D3DCREATE_FPU_PRESERVE 0x00000002L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DPRESENTFLAG_LOCKABLE_BACKBUFFER 0x00000001
#define D3DPRESENTFLAG_DEVICECLIP 0x00000004
#define D3DPRESENTFLAG_VIDEO 0x00000010
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000L
#define D3DLOCK_NOSYSLOCK 0x00000800L
#define D3DCOLOR_XRGB(r, g, b) \
  (static_cast<D3DCOLOR>(0xFF000000u | (((r) & 0xFFu) << 16) | (((g) & 0xFFu) << 8) | ((b) & 0xFFu)))

enum D3DFORMAT { D3DFMT_UNKNOWN = 0, D3DFMT_X8R8G8B8 = 22 };
enum D3DDEVTYPE { D3DDEVTYPE_HAL = 1 };
enum D3DSWAPEFFECT { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DMULTISAMPLE_TYPE { D3DMULTISAMPLE_NONE = 0 };
enum D3DBACKBUFFER_TYPE { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DTEXTUREFILTERTYPE { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  UINT Width;
  UINT Height;
};

struct D3DLOCKED_RECT {
  INT Pitch;
  void* pBits;
};

// Reference-counted as COM objects are: the last Release destroys. Destruction goes through
// Release alone, hence the protected destructors.
class IDirect3DSurface9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Only lockable surfaces (a swap chain's made with D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) lock;
  // a null rectangle is the whole surface.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;

 protected:
  virtual ~IDirect3DSurface9() = default;
};

class IDirect3DSwapChain9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
  // The whole back buffer onto a rectangle of the window's client area (null: all of it),
  // stretched with linear filtering, and clipped to the client area; a rectangle only for a
  // D3DSWAPEFFECT_COPY chain. No source rectangle, region or flags.
  virtual HRESULT Present(const RECT* source_rect, const RECT* destination_rect, HWND override_window,
                          const RGNDATA* dirty_region, DWORD flags) = 0;

 protected:
  virtual ~IDirect3DSwapChain9() = default;
};

class IDirect3DDevice9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                            IDirect3DSwapChain9** swap_chain) = 0;
  virtual HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                                IDirect3DSurface9** surface) = 0;
  virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* source_rect,
                              IDirect3DSurface9* destination, const RECT* destination_rect,
                              D3DTEXTUREFILTERTYPE filter) = 0;
  // Whole back buffer onto the whole client area only: both rectangles and the region null.
  virtual HRESULT Present(const RECT* source_rect, const RECT* destination_rect,
                          HWND override_window, const RGNDATA* dirty_region) = 0;
  // D3DERR_DEVICELOST while the device is lost, D3DERR_DEVICENOTRESET once it can be reset.
  virtual HRESULT TestCooperativeLevel() = 0;
  // Refused while an additional swap chain of the device is alive.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;

 protected:
  virtual ~IDirect3DDevice9() = default;
};

class IDirect3D9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) = 0;
  // Windowed devices on the desktop window only.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD flags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;

 protected:
  virtual ~IDirect3D9() = default;
};

IDirect3D9* Direct3DCreate9(UINT sdk_version);

// Only the desktop window is known to these; any other window makes them fail.
HWND GetDesktopWindow();
BOOL GetClientRect(HWND window, RECT* rect);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);

// What tests control and read.
namespace d3d9_stand_in {

// A failure code (negative) makes that call give it; S_OK leaves the call alone.
struct Failures {
  bool create_gives_null = false;  // Direct3DCreate9
  HRESULT display_mode = S_OK;     // GetAdapterDisplayMode
  HRESULT check_device_type = S_OK;
  HRESULT create_swap_chain = S_OK;  // CreateAdditionalSwapChain
  HRESULT lock_rect = S_OK;
  // While set, every device is lost: Present and TestCooperativeLevel give D3DERR_DEVICELOST.
  // Once cleared, a device that was lost needs a Reset.
  bool device_lost = false;
};
void SetFailures(const Failures& failures);
// While held, CreateDevice waits (as a device being made under load does) until let go.
void HoldDeviceCreation(bool hold);
// CreateDevice calls waiting on the hold.
int DeviceCreationsHeld();

// Pixels 0xXXRRGGBB, rows top first, as the last Present left them.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// No failures, counters zero, a black 1024 x 768 desktop (before the first Reset it is
// 320 x 240). Live objects are not touched.
void Reset();
// Blackens the desktop picture at the new size.
void SetDesktopClientSize(int width, int height);
Picture DesktopPicture();
// Presents of any swap chain; of a device's own.
int PresentCount();
int DevicePresentCount();
int LiveObjectCount();
int DevicesCreated();
// CreateAdditionalSwapChain calls, refused ones included.
int SwapChainRequests();
int DesktopInvalidations();
int DesktopUpdates();
// Pixels written by ColorFill, all calls together.
long long FilledPixels();

}  // namespace d3d9_stand_in
