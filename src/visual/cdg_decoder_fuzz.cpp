// Runs the CD+G decoder over arbitrary bytes and times. After every step it checks the
// position, the result and the ranges of the state, and at the end that the picture is the
// composition of the screen. The screen, colour table and offsets are fields of one object,
// where the sanitizers see no boundaries, so the first packets are also replayed one by one
// against what each may touch: a tile only its own block, a colour load only the table.
// Built with libFuzzer by scripts/fuzz-cdg. Input: one byte giving the number of times (1-8),
// that many 32-bit little-endian times, then the file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "visual/cdg_decoder.h"
#include "visual/memory_cdg_surface.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "CD+G decoder invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckRanges(const CdgDecoder& decoder) {
  Check(decoder.border_colour() >= 0 && decoder.border_colour() <= 15, "border colour");
  Check(decoder.horizontal_offset() >= 0 && decoder.horizontal_offset() <= 5, "horizontal offset");
  Check(decoder.vertical_offset() >= 0 && decoder.vertical_offset() <= 11, "vertical offset");
}

// The whole screen and picture: costly, so only after the last step. Not instrumented for
// coverage, since its branches say nothing about the decoder.
__attribute__((no_sanitize("coverage"))) void CheckPicture(const CdgDecoder& decoder,
                                                           const MemoryCdgSurface& surface) {
  const int h = decoder.horizontal_offset(), v = decoder.vertical_offset();
  const std::uint32_t border = decoder.ColourTableEntry(decoder.border_colour());
  for (int y = 0; y < CdgDecoder::kHeight; ++y) {
    for (int x = 0; x < CdgDecoder::kWidth; ++x) {
      Check(decoder.ScreenIndex(x, y) <= 15, "screen index");
      const bool inside = y >= 12 && y <= 203 && x >= 6 && x <= 293;
      const std::uint32_t want = inside ? decoder.ColourTableEntry(decoder.ScreenIndex(x + h, y + v)) : border;
      Check(surface.Pixel(x, y) == want, "picture differs from the composed screen");
    }
  }
}

// What the decoder shows, to compare before and after a packet.
struct State {
  std::uint8_t screen[CdgDecoder::kHeight][CdgDecoder::kWidth];
  std::uint32_t colours[16];

  explicit State(const CdgDecoder& decoder) {
    for (int y = 0; y < CdgDecoder::kHeight; ++y)
      for (int x = 0; x < CdgDecoder::kWidth; ++x) screen[y][x] = decoder.ScreenIndex(x, y);
    for (int i = 0; i < 16; ++i) colours[i] = decoder.ColourTableEntry(i);
  }
};

__attribute__((no_sanitize("coverage"))) void CheckFootprint(CdgDecoder& decoder, const CdgPacket& packet) {
  static State before(decoder);
  before = State(decoder);
  decoder.ExecutePacket(packet);
  const State after(decoder);
  const bool graphics = (packet.command & 0x3F) == 9;
  const int instruction = packet.instruction & 0x3F;
  if (!(graphics && (instruction == 30 || instruction == 31)))
    Check(std::memcmp(before.colours, after.colours, sizeof after.colours) == 0, "colour table touched");
  if (graphics && (instruction == 1 || instruction == 20 || instruction == 24)) return;  // whole screen
  // A tile's block, empty when the tile lies outside the 18 x 50 grid; a border preset all but
  // the window the picture shows; nothing for the rest.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool outside_window = false;
  if (graphics && instruction == 2) {
    outside_window = true;
    x0 = 6, y0 = 12, x1 = 294, y1 = 204;
  } else if (graphics && (instruction == 6 || instruction == 38)) {
    const int row = packet.data[2] & 0x1F, column = packet.data[3] & 0x3F;
    if (row < 18 && column < 50) {
      x0 = column * 6, y0 = row * 12;
      x1 = x0 + 6, y1 = y0 + 12;
    }
  }
  for (int y = 0; y < CdgDecoder::kHeight; ++y)
    for (int x = 0; x < CdgDecoder::kWidth; ++x)
      if ((x >= x0 && x < x1 && y >= y0 && y < y1) == outside_window)
        Check(before.screen[y][x] == after.screen[y][x], "a packet wrote outside its footprint");
}

const std::string& ScratchPath() {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/cdg-fuzz-" + std::to_string(getpid()) + ".cdg";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t times = data[0] % 8 + 1;
  if (size < 1 + 4 * times) return 0;
  const std::uint8_t* file = data + 1 + 4 * times;
  const size_t file_size = size - 1 - 4 * times;

  std::FILE* out = std::fopen(ScratchPath().c_str(), "wb");
  if (!out) return 0;
  std::fwrite(file, 1, file_size, out);
  std::fclose(out);

  static MemoryCdgSurface surface;
  CdgDecoder decoder;
  decoder.AttachSurface(&surface);
  Check(decoder.Open(ScratchPath().c_str()), "open");
  Check(decoder.duration() == static_cast<std::int32_t>(file_size / 24 * 1000 / 300), "duration");
  for (size_t i = 0; i < times; ++i) {
    std::int32_t t;
    std::memcpy(&t, data + 1 + 4 * i, 4);
    const std::int32_t before = decoder.position();
    const bool more = decoder.AdvanceTo(t);
    const std::int32_t target = t < 0 ? 0 : t;
    const std::int32_t after = decoder.position();
    Check(after % 10 == 0 && after <= target && target - after < 10, "position");
    // The call read packets `first` to `last` - 1 of the file: from its start if it rewound.
    const std::int64_t first = (target < before ? 0 : before) / 10 * 3;
    const std::int64_t last = after / 10 * 3;
    const bool ran_out = last > first && last > static_cast<std::int64_t>(file_size / 24);
    Check(more == !ran_out, "result");
    CheckRanges(decoder);
  }
  CheckPicture(decoder, surface);

  CdgDecoder replay;
  replay.AttachSurface(&surface);
  for (size_t at = 0; at + CdgDecoder::kPacketBytes <= file_size && at < 24 * CdgDecoder::kPacketBytes;
       at += CdgDecoder::kPacketBytes) {
    CdgPacket packet;
    std::memcpy(&packet, file + at, sizeof packet);
    CheckFootprint(replay, packet);
  }
  return 0;
}
