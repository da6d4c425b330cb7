/*
 * Drives DesktopPresenter through its whole life (device, frame swap chain, presented frames,
 * destruction) and judges it by return codes, reference counts and the pixels that end up on show.
 * Small synthetic frames go in and a snapshot of the desktop comes back, read through GDI on
 * Windows and from the d3d9_stand_in state elsewhere. That state is global, so the fixture resets
 * it before each test and compares the live object count at the end. Tests needing injected
 * failures, a resizable desktop or present counts are built only without _WIN32. Each follows the
 * order the presenter needs: InitDevice, then CreateFrameSwapChain, then PresentFrame.
 */
#include "visual/desktop_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Equals Rgb(0, 0, 128). Raw picture pixels are masked with 0xFFFFFF before being compared with
// it, because their top byte carries no colour.
constexpr std::uint32_t kGroundRgb = 0x000080;

// Pixels 0x00RRGGBB, the bytes blue, green, red, unused: the layout of X8R8G8B8.
struct Frame {
  int width;
  int height;
  // Row by row from the top, without padding, so row_size() is also the distance between rows. The
  // pointer from data() is good only while this vector lives unchanged.
  std::vector<std::uint32_t> pixels;
  const void* data() const { return pixels.data(); }
  int row_size() const { return width * 4; }
};

// Nothing is clamped: each channel must be 0 to 255, or its bits spill into its neighbours.
// Rgb(255, 0, 0x33) gives 0x00FF0033.
std::uint32_t Rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}
int Red(std::uint32_t p) { return (p >> 16) & 0xFF; }
int Green(std::uint32_t p) { return (p >> 8) & 0xFF; }
int Blue(std::uint32_t p) { return p & 0xFF; }

// Four distinct corners: red, green / blue, white.
Frame FourColours() { return Frame{2, 2, {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)}}; }

// Red rising to the right and green downwards, both from 0 to 255.
Frame Gradient(int width, int height) {
  // Both sides must be at least 2, since the ramps divide by side - 1. Adding half the divisor
  // rounds to nearest: at width 170, x = 1 gives (255 + 84) / 169 = 2. The constant blue 0x33
  // tells the frame apart from both the ground and black.
  Frame f{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      f.pixels.push_back(Rgb((x * 255 + (width - 1) / 2) / (width - 1), (y * 255 + (height - 1) / 2) / (height - 1), 0x33));
  return f;
}

::testing::AssertionResult Near(std::uint32_t actual, double r, double g, double b, double tolerance) {
  // Each channel is compared alone and the limit is inclusive, so a tolerance of 0 demands an
  // exact match. The unused top byte plays no part.
  if (std::fabs(Red(actual) - r) <= tolerance && std::fabs(Green(actual) - g) <= tolerance &&
      std::fabs(Blue(actual) - b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << Red(actual) << ", " << Green(actual) << ", " << Blue(actual)
                                       << ") is not within " << tolerance << " of (" << r << ", " << g << ", " << b
                                       << ")";
}

// What the desktop shows: natively the stand-in's picture of it; on Windows the screen as GDI
// reads it back, once the device has carried out every call made so far.
struct Shot {
  // A size of 0 x 0 means that the screen could not be read. Tests assert a positive width before
  // calling At, which checks no bounds.
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  // The cast comes before the multiplication so that the index is computed in std::size_t rather
  // than int.
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFFu; }
};

Shot Shown(const DesktopPresenter& presenter) {
  Shot shot;
#ifdef _WIN32
  IDirect3DDevice9* device = presenter.device();
  IDirect3DQuery9* done = nullptr;
  if (!device || FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &done))) return shot;
  // Presentation is asynchronous, so an event is put at the end of the command stream and polled.
  // D3DGETDATA_FLUSH makes sure the queued commands are submitted, without which the event might
  // never be reached. The wait ends after 2000 rounds of Sleep(1), and the screen is then read
  // anyway.
  done->Issue(D3DISSUE_END);
  for (int waited = 0; waited < 2000 && done->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE; ++waited) Sleep(1);
  done->Release();
  RECT client;
  if (!GetClientRect(presenter.window(), &client)) return shot;
  const int width = client.right - client.left, height = client.bottom - client.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so its first row is the top one, as Shot::At
  // expects. With a positive height the picture would come out upside down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel, rows need no padding to reach their four-byte alignment, which lets the
  // whole image be copied below as one run of width * height values.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(presenter.window());
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The size is set only once the copy has succeeded, so a failed one leaves the shot empty and
    // the caller's width check catches it.
    if (BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY)) {
      shot.width = width;
      shot.height = height;
      const auto* first = static_cast<const std::uint32_t*>(bits);
      // The pixels are copied out here because the memory behind `bits` belongs to the bitmap and
      // goes with it.
      shot.pixels.assign(first, first + static_cast<std::size_t>(width) * height);
    }
    // The bitmap has to be deselected first: GDI does not delete one that is still selected into a
    // device context.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(presenter.window(), screen);
