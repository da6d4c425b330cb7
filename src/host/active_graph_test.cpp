#include "host/active_graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/fake_clock.h"
#include "support/fake_reader.h"

namespace {

// An entry still using the graph when it is closed: the close waits for it, and the graph is
// destroyed on the closing thread, never on the entry's.
TEST(ActiveGraph, RetireWaitsForEveryUseAndDestroysOnTheClosingThread) {
  auto shared = std::make_shared<FakeReader::Shared>();
  FakeReader::Offer(std::make_unique<FakeReader>(shared));
  auto graph = std::make_shared<MediaGraph>(FakeGraphParts());
  ASSERT_EQ(graph->Build("a.mp3", 0), 1);
  ActiveGraph::Instance().Exchange(std::move(graph));

  std::promise<void> holding, may_return;
  std::shared_future<void> returning = may_return.get_future().share();
  std::thread entry([&] {
    std::shared_ptr<MediaGraph> held = ActiveGraph::Instance().Get();
    holding.set_value();
    returning.wait();
    EXPECT_FALSE(shared->released);  // usable to the end of the call
  });
  holding.get_future().wait();

  std::atomic<bool> retired{false};
  std::thread::id closing_thread;
  std::thread closer([&] {
    closing_thread = std::this_thread::get_id();
    ActiveGraph::Retire(ActiveGraph::Instance().Exchange(nullptr));
    retired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(retired);
  EXPECT_FALSE(shared->released);
  EXPECT_EQ(ActiveGraph::Instance().Get(), nullptr);  // no new call finds it meanwhile

  may_return.set_value();
  entry.join();
  closer.join();
  EXPECT_TRUE(retired);
  EXPECT_TRUE(shared->released);
  EXPECT_EQ(shared->released_on, closing_thread);
}

}  // namespace
