// Runs the CD+G decoder over arbitrary bytes and times. After every step it checks the
// position, the result, the ranges of the state and every screen index; at the end, that the
// picture is the composition of the screen and that a decoder played straight to the final
// position shows the same, however the times went back and forth. The screen, colour table and
// offsets are fields of one object, where the sanitizers see no boundaries, so the first
// packets are also replayed one by one against what each may touch: a tile only its own block,
// a colour load only the table.
// The checks compare whole rows of raw indices (memcmp, memcpy) rather than calling the
// per-pixel accessors: those cannot be inlined into code built without coverage, and called
// for every pixel they took most of each execution.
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

constexpr int kW = CdgDecoder::kWidth;
constexpr int kH = CdgDecoder::kHeight;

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

// The check helpers are not instrumented for coverage, since their branches say nothing about
// the decoder.

// Every index of the screen below 16, after every step: the composition looks them up in the
// colour table unchecked. A plain scan of the decoder's own rows, so without address and
// pointer checks too, which would cost a check per byte.
__attribute__((no_sanitize("coverage", "address", "undefined"))) void CheckIndices(const CdgDecoder& decoder) {
  std::uint8_t all = 0;
  for (int y = 0; y < kH; ++y) {
    const std::uint8_t* row = decoder.ScreenRow(y);
    for (int x = 0; x < kW; ++x) all |= row[x];
  }
  Check(all <= 15, "screen index");
}

// The whole picture: costly, so only after the last step, and without the per-pixel address
// and pointer checks; the ranges and indices checked before keep every read inside the rows.
__attribute__((no_sanitize("coverage", "address", "undefined"))) void CheckPicture(const CdgDecoder& decoder,
                                                           const MemoryCdgSurface& surface) {
  const int h = decoder.horizontal_offset(), v = decoder.vertical_offset();
  std::uint32_t colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = decoder.ColourTableEntry(i);
  const std::uint32_t border = colours[decoder.border_colour()];
  bool picture_ok = true;
  for (int y = 0; y < kH; ++y) {
    const std::uint32_t* out = surface.Picture() + static_cast<std::size_t>(y) * kW;
    const std::uint8_t* shown = y >= 12 && y <= 203 ? decoder.ScreenRow(y + v) + h : nullptr;
    for (int x = 0; x < kW; ++x) {
      const bool inside = shown && x >= 6 && x <= 293;
      picture_ok &= out[x] == (inside ? colours[shown[x]] : border);
    }
  }
  Check(picture_ok, "picture differs from the composed screen");
}

// The same screen, colour table, border, offsets and picture as a decoder opened afresh and
// advanced once to the final position: what playing from the start shows.
__attribute__((no_sanitize("coverage"))) void CheckSameAs(const CdgDecoder& decoder, const MemoryCdgSurface& surface,
                                                          const CdgDecoder& played,
                                                          const MemoryCdgSurface& played_surface) {
  bool same = decoder.border_colour() == played.border_colour() &&
              decoder.horizontal_offset() == played.horizontal_offset() &&
              decoder.vertical_offset() == played.vertical_offset();
  for (int i = 0; i < 16; ++i) same &= decoder.ColourTableEntry(i) == played.ColourTableEntry(i);
  for (int y = 0; y < kH; ++y) same &= std::memcmp(decoder.ScreenRow(y), played.ScreenRow(y), kW) == 0;
  Check(same, "the state differs from the title played from the start");
  Check(std::memcmp(surface.Picture(), played_surface.Picture(), CdgSurface::kPixelCount * sizeof(std::uint32_t)) == 0,
        "the picture differs from the title played from the start");
}

struct Screen {
  std::uint8_t rows[kH][kW];
};

__attribute__((no_sanitize("coverage"))) void CopyScreen(const CdgDecoder& decoder, Screen* screen) {
  for (int y = 0; y < kH; ++y) std::memcpy(screen->rows[y], decoder.ScreenRow(y), kW);
}

// Equal in columns [x0, x1) of row y.
__attribute__((no_sanitize("coverage"))) bool SameSpan(const Screen& before, const CdgDecoder& after, int y, int x0, int x1) {
  return x0 >= x1 || std::memcmp(before.rows[y] + x0, after.ScreenRow(y) + x0, x1 - x0) == 0;
}

__attribute__((no_sanitize("coverage"))) void CheckFootprint(CdgDecoder& decoder, const CdgPacket& packet) {
  static Screen before;
  CopyScreen(decoder, &before);
  std::uint32_t colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = decoder.ColourTableEntry(i);
  decoder.ExecutePacket(packet);
  const bool graphics = (packet.command & 0x3F) == 9;
  const int instruction = packet.instruction & 0x3F;
  if (!(graphics && (instruction == 30 || instruction == 31))) {
    bool same = true;
    for (int i = 0; i < 16; ++i) same &= colours[i] == decoder.ColourTableEntry(i);
    Check(same, "colour table touched");
  }
  if (graphics && (instruction == 1 || instruction == 20 || instruction == 24)) return;  // whole screen
  // A tile's block, empty when the tile lies outside the 18 x 50 grid; a border preset all but
  // the window the picture shows; nothing for the rest. Only the cells the packet may not
  // touch are compared.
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
  bool same = true;
  for (int y = 0; y < kH; ++y) {
    const bool in_rows = y >= y0 && y < y1;
    if (outside_window) {
      if (in_rows) same &= SameSpan(before, decoder, y, x0, x1);
    } else if (in_rows) {
      same &= SameSpan(before, decoder, y, 0, x0) && SameSpan(before, decoder, y, x1, kW);
    } else {
      same &= SameSpan(before, decoder, y, 0, kW);
    }
  }
  Check(same, "a packet wrote outside its footprint");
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

  static MemoryCdgSurface surface, played_surface;
  CdgDecoder decoder, played;
  decoder.AttachSurface(&surface);
  played.AttachSurface(&played_surface);
  Check(decoder.Open(ScratchPath().c_str()), "open");
  Check(played.Open(ScratchPath().c_str()), "open again");
  // Both decoders hold the file open; without its name nothing is left behind when one of the
  // hundreds of workers of a fork-mode run ends.
  std::remove(ScratchPath().c_str());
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
    CheckIndices(decoder);
  }
  CheckPicture(decoder, surface);

  played.AdvanceTo(decoder.position());
  CheckSameAs(decoder, surface, played, played_surface);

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
