// The decoder of one CD+G title. A CD+G file is a headerless run of 24-byte packets, 300 to a
// second of playback; the decoder reads them in file order as the display asks for later
// times, interprets the graphics instructions into an indexed 300 x 216 screen with a 16-entry
// colour table, a border colour and scroll offsets, and after every step composes the 32-bit
// picture into the attached surface.
//
// Order of use: construct, AttachSurface, Open, AdvanceTo as often as the display asks, destroy.
// The surface is not owned; it must outlive the decoder, whose destructor clears it to zero.
// The decoder has no lock: the process-wide decoder is only ever used under the slot's lock
// (cdg_slot.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "visual/cdg_surface.h"

// One packet as it lies in the file.
struct CdgPacket {
  std::uint8_t command;
  std::uint8_t instruction;
  std::uint8_t parity_q[2];
  std::uint8_t data[16];
  std::uint8_t parity_p[4];
};
static_assert(sizeof(CdgPacket) == 24, "a packet is 24 bytes");

class CdgDecoder {
 public:
  static constexpr int kWidth = CdgSurface::kWidth;
  static constexpr int kHeight = CdgSurface::kHeight;
  static constexpr int kPacketBytes = 24;
  static constexpr int kPacketsPerSecond = 300;
  // Time advances in steps of 10 ms, 3 packets each.
  static constexpr std::int32_t kStepMs = 10;
  static constexpr std::int32_t kPacketsPerStep = 3;

  CdgDecoder();
  virtual ~CdgDecoder();
  CdgDecoder(const CdgDecoder&) = delete;
  CdgDecoder& operator=(const CdgDecoder&) = delete;

  // Stores the surface that Reset and ComposeFrame write; null detaches.
  void AttachSurface(CdgSurface* surface) { surface_ = surface; }

  // Closes any open file, resets, and opens `path` (an 8-bit name). The duration comes from the
  // file's size even when the file cannot be opened. False when no surface is attached (the
  // file is then not opened) or the file cannot be opened.
  bool Open(const char* path);

  // Clears the screen, colour table, border, offsets, position and duration, and the attached
  // surface's picture.
  void Reset();

  // Consumes the packets due up to `time_ms` (3 for every whole 10 ms past the position),
  // then composes the picture. An earlier time replays the file from its first packet, from the
  // cleared screen, colour table, border and offsets a title starts with. A time below zero
  // counts as zero. False when the file is not open, or when a packet was due and the file had
  // no whole packet left.
  bool AdvanceTo(std::int32_t time_ms);

  // Milliseconds of packets in the file, computed by Open; 0 when its size is unknown.
  std::int32_t duration() const { return duration_; }

  // Interprets one packet. AdvanceTo applies it to every packet read; it is public so that
  // packets can be applied without a file.
  void ExecutePacket(const CdgPacket& packet);

  // Rewrites the whole picture of the attached surface from the screen, offsets, border
  // colour and colour table. Nothing happens without a surface.
  void ComposeFrame();

  // Read-only views of the decoding state.
  bool is_open() const { return file_ != nullptr; }
  std::int32_t position() const { return position_; }
  // The colour index at column x, row y; both must lie inside the screen.
  std::uint8_t ScreenIndex(int x, int y) const { return screen_[y][x]; }
  // The kWidth colour indices of row y (inside the screen), for checks that compare whole rows.
  const std::uint8_t* ScreenRow(int y) const { return screen_[y].data(); }
  // The packed pixel value of colour index `index` (0-15).
  std::uint32_t ColourTableEntry(int index) const { return colour_table_[index]; }
  std::int32_t border_colour() const { return border_colour_; }
  std::int32_t horizontal_offset() const { return horizontal_offset_; }
  std::int32_t vertical_offset() const { return vertical_offset_; }

 private:
  using Screen = std::array<std::array<std::uint8_t, kWidth>, kHeight>;

  void CloseFile();
  // The screen, colour table, border and offsets as at the start of a title.
  void ClearGraphics();
  void Rewind();
  // Reads and interprets up to `count` packets; false when the file ran out first.
  bool ConsumePackets(std::int32_t count);
  bool ReadPacket(CdgPacket* packet);

  void MemoryPreset(const CdgPacket& packet);
  void BorderPreset(const CdgPacket& packet);
  void LoadColourTable(const CdgPacket& packet, int first_entry);
  void DrawTileBlock(const CdgPacket& packet, bool exclusive_or);
  void ScrollScreen(const CdgPacket& packet, bool preset);

  // Every index written is reduced to 4 bits, so each stays below 16.
  Screen screen_{};
  std::array<std::uint32_t, 16> colour_table_{};
  std::int32_t border_colour_ = 0;
  std::int32_t horizontal_offset_ = 0;  // 0-5
  std::int32_t vertical_offset_ = 0;    // 0-11
  std::FILE* file_ = nullptr;
  CdgSurface* surface_ = nullptr;
  std::int32_t position_ = 0;  // ms consumed, a multiple of kStepMs, never negative
  std::int32_t duration_ = 0;
  // The scroll's one temporary copy, kept here so interpreting a packet never allocates.
  Screen scratch_{};
};