#else
  (void)presenter;
  d3d9_stand_in::Picture picture = d3d9_stand_in::DesktopPicture();
  shot.width = picture.width;
  shot.height = picture.height;
  shot.pixels = std::move(picture.pixels);
#endif
  return shot;
}

#ifdef _WIN32
// Under Wine without OpenGL there is no Direct3D (the stand-in always has it); the tests skip
// then, saying why.
struct Availability {
  bool available;
  HRESULT code;
  bool has_direct3d;
};

// The probe runs once per process, at the first call, and later tests reuse its answer. Its
// presenter is destroyed when the lambda returns, so whether a Direct3D object existed is stored
// as a flag and not as a pointer.
const Availability& Direct3DAvailability() {
  static const Availability availability = [] {
    DesktopPresenter probe;
    const HRESULT hr = probe.InitDevice(GetDesktopWindow());
    return Availability{SUCCEEDED(hr), hr, probe.direct3d() != nullptr};
  }();
  return availability;
}
#endif

// Gives each test a fresh presenter and checks afterwards that it gave everything back. Derived
// tests rely on live_before_ as the count from before the presenter made anything.
class DesktopPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // The reset precedes the count, so that the baseline belongs to the state in which this test
    // starts.
    d3d9_stand_in::Reset();
    live_before_ = d3d9_stand_in::LiveObjectCount();
#endif
#ifdef _WIN32
    const Availability& a = Direct3DAvailability();
    // Skipping in SetUp keeps the test body from running. TearDown still runs, and there Destroy
    // meets a presenter that was never started, which is harmless.
    if (!a.available)
      GTEST_SKIP() << (a.has_direct3d ? "no Direct3D 9 device on the desktop window here, code 0x"
                                      : "Direct3DCreate9 is unavailable here, code 0x")
                   << std::hex << static_cast<unsigned long>(a.code);
#endif
  }
  void TearDown() override {
    // The explicit call is needed because presenter_ is destroyed only after TearDown, too late
    // for the leak check below.
    presenter_.Destroy();
#ifndef _WIN32
    EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), live_before_) << "objects leaked";
#endif
  }

  // A failed ASSERT returns from this helper only, not from the test. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, so they do not go on without a device or a chain.
  void Ready(const Frame& frame) {
    ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
    ASSERT_EQ(presenter_.CreateFrameSwapChain(frame.width, frame.height, frame.row_size()), S_OK);
  }

  DesktopPresenter presenter_;
  int live_before_ = 0;
};

TEST_F(DesktopPresenterTest, InitDeviceTwiceKeepsTheFirstDevice) {
  ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
  IDirect3DDevice9* first = presenter_.device();
  IDirect3D9* direct3d = presenter_.direct3d();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(presenter_.window(), GetDesktopWindow());
  EXPECT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
  EXPECT_EQ(presenter_.device(), first);
  EXPECT_EQ(presenter_.direct3d(), direct3d);
#ifndef _WIN32
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 1);
#endif
}

