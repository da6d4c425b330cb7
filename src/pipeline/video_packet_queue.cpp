#include "pipeline/video_packet_queue.h"

#include <new>
#include <utility>

namespace {
bool IsKeyFrame(const AVPacket& p) { return (p.flags & AV_PKT_FLAG_KEY) != 0; }
}  // namespace

void VideoPacketQueue::Push(PacketPtr record) {
  if (!record) return;
  ScopedLock hold(lock_);
  if (need_key_frame_) {
    if (!IsKeyFrame(*record)) {
      dropped_ = true;
      return;
    }
    need_key_frame_ = false;
  }
  try {
    records_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    // No room for the record: the packets queued before it lead only up to a gap, so the
    // queue starts again at the next key frame, as after a drop by the bounds.
    records_.clear();
    bytes_ = 0;
    need_key_frame_ = dropped_ = true;
    return;
  }
  bytes_ += static_cast<std::uint64_t>(records_.back()->size > 0 ? records_.back()->size : 0);
  while (!records_.empty() && (bytes_ > kMaxBytes || static_cast<int>(records_.size()) > kMaxPackets))
    DropToNextKeyFrameLocked();
}

void VideoPacketQueue::DropToNextKeyFrameLocked() {
  dropped_ = true;
  // The front goes before any test, since it may itself be a key frame and the loop would
  // otherwise free nothing.
  do {
    bytes_ -= static_cast<std::uint64_t>(records_.front()->size > 0 ? records_.front()->size : 0);
    records_.pop_front();
  } while (!records_.empty() && !IsKeyFrame(*records_.front()));
  if (records_.empty()) need_key_frame_ = true;
}

PacketPtr VideoPacketQueue::Pop() {
  ScopedLock hold(lock_);
  if (records_.empty()) return nullptr;
  PacketPtr record = std::move(records_.front());
  records_.pop_front();
  bytes_ -= static_cast<std::uint64_t>(record->size > 0 ? record->size : 0);
  return record;
}

void VideoPacketQueue::Clear() {
  ScopedLock hold(lock_);
  records_.clear();
  bytes_ = 0;
  // After a seek the container starts again at a key frame.
  need_key_frame_ = false;
  dropped_ = false;
}

int VideoPacketQueue::Count() {
  ScopedLock hold(lock_);
  return static_cast<int>(records_.size());
}

std::uint64_t VideoPacketQueue::ByteCount() {
  ScopedLock hold(lock_);
  return bytes_;
}

bool VideoPacketQueue::TakeDropped() {
  ScopedLock hold(lock_);
  const bool dropped = dropped_;
  dropped_ = false;
  return dropped;
}
