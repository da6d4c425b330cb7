// The log a user can send when a file misbehaves: off by default; when on, one bounded text
// file with FFmpeg's warnings and errors and the plugin's own decisions (the streams chosen,
// each seek's plan and landing, each repair of the timeline, pictures let go in a catch-up,
// subtitles set up, companions found), a line each, stamped with the seconds since it began.
//
// The file holds at most kMostBytes: a line that would pass it first drops the older half.
// Its path is the host's to choose, never a file's or a tag's.
//
// Process-wide, as FFmpeg's own log is. Safe from any thread, FFmpeg's decoder threads
// included; the log lock is taken last, after any other, and held only to write a line.
// When off, Note is one relaxed load and nothing else, so it may sit on any path.
#pragma once

#include <atomic>
#include <cstddef>

class DiagnosticLog {
 public:
  static constexpr std::size_t kMostBytes = 256 * 1024;
  static constexpr std::size_t kLongestLine = 512;

  // Starts writing to `path` (appending to what is there), FFmpeg's warnings and errors
  // included; the same path again changes nothing. False when the file cannot be opened:
  // the log stays off.
  static bool Start(const char* path);
  // Stops writing and silences FFmpeg again.
  static void Stop();
  static bool on() { return on_.load(std::memory_order_relaxed); }

  // One line, printf-style, when the log is on; when off, returns at once.
  static void Note(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 1, 2)))
#endif
      ;

 private:
  static std::atomic<bool> on_;
};
