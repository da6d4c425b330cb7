// The reader's PCM buffer: decoded bytes waiting to be handed out, oldest first. Bytes are
// appended at the back by whole decoded packets and taken from the front in any count.
//
// The held bytes live in one C-heap block with a read offset, so taking from the front moves
// nothing and the block is reused from pull to pull; the block only grows. Every operation
// takes the stream lock for its own duration.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"

class PcmBuffer {
 public:
  PcmBuffer() = default;
  virtual ~PcmBuffer();
  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;

  // Adds n bytes from p at the back. Returns the count held afterwards, or 0 when nothing was
  // added (n is 0, p is null, or memory could not be had; the held bytes are then unchanged).
  std::uint32_t Append(std::uint32_t n, const void* p);
  // Room for n more bytes at the back, so that a producer can write there directly, then add
  // what it wrote with CommitAppend. Null when memory cannot be had. Between the two the
  // caller keeps every other use of the stream out (the reader does, under its own lock).
  std::uint8_t* AppendSpace(std::uint32_t n);
  // Adds n bytes (at most those asked for) written into the space from AppendSpace.
  void CommitAppend(std::uint32_t n);
  // Moves up to n bytes from the front to d; returns how many. 0 when d is null or nothing is
  // held.
  std::uint32_t Take(std::uint32_t n, void* d);
  void Clear();

  std::uint32_t ByteCount();
  // The held bytes, oldest first; null exactly when none are held.
  const std::uint8_t* Data();

 private:
  bool ReserveLocked(std::uint64_t needed) REQUIRES(lock_);

  CriticalSection lock_;
  std::uint8_t* block_ GUARDED_BY(lock_) = nullptr;
  std::uint32_t capacity_ GUARDED_BY(lock_) = 0;
  std::uint32_t head_ GUARDED_BY(lock_) = 0;  // offset of the oldest byte
  std::uint32_t count_ GUARDED_BY(lock_) = 0;
};
