#include "support/fixtures.h"

#include <cstdio>
#include <cstdlib>

std::string FixturePath(const std::string& name) {
  const char* dir = std::getenv("CORVANE_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
  }
  return bytes;
}

bool WriteBinaryFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

void WriteStreamSetting(const std::string& value) {
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nDefaultAudioStream=" + value + "\r\n");
}