TEST_F(DesktopPresenterTest, CreateFrameSwapChainTwiceReplacesTheChainAndReadsTheTargetAgain) {
  ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
  ASSERT_EQ(presenter_.CreateFrameSwapChain(2, 2, 8), S_OK);
  IDirect3DSwapChain9* first = presenter_.frame_swap_chain();
  ASSERT_NE(first, nullptr);
  // Our own reference keeps the first chain alive past its replacement. The later Release can then
  // report the remaining count, where 0 shows that the presenter dropped its reference.
  first->AddRef();
#ifndef _WIN32
  const int live = d3d9_stand_in::LiveObjectCount();
  d3d9_stand_in::SetDesktopClientSize(640, 360);
#endif
  // The row size is 170 pixels * 4 bytes = 680. The desktop was resized just before, so the target
  // matches only if this call reads the client area afresh.
  ASSERT_EQ(presenter_.CreateFrameSwapChain(170, 96, 680), S_OK);
  EXPECT_NE(presenter_.frame_swap_chain(), nullptr);
  // Ours is the only reference left: the presenter let go of its own.
  EXPECT_EQ(first->Release(), 0u);
  RECT client;
  ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &client));
  EXPECT_EQ(presenter_.target().left, client.left);
  EXPECT_EQ(presenter_.target().top, client.top);
  EXPECT_EQ(presenter_.target().right, client.right);
  EXPECT_EQ(presenter_.target().bottom, client.bottom);
#ifndef _WIN32
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), live);
  EXPECT_EQ(presenter_.target().right, 640);
  EXPECT_EQ(presenter_.target().bottom, 360);
#endif
}

TEST_F(DesktopPresenterTest, PresentFrameWithoutDeviceOrSwapChainDoesNothing) {
  const Frame frame = FourColours();
  EXPECT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
  // A device alone is not enough: without a frame swap chain the call still reports success and
  // presents nothing.
  EXPECT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  EXPECT_EQ(presenter_.frame_swap_chain(), nullptr);
  // The frame's corner colour never reached the screen.
  const Shot shot = Shown(presenter_);
  ASSERT_GT(shot.width, 0);
  EXPECT_NE(shot.At(0, 0), Rgb(255, 0, 0));
#ifndef _WIN32
  EXPECT_EQ(d3d9_stand_in::PresentCount(), 0);
#endif
}

// A sample position with two expected colours, as the filter differs by platform. Fractions run
// from 0 to 1 inclusive.
struct BlendPoint {
  double x, y;  // fractions of the target
  double r, g, b;     // filtered linearly
  double nr, ng, nb;  // the nearest pixel
};

TEST_F(DesktopPresenterTest, TwoByTwoFrameIsStretchedOverTheTargetWithLinearFiltering) {
  const Frame frame = FourColours();
  ASSERT_NO_FATAL_FAILURE(Ready(frame));
  ASSERT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  const Shot shot = Shown(presenter_);
  ASSERT_GT(shot.width, 0);
  EXPECT_EQ(shot.width, presenter_.target().right);
  EXPECT_EQ(shot.height, presenter_.target().bottom);
  // A point filter would give one of the four pure colours at every one of these but the
  // corners. Wine presents onto the desktop window through GDI, which takes the nearest pixel.
#ifdef _WIN32
  constexpr bool kLinear = false;
#else
  constexpr bool kLinear = true;
#endif
  // Worked from the 2 x 2 frame: a fraction f falls at source position 2f - 0.5, held between 0
  // and 1. At x = 0.375 that is 0.25, so the top row mixes 0.75 red with 0.25 green: 191.25 and
  // 63.75. The nearest pixel at 0.375 is column 0, pure red; at 0.5 it is already column 1.
  const BlendPoint points[] = {
      {0, 0, 255, 0, 0, 255, 0, 0},
      {1, 0, 0, 255, 0, 0, 255, 0},
      {0, 1, 0, 0, 255, 0, 0, 255},
      {1, 1, 255, 255, 255, 255, 255, 255},
      {0.5, 0.5, 127.5, 127.5, 127.5, 255, 255, 255},
      {0.375, 0, 191.25, 63.75, 0, 255, 0, 0},
      {0, 0.625, 63.75, 0, 191.25, 0, 0, 255},
      {0.5, 1, 127.5, 127.5, 255, 255, 255, 255},
  };
  for (const BlendPoint& p : points) {
    // A fraction of 1 would land one past the last pixel, so it is pulled back to the edge.
    const int x = std::min(static_cast<int>(p.x * shot.width), shot.width - 1);
    const int y = std::min(static_cast<int>(p.y * shot.height), shot.height - 1);
    EXPECT_TRUE(kLinear ? Near(shot.At(x, y), p.r, p.g, p.b, 4) : Near(shot.At(x, y), p.nr, p.ng, p.nb, 4))
        << "at " << x << ", " << y;
  }
#ifndef _WIN32
  // This count takes in presents of the ground as well, so 1 also shows that none was laid when
  // the target fills the client area.
  EXPECT_EQ(d3d9_stand_in::PresentCount(), 1);
#endif
}

