#include "visual/desktop_presenter.h"

#include <cstring>

namespace {

#ifdef _WIN32
using Direct3DCreate9Function = IDirect3D9*(WINAPI*)(UINT);

// Loaded, never statically imported: without d3d9.dll the plugin must still load. The module
// stays loaded for the process, as objects made from it may outlive any one presenter.
Direct3DCreate9Function LoadDirect3DCreate9() {
  // The static is initialised once, so a null result is remembered too and the load is not tried
  // again.
  static const Direct3DCreate9Function create = [] {
    HMODULE module = LoadLibraryA("d3d9.dll");
    if (!module) return Direct3DCreate9Function{};
    // Through void (*)(), the one cast between function types that GCC does not warn about.
    return reinterpret_cast<Direct3DCreate9Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "Direct3DCreate9")));
  }();
  return create;
}

IDirect3D9* CreateDirect3D() {
  const Direct3DCreate9Function create = LoadDirect3DCreate9();
  return create ? create(D3D_SDK_VERSION) : nullptr;
}
#else
IDirect3D9* CreateDirect3D() { return Direct3DCreate9(D3D_SDK_VERSION); }
#endif

template <class T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

constexpr D3DCOLOR kGround = D3DCOLOR_XRGB(0, 0, 0x80);

// The device's own back buffer holds only the ground, which Present stretches over the whole
// client area: it needs no more pixels than this.
constexpr UINT kGroundSize = 8;

bool Covers(const RECT& target, const RECT& client) {
  return target.left <= client.left && target.top <= client.top && target.right >= client.right &&
         target.bottom >= client.bottom;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

DesktopPresenter::~DesktopPresenter() { Destroy(); }

HRESULT DesktopPresenter::InitDevice(HWND window) {
  if (device_) return S_OK;
  if (!direct3d_) {
    direct3d_ = CreateDirect3D();
    if (!direct3d_) return E_FAIL;
  }
  D3DDISPLAYMODE mode;
  HRESULT hr = direct3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  if (FAILED(hr)) return hr;
  hr = direct3d_->CheckDeviceType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, D3DFMT_X8R8G8B8, TRUE);
  if (FAILED(hr)) return hr;
  D3DPRESENT_PARAMETERS pp;
  std::memset(&pp, 0, sizeof pp);
  pp.BackBufferWidth = kGroundSize;
  pp.BackBufferHeight = kGroundSize;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  hr = direct3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                               D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp, &device_);
  if (SUCCEEDED(hr)) {
    window_ = window;
    device_parameters_ = pp;
    lost_ = false;
    ground_laid_ = false;
  } else {
    device_ = nullptr;  // Direct3D does not promise to leave it alone on failure
  }
  return hr;
}

bool DesktopPresenter::RecoverDevice() {
  const HRESULT level = device_->TestCooperativeLevel();
  if (level == D3DERR_DEVICELOST) return false;
  if (level == D3DERR_DEVICENOTRESET) {
    // Direct3D resets only a device whose additional swap chains are gone.
    ReleaseAndClear(frame_swap_chain_);
    D3DPRESENT_PARAMETERS pp = device_parameters_;
    if (FAILED(device_->Reset(&pp))) return false;
    ground_laid_ = false;  // the screen may show anything after a loss
    if (frame_width_ > 0 && FAILED(CreateFrameSwapChain(frame_width_, frame_height_, frame_row_size_))) return false;
  } else if (FAILED(level)) {
    return false;
  }
  lost_ = false;
  return true;
}

HRESULT DesktopPresenter::CreateFrameSwapChain(int width, int height, int row_size) {
  frame_row_size_ = row_size;
  ReleaseAndClear(frame_swap_chain_);
  frame_height_ = height;
  frame_width_ = width;
  if (!device_) return E_FAIL;
  D3DPRESENT_PARAMETERS pp;
  std::memset(&pp, 0, sizeof pp);
  pp.BackBufferWidth = static_cast<UINT>(width);
  pp.BackBufferHeight = static_cast<UINT>(height);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  // Only a copy swap chain presents onto a rectangle of the window.
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = window_;
  pp.Windowed = TRUE;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER | D3DPRESENTFLAG_DEVICECLIP | D3DPRESENTFLAG_VIDEO;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  const HRESULT hr = device_->CreateAdditionalSwapChain(&pp, &frame_swap_chain_);
  if (SUCCEEDED(hr)) {
    GetClientRect(window_, &target_);
    ground_laid_ = false;
  } else {
    frame_swap_chain_ = nullptr;
  }
  return hr;
}

HRESULT DesktopPresenter::LayGround() {
  IDirect3DSurface9* ground = nullptr;
  HRESULT hr = device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &ground);
  if (SUCCEEDED(hr)) hr = device_->ColorFill(ground, nullptr, kGround);
  if (SUCCEEDED(hr)) hr = device_->Present(nullptr, nullptr, window_, nullptr);
  ReleaseAndClear(ground);
  return hr;
}

HRESULT DesktopPresenter::PresentFrame(const void* pixels) {
  if (!device_) return S_OK;
  if (lost_ && !RecoverDevice()) return D3DERR_DEVICELOST;
  if (!frame_swap_chain_) return S_OK;
  IDirect3DSurface9* frame = nullptr;
  HRESULT hr = frame_swap_chain_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &frame);
  if (SUCCEEDED(hr)) {
    D3DLOCKED_RECT locked;
    hr = frame->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK);
    if (SUCCEEDED(hr)) {
      const unsigned char* source = static_cast<const unsigned char*>(pixels);
      unsigned char* destination = static_cast<unsigned char*>(locked.pBits);
      for (int row = 0; row < frame_height_; ++row) {
        std::memcpy(destination, source, static_cast<std::size_t>(frame_row_size_));
        source += frame_row_size_;
        destination += locked.Pitch;
      }
      hr = frame->UnlockRect();
    }
  }
  ReleaseAndClear(frame);
  // The frame's own swap chain presents it stretched onto the target: one pass from the
  // picture to the window. What the target leaves of the client area keeps the ground, laid
  // there by the device's tiny back buffer once for each client size.
  RECT client;
  if (SUCCEEDED(hr) && GetClientRect(window_, &client) && !Covers(target_, client) &&
      !(ground_laid_ && SameRect(client, ground_client_))) {
    hr = LayGround();
    if (SUCCEEDED(hr)) {
      ground_laid_ = true;
      ground_client_ = client;
    }
  }
  if (SUCCEEDED(hr)) hr = frame_swap_chain_->Present(nullptr, &target_, window_, nullptr, 0);
  if (hr == D3DERR_DEVICELOST) lost_ = true;
  return hr;
}

void DesktopPresenter::Repaint() {
  if (!window_) return;
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
  // What the ground covered is painted over too.
  ground_laid_ = false;
}

void DesktopPresenter::Destroy(bool repaint) {
  ReleaseAndClear(frame_swap_chain_);
  ReleaseAndClear(device_);
  ReleaseAndClear(direct3d_);
  if (repaint) Repaint();
  window_ = nullptr;
}
