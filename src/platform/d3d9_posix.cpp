// Direct3D 9 in memory, and the desktop window, for builds without Windows (see d3d9_posix.h).
#ifndef _WIN32
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace {

// Never a pointer the dialog model hands out, so no window of it is mistaken for the desktop.
HWND const kDesktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010));

// Not in the header: only the check that exactly one kind of vertex processing is asked for
// needs them.
constexpr DWORD kSoftwareVertexProcessing = 0x20, kMixedVertexProcessing = 0x80;

// Atomic because objects are made and destroyed without the desktop's mutex. Counted's constructor
// raises it and its destructor lowers it, so a reference that is never released shows as a count
// that stays up.
std::atomic<int> g_live_objects{0};

// The mutex guards all the other fields, and `released` waits on it too. It is not recursive, so
// CurrentFailures, DesktopSize and GetClientRect, which take it themselves, must be called before
// a function locks it, never while it is held.
struct Desktop {
  std::mutex mutex;
  d3d9_stand_in::Failures failures;
  d3d9_stand_in::Picture picture;
  int presents = 0;
  int device_presents = 0;
  int devices = 0;
  int swap_chain_requests = 0;
  int invalidations = 0;
  int updates = 0;
  long long filled = 0;
  bool hold_creation = false;
  int creations_held = 0;
  std::condition_variable released;

  // Small until a test asks for more: everything the plugin presents natively is stretched
  // over it in software, drawing after drawing. CORVANE_STAND_IN_DESKTOP=WIDTHxHEIGHT gives
  // the benchmarks a desktop of a real screen's size.
  Desktop() {
    int width = 320, height = 240, w = 0, h = 0;
    const char* size = std::getenv("CORVANE_STAND_IN_DESKTOP");
    // Both numbers must parse and lie in 1 to 16384, otherwise both are dropped: "640x0" leaves
    // the desktop at 320 x 240.
    if (size && std::sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
      width = w;
      height = h;
    }
    Blacken(width, height);
  }
  // Keeps `pixels` at exactly width * height entries, which Picture::At and the presents index by.
  // Callers hold the mutex, except the constructor, which runs before anyone else can see the
  // object. A zero dimension gives an empty picture.
  void Blacken(int width, int height) {
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(static_cast<std::size_t>(width) * height, 0u);
  }
};

// Never destroyed: the plugin's presentation thread may still present while the process
// exits and runs its static destructors.
Desktop& TheDesktop() {
  static Desktop* const desktop = new Desktop;
  return *desktop;
}

// Hands out a copy, so the caller can test it with the mutex already released and then take the
// mutex itself.
d3d9_stand_in::Failures CurrentFailures() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.failures;
}

void DesktopSize(int* width, int* height) {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  *width = d.picture.width;
  *height = d.picture.height;
}

