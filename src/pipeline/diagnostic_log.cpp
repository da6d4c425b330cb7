/*
 * Takes lines from two sources, the Note calls and FFmpeg's log callback, and passes both to
 * WriteLine, which stamps them and writes them to one shared file. Start and Stop switch the file
 * and the on_ flag. Writers test the flag without a lock, and WriteLine tests the file again under
 * the lock, so a line caught in between by a Stop is dropped. The byte count kept beside the file
 * decides when its older half goes.
 */
#include "pipeline/diagnostic_log.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

std::atomic<bool> DiagnosticLog::on_{false};

namespace {

struct LogFile {
  std::mutex lock;
  std::FILE* file = nullptr;
  std::string path;
  // What the file holds by the writers' own count; each write must add to it, or the bound is
  // tested against too small a size.
  std::size_t bytes = 0;
  std::chrono::steady_clock::time_point began;
};

LogFile& TheFile() {
  static LogFile file;
  return file;
}

// Keeps the newer half of the file, from a line's start, so the last moments before a fault
// are what stays.
void DropOlderHalf(LogFile& log) {
  // The file is read back through a second handle, so what the first still buffers must reach it
  // before.
  std::fflush(log.file);
  const long keep = static_cast<long>(DiagnosticLog::kMostBytes / 2);
  std::vector<char> newer(static_cast<std::size_t>(keep));
  std::size_t got = 0;
  std::FILE* reading = std::fopen(log.path.c_str(), "rb");
  if (reading) {
    if (std::fseek(reading, -keep, SEEK_END) == 0) got = std::fread(newer.data(), 1, newer.size(), reading);
    std::fclose(reading);
  }
  // The half usually begins inside a line, so all up to the first line break is cut; without a
  // break nothing is kept.
  const char* from = static_cast<const char*>(std::memchr(newer.data(), '\n', got));
  const std::size_t skip = from ? static_cast<std::size_t>(from - newer.data()) + 1 : got;
  std::fclose(log.file);
  log.file = std::fopen(log.path.c_str(), "wb");
  log.bytes = 0;
  if (log.file && got > skip) log.bytes = std::fwrite(newer.data() + skip, 1, got - skip, log.file);
}

void WriteLine(const char* text, std::size_t length) {
  LogFile& log = TheFile();
  std::lock_guard<std::mutex> hold(log.lock);
  if (!log.file) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - log.began).count();
  char stamp[32];
  const int stamp_length = std::snprintf(stamp, sizeof stamp, "[%9.3f] ", seconds);
  if (stamp_length <= 0) return;
  if (log.bytes + static_cast<std::size_t>(stamp_length) + length + 1 > DiagnosticLog::kMostBytes) DropOlderHalf(log);
  if (!log.file) return;
  log.bytes += std::fwrite(stamp, 1, static_cast<std::size_t>(stamp_length), log.file);
  log.bytes += std::fwrite(text, 1, length, log.file);
  log.bytes += std::fwrite("\n", 1, 1, log.file);
  // Flushed at once: the log is for the time the player did not survive.
  std::fflush(log.file);
}

// One line of FFmpeg's, without its own line break, naming the component that spoke.
void FfmpegLine(void* component, int level, const char* format, va_list args) {
  // FFmpeg calls a callback of one's own for every level, whatever av_log_set_level was given, so
  // the filter belongs here. Higher numbers are less severe.
  if (level > AV_LOG_WARNING || !DiagnosticLog::on()) return;
  try {
    char line[DiagnosticLog::kLongestLine];
    int prefix = 1;
    va_list copy;
    va_copy(copy, args);
    const int length = av_log_format_line2(component, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    if (length <= 0) return;
    // The returned length is that of the uncut line, so the size is measured in the buffer.
    std::size_t size = std::strlen(line);
    while (size > 0 && (line[size - 1] == '\n' || line[size - 1] == '\r')) --size;
    if (size > 0) WriteLine(line, size);
  } catch (...) {
    // FFmpeg calls from C: a line lost is all a failure may cost.
  }
}

}  // namespace

bool DiagnosticLog::Start(const char* path) {
  if (!path || !*path) return false;
  LogFile& log = TheFile();
  {
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.file && log.path == path) return true;
    if (log.file) std::fclose(log.file);
    log.file = std::fopen(path, "ab");
    if (!log.file) {
      on_ = false;
      return false;
    }
    log.path = path;
    log.began = std::chrono::steady_clock::now();
    std::fseek(log.file, 0, SEEK_END);
    const long size = std::ftell(log.file);
    log.bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
  }
  on_ = true;
  av_log_set_callback(FfmpegLine);
  av_log_set_level(AV_LOG_WARNING);
  // Called after the block above has released the lock, which WriteLine takes itself.
  Note("log started");
  return true;
}

void DiagnosticLog::Stop() {
  av_log_set_level(AV_LOG_QUIET);
  if (!on()) return;
  Note("log stopped");
  on_ = false;
  LogFile& log = TheFile();
  std::lock_guard<std::mutex> hold(log.lock);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  log.path.clear();
}

void DiagnosticLog::Note(const char* format, ...) {
  if (!on()) return;
  char line[kLongestLine];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length <= 0) return;
  // vsnprintf returns the length it needed: a note of 600 characters gives 600, while the buffer
  // holds 511 of them.
  WriteLine(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}
