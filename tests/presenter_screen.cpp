// Presents frames on the desktop for presenter-screen-check, which reads the X screen back.
// Run in a scratch directory: for each frame it writes <name>.ready (the codes and target seen)
// and waits for the script to create <name>.go. Gives 77 when Direct3DCreate9 is unavailable.
// With the argument "ground" (in a virtual desktop, whose size can change) the desktop is
// 800 x 600 while the frame swap chain is made and grows back before the frame is presented,
// so the frame covers only part of the client area and the ground shows around it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "visual/desktop_presenter.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Existence is tested by opening for reading, so a file that is there but cannot be opened counts
// as absent.
bool Exists(const std::string& name) {
  if (FILE* f = std::fopen(name.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

// MoveFileA does not replace an existing file, so a <name> left by an earlier run makes this
// return false; each run needs a directory without old .ready files.
bool Tell(const std::string& name, const std::string& text) {
  const std::string partial = name + ".part";
  FILE* f = std::fopen(partial.c_str(), "wb");
  if (!f) return false;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  // Whole or not at all: the script polls for the name.
  return MoveFileA(partial.c_str(), name.c_str()) != 0;
}

// Polls every 20 ms, 6000 times at most, so it gives up after roughly two minutes. Only the sleeps
// are counted, not the time the file checks take.
bool AwaitGo(const std::string& name) {
  for (int waited = 0; waited < 120000; waited += 20) {
    if (Exists(name + ".go")) return true;
    Sleep(20);
  }
  std::fprintf(stderr, "no %s.go from the script\n", name.c_str());
  return false;
}

// Packs 0x00RRGGBB, so Rgb(255, 0, 0) is 0x00FF0000. Nothing is masked: each part must be within 0
// to 255 or it spills into its neighbour.
std::uint32_t Rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ground = argc == 2 && std::string(argv[1]) == "ground";
  DesktopPresenter presenter;
  const auto init_start = Clock::now();
  const HRESULT init = presenter.InitDevice(GetDesktopWindow());
  const double init_ms = MillisecondsSince(init_start);
  if (FAILED(init)) {
    std::printf("InitDevice gave %s after %.1f ms\n", Hex(init).c_str(), init_ms);
    return presenter.direct3d() ? 1 : 77;
  }
  std::printf("InitDevice: %.1f ms\n", init_ms);
  if (ground) {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = 800;
    mode.dmPelsHeight = 600;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    const LONG changed = ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN);
    if (changed != DISP_CHANGE_SUCCESSFUL) {
      std::printf("ChangeDisplaySettings to 800 x 600 gave %ld\n", changed);
      return 1;
    }
  }

  const std::vector<std::uint32_t> four = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};
  std::vector<std::uint32_t> gradient;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 170; ++x) gradient.push_back(Rgb((x * 255 + 84) / 169, (y * 255 + 47) / 95, 0x33));

  struct Shown {
    const char* name;
    int width, height;
    const std::vector<std::uint32_t>* pixels;
  };
  std::vector<Shown> shown = {Shown{"four", 2, 2, &four}, Shown{"gradient", 170, 96, &gradient}};
  if (ground) shown = {Shown{"ground", 170, 96, &gradient}};
  for (const Shown& s : shown) {
    const HRESULT chain = presenter.CreateFrameSwapChain(s.width, s.height, s.width * 4);
    if (ground) ChangeDisplaySettingsA(nullptr, 0);
    const auto present_start = Clock::now();
    const HRESULT present = presenter.PresentFrame(s.pixels->data());
    const double present_ms = MillisecondsSince(present_start);
    const RECT& t = presenter.target();
    std::printf("%s: CreateFrameSwapChain %s, PresentFrame %s in %.2f ms\n", s.name, Hex(chain).c_str(),
                Hex(present).c_str(), present_ms);
    std::fflush(stdout);
    const std::string report = std::string(s.name) + " " + Hex(chain) + " " + Hex(present) + " " +
                               std::to_string(t.left) + " " + std::to_string(t.top) + " " +
                               std::to_string(t.right) + " " + std::to_string(t.bottom) + "\n";
    if (!Tell(std::string(s.name) + ".ready", report) || !AwaitGo(s.name)) return 1;
    if (FAILED(chain) || FAILED(present)) return 1;
  }
  if (ground) {
    presenter.Destroy();
    return 0;
  }

  // Figures for the video renderer: what presenting costs once the device is warm.
  const int kRepeats = 50;
  const auto repeat_start = Clock::now();
  HRESULT last = S_OK;
  for (int i = 0; i < kRepeats && SUCCEEDED(last); ++i) last = presenter.PresentFrame(gradient.data());
  std::printf("PresentFrame 170 x 96 onto the desktop: %.2f ms each over %d (last %s)\n",
              MillisecondsSince(repeat_start) / kRepeats, kRepeats, Hex(last).c_str());
  presenter.Destroy();
  return SUCCEEDED(last) ? 0 : 1;
}