// The count starts at 1, so whoever creates an object owns its first reference and must Release
// it. The destructor is virtual and not public: only Release deletes, and it runs the derived
// destructor first, where held references are given back.
template <class Interface>
class Counted : public Interface {
 public:
  Counted() { ++g_live_objects; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The result is kept in a local because `references_` is gone once the object has deleted
    // itself. Reading the member again could also see another thread's change.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Counted() override { --g_live_objects; }

 private:
  std::atomic<ULONG> references_{1};
};

// A zero-filled block of 4-byte pixels, top row first. At most one lock is open at a time, and
// `locked_` is what makes ColorFill, StretchRect and the presents refuse a surface whose bits are
// still handed out.
class Surface final : public Counted<IDirect3DSurface9> {
 public:
  // Rows are always padded, so code that steps by a row's pixels instead of the pitch shows.
  Surface(int width, int height, bool lockable)
      : width_(width), height_(height), pitch_((width * 4 + 64 + 63) & ~63), lockable_(lockable),
        bytes_(static_cast<std::size_t>(pitch_) * height, 0) {}

  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
    // A forced failure comes before any state changes, so the surface stays unlocked and needs no
    // UnlockRect.
    const HRESULT forced = CurrentFailures().lock_rect;
    if (FAILED(forced)) return forced;
    RECT area;
    if (!locked || !lockable_ || locked_ || !Resolve(rect, &area)) return D3DERR_INVALIDCALL;
    locked->Pitch = pitch_;
    // Points at the rectangle's first pixel, not the surface's. With a pitch of 1344, a rectangle
    // at left 10, top 2 starts at byte 2 * 1344 + 10 * 4 = 2728, and the caller steps down by the
    // pitch.
    locked->pBits = Row(area.top) + area.left * 4;
    locked_ = true;
    return S_OK;
  }
  HRESULT UnlockRect() override {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return S_OK;
  }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{D3DFMT_X8R8G8B8, static_cast<UINT>(width_), static_cast<UINT>(height_)};
    return S_OK;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  bool locked() const { return locked_; }
  std::uint8_t* Row(int y) { return bytes_.data() + static_cast<std::size_t>(y) * pitch_; }
  // Copies through memcpy because the storage is bytes, not 32-bit integers. The coordinates are
  // not checked here: callers get them from a resolved rectangle or from the surface's own size.
  std::uint32_t Pixel(int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, Row(y) + x * 4, 4);
    return p;
  }
  void SetPixel(int x, int y, std::uint32_t p) { std::memcpy(Row(y) + x * 4, &p, 4); }
  // A null rectangle is the whole surface; any other must be non-empty and inside it.
  bool Resolve(const RECT* rect, RECT* area) const {
    if (!rect) {
      *area = RECT{0, 0, width_, height_};
      return true;
    }
    *area = *rect;
    // `area` has been written even when this gives false, so callers use it only after true. Left
    // below right and right within the width together keep left inside the surface too.
    return rect->left >= 0 && rect->top >= 0 && rect->left < rect->right &&
           rect->top < rect->bottom && rect->right <= width_ && rect->bottom <= height_;
  }

 private:
  const int width_;
  const int height_;
  // In bytes: the pixels plus at least 64 more, rounded up to a multiple of 64. A width of 320
  // gives (1280 + 127) & ~63 = 1344. It must stay declared before `bytes_`, whose initialiser uses
  // it.
  const int pitch_;
  const bool lockable_;
  bool locked_ = false;
  std::vector<std::uint8_t> bytes_;
};

// Validates windowed presentation parameters and fills in what zero leaves to the runtime, as
// Direct3D writes it back: the window's client size, the display format, one back buffer.
HRESULT ResolveParameters(D3DPRESENT_PARAMETERS* pp, HWND window) {
  // A zeroed structure is refused here, since SwapEffect 0 lies below D3DSWAPEFFECT_DISCARD.
  // Fields are filled in as the checks go on, so a later refusal can leave the caller's structure
  // partly changed.
  if (!pp->Windowed || pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
    return D3DERR_INVALIDCALL;
  if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = D3DFMT_X8R8G8B8;
  if (pp->BackBufferFormat != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  if (pp->BackBufferCount != 1) return D3DERR_INVALIDCALL;  // only one is modelled
  // Each dimension is filled separately: 0 x 200 on a 320 x 240 desktop becomes 320 x 200.
  // GetClientRect takes the desktop's mutex, so the caller must not hold it.
  if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
    RECT client;
    if (!GetClientRect(window, &client)) return D3DERR_INVALIDCALL;
    if (pp->BackBufferWidth == 0) pp->BackBufferWidth = static_cast<UINT>(client.right - client.left);
    if (pp->BackBufferHeight == 0) pp->BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
  }
  // An empty client area leaves a zero, which is refused here. Back buffers are therefore never
  // empty, which the clamping in Taps relies on, and their sizes fit an int.
  if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0 || pp->BackBufferWidth > 16384 ||
      pp->BackBufferHeight > 16384)
    return D3DERR_INVALIDCALL;
  return S_OK;
}

