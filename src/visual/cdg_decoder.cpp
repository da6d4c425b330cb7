#include "visual/cdg_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kTileWidth = 6;
constexpr int kTileHeight = 12;
// The border: columns 0-5 and 294-299, rows 0-11 and 204-215.
constexpr int kBorderLeft = 6;
constexpr int kBorderRight = CdgDecoder::kWidth - 6;
constexpr int kBorderTop = 12;
constexpr int kBorderBottom = CdgDecoder::kHeight - 12;
constexpr int kMaxHorizontalOffset = 5;
constexpr int kMaxVerticalOffset = 11;

constexpr std::uint8_t kCommandMask = 0x3F;
constexpr std::uint8_t kGraphicsCommand = 9;

enum Instruction : std::uint8_t {
  kMemoryPreset = 1,
  kBorderPreset = 2,
  kTileBlock = 6,
  kScrollPreset = 20,
  kScrollCopy = 24,
  kDefineTransparent = 28,
  kLoadColoursLow = 30,
  kLoadColoursHigh = 31,
  kTileBlockXor = 38,
};

// Milliseconds of whole packets in a file of `path`'s size; 0 when the size is unknown.
std::int32_t DurationOfFile(const char* path) {
#ifdef _WIN32
  struct _stati64 info;
  if (_stati64(path, &info) != 0) return 0;
#else
  struct stat info;
  if (stat(path, &info) != 0) return 0;
#endif
  const std::int64_t packets = static_cast<std::int64_t>(info.st_size) / CdgDecoder::kPacketBytes;
  // Wider than 32 bits: files above about 51 MB would overflow otherwise.
  const std::int64_t ms = packets * 1000 / CdgDecoder::kPacketsPerSecond;
  return static_cast<std::int32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

// The shift of a scroll command: 1 moves forward by `distance`, 2 back, 0 and 3 not at all.
int ScrollShift(int command, int distance) {
  if (command == 1) return distance;
  if (command == 2) return -distance;
  return 0;
}

}  // namespace

CdgDecoder::CdgDecoder() = default;

CdgDecoder::~CdgDecoder() {
  CloseFile();
  Reset();
}

void CdgDecoder::CloseFile() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void CdgDecoder::Reset() {
  ClearGraphics();
  position_ = 0;
  duration_ = 0;
  if (surface_) std::memset(surface_->Picture(), 0, CdgSurface::kPixelCount * sizeof(std::uint32_t));
}

void CdgDecoder::ClearGraphics() {
  for (auto& row : screen_) row.fill(0);
  colour_table_.fill(0);
  border_colour_ = 0;
  horizontal_offset_ = 0;
  vertical_offset_ = 0;
}

bool CdgDecoder::Open(const char* path) {
  CloseFile();
  Reset();
  if (!surface_) return false;
  file_ = std::fopen(path, "rb");
  position_ = 0;
  duration_ = DurationOfFile(path);
  return file_ != nullptr;
}

void CdgDecoder::Rewind() {
  // A title need not clear the screen at its start, and XOR tiles combine with what is there,
  // so the replay must start from the state the title started from, not from what was shown.
  ClearGraphics();
  std::clearerr(file_);
  std::fseek(file_, 0, SEEK_SET);
  position_ = 0;
}

bool CdgDecoder::AdvanceTo(std::int32_t time_ms) {
  if (!file_) return false;
  // Before the start nothing is due. Letting the position go negative would make the next
  // call consume packets ahead of its time, and t - position could overflow.
  time_ms = std::max<std::int32_t>(time_ms, 0);
  if (time_ms < position_) Rewind();
  const std::int32_t steps = (time_ms - position_) / kStepMs;
  position_ += steps * kStepMs;
  const bool more = ConsumePackets(steps * kPacketsPerStep);
  ComposeFrame();
  return more;
}

bool CdgDecoder::ConsumePackets(std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (!file_ || std::feof(file_) || std::ferror(file_)) return false;
    CdgPacket packet;
    if (!ReadPacket(&packet)) return false;
    if (!surface_) break;
    ExecutePacket(packet);
  }
  return true;
}

bool CdgDecoder::ReadPacket(CdgPacket* packet) {
  std::uint8_t bytes[kPacketBytes];
  if (std::fread(bytes, 1, sizeof bytes, file_) != sizeof bytes) return false;
  packet->command = bytes[0];
  packet->instruction = bytes[1];
  std::memcpy(packet->parity_q, bytes + 2, sizeof packet->parity_q);
  std::memcpy(packet->data, bytes + 4, sizeof packet->data);
  std::memcpy(packet->parity_p, bytes + 20, sizeof packet->parity_p);
  return true;
}

void CdgDecoder::ExecutePacket(const CdgPacket& packet) {
  if ((packet.command & kCommandMask) != kGraphicsCommand) return;
  switch (packet.instruction & kCommandMask) {
    case kMemoryPreset: MemoryPreset(packet); break;
    case kBorderPreset: BorderPreset(packet); break;
    case kTileBlock: DrawTileBlock(packet, false); break;
    case kTileBlockXor: DrawTileBlock(packet, true); break;
    case kScrollPreset: ScrollScreen(packet, true); break;
    case kScrollCopy: ScrollScreen(packet, false); break;
    case kLoadColoursLow: LoadColourTable(packet, 0); break;
    case kLoadColoursHigh: LoadColourTable(packet, 8); break;
    case kDefineTransparent:  // the picture has no transparency
    default: break;
  }
}

