// The desktop presentation's share of the memory: pictures presented through the desktop
// presenter alone, with no film and no plugin, and the process's memory every few thousand
// of them. What the memory benchmark's DLL run gains with the presentation, and loses
// without it, shows up here too when it is Direct3D's own. A plain program, so the Win32 build
// runs it under Wine.
//
//   presenter_memory_bench [WIDTHxHEIGHT] [PICTURES]
//
// Prints the memory after the device was made, every 2500 pictures, per picture presented
// after the first 500 (a new device settles first), and once the device was released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <cstring>
#include <string>
#endif

#include "visual/desktop_presenter.h"

namespace {

constexpr double kMiB = 1 << 20;
constexpr int kSettle = 500;
constexpr int kEvery = 2500;

// The working set (Win32) or resident set (natively), in MiB.
double MemoryMiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<double>(counters.WorkingSetSize) / kMiB;
#else
  std::string status;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) status.append(chunk, n);
    std::fclose(f);
  }
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atof(status.c_str() + at + 6) / 1024;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1280, height = 720;
  if (argc > 3 || (argc >= 2 && (std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0))) {
    std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT] [PICTURES]\n", argv[0]);
    return 2;
  }
  const int pictures = argc == 3 ? std::atoi(argv[2]) : 20000;
  if (pictures <= kSettle) return 2;
  DesktopPresenter presenter;
  if (presenter.InitDevice(GetDesktopWindow()) < 0 || presenter.CreateFrameSwapChain(width, height, width * 4) < 0) {
    std::fprintf(stderr, "presenter_memory_bench: no Direct3D device or frame swap chain\n");
    presenter.Destroy();
    return 1;
  }
  std::printf("%d pictures of %dx%d presented on the desktop\n  device made: %.1f MiB\n", pictures, width, height,
              MemoryMiB());
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  double settled = 0;
  for (int i = 1; i <= pictures; ++i) {
    // A picture that changes, as a film's do.
    pixels[static_cast<std::size_t>(i) % pixels.size()] = 0x00ffffffu * (i & 1);
    if (presenter.PresentFrame(pixels.data()) < 0) {
      std::fprintf(stderr, "presenter_memory_bench: picture %d was not presented\n", i);
      return 1;
    }
    if (i == kSettle) settled = MemoryMiB();
    if (i % kEvery == 0) std::printf("  %6d pictures: %.1f MiB\n", i, MemoryMiB());
  }
  const double last = MemoryMiB();
  presenter.Destroy();
  std::printf("%.0f bytes a picture presented after the first %d; %.1f MiB after the device was released\n",
              (last - settled) * kMiB / (pictures - kSettle), kSettle, MemoryMiB());
  return 0;
}