// The parameters must have been through ResolveParameters, as the sizes are used unchecked. The
// caller owns the one reference.
Surface* NewBackBuffer(const D3DPRESENT_PARAMETERS& pp) {
  return new Surface(static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight),
                     (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
}

// Samples at destination pixel centres, clamped to the source rectangle's edge pixels.
// Where each destination column or row samples the source: the two neighbours and the weight
// of the second in 256ths (0 for the nearest pixel).
struct Tap {
  int first, second;
  std::uint32_t weight;
};

// Linear, 2 source pixels over 4: the centres fall at -0.25, 0.25, 0.75 and 1.25, clamped to 0 and
// 1 at the ends. The taps are {0, 1, 0}, {0, 1, 64}, {0, 1, 192} and {1, 1, 0}. `source` must be
// at least 1, or the clamp's bounds would cross.
std::vector<Tap> Taps(int destination, int source, bool linear) {
  std::vector<Tap> taps(static_cast<std::size_t>(destination));
  for (int i = 0; i < destination; ++i) {
    if (linear) {
      const double at = std::clamp((i + 0.5) * source / destination - 0.5, 0.0, source - 1.0);
      const int first = static_cast<int>(at);
      // `second` stops at the last pixel so the read stays inside the source. Rounding can bring
      // the weight to a full 256, which simply gives the whole share to the second pixel.
      taps[i] = {first, std::min(first + 1, source - 1), static_cast<std::uint32_t>((at - first) * 256 + 0.5)};
    } else {
      // Takes the source pixel under the destination pixel's centre: 4 pixels over 2 pick 1 and 3.
      // Both taps name it with weight 0, so Stretch needs no separate path for unfiltered copies.
      const int nearest = std::min(static_cast<int>((i + 0.5) * source / destination), source - 1);
      taps[i] = {nearest, nearest, 0};
    }
  }
  return taps;
}

// Stretches rectangle `s` of the source over rectangle `d`, handing each destination pixel
// inside `clip` to put(x, y, pixel).
template <class Put>
void Stretch(Surface& src, const RECT& s, const RECT& d, const RECT& clip, bool linear, Put put) {
  const int sw = s.right - s.left, sh = s.bottom - s.top;
  const int dw = d.right - d.left, dh = d.bottom - d.top;
  // The taps cover the whole of `d`, not just the clipped part, so clipping cuts the image without
  // changing its scale.
  const std::vector<Tap> columns = Taps(dw, sw, linear), rows = Taps(dh, sh, linear);
  // These are offsets within `d`. For `d` from -100 to 420 and a clip of 0 to 320 the columns run
  // from 100 up to 420, landing on x 0 to 319. If the two do not overlap, the end is not above the
  // start and nothing is drawn.
  const int first_x = std::max(d.left, clip.left) - d.left, last_x = std::min(d.right, clip.right) - d.left;
  const int first_y = std::max(d.top, clip.top) - d.top, last_y = std::min(d.bottom, clip.bottom) - d.top;
  for (int dy = first_y; dy < last_y; ++dy) {
    const Tap& row = rows[dy];
    for (int dx = first_x; dx < last_x; ++dx) {
      const Tap& column = columns[dx];
      const std::uint32_t p00 = src.Pixel(s.left + column.first, s.top + row.first);
      const std::uint32_t p10 = src.Pixel(s.left + column.second, s.top + row.first);
      const std::uint32_t p01 = src.Pixel(s.left + column.first, s.top + row.second);
      const std::uint32_t p11 = src.Pixel(s.left + column.second, s.top + row.second);
      const std::uint64_t wx = column.weight, wy = row.weight;
      // Two channels at a time, each in a 32-bit lane of its own.
      auto lanes = [](std::uint32_t p, int shift) {
        // Shift 0 takes the blue and red bytes, shift 8 the green and the top byte. The 32 bits
        // between the lanes leave room for the weighted sums.
        return (static_cast<std::uint64_t>((p >> shift) & 0xFFu)) | (static_cast<std::uint64_t>((p >> (shift + 16)) & 0xFFu) << 32);
      };
      std::uint32_t out = 0;
      for (int shift = 0; shift < 16; shift += 8) {
        const std::uint64_t top = lanes(p00, shift) * (256 - wx) + lanes(p10, shift) * wx;
        const std::uint64_t bottom = lanes(p01, shift) * (256 - wx) + lanes(p11, shift) * wx;
        // The weights multiply to 65536, so a lane reaches at most 255 * 65536 + 0x8000 and cannot
        // carry into its neighbour. The added half rounds to nearest: black beside 255 at wx 64,
        // wy 0 gives 255 * 64 * 256 + 32768, which shifts down to 64.
        const std::uint64_t mixed = (top * (256 - wy) + bottom * wy + 0x0000800000008000ull) >> 16;
        // The mask is needed because the shift moves the upper lane's fraction into the top of the
        // lower one.
        out |= static_cast<std::uint32_t>(mixed & 0xFFu) << shift;
        out |= static_cast<std::uint32_t>((mixed >> 32) & 0xFFu) << (shift + 16);
      }
      put(d.left + dx, d.top + dy, out);
    }
  }
}

// `live_` and `lost_` point into the device, so they are valid only while the chain holds its
// reference to it.
class SwapChain final : public Counted<IDirect3DSwapChain9> {
 public:
  // `live` counts the device's additional swap chains, which a Reset must not outlive; `lost`
  // is the device's own state.
  SwapChain(IDirect3DDevice9* device, const D3DPRESENT_PARAMETERS& pp, int* live, bool* lost)
      : device_(device), parameters_(pp), back_buffer_(NewBackBuffer(pp)), live_(live), lost_(lost) {
    device_->AddRef();  // as Direct3D's swap chains keep their device
    ++*live_;
  }
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own and must release it. A surface kept this way can
    // outlive the swap chain.
    back_buffer_->AddRef();
    *surface = back_buffer_;
    return S_OK;
  }
  HRESULT Present(const RECT* source_rect, const RECT* destination_rect, HWND override_window,
                  const RGNDATA* dirty_region, DWORD flags) override {
    // Sets the device's own flag, so a loss seen through one chain stops the device and its other
    // chains as well, and lasts after the failure is cleared, until Reset.
    if (CurrentFailures().device_lost || *lost_) {
      *lost_ = true;
      return D3DERR_DEVICELOST;
    }
    const HWND window = override_window ? override_window : parameters_.hDeviceWindow;
    // A null rectangle is accepted for every swap effect. A given one must not be empty but may
    // reach outside the client area, where Stretch clips it.
    if (source_rect || dirty_region || flags || window != kDesktop || back_buffer_->locked() ||
        (destination_rect && (parameters_.SwapEffect != D3DSWAPEFFECT_COPY ||
                              destination_rect->left >= destination_rect->right ||
                              destination_rect->top >= destination_rect->bottom)))
      return D3DERR_INVALIDCALL;
    Desktop& d = TheDesktop();
    // Held for the whole stretch, so DesktopPicture cannot copy a half-drawn frame and the picture
    // cannot change size underneath. The failures were read earlier because that takes the same
    // mutex.
    std::lock_guard<std::mutex> hold(d.mutex);
    d3d9_stand_in::Picture& picture = d.picture;
    const RECT client{0, 0, picture.width, picture.height};
    Stretch(*back_buffer_, RECT{0, 0, back_buffer_->width(), back_buffer_->height()},
            destination_rect ? *destination_rect : client, client, true,
            [&picture](int x, int y, std::uint32_t p) { picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = p; });
    ++d.presents;
    return S_OK;
  }

 private:
  ~SwapChain() override {
    // The count must drop before the device is released: that Release may destroy the device, and
    // the counter with it.
    --*live_;
    back_buffer_->Release();
    device_->Release();
  }
  IDirect3DDevice9* const device_;
  const D3DPRESENT_PARAMETERS parameters_;
  Surface* const back_buffer_;
  int* const live_;
  bool* const lost_;
};

