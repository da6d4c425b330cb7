// A subtitle track as the reader hands it to the drawing: for text, the script's header (styles
// and play resolution, in ASS form: every text subtitle FFmpeg decodes comes out as ASS), the
// fonts the file carries, and the events decoded so far; for bitmaps (DVD, DVB, Blu-ray), the
// pictures decoded so far. The reader decodes events as it meets their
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

// One bitmap subtitle's picture part: palette indices, and the palette in FFmpeg's form (the
// word 0xAARRGGBB, alpha not premultiplied), of up to 256 colours.
struct BitmapSubtitleRect {
  int x = 0, y = 0, width = 0, height = 0;  // on the subtitle's canvas
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> indices;  // width x height, rows top first
};

// A bitmap subtitle: what shows from its start until its end or the next one's start, whichever
// comes first. One with no rects clears what was on show.
struct BitmapSubtitle {
  static constexpr std::int64_t kUntilNext = INT64_MAX;
  std::int64_t start_ms = 0;  // as SubtitleEvent's
  std::int64_t end_ms = kUntilNext;
  // The canvas its rects are placed on; 0 x 0 when the stream states none: the picture's.
  int canvas_width = 0, canvas_height = 0;
  std::vector<BitmapSubtitleRect> rects;
  // Set by the queue: the seeks before it was read. Only what was read since the same seek
  // follows on without a gap, so only that tells when a subtitle without an end ends.
  std::uint64_t run = 0;
  std::size_t bytes() const {
    std::size_t n = sizeof(*this);
    for (const BitmapSubtitleRect& rect : rects) n += sizeof(rect) + rect.indices.size() + 4 * rect.palette.size();
    return n;
  }
};

struct SubtitleFont {
  std::string name;
  std::vector<char> data;
};

class SubtitleEventQueue {
 public:
  // A damaged file may hold any number of events; past this many waiting, more are dropped.
  static constexpr std::size_t kMaxWaiting = 65536;
  // Bitmaps waiting, in bytes: a film's whole DVD track, decoded at once from a file beside it,
  // takes some tens of MB.
  static constexpr std::size_t kMaxWaitingBitmapBytes = 96 << 20;

  // A text track; or, with `bitmaps`, a bitmap track (no header, no fonts).
  SubtitleEventQueue(std::string header, std::vector<SubtitleFont> fonts, bool bitmaps = false)
      : header_(std::move(header)), fonts_(std::move(fonts)), bitmaps_(bitmaps) {}

  bool bitmaps() const { return bitmaps_; }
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
    MoveAll(&waiting_, into);
  }

  // The same for bitmap subtitles; false when one is dropped, past the bounds.
  bool PushBitmap(BitmapSubtitle subtitle) EXCLUDES(lock_) {
    ScopedLock hold(lock_);
    const std::size_t bytes = subtitle.bytes();
    if (waiting_bitmaps_.size() >= kMaxWaiting || bytes > kMaxWaitingBitmapBytes - waiting_bitmap_bytes_) return false;
    subtitle.run = seeks_;
    waiting_bitmaps_.push_back(std::move(subtitle));
    waiting_bitmap_bytes_ += bytes;
    return true;
  }
  // Gives the seeks so far, the run of what the reader reads next.
  std::uint64_t TakeBitmaps(std::vector<BitmapSubtitle>* into) EXCLUDES(lock_) {
    ScopedLock hold(lock_);
    MoveAll(&waiting_bitmaps_, into);
    waiting_bitmap_bytes_ = 0;
    return seeks_;
  }
  // The reader moved: what it reads from now on does not follow on from what it read before.
  void NoteSeek() EXCLUDES(lock_) {
    ScopedLock hold(lock_);
    ++seeks_;
  }

 private:
  template <typename T>
  static void MoveAll(std::vector<T>* from, std::vector<T>* into) {
    if (into->empty()) {
      into->swap(*from);
      return;
    }
    into->reserve(into->size() + from->size());
    for (T& item : *from) into->push_back(std::move(item));
    from->clear();
  }

  const std::string header_;
  const std::vector<SubtitleFont> fonts_;
  const bool bitmaps_;
  CriticalSection lock_;
  std::vector<SubtitleEvent> waiting_ GUARDED_BY(lock_);
  std::vector<BitmapSubtitle> waiting_bitmaps_ GUARDED_BY(lock_);
  std::size_t waiting_bitmap_bytes_ GUARDED_BY(lock_) = 0;
  std::uint64_t seeks_ GUARDED_BY(lock_) = 0;
};
