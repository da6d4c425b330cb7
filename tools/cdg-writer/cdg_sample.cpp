// cdg-sample: writes a short CD+G title for trying the plugin's graphics: a border, a letter F
// at the top left (which shows a picture upside down or mirrored) and one coloured square more
// each second. Its sound is a separate file of the same name (the demo makes an mp3).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/cdg_writer.h"

namespace {

constexpr int kPacketsPerSecond = 300;

// Adds empty packets up to the packet that plays at `seconds`.
void SkipTo(CdgWriter& cdg, double seconds) {
  const long due = static_cast<long>(seconds * kPacketsPerSecond);
  const long now = static_cast<long>(cdg.packet_count());
  if (due > now) cdg.Add("skip " + std::to_string(due - now));
}

void Block(CdgWriter& cdg, int row, int column, int rows, int columns, int colour) {
  for (int r = row; r < row + rows; ++r) {
    for (int c = column; c < column + columns; ++c) {
      cdg.Add("tile " + std::to_string(r) + " " + std::to_string(c) + " 0 " +
              std::to_string(colour));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: cdg-sample OUT.cdg [SECONDS, default 5]\n");
    return 2;
  }
  const double seconds = argc == 3 ? std::atof(argv[2]) : 5.0;
  if (!(seconds >= 1.0 && seconds <= 600.0)) {
    std::fprintf(stderr, "cdg-sample: SECONDS from 1 to 600\n");
    return 2;
  }
  CdgWriter cdg;
  // Dark blue, white, orange, then red, green, blue, yellow and magenta.
  cdg.Add("colours 0 0x114 0xFFF 0xF80 0xF00 0x0F0 0x00F 0xFF0 0xF0F");
  cdg.Add("memory 0; border 2");
  Block(cdg, 2, 3, 7, 1, 1);  // the F's stem
  Block(cdg, 2, 4, 1, 5, 1);  // its top bar, the full width
  Block(cdg, 5, 4, 1, 3, 1);  // its middle bar, shorter
  for (int second = 1; second < seconds && second <= 5; ++second) {
    SkipTo(cdg, second);
    Block(cdg, 11, 4 + 8 * (second - 1), 2, 4, 2 + second);
  }
  SkipTo(cdg, seconds);
  if (!cdg.WriteFile(argv[1])) {
    std::fprintf(stderr, "cdg-sample: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote %s: %zu packets, %.1f s\n", argv[1], cdg.packet_count(), seconds);
  return 0;
}
