// Shows video frames through Direct3D 9 on a window (the desktop, for the video renderer): each
// frame goes into a lockable swap chain of its own size, which presents it stretched over the
// window's client area as it was when the chain was made, on a dark blue ground where the frame
// does not reach.
//
// No lock of its own: the owner serialises every call. Operations give an HRESULT, negative on
// failure. In the Win32 build d3d9.dll is loaded when first needed, so the plugin still loads
// on a machine without it.
#pragma once

#include "platform/platform.h"

#ifdef _WIN32
#include <d3d9.h>
#endif

class DesktopPresenter {
 public:
  DesktopPresenter() = default;
  ~DesktopPresenter();
  DesktopPresenter(const DesktopPresenter&) = delete;
  DesktopPresenter& operator=(const DesktopPresenter&) = delete;

  // A windowed device on `window`; 0 without a change when there is one already. The Direct3D
  // object made on the way is kept even when a later step fails.
  HRESULT InitDevice(HWND window);
  // A swap chain for frames of width x height pixels, `row_size` bytes a source row, in place
  // of the one before; the target becomes the window's client area.
  HRESULT CreateFrameSwapChain(int width, int height, int row_size);
  // Copies the frame's rows in and presents it stretched over the target, with the ground
  // around it where the client area is larger than the target. 0 and nothing done
  // without a device or a frame swap chain. A device that was lost (another program took the
  // screen, the session was locked) is reset, with the frame swap chain made again, at the
  // first frame after it can be; until then frames are not presented.
  HRESULT PresentFrame(const void* pixels);
  // Releases everything and, unless told not to, has the window repaint what the
  // presentation covered. Harmless when repeated.
  void Destroy(bool repaint = true);
  // Has the window repaint what the presentation covered, the device kept.
  void Repaint();

  // For tests and for the owner's checks.
  HWND window() const { return window_; }
  IDirect3D9* direct3d() const { return direct3d_; }
  IDirect3DDevice9* device() const { return device_; }
  IDirect3DSwapChain9* frame_swap_chain() const { return frame_swap_chain_; }
  const RECT& target() const { return target_; }
  int frame_width() const { return frame_width_; }
  int frame_height() const { return frame_height_; }

 private:
  // A lost device made usable again; false while it is still lost.
  bool RecoverDevice();
  // Presents the device's back buffer, filled with the ground, over the whole client area.
  HRESULT LayGround();

  HWND window_ = nullptr;  // set only when a device was made on it
  D3DPRESENT_PARAMETERS device_parameters_{};
  bool lost_ = false;
  bool ground_laid_ = false;  // the client area outside the target shows the ground
  RECT ground_client_{};      // the client area it was laid on
  IDirect3D9* direct3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DSwapChain9* frame_swap_chain_ = nullptr;
  int frame_height_ = 0;
  int frame_width_ = 0;
  int frame_row_size_ = 0;
  RECT target_{};
};
