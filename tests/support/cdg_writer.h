// Makes CD+G files for tests from a readable description, one packet per line (or per
// ';'-separated item). Numbers are decimal, or hexadecimal with a 0x prefix.
//
//   memory C [R]                      memory preset: colour C, repeat R (default 0)
//   border C                          border preset
//   tile ROW COL C0 C1 [LINE...]      tile block; up to 12 lines of 6 bits, bit 5 leftmost.
//   xor ROW COL C0 C1 [LINE...]       tile block XOR. Missing lines repeat the last one given;
//                                     with none given every line is 0x3F (all colour C1).
//   scroll-preset C HCMD HOFF VCMD VOFF   scroll with fill colour C; command 1 right/down,
//   scroll-copy HCMD HOFF VCMD VOFF       2 left/up; offsets are the raw 3- and 4-bit fields
//   transparent                       define transparent colour
//   colours FIRST RGB...              load the colour table from entry FIRST (0 or 8); each
//                                     RGB is 0xRGB with 4 bits a channel, missing ones 0x000
//   raw CMD INSTR [D0...D15]          any packet: command, instruction and data bytes
//   skip [N]                          N packets (default 1) of command 0, which mean nothing
//
// After the words of a graphics packet, command=X and instruction=Y replace its first two bytes.
// A description that cannot be read throws std::invalid_argument naming the item.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"

using CdgPacketBytes = std::array<std::uint8_t, 24>;

class CdgWriter {
 public:
  // Appends the packets of `description`.
  CdgWriter& Add(const std::string& description);
  CdgWriter& AddPacket(const CdgPacketBytes& packet);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  size_t packet_count() const { return bytes_.size() / 24; }

  // Writes the packets, then `trailing` bytes, to `path`, replacing it; false on failure.
  bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& trailing = {}) const;

 private:
  std::vector<std::uint8_t> bytes_;
};

// The packet of one description item.
CdgPacketBytes CdgPacketFrom(const std::string& item);