// Owns its back buffer and a reference to the Direct3D object. Additional chains share `was_lost_`
// and `swap_chains_` by pointer, and the reference each holds keeps the device alive until the
// last of them is gone.
class Device final : public Counted<IDirect3DDevice9> {
 public:
  Device(IDirect3D9* direct3d, const D3DPRESENT_PARAMETERS& pp)
      : direct3d_(direct3d), parameters_(pp), back_buffer_(NewBackBuffer(pp)) {
    direct3d_->AddRef();
  }

  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** swap_chain) override {
    if (!pp || !swap_chain) return D3DERR_INVALIDCALL;
    *swap_chain = nullptr;
    {
      // Counted before any forced or real refusal. The lock has a block of its own because
      // CurrentFailures and ResolveParameters take the mutex again below and would deadlock.
      Desktop& d = TheDesktop();
      std::lock_guard<std::mutex> hold(d.mutex);
      ++d.swap_chain_requests;
    }
    const HRESULT forced = CurrentFailures().create_swap_chain;
    if (FAILED(forced)) return forced;
    // The device's window stands in for a null one when the size is looked up. The resolved values
    // are written to the caller's structure, and the chain copies them from there.
    const HRESULT hr = ResolveParameters(pp, pp->hDeviceWindow ? pp->hDeviceWindow : parameters_.hDeviceWindow);
    if (FAILED(hr)) return hr;
    *swap_chain = new SwapChain(this, *pp, &swap_chains_, &was_lost_);
    return S_OK;
  }
  HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (swap_chain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
    back_buffer_->AddRef();
    *surface = back_buffer_;
    return S_OK;
  }
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override {
    // The cast holds only for surfaces made by this implementation. A null pointer stays null and
    // is refused below.
    Surface* s = static_cast<Surface*>(surface);
    RECT area;
    if (!s || s->locked() || !s->Resolve(rect, &area)) return D3DERR_INVALIDCALL;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) s->SetPixel(x, y, color);
    Desktop& d = TheDesktop();
    std::lock_guard<std::mutex> hold(d.mutex);
    // The mutex is taken for the tally alone, after the pixels are written. A pixel filled twice
    // counts twice.
    d.filled += static_cast<long long>(area.right - area.left) * (area.bottom - area.top);
    return S_OK;
  }
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* destination,
                      const RECT* destination_rect, D3DTEXTUREFILTERTYPE filter) override {
    Surface* src = static_cast<Surface*>(source);
    Surface* dst = static_cast<Surface*>(destination);
    RECT s, d;
    if (!src || !dst || src == dst || src->locked() || dst->locked() || !src->Resolve(source_rect, &s) ||
        !dst->Resolve(destination_rect, &d) || filter < D3DTEXF_NONE || filter > D3DTEXF_LINEAR)
      return D3DERR_INVALIDCALL;
    // The destination rectangle is also the clip, so all of it is written. D3DTEXF_NONE and
    // D3DTEXF_POINT both take the nearest pixel.
    Stretch(*src, s, d, d, filter == D3DTEXF_LINEAR, [dst](int x, int y, std::uint32_t p) { dst->SetPixel(x, y, p); });
    return S_OK;
  }
  HRESULT TestCooperativeLevel() override {
    // While the failure is set this reports the loss and remembers it. After it is cleared the
    // answer is D3DERR_DEVICENOTRESET until Reset succeeds, then S_OK. A failure set and cleared
    // between calls to this and to Present leaves no trace.
    if (CurrentFailures().device_lost) {
      was_lost_ = true;
      return D3DERR_DEVICELOST;
    }
    return was_lost_ ? D3DERR_DEVICENOTRESET : S_OK;
  }
  HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override {
    // The count falls when a chain is destroyed, so every reference to every additional chain must
    // be released first. A back buffer surface still held by a caller does not block the reset.
    if (!pp || CurrentFailures().device_lost || swap_chains_ > 0) return D3DERR_INVALIDCALL;
    was_lost_ = false;
    return S_OK;
  }
  HRESULT Present(const RECT* source_rect, const RECT* destination_rect, HWND override_window,
                  const RGNDATA* dirty_region) override {
    if (CurrentFailures().device_lost || was_lost_) {
      was_lost_ = true;
      return D3DERR_DEVICELOST;
    }
    const HWND window = override_window ? override_window : parameters_.hDeviceWindow;
    if (source_rect || destination_rect || dirty_region || window != kDesktop || back_buffer_->locked())
      return D3DERR_INVALIDCALL;
    Desktop& d = TheDesktop();
    std::lock_guard<std::mutex> hold(d.mutex);
    d3d9_stand_in::Picture& picture = d.picture;
    // The back buffer is shown over the whole client area, stretched if their sizes differ.
    for (int y = 0; y < picture.height; ++y) {
      // Rounds down to the nearest earlier row, so the result stays below the back buffer's
      // height: 240 rows on a 768-row desktop put row 767 at 767 * 240 / 768 = 239. An empty
      // picture never reaches the division.
      const int sy = static_cast<int>(static_cast<long long>(y) * back_buffer_->height() / picture.height);
      // Equal widths need no column mapping, which saves a division for each pixel.
      if (back_buffer_->width() == picture.width) {
        for (int x = 0; x < picture.width; ++x)
          picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = back_buffer_->Pixel(x, sy);
        continue;
      }
      for (int x = 0; x < picture.width; ++x) {
        const int sx = static_cast<int>(static_cast<long long>(x) * back_buffer_->width() / picture.width);
        picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = back_buffer_->Pixel(sx, sy);
      }
    }
    // A device's own present raises both counters, so PresentCount includes what
    // DevicePresentCount reports.
    ++d.presents;
    ++d.device_presents;
    return S_OK;
  }

 private:
  ~Device() override {
    back_buffer_->Release();
    direct3d_->Release();
  }
  IDirect3D9* const direct3d_;
  const D3DPRESENT_PARAMETERS parameters_;
  Surface* const back_buffer_;
  bool was_lost_ = false;
  int swap_chains_ = 0;
};

