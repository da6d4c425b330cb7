#include "visual/desktop_presentation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

#ifndef _WIN32
std::vector<std::uint32_t> Uniform(int width, int height, std::uint32_t bgrx) {
  // The cast applies to width alone, so the multiplication is already done in size_t.
  return std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, bgrx);
}

// Hands a uniform picture over; the buffer given back may be anything.
bool HandOver(DesktopPresentation& desktop, std::uint32_t bgrx, int width = 16, int height = 9) {
  std::vector<std::uint32_t> pixels = Uniform(width, height, bgrx);
  return desktop.HandOver(&pixels, width, height);
}

std::uint32_t DesktopCentre() {
  const d3d9_stand_in::Picture desktop = d3d9_stand_in::DesktopPicture();
  // The mask drops the unused top byte of X8R8G8B8, leaving 0xRRGGBB to compare.
  return desktop.At(desktop.width / 2, desktop.height / 2) & 0xFFFFFFu;
}

// The thread lets go of its device as soon as no presentation is left, unless a test says.
class DesktopPresentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DesktopPresentation::AwaitTheEnd();
    d3d9_stand_in::Reset();
    DesktopPresentation::SetLinger(0);
  }
  void TearDown() override {
    DesktopPresentation::SetLinger(0);
    DesktopPresentation::AwaitTheEnd();
    d3d9_stand_in::Reset();
  }
};

TEST_F(DesktopPresentationTest, PresentsTheLatestPictureAndLeavesNothingBehind) {
  {
    DesktopPresentation desktop;
    EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 0) << "a device before any picture";
    ASSERT_TRUE(HandOver(desktop, 0xFF0000));
    desktop.Finish();
    EXPECT_TRUE(desktop.has_presenter());
    EXPECT_EQ(d3d9_stand_in::PresentCount(), 1);
    EXPECT_EQ(DesktopCentre(), 0xFF0000u);
    // Faster than they can be presented: some are replaced, the last one is shown.
    for (int n = 0; n < 40; ++n) ASSERT_TRUE(HandOver(desktop, n % 2 ? 0x00FF00 : 0xFF0000));
    ASSERT_TRUE(HandOver(desktop, 0x0000FF));
    desktop.Finish();
    EXPECT_GE(d3d9_stand_in::PresentCount(), 2);
    EXPECT_LE(d3d9_stand_in::PresentCount(), 42);
    EXPECT_EQ(DesktopCentre(), 0x0000FFu);
    // A picture still waiting when the presentation ends is dropped.
    ASSERT_TRUE(HandOver(desktop, 0xFF0000));
  }
  DesktopPresentation::AwaitTheEnd();
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 1);
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), 0);
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 1);
}

TEST_F(DesktopPresentationTest, APresenterThatCannotBeMadeLeavesTheDesktopOut) {
  struct Case {
    const char* name;
    d3d9_stand_in::Failures failures;
    int devices;
  };
  d3d9_stand_in::Failures no_device, no_chain;
  no_device.check_device_type = D3DERR_NOTAVAILABLE;
  no_chain.create_swap_chain = D3DERR_NOTAVAILABLE;
  const Case cases[] = {{"no device", no_device, 0}, {"no swap chain", no_chain, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d9_stand_in::Reset();
    d3d9_stand_in::SetFailures(c.failures);
    {
      DesktopPresentation desktop;
      EXPECT_TRUE(HandOver(desktop, 0xFF0000)) << "the first picture starts the thread";
      desktop.Finish();
      EXPECT_FALSE(desktop.has_presenter());
      EXPECT_FALSE(HandOver(desktop, 0xFF0000)) << "asked again after it failed";
      EXPECT_EQ(d3d9_stand_in::PresentCount(), 0);
      // One made since tries again, and with Direct3D working again succeeds.
      d3d9_stand_in::SetFailures({});
      DesktopPresentation next;
      EXPECT_TRUE(HandOver(next, 0x00FF00));
      next.Finish();
      EXPECT_TRUE(next.has_presenter());
      EXPECT_FALSE(desktop.has_presenter());
      EXPECT_EQ(d3d9_stand_in::PresentCount(), 1);
      EXPECT_EQ(DesktopCentre(), 0x00FF00u);
    }
    DesktopPresentation::AwaitTheEnd();
    EXPECT_EQ(d3d9_stand_in::DevicesCreated(), c.devices + 1);
    EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), 0);
  }
}

TEST_F(DesktopPresentationTest, NoPictureNoThread) {
  DesktopPresentation desktop;
  EXPECT_FALSE(desktop.HandOver(nullptr, 8, 8));
  std::vector<std::uint32_t> short_buffer = Uniform(8, 7, 0x123456);
  EXPECT_FALSE(desktop.HandOver(&short_buffer, 8, 8));
  EXPECT_EQ(short_buffer, Uniform(8, 7, 0x123456)) << "a refused buffer is left alone";
  EXPECT_FALSE(HandOver(desktop, 0, 0, 1));
  desktop.Finish();  // returns at once: nothing was started
  DesktopPresentation::AwaitTheEnd();
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 0);
}

TEST_F(DesktopPresentationTest, TheNextFileKeepsTheDeviceWhichGoesAfterTheLinger) {
  DesktopPresentation::SetLinger(60000);
  {
    DesktopPresentation first;
    ASSERT_TRUE(HandOver(first, 0xFF0000));
    first.Finish();
  }
  // The first file's end repaints the desktop before the next file's first picture.
  {
    DesktopPresentation second;
    ASSERT_TRUE(HandOver(second, 0x00FF00, 32, 18));
    second.Finish();
    EXPECT_TRUE(second.has_presenter());
    EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 1);
    EXPECT_EQ(DesktopCentre(), 0x00FF00u);
  }
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 1) << "one device for both files";
  // Still lingering: the device is there until the linger ends.
  EXPECT_GT(d3d9_stand_in::LiveObjectCount(), 0);
  DesktopPresentation::SetLinger(0);
  DesktopPresentation::AwaitTheEnd();
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), 0);
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 2) << "repainted once at each file's end";
}

TEST_F(DesktopPresentationTest, AnEndNeverWaitsForADeviceBeingMade) {
  d3d9_stand_in::HoldDeviceCreation(true);
  {
    DesktopPresentation desktop;
    ASSERT_TRUE(HandOver(desktop, 0xFF0000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (d3d9_stand_in::DeviceCreationsHeld() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(d3d9_stand_in::DeviceCreationsHeld(), 1);
  }
  // The presentation is gone while its device is still being made.
  EXPECT_EQ(d3d9_stand_in::DeviceCreationsHeld(), 1);
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 0);
  // A file opened meanwhile hands its pictures to the same thread, which shows them once the
  // device is there.
  DesktopPresentation next;
  ASSERT_TRUE(HandOver(next, 0x0000FF));
  d3d9_stand_in::HoldDeviceCreation(false);
  next.Finish();
  EXPECT_EQ(DesktopCentre(), 0x0000FFu);
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 1);
  // The first file's picture, taken before its end, showed; its end repainted the desktop.
  EXPECT_EQ(d3d9_stand_in::PresentCount(), 2);
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 1);
}
#endif

}  // namespace
