/*
 * File helpers for the tests: they locate fixtures, read and write whole files, and check that a
 * file can be deleted once closed. Files are opened in binary mode, so bytes and line ends pass
 * unchanged on Windows too.
 */
#include "support/fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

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
  // fclose comes first so that the file is closed even after a short write; it also flushes, so
  // its failure means lost data.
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

bool DeleteClosedFile(const std::string& path) {
#ifdef _WIN32
  return DeleteFileA(path.c_str()) != 0;
#else
  std::error_code error;
  // The links under /proc/self/fd hold absolute paths, so the path is resolved before comparing. A
  // missing file ends here with false.
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // A link that cannot be read yields an empty path, which does not match the target.
    if (std::filesystem::read_symlink(entry.path(), unreadable) == target) return false;
  }
  return std::filesystem::remove(target, error);
#endif
}
