/*
 * Checks the queue's order, its counts and its two bounds, with packets told apart by their pts.
 * The bound tests fill a queue just to its limit and then push one packet more, to show where
 * trimming starts and where it stops.
 */
#include "pipeline/video_packet_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

PacketPtr MakePacket(int size, bool key, std::int64_t pts) {
  PacketPtr p(av_packet_alloc());
  EXPECT_EQ(av_new_packet(p.get(), size), 0);
  if (key) p->flags |= AV_PKT_FLAG_KEY;
  p->pts = pts;
  return p;
}

// Empties the queue, so counts must be checked before it is called.
std::vector<std::int64_t> Drain(VideoPacketQueue& q) {
  std::vector<std::int64_t> order;
  while (PacketPtr p = q.Pop()) order.push_back(p->pts);
  return order;
}

TEST(VideoPacketQueueTest, FirstInFirstOut) {
  VideoPacketQueue q;
  EXPECT_EQ(q.Pop(), nullptr);
  for (int i = 0; i < 5; ++i) q.Push(MakePacket(10, i == 0, i));
  EXPECT_EQ(q.Count(), 5);
  EXPECT_EQ(q.ByteCount(), 50u);
  EXPECT_EQ(Drain(q), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.ByteCount(), 0u);
}

TEST(VideoPacketQueueTest, ClearReleasesEverything) {
  VideoPacketQueue q;
  for (int i = 0; i < 3; ++i) q.Push(MakePacket(100, true, i));
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.Pop(), nullptr);
  q.Push(MakePacket(1, false, 9));  // usable again, from any packet
  EXPECT_EQ(q.Count(), 1);
}

TEST(VideoPacketQueueTest, PastTheCountBoundOldestGoUpToTheNextKeyFrame) {
  VideoPacketQueue q;
  // Key frames every 10 packets.
  for (int i = 0; i < VideoPacketQueue::kMaxPackets; ++i) q.Push(MakePacket(1, i % 10 == 0, i));
  EXPECT_EQ(q.Count(), VideoPacketQueue::kMaxPackets);
  // The 1001st packet passes the bound: pts 0 to 9 go, and trimming stops at the key frame 10,
  // leaving 991.
  q.Push(MakePacket(1, false, VideoPacketQueue::kMaxPackets));
  EXPECT_EQ(q.Count(), VideoPacketQueue::kMaxPackets + 1 - 10);
  PacketPtr front = q.Pop();
  EXPECT_EQ(front->pts, 10);
  EXPECT_TRUE(front->flags & AV_PKT_FLAG_KEY);
}

TEST(VideoPacketQueueTest, PastTheByteBoundDecodingResumesOnAKeyFrame) {
  VideoPacketQueue q;
  // Four of these make exactly kMaxBytes, which is still allowed; the fifth passes it.
  const int big = static_cast<int>(VideoPacketQueue::kMaxBytes / 4);
  q.Push(MakePacket(big, true, 0));
  for (int i = 1; i < 5; ++i) q.Push(MakePacket(big, false, i));
  // No key frame left to resume at: everything goes, and so does what precedes the next one.
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.ByteCount(), 0u);
  // Refused, as the emptied queue waits for a key frame; 6 ends the wait, so 7 is kept.
  q.Push(MakePacket(10, false, 5));
  q.Push(MakePacket(10, true, 6));
  q.Push(MakePacket(10, false, 7));
  EXPECT_EQ(Drain(q), (std::vector<std::int64_t>{6, 7}));
}

}  // namespace
