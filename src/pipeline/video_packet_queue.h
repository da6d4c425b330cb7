// The reader's video packet queue: video packets demultiplexed while audio was read, waiting in
// order for the drawing thread to decode them. The queue owns the packets in it.
//
// It is bounded, because nothing drains it while the host's visualisation is closed: past
// kMaxBytes of packet data or kMaxPackets packets, the oldest packets are dropped up to the next
// key frame, and packets arriving before a key frame are dropped too, so decoding resumes on a
// key frame. `lock_` guards every field; it is taken inside the reader lock only.
#pragma once

#include <cstdint>
#include <deque>

#include "pipeline/ffmpeg_holders.h"
#include "platform/critical_section.h"

class VideoPacketQueue {
 public:
  // About 20 s of a 720p film at typical rates, or 40 s of 25 fps video, whichever comes first:
  // enough to bridge an uneven pull, small beside a 32-bit process's address space.
  static constexpr std::uint64_t kMaxBytes = 16u << 20;
  static constexpr int kMaxPackets = 1000;

  VideoPacketQueue() = default;
  virtual ~VideoPacketQueue() { Clear(); }
  VideoPacketQueue(const VideoPacketQueue&) = delete;
  VideoPacketQueue& operator=(const VideoPacketQueue&) = delete;

  void Push(PacketPtr record);
  // The oldest record, or none when the queue is empty.
  PacketPtr Pop();
  void Clear();
  int Count();
  std::uint64_t ByteCount();
  // Whether packets were dropped by the bounds since the last call; clears the mark. Clear
  // (a seek) is not a drop.
  bool TakeDropped();

 private:
  void DropToNextKeyFrameLocked() REQUIRES(lock_);

  CriticalSection lock_;
  std::deque<PacketPtr> records_ GUARDED_BY(lock_);
  std::uint64_t bytes_ GUARDED_BY(lock_) = 0;
  bool need_key_frame_ GUARDED_BY(lock_) = false;
  bool dropped_ GUARDED_BY(lock_) = false;
};
