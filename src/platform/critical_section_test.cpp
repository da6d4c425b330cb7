#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The graph takes its lock again inside Seek's transitions: the owner may re-enter, and other
// threads wait until it has left as often as it entered.
TEST(CriticalSectionTest, IsRecursiveForItsOwnerAndExclusiveForOthers) {
  CriticalSection lock;
  std::atomic<bool> entered{false};
  lock.Enter();
  lock.Enter();
  std::thread other([&] {
    ScopedLock hold(lock);
    entered = true;
  });
  lock.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());  // still held once
  lock.Leave();
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
