/*
 * Streams float samples to disk behind a WAV header whose sizes are known only at the end. Open
 * writes the header with a data size of zero, Write appends samples and counts their bytes, and
 * Close rewrites the header with the total. The rewrite fits exactly because the header's length
 * depends only on the channel count.
 */
#include "wav_writer.h"

#include <cstring>
#include <vector>

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// The KSDATAFORMAT_SUBTYPE_IEEE_FLOAT GUID's bytes after its first two.
const std::uint8_t kFloatSubtypeTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

WavWriter::~WavWriter() {
  if (file_) std::fclose(file_);
}

bool WavWriter::Open(const std::string& path, std::uint32_t sample_rate, std::uint32_t channels) {
  file_ = std::fopen(path.c_str(), "wb");
  sample_rate_ = sample_rate;
  channels_ = channels;
  return file_ && WriteHeader(0);
}

bool WavWriter::WriteHeader(std::uint64_t data_bytes) {
  const bool extensible = channels_ > 2;
  // The cap leaves room for the RIFF size, which adds at most 60 bytes, to stay within 32 bits.
  const std::uint32_t data32 = data_bytes > 0xFFFFFF00u ? 0xFFFFFF00u : std::uint32_t(data_bytes);
  std::vector<std::uint8_t> h;
  const std::uint32_t fmt_size = extensible ? 40 : 18;
  PutTag(h, "RIFF");
  Put32(h, 4 + 8 + fmt_size + 8 + data32);
  PutTag(h, "WAVE");
  PutTag(h, "fmt ");
  Put32(h, fmt_size);
  Put16(h, extensible ? 0xFFFE : 3);
  Put16(h, channels_);
  Put32(h, sample_rate_);
  Put32(h, sample_rate_ * channels_ * 4);
  Put16(h, channels_ * 4);
  Put16(h, 32);
  Put16(h, extensible ? 22 : 0);
  if (extensible) {
    Put16(h, 32);
    // Shifting by 32 would be undefined, hence the separate case; 6 channels give 0x3F.
    Put32(h, channels_ >= 32 ? 0xFFFFFFFFu : (1u << channels_) - 1);  // the first n speakers
    Put16(h, 3);
    h.insert(h.end(), kFloatSubtypeTail, kFloatSubtypeTail + sizeof kFloatSubtypeTail);
  }
  PutTag(h, "data");
  Put32(h, data32);
  // Leaves the file position right after the header, where the first Write continues.
  return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
}

bool WavWriter::Write(const float* values, std::uint32_t count) {
  if (!file_) return false;
  // A short write clears ok_ for good, so later calls also report failure.
  if (std::fwrite(values, sizeof(float), count, file_) != count) ok_ = false;
  data_bytes_ += std::uint64_t{count} * sizeof(float);
  return ok_;
}

bool WavWriter::Close() {
  if (!file_) return false;
  // WriteHeader stands first so that it runs even after a failed write.
  ok_ = WriteHeader(data_bytes_) && ok_;
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}