TEST_F(DesktopPresenterTest, GradientFrameStaysLinearWhenStretched) {
  const Frame frame = Gradient(170, 96);
  ASSERT_NO_FATAL_FAILURE(Ready(frame));
  ASSERT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  const Shot shot = Shown(presenter_);
  ASSERT_GT(shot.width, 0);
  // Filtering a linear ramp linearly gives the ramp again, clamped at the frame's edge pixels.
  auto ramp = [](int at, int shown, int source) {
    // Maps the centre of a shown pixel to the source, where centres lie at half positions. With
    // 170 pixels shown over 340, pixel 31 falls at 31.5 / 2 - 0.5 = 15.25 and should read 15.25 *
    // 255 / 169, about 23. Pixel 0 gives -0.25 and is clamped to 0.
    const double u = std::min(std::max((at + 0.5) * source / shown - 0.5, 0.0), source - 1.0);
    return u * 255.0 / (source - 1);
  };
  int checked = 0;
  for (int y = 0; y < shot.height; y += 29)
    for (int x = 0; x < shot.width; x += 31) {
      ++checked;
      // A tolerance of 3 also admits nearest-pixel stretching: the steeper vertical ramp rises
      // about 2.7 a source row, so half a row is off by about 1.35, plus rounding.
      ASSERT_TRUE(Near(shot.At(x, y), ramp(x, shot.width, 170), ramp(y, shot.height, 96), 0x33, 3))
          << "at " << x << ", " << y;
    }
  // Guards against a screen so small that the loops would pass while checking next to nothing.
  EXPECT_GT(checked, 100);
}

TEST_F(DesktopPresenterTest, DestroyReleasesEverything) {
  const Frame frame = FourColours();
  ASSERT_NO_FATAL_FAILURE(Ready(frame));
  ASSERT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  IDirect3D9* direct3d = presenter_.direct3d();
  IDirect3DDevice9* device = presenter_.device();
  IDirect3DSwapChain9* chain = presenter_.frame_swap_chain();
  // The extra references keep the three objects alive through Destroy, so that their final counts
  // can be read afterwards.
  direct3d->AddRef();
  device->AddRef();
  chain->AddRef();
  presenter_.Destroy();
  EXPECT_EQ(presenter_.direct3d(), nullptr);
  EXPECT_EQ(presenter_.device(), nullptr);
  EXPECT_EQ(presenter_.frame_swap_chain(), nullptr);
  EXPECT_EQ(presenter_.window(), nullptr);
  // A chain holds its device and a device its Direct3D object, hence this order.
  EXPECT_EQ(chain->Release(), 0u);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(direct3d->Release(), 0u);
  // The second call must add nothing: the counts below still show a single invalidation and a
  // single update.
  presenter_.Destroy();
  EXPECT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
#ifndef _WIN32
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), live_before_);
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 1);
  EXPECT_EQ(d3d9_stand_in::DesktopUpdates(), 1);
  EXPECT_EQ(d3d9_stand_in::PresentCount(), 1);
#endif
}

TEST_F(DesktopPresenterTest, PresentsAgainAfterDestroyAndNewDevice) {
  const Frame first = FourColours();
  ASSERT_NO_FATAL_FAILURE(Ready(first));
  ASSERT_EQ(presenter_.PresentFrame(first.data()), S_OK);
  presenter_.Destroy();
  // Both the size and the corner colours differ from the first frame, so a leftover chain or
  // picture could not pass the checks.
  const Frame second = Gradient(170, 96);
  ASSERT_NO_FATAL_FAILURE(Ready(second));
  ASSERT_EQ(presenter_.PresentFrame(second.data()), S_OK);
  const Shot shot = Shown(presenter_);
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(Near(shot.At(0, 0), 0, 0, 0x33, 3));
  EXPECT_TRUE(Near(shot.At(shot.width - 1, shot.height - 1), 255, 255, 0x33, 3));
}

