/*
 * Keeps the held bytes as one run inside a block, from head_ for count_ bytes. Appends write just
 * past the run and takes copy from its start. ReserveLocked may move the run or the block, so a
 * pointer from Data or AppendSpace must not be kept across a later append or Clear.
 */
#include "pipeline/pcm_buffer.h"

#include <cstdlib>
#include <cstring>

PcmBuffer::~PcmBuffer() { std::free(block_); }

// `needed` is the whole run after the append, held bytes included, not the extra room.
bool PcmBuffer::ReserveLocked(std::uint64_t needed) {
  if (needed > UINT32_MAX) return false;
  if (head_ + needed <= capacity_) return true;
  // Reuse the space before the oldest byte before growing.
  if (head_ > 0) {
    std::memmove(block_, block_ + head_, count_);
    head_ = 0;
    if (needed <= capacity_) return true;
  }
  // With 100 held in a block of 100, 50 more grow it to 200, but 150 more to 250.
  std::uint64_t grown = static_cast<std::uint64_t>(capacity_) * 2;
  if (grown < needed) grown = needed;
  if (grown > UINT32_MAX) grown = UINT32_MAX;
  void* p = std::realloc(block_, static_cast<size_t>(grown));
  // A failed realloc leaves the old block intact, so the held bytes survive.
  if (!p) return false;
  block_ = static_cast<std::uint8_t*>(p);
  capacity_ = static_cast<std::uint32_t>(grown);
  return true;
}

std::uint32_t PcmBuffer::Append(std::uint32_t n, const void* p) {
  if (n == 0 || !p) return 0;
  ScopedLock hold(lock_);
  if (!ReserveLocked(static_cast<std::uint64_t>(count_) + n)) return 0;
  std::memcpy(block_ + head_ + count_, p, n);
  count_ += n;
  return count_;
}

std::uint8_t* PcmBuffer::AppendSpace(std::uint32_t n) {
  ScopedLock hold(lock_);
  if (n == 0 || !ReserveLocked(static_cast<std::uint64_t>(count_) + n)) return nullptr;
  return block_ + head_ + count_;
}

void PcmBuffer::CommitAppend(std::uint32_t n) {
  ScopedLock hold(lock_);
  count_ += n;
}

std::uint32_t PcmBuffer::Take(std::uint32_t n, void* d) {
  ScopedLock hold(lock_);
  if (n > count_) n = count_;
  if (!d || n == 0) return 0;
  std::memcpy(d, block_ + head_, n);
  count_ -= n;
  // An emptied run restarts at 0, so the next append has nothing to move.
  head_ = count_ == 0 ? 0 : head_ + n;
  return n;
}

void PcmBuffer::Clear() {
  ScopedLock hold(lock_);
  std::free(block_);
  block_ = nullptr;
  capacity_ = head_ = count_ = 0;
}

std::uint32_t PcmBuffer::ByteCount() {
  ScopedLock hold(lock_);
  return count_;
}

const std::uint8_t* PcmBuffer::Data() {
  ScopedLock hold(lock_);
  return count_ ? block_ + head_ : nullptr;
}