void CdgDecoder::MemoryPreset(const CdgPacket& packet) {
  const std::uint8_t colour = packet.data[0] & 0x0F;
  const int repeat = packet.data[1] & 0x0F;
  border_colour_ = colour;
  // Repeats of the same preset only guard against lost packets; the first one did the work.
  if (repeat == 0) {
    for (auto& row : screen_) row.fill(colour);
  }
}

void CdgDecoder::BorderPreset(const CdgPacket& packet) {
  const std::uint8_t colour = packet.data[0] & 0x0F;
  border_colour_ = colour;
  for (int y = 0; y < kHeight; ++y) {
    auto& row = screen_[y];
    if (y < kBorderTop || y >= kBorderBottom) {
      row.fill(colour);
    } else {
      std::fill(row.begin(), row.begin() + kBorderLeft, colour);
      std::fill(row.begin() + kBorderRight, row.end(), colour);
    }
  }
}

void CdgDecoder::LoadColourTable(const CdgPacket& packet, int first_entry) {
  if (!surface_) return;
  for (int i = 0; i < 8; ++i) {
    // 4 bits each of red, green and blue spread over the low 6 bits of two bytes.
    const int value = packet.data[2 * i] * 64 + (packet.data[2 * i + 1] & 0x3F);
    const int red = (value >> 8) & 0x0F;
    const int green = (value >> 4) & 0x0F;
    const int blue = value & 0x0F;
    colour_table_[first_entry + i] = surface_->PackColour(red * 17, green * 17, blue * 17);
  }
}

void CdgDecoder::DrawTileBlock(const CdgPacket& packet, bool exclusive_or) {
  const std::uint8_t colour0 = packet.data[0] & 0x0F;
  const std::uint8_t colour1 = packet.data[1] & 0x0F;
  const int row = packet.data[2] & 0x1F;
  const int column = packet.data[3] & 0x3F;
  // The 18 x 50 grid covers the whole screen; the 5- and 6-bit fields reach past it.
  if (row * kTileHeight > kHeight - kTileHeight || column * kTileWidth > kWidth - kTileWidth) return;
  const int x = column * kTileWidth;
  const int y = row * kTileHeight;
  for (int i = 0; i < kTileHeight; ++i) {
    const int bits = packet.data[4 + i] & 0x3F;
    std::uint8_t* line = screen_[y + i].data() + x;
    for (int j = 0; j < kTileWidth; ++j) {
      const std::uint8_t colour = (bits >> (kTileWidth - 1 - j)) & 1 ? colour1 : colour0;
      line[j] = exclusive_or ? static_cast<std::uint8_t>(line[j] ^ colour) : colour;
    }
  }
}

void CdgDecoder::ScrollScreen(const CdgPacket& packet, bool preset) {
  const std::uint8_t colour = packet.data[0] & 0x0F;
  const int h = packet.data[1] & 0x3F;
  const int v = packet.data[2] & 0x3F;
  horizontal_offset_ = std::min(h & 0x07, kMaxHorizontalOffset);
  vertical_offset_ = std::min(v & 0x0F, kMaxVerticalOffset);
  const int h_shift = ScrollShift(h >> 4, kTileWidth);
  const int v_shift = ScrollShift(v >> 4, kTileHeight);
  if (h_shift == 0 && v_shift == 0) return;

  // Whole screen, border included, with what leaves one edge coming in at the other.
  scratch_ = screen_;
  const int first_source_column = (kWidth - h_shift) % kWidth;
  for (int y = 0; y < kHeight; ++y) {
    const auto& source = scratch_[y];
    auto& target = screen_[(y + v_shift + kHeight) % kHeight];
    std::rotate_copy(source.begin(), source.begin() + first_source_column, source.end(),
                     target.begin());
  }
  if (!preset) return;

  // Scroll preset fills the strips that came in.
  if (v_shift > 0) {
    for (int y = 0; y < kTileHeight; ++y) screen_[y].fill(colour);
  } else if (v_shift < 0) {
    for (int y = kHeight - kTileHeight; y < kHeight; ++y) screen_[y].fill(colour);
  }
  if (h_shift != 0) {
    const int x = h_shift > 0 ? 0 : kWidth - kTileWidth;
    for (auto& row : screen_) std::fill(row.begin() + x, row.begin() + x + kTileWidth, colour);
  }
}

void CdgDecoder::ComposeFrame() {
  if (!surface_) return;
  std::uint32_t* picture = surface_->Picture();
  const std::uint32_t border = colour_table_[border_colour_];
  for (int y = 0; y < kHeight; ++y) {
    std::uint32_t* out = picture + static_cast<std::size_t>(y) * kWidth;
    if (y < kBorderTop || y >= kBorderBottom) {
      std::fill(out, out + kWidth, border);
      continue;
    }
    std::fill(out, out + kBorderLeft, border);
    std::fill(out + kBorderRight, out + kWidth, border);
    // Offsets of at most 5 and 11 keep the source inside the screen (column 298, row 214).
    const std::uint8_t* source = screen_[y + vertical_offset_].data() + horizontal_offset_;
    // Every index is below 16; unchecked, since this runs for each pixel of every step and the
    // fuzz target checks the indices after every step instead.
    const std::uint32_t* colours = colour_table_.data();
    for (int x = kBorderLeft; x < kBorderRight; ++x) out[x] = colours[source[x]];
  }
}