#ifndef _WIN32

TEST_F(DesktopPresenterTest, ALostDeviceIsResetAndPresentsAgain) {
  const Frame first = FourColours();
  ASSERT_NO_FATAL_FAILURE(Ready(first));
  ASSERT_EQ(presenter_.PresentFrame(first.data()), S_OK);
  const int presented = d3d9_stand_in::PresentCount();
  d3d9_stand_in::Failures lost;
  // The loss lasts until SetFailures is called again with an empty set, so the test decides when
  // the device can be reset.
  lost.device_lost = true;
  d3d9_stand_in::SetFailures(lost);
  // Lost: nothing reaches the desktop, and nothing is reset while the loss lasts.
  EXPECT_EQ(presenter_.PresentFrame(first.data()), D3DERR_DEVICELOST);
  EXPECT_EQ(presenter_.PresentFrame(first.data()), D3DERR_DEVICELOST);
  EXPECT_EQ(d3d9_stand_in::PresentCount(), presented);
  d3d9_stand_in::SetFailures({});
  // Usable again: the next frame resets the device, makes the frame swap chain anew and shows.
  const Frame second = Gradient(first.width, first.height);
  // PresentFrame alone brings the device back; the caller does not repeat InitDevice or
  // CreateFrameSwapChain. The new frame keeps the first one's size, because the chain is remade
  // for the dimensions given earlier.
  EXPECT_EQ(presenter_.PresentFrame(second.data()), S_OK);
  EXPECT_EQ(d3d9_stand_in::PresentCount(), presented + 1);
  ASSERT_NE(presenter_.frame_swap_chain(), nullptr);
  const Shot shot = Shown(presenter_);
  ASSERT_GT(shot.width, 0);
  // The first frame has red in this corner, so a picture left from before the loss would fail.
  EXPECT_TRUE(Near(shot.At(0, 0), 0, 0, 0x33, 3));
  EXPECT_EQ(presenter_.PresentFrame(second.data()), S_OK);
  EXPECT_EQ(d3d9_stand_in::PresentCount(), presented + 2);
}

TEST_F(DesktopPresenterTest, TheGroundShowsWhereTheClientAreaOutgrowsTheTarget) {
  // The target is the client area when the frame swap chain is made; grown since, the client
  // area shows the frame over the target and the ground on the rest.
  ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
  // The order matters: the size at the time of CreateFrameSwapChain becomes the target, and the
  // later growth to 1024 x 768 leaves the rest for the ground.
  d3d9_stand_in::SetDesktopClientSize(512, 384);
  const Frame frame = FourColours();
  ASSERT_EQ(presenter_.CreateFrameSwapChain(2, 2, 8), S_OK);
  d3d9_stand_in::SetDesktopClientSize(1024, 768);
  ASSERT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  const d3d9_stand_in::Picture picture = d3d9_stand_in::DesktopPicture();
  ASSERT_EQ(picture.width, 1024);
  // The two outer corners can be exact because the filter clamps there: column 0 of 512 falls at
  // 0.5 * 2 / 512 - 0.5, below 0, and so takes pure red.
  EXPECT_TRUE(Near(picture.At(0, 0), 255, 0, 0, 0));
  EXPECT_TRUE(Near(picture.At(511, 383), 255, 255, 255, 0));
  EXPECT_TRUE(Near(picture.At(255, 191), 127.5, 127.5, 127.5, 2)) << "stretched with linear filtering";
  // The target's right and bottom edges are exclusive, so column 512 and row 384 are the first
  // outside it. The other points lie deeper in the uncovered area.
  for (const auto& at : {std::pair<int, int>{512, 0}, {0, 384}, {1023, 767}, {700, 100}})
    EXPECT_EQ(picture.At(at.first, at.second) & 0xFFFFFFu, kGroundRgb) << at.first << ", " << at.second;
}