// Keeps no state beyond its reference count: mode and size come from the shared desktop at each
// call, so a resize shows in the next answer.
class Direct3D final : public Counted<IDirect3D9> {
 public:
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    const HRESULT forced = CurrentFailures().display_mode;
    if (FAILED(forced)) return forced;
    if (adapter != D3DADAPTER_DEFAULT || !mode) return D3DERR_INVALIDCALL;
    int width, height;
    DesktopSize(&width, &height);
    *mode = D3DDISPLAYMODE{static_cast<UINT>(width), static_cast<UINT>(height), 60, D3DFMT_X8R8G8B8};
    return S_OK;
  }
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                          D3DFORMAT back_buffer_format, BOOL) override {
    const HRESULT forced = CurrentFailures().check_device_type;
    if (FAILED(forced)) return forced;
    if (adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || display_format != D3DFMT_X8R8G8B8 || back_buffer_format != D3DFMT_X8R8G8B8)
      return D3DERR_NOTAVAILABLE;
    return S_OK;
  }
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD flags,
                       D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // Keeps just the three processing bits, so other flags do not matter. 0x42 leaves 0x40 and
    // passes, while 0x60 or none of them matches no single value and is refused.
    const DWORD processing =
        flags & (kSoftwareVertexProcessing | D3DCREATE_HARDWARE_VERTEXPROCESSING | kMixedVertexProcessing);
    if (adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL || !pp ||
        (processing != kSoftwareVertexProcessing && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
         processing != kMixedVertexProcessing))
      return D3DERR_INVALIDCALL;
    {
      Desktop& d = TheDesktop();
      std::unique_lock<std::mutex> hold(d.mutex);
      // Raised under the mutex before the wait, so a test polling DeviceCreationsHeld sees the
      // call once it is parked. The wait gives up the mutex, which lets the test read the count
      // and end the hold.
      ++d.creations_held;
      // The condition is checked again on each wake-up, so a stray wake-up, or a hold set again
      // before this thread runs, keeps it waiting.
      d.released.wait(hold, [&d] { return !d.hold_creation; });
      --d.creations_held;
    }
    // Written back to the caller's structure, and copied from there into the device as its default
    // window for Present.
    if (!pp->hDeviceWindow) pp->hDeviceWindow = focus_window;
    if (pp->hDeviceWindow != kDesktop) return D3DERR_INVALIDCALL;
    const HRESULT hr = ResolveParameters(pp, pp->hDeviceWindow);
    if (FAILED(hr)) return hr;
    *device = new Device(this, *pp);
    Desktop& d = TheDesktop();
    std::lock_guard<std::mutex> hold(d.mutex);
    // Reached on success alone, so refused creations are not counted.
    ++d.devices;
    return S_OK;
  }

 private:
  ~Direct3D() override = default;
};

}  // namespace

IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  if (CurrentFailures().create_gives_null || sdk_version != D3D_SDK_VERSION) return nullptr;
  return new Direct3D;
}

HWND GetDesktopWindow() { return kDesktop; }

BOOL GetClientRect(HWND window, RECT* rect) {
  if (window != kDesktop || !rect) return FALSE;
  int width, height;
  DesktopSize(&width, &height);
  *rect = RECT{0, 0, width, height};
  return TRUE;
}

// Just counts the request: the rectangle is ignored and the picture stays as it is.
BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  if (window != kDesktop) return FALSE;
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  ++d.invalidations;
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  if (window != kDesktop) return FALSE;
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  ++d.updates;
  return TRUE;
}

namespace d3d9_stand_in {

// Replaces the whole set, so a field left at its default ends a failure set earlier. Calls that
// have already taken their copy finish with the old values.
void SetFailures(const Failures& failures) {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  d.failures = failures;
}

void HoldDeviceCreation(bool hold) {
  Desktop& d = TheDesktop();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.hold_creation = hold;
  }
  // Notified after the mutex is released, so a woken thread can take it at once. Setting the hold
  // also notifies, but the waiters find it still set and go on waiting.
  d.released.notify_all();
}

int DeviceCreationsHeld() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.creations_held;
}

// Also lets go of any held CreateDevice call, which then finishes after the counters were cleared
// and adds to the new DevicesCreated. `creations_held` is left alone because each waiting call
// lowers it itself.
void Reset() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  d.failures = Failures{};
  d.presents = d.device_presents = d.devices = d.swap_chain_requests = d.invalidations = d.updates = 0;
  d.filled = 0;
  d.Blacken(1024, 768);
  d.hold_creation = false;
  d.released.notify_all();
}

void SetDesktopClientSize(int width, int height) {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  // Negative sizes become 0. On an empty desktop, back buffers that take their size from the
  // window are refused.
  d.Blacken(std::max(width, 0), std::max(height, 0));
}

// Returns a copy made under the mutex, so a test can examine it while another thread goes on
// presenting.
Picture DesktopPicture() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.picture;
}

int PresentCount() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.presents;
}

int DevicePresentCount() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.device_presents;
}

int LiveObjectCount() { return g_live_objects.load(); }

int DevicesCreated() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.devices;
}

int SwapChainRequests() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.swap_chain_requests;
}

int DesktopInvalidations() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.invalidations;
}

int DesktopUpdates() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.updates;
}

long long FilledPixels() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.filled;
}

}  // namespace d3d9_stand_in

#endif
