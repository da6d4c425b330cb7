// A subtitle track as the reader hands it to the drawing: the script's header (styles and play
// resolution, in ASS form: every text subtitle FFmpeg decodes comes out as ASS), the fonts the
// file carries, and the events decoded so far. The reader decodes events as it meets their
// packets, on whichever thread reads; the drawing takes them at its next call. The queue has a
// lock of its own, held only to add or take, so neither side waits on the other's work. Lock
// order: any other lock before this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/critical_section.h"

struct SubtitleEvent {
  // In the file's milliseconds as the player counts them (from the first audio sample).
  std::int64_t start_ms = 0;
  std::int64_t duration_ms = 0;
  // The ASS event's fields after its read order: Layer, Style, Name, MarginL, MarginR,
  // MarginV, Effect, Text.
  std::string fields;
};

struct SubtitleFont {
  std::string name;
  std::vector<char> data;
};

class SubtitleEventQueue {
 public:
  // A damaged file may hold any number of events; past this many waiting, more are dropped.
  static constexpr std::size_t kMaxWaiting = 65536;

  SubtitleEventQueue(std::string header, std::vector<SubtitleFont> fonts)
      : header_(std::move(header)), fonts_(std::move(fonts)) {}

  const std::string& header() const { return header_; }
  const std::vector<SubtitleFont>& fonts() const { return fonts_; }

  // Out of memory it throws and the queue is as it was.
  void Push(SubtitleEvent event) EXCLUDES(lock_) {
    ScopedLock hold(lock_);
    if (waiting_.size() < kMaxWaiting) waiting_.push_back(std::move(event));
  }
  // Moves every waiting event to the end of `into`. Out of memory it throws with both left as
  // they were, so no event is half moved.
  void TakeAll(std::vector<SubtitleEvent>* into) EXCLUDES(lock_) {
    ScopedLock hold(lock_);
    if (into->empty()) {
      into->swap(waiting_);
    } else {
      into->reserve(into->size() + waiting_.size());
      for (SubtitleEvent& event : waiting_) into->push_back(std::move(event));
      waiting_.clear();
    }
  }

 private:
  const std::string header_;
  const std::vector<SubtitleFont> fonts_;
  CriticalSection lock_;
  std::vector<SubtitleEvent> waiting_ GUARDED_BY(lock_);
};