TEST_F(DesktopPresenterTest, TheGroundIsLaidOnlyWhereTheTargetLeavesRoomAndOnlyAgainWhenItIsLost) {
  struct Case {
    const char* name;
    int client_width, client_height;  // when the frame swap chain is made; the target
  };
  const Case cases[] = {
      {"the target covers the client area", 1024, 768},
      {"half as wide and as high", 512, 384},
      {"half as high", 1024, 384},
      {"half as wide", 512, 768},
  };
  const Frame first = Gradient(170, 96);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d9_stand_in::Reset();
    // Each case needs a new device. Without this, InitDevice would keep the one from the case
    // before, along with its record of the ground already laid.
    presenter_.Destroy();
    ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
    d3d9_stand_in::SetDesktopClientSize(c.client_width, c.client_height);
    ASSERT_EQ(presenter_.CreateFrameSwapChain(first.width, first.height, first.row_size()), S_OK);
    d3d9_stand_in::SetDesktopClientSize(1024, 768);
    // One shorter side is enough to leave part of the client area uncovered.
    const bool room = c.client_width < 1024 || c.client_height < 768;
    for (int n = 0; n < 3; ++n) ASSERT_EQ(presenter_.PresentFrame(first.data()), S_OK);
    // DevicePresentCount counts the ground alone, while PresentCount includes both kinds. Their
    // difference in the next check is therefore the number of frames shown.
    EXPECT_EQ(d3d9_stand_in::DevicePresentCount(), room ? 1 : 0) << "the ground is laid at the first picture only";
    EXPECT_EQ(d3d9_stand_in::PresentCount() - d3d9_stand_in::DevicePresentCount(), 3);
    d3d9_stand_in::Picture shown = d3d9_stand_in::DesktopPicture();
    EXPECT_TRUE(Near(shown.At(0, 0), 0, 0, 0x33, 3));
    EXPECT_TRUE(Near(shown.At(c.client_width - 1, c.client_height - 1), 255, 255, 0x33, 3));
    if (c.client_width < 1024) EXPECT_EQ(shown.At(c.client_width, 0) & 0xFFFFFFu, kGroundRgb);
    if (c.client_height < 768) EXPECT_EQ(shown.At(0, c.client_height) & 0xFFFFFFu, kGroundRgb);
    // Where the target covers everything, this far corner is the frame's own last pixel, with red
    // and green at their full 255.
    EXPECT_EQ(shown.At(1023, 767) & 0xFFFFFFu, room ? kGroundRgb : Rgb(255, 255, 0x33));

    // A client area of another size gets the ground again, once; one the target covers, none.
    d3d9_stand_in::SetDesktopClientSize(1000, 700);
    for (int n = 0; n < 2; ++n) ASSERT_EQ(presenter_.PresentFrame(first.data()), S_OK);
    EXPECT_EQ(d3d9_stand_in::DevicePresentCount(), room ? 2 : 0);
    if (room) EXPECT_EQ(d3d9_stand_in::DesktopPicture().At(999, 699) & 0xFFFFFFu, kGroundRgb);

    // A lost device is reset with the frame swap chain made anew, the target read again.
    d3d9_stand_in::Failures lost;
    lost.device_lost = true;
    d3d9_stand_in::SetFailures(lost);
    EXPECT_EQ(presenter_.PresentFrame(first.data()), D3DERR_DEVICELOST);
    d3d9_stand_in::SetFailures({});
    // The client area returns to the case's size before the recovery, so the target read then
    // fills it and that frame needs no ground: the count stays at 2. Growing it afterwards calls
    // for the ground once more, making 3.
    d3d9_stand_in::SetDesktopClientSize(c.client_width, c.client_height);
    ASSERT_EQ(presenter_.PresentFrame(first.data()), S_OK);
    EXPECT_EQ(d3d9_stand_in::DevicePresentCount(), room ? 2 : 0);
    d3d9_stand_in::SetDesktopClientSize(1024, 768);
    for (int n = 0; n < 2; ++n) ASSERT_EQ(presenter_.PresentFrame(first.data()), S_OK);
    EXPECT_EQ(d3d9_stand_in::DevicePresentCount(), room ? 3 : 0);
    EXPECT_TRUE(Near(d3d9_stand_in::DesktopPicture().At(0, 0), 0, 0, 0x33, 3));
  }
}

