/*
 * Checks PcmBuffer through its public calls on one thread. Each test fills a buffer of its own
 * with ascending byte values from Bytes, then compares the counts or the bytes that come back. A
 * lost, repeated or misplaced byte breaks the ascending run, so comparing against another Bytes
 * run is enough to show it.
 */
#include "pipeline/pcm_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Values wrap from 255 to 0, so for n up to 256 each value is distinct and a byte out of place
// shows.
std::vector<std::uint8_t> Bytes(std::uint8_t first, size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(PcmBufferTest, AppendReportsTheCountHeld) {
  PcmBuffer s;
  std::vector<std::uint8_t> a = Bytes(0, 9216);
  EXPECT_EQ(s.Append(9216, a.data()), 9216u);
  EXPECT_EQ(s.Append(100, a.data()), 9316u);
  // A refused append returns 0 although 9316 bytes are held, so the count is read separately
  // below.
  EXPECT_EQ(s.Append(0, a.data()), 0u);
  EXPECT_EQ(s.Append(5, nullptr), 0u);
  EXPECT_EQ(s.ByteCount(), 9316u);
}

TEST(PcmBufferTest, TakeHandsOutTheOldestBytesInOrder) {
  PcmBuffer s;
  std::vector<std::uint8_t> all = Bytes(0, 250);
  // Appends and takes interleaved in uneven sizes keep the byte order.
  std::vector<std::uint8_t> out;
  size_t appended = 0;
  // Appends of 60, 60, 60, 60 and 10 against these takes leave 57, 67, 126, 109 and 0 bytes held;
  // the last take asks for 200 and gets 119.
  const std::uint32_t takes[] = {3, 50, 1, 77, 200};
  for (std::uint32_t t : takes) {
    if (appended < all.size()) {
      size_t n = std::min<size_t>(60, all.size() - appended);
      s.Append(static_cast<std::uint32_t>(n), all.data() + appended);
      appended += n;
    }
    std::vector<std::uint8_t> d(t);
    std::uint32_t got = s.Take(t, d.data());
    out.insert(out.end(), d.begin(), d.begin() + got);
  }
  while (s.ByteCount()) {
    std::uint8_t b;
    ASSERT_EQ(s.Take(1, &b), 1u);
    out.push_back(b);
  }
  s.Append(static_cast<std::uint32_t>(all.size() - appended), all.data() + appended);
  std::vector<std::uint8_t> rest(all.size());
  out.insert(out.end(), rest.begin(), rest.begin() + s.Take(1000, rest.data()));
  EXPECT_EQ(out, all);
}

TEST(PcmBufferTest, BytesWrittenIntoAppendSpaceFollowTheHeldOnes) {
  PcmBuffer s;
  std::vector<std::uint8_t> first = Bytes(0, 10), d(10);
  s.Append(10, first.data());
  ASSERT_EQ(s.Take(4, d.data()), 4u);  // the oldest bytes are no longer at the block's start
  // Room for 100 asked, 20 written and kept.
  std::uint8_t* space = s.AppendSpace(100);
  // The 6 held bytes and 100 more need 106, so the run is moved to the block's start and the block
  // grown before this pointer is given.
  ASSERT_NE(space, nullptr);
  for (int i = 0; i < 20; ++i) space[i] = static_cast<std::uint8_t>(10 + i);
  s.CommitAppend(20);
  EXPECT_EQ(s.ByteCount(), 26u);
  std::vector<std::uint8_t> all(26);
  EXPECT_EQ(s.Take(100, all.data()), 26u);
  // Bytes 4 to 9 are left of the first ten and 10 to 29 were written after them: 26 in one run.
  EXPECT_EQ(all, Bytes(4, 26));
  EXPECT_EQ(s.AppendSpace(0), nullptr);
  s.CommitAppend(0);  // nothing written: nothing held
  EXPECT_EQ(s.Data(), nullptr);
}

TEST(PcmBufferTest, TakingMoreThanHeldEmptiesTheStream) {
  PcmBuffer s;
  std::vector<std::uint8_t> four = Bytes(10, 4), d(10, 0);
  s.Append(4, four.data());
  EXPECT_EQ(s.Take(10, d.data()), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(d.begin(), d.begin() + 4), four);
  EXPECT_EQ(s.ByteCount(), 0u);
  EXPECT_EQ(s.Data(), nullptr);
  EXPECT_EQ(s.Take(10, d.data()), 0u);
}

TEST(PcmBufferTest, RefusedTakesRemoveNothing) {
  PcmBuffer s;
  std::vector<std::uint8_t> b = Bytes(1, 8), d(8);
  s.Append(8, b.data());
  // Neither refusal gets as far as lowering the count, so the byte 1 is still at the front.
  EXPECT_EQ(s.Take(4, nullptr), 0u);
  EXPECT_EQ(s.Take(0, d.data()), 0u);
  EXPECT_EQ(s.ByteCount(), 8u);
  ASSERT_NE(s.Data(), nullptr);
  EXPECT_EQ(s.Data()[0], 1);
}

TEST(PcmBufferTest, ClearEmptiesAndTheStreamStaysUsable) {
  PcmBuffer s;
  s.Clear();  // nothing held: nothing changes
  EXPECT_EQ(s.Data(), nullptr);
  std::vector<std::uint8_t> b = Bytes(5, 16), d(16);
  s.Append(16, b.data());
  s.Clear();
  EXPECT_EQ(s.ByteCount(), 0u);
  EXPECT_EQ(s.Data(), nullptr);
  // Clear freed the block, so this append allocates a new one.
  EXPECT_EQ(s.Append(16, b.data()), 16u);
  EXPECT_EQ(s.Take(16, d.data()), 16u);
  EXPECT_EQ(d, b);
}

TEST(PcmBufferTest, AppendPastFourGigabytesIsRefused) {
  PcmBuffer s;
  // The append below would come to 16 + 4294967287 = 4294967303 bytes, over UINT32_MAX; summed in
  // 32 bits it would wrap to 7. The refusal comes before any copy, so b needs no more than its 16
  // bytes.
  std::vector<std::uint8_t> b = Bytes(0, 16);
  s.Append(16, b.data());
  // The count would wrap; nothing is added and what is held stays readable.
  EXPECT_EQ(s.Append(UINT32_MAX - 8, b.data()), 0u);
  EXPECT_EQ(s.ByteCount(), 16u);
  EXPECT_EQ(s.Data()[15], 15);
}

}  // namespace
