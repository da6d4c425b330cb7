// Writes interleaved 32-bit float samples as a WAV file (format 3, IEEE float; the extensible
// form for more than two channels, which players expect there).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
 public:
  ~WavWriter();
  bool Open(const std::string& path, std::uint32_t sample_rate, std::uint32_t channels);
  bool Write(const float* values, std::uint32_t count);
  // Fills in the sizes and closes; false when anything failed to be written.
  bool Close();

 private:
  bool WriteHeader(std::uint64_t data_bytes);

  std::FILE* file_ = nullptr;
  std::uint32_t sample_rate_ = 0;
  std::uint32_t channels_ = 0;
  std::uint64_t data_bytes_ = 0;
  bool ok_ = true;
};