TEST_F(DesktopPresenterTest, CopiesRowSizeBytesOfEachRow) {
  // Rows of one pixel in a two-pixel-wide frame: the second column is never written.
  ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
  // The row size is deliberately half of what two pixels need. It also sets the step between
  // source rows: the array below holds 8 bytes in all, and its second value is the start of row 1.
  ASSERT_EQ(presenter_.CreateFrameSwapChain(2, 2, 4), S_OK);
  const std::uint32_t rows[] = {Rgb(255, 0, 0), Rgb(0, 0, 255)};
  ASSERT_EQ(presenter_.PresentFrame(rows), S_OK);
  const d3d9_stand_in::Picture picture = d3d9_stand_in::DesktopPicture();
  EXPECT_TRUE(Near(picture.At(0, 0), 255, 0, 0, 0));
  EXPECT_TRUE(Near(picture.At(0, picture.height - 1), 0, 0, 255, 0));
  EXPECT_TRUE(Near(picture.At(picture.width - 1, 0), 0, 0, 0, 0));
  EXPECT_TRUE(Near(picture.At(picture.width - 1, picture.height - 1), 0, 0, 0, 0));
}

TEST_F(DesktopPresenterTest, CreateFrameSwapChainWithoutDeviceFails) {
  // Only the sign is checked, since a negative HRESULT is all that is promised here.
  EXPECT_LT(presenter_.CreateFrameSwapChain(2, 2, 8), 0);
  EXPECT_EQ(presenter_.frame_swap_chain(), nullptr);
  const Frame frame = FourColours();
  EXPECT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  EXPECT_EQ(d3d9_stand_in::PresentCount(), 0);
}

TEST_F(DesktopPresenterTest, DestroyWithoutWindowRepaintsNothing) {
  { DesktopPresenter never_started; }
  presenter_.Destroy();
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 0);
  EXPECT_EQ(d3d9_stand_in::DesktopUpdates(), 0);
}

TEST_F(DesktopPresenterTest, DestructorDestroysOnce) {
  {
    auto owned = std::make_unique<DesktopPresenter>();
    const Frame frame = FourColours();
    ASSERT_EQ(owned->InitDevice(GetDesktopWindow()), S_OK);
    ASSERT_EQ(owned->CreateFrameSwapChain(2, 2, 8), S_OK);
    ASSERT_EQ(owned->PresentFrame(frame.data()), S_OK);
    // Shows that objects did exist, so that the return to the baseline after the block means
    // something.
    EXPECT_GT(d3d9_stand_in::LiveObjectCount(), live_before_);
  }
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), live_before_);
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 1);
  EXPECT_EQ(d3d9_stand_in::DesktopUpdates(), 1);
  auto owned = std::make_unique<DesktopPresenter>();
  ASSERT_EQ(owned->InitDevice(GetDesktopWindow()), S_OK);
  owned->Destroy();
  owned.reset();
  // One invalidation came from the first presenter and one from this Destroy. The destructor
  // running after it adds none.
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 2);
}

enum class Step { kInitDevice, kCreateFrameSwapChain, kPresentFrame };

// One row of the failure table: what to inject, the step that should report it, and what should be
// left. Steps before that one are expected to succeed.
struct FailureCase {
  const char* name;
  d3d9_stand_in::Failures failures;
  bool foreign_window;  // CreateDevice refuses a window it does not know
  Step step;
  HRESULT expected;
  int live_after;  // objects alive once the step failed
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages, where it
// would otherwise print the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Fields not listed here, such as device_lost, keep their defaults. S_OK in a field means that
// this call is not made to fail.
d3d9_stand_in::Failures Only(bool null_create, HRESULT mode, HRESULT type, HRESULT chain, HRESULT lock) {
  d3d9_stand_in::Failures f;
  f.create_gives_null = null_create;
  f.display_mode = mode;
  f.check_device_type = type;
  f.create_swap_chain = chain;
  f.lock_rect = lock;
  return f;
}

class PresenterFailureTest : public DesktopPresenterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PresenterFailureTest, FailsWithTheStepsCodeLeaksNothingAndRecovers) {
  const FailureCase& c = GetParam();
  const Frame frame = FourColours();
  // Any non-null value other than the desktop's handle will do; the address of a fixture member is
  // a convenient one.
  const HWND foreign = reinterpret_cast<HWND>(&live_before_);
  d3d9_stand_in::SetFailures(c.failures);
  HRESULT hr = presenter_.InitDevice(c.foreign_window ? foreign : GetDesktopWindow());
  if (c.step == Step::kInitDevice) {
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(presenter_.device(), nullptr);
    EXPECT_EQ(presenter_.window(), nullptr);
  } else {
    ASSERT_EQ(hr, S_OK);
    hr = presenter_.CreateFrameSwapChain(frame.width, frame.height, frame.row_size());
    if (c.step == Step::kCreateFrameSwapChain) {
      EXPECT_EQ(hr, c.expected);
      EXPECT_EQ(presenter_.frame_swap_chain(), nullptr);
      // A failed chain leaves the presenter as if none had been asked for, so presenting is again
      // a successful no-op.
      EXPECT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
    } else {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(presenter_.PresentFrame(frame.data()), c.expected);
    }
  }
  // Checks the table itself: a case expecting success would prove nothing about failures.
  EXPECT_LT(c.expected, 0);
  // A chain that fails leaves 3: the Direct3D object, the device and its back buffer. A failing
  // lock comes later, with the chain and its own buffer alive as well, hence 5.
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount() - live_before_, c.live_after);
  EXPECT_EQ(d3d9_stand_in::PresentCount(), 0);

  d3d9_stand_in::SetFailures(d3d9_stand_in::Failures{});
  // Retried on the same presenter. After a failed InitDevice this makes the device; in the later
  // cases it finds one and changes nothing, so DevicesCreated is 1 either way.
  ASSERT_EQ(presenter_.InitDevice(GetDesktopWindow()), S_OK);
  ASSERT_EQ(presenter_.CreateFrameSwapChain(frame.width, frame.height, frame.row_size()), S_OK);
  ASSERT_EQ(presenter_.PresentFrame(frame.data()), S_OK);
  EXPECT_EQ(d3d9_stand_in::PresentCount(), 1);
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 1);
  EXPECT_TRUE(Near(d3d9_stand_in::DesktopPicture().At(0, 0), 255, 0, 0, 0));
  presenter_.Destroy();
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), live_before_);
}

// Live afterwards: the Direct3D object (kept); a device with its back buffer; a frame swap
// chain with its own.
INSTANTIATE_TEST_SUITE_P(
    Steps, PresenterFailureTest,
    ::testing::Values(
        FailureCase{"CreateGivesNull", Only(true, S_OK, S_OK, S_OK, S_OK), false, Step::kInitDevice, E_FAIL, 0},
        FailureCase{"DisplayMode", Only(false, D3DERR_NOTAVAILABLE, S_OK, S_OK, S_OK), false, Step::kInitDevice,
                    D3DERR_NOTAVAILABLE, 1},
        FailureCase{"CheckDeviceType", Only(false, S_OK, D3DERR_INVALIDCALL, S_OK, S_OK), false,
                    Step::kInitDevice, D3DERR_INVALIDCALL, 1},
        FailureCase{"CreateDevice", Only(false, S_OK, S_OK, S_OK, S_OK), true, Step::kInitDevice,
                    D3DERR_INVALIDCALL, 1},
        FailureCase{"CreateAdditionalSwapChain", Only(false, S_OK, S_OK, E_FAIL, S_OK), false,
                    Step::kCreateFrameSwapChain, E_FAIL, 3},
        FailureCase{"LockRect", Only(false, S_OK, S_OK, S_OK, D3DERR_INVALIDCALL), false, Step::kPresentFrame,
                    D3DERR_INVALIDCALL, 5}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

#endif

}  // namespace
