#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Concurrency/Channel.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Concurrency/Executor.h"

using platform::Channel;
using platform::ChannelReceiver;
using platform::ChannelTermination;

TEST(SerialExecutor, RunsWorkInOrderOneAtATime) {
  platform::SerialExecutor executor;
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    executor.post([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  executor.waitIdle();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialExecutor, SubmitCarriesResultsAndErrorsAndSurvivesStrayThrows) {
  platform::SerialExecutor executor;
  executor.post([] { throw std::runtime_error("stray"); });
  EXPECT_EQ(executor.submit([] { return 42; }).get(), 42);
  auto failing = executor.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(SerialExecutor, DestructorRunsWhatIsQueued) {
  std::atomic<int> count{0};
  {
    platform::SerialExecutor executor;
    for (int i = 0; i < 50; ++i) executor.post([&] { count++; });
  }
  EXPECT_EQ(count.load(), 50);
}

TEST(ManualExecutor, RunsOnlyWhenDrainedIncludingNestedWork) {
  platform::ManualExecutor executor;
  int value = 0;
  executor.post([&] {
    value += 1;
    executor.post([&] { value += 10; });
  });
  EXPECT_EQ(value, 0);
  EXPECT_EQ(executor.pendingCount(), 1u);
  EXPECT_EQ(executor.runPending(), 2u);
  EXPECT_EQ(value, 11);
  EXPECT_FALSE(executor.runOne());
}

TEST(Channel, DeliversInOrderThenEndsAndRethrowsAfterBufferedValues) {
  auto channel = Channel<int>::make();
  ChannelTermination seen{};
  int calls = 0;
  channel->onTermination([&](ChannelTermination how) {
    seen = how;
    calls++;
  });
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(channel->send(i));
    channel->finish(std::make_exception_ptr(std::runtime_error("failed")));
  });
  producer.join();
  EXPECT_FALSE(channel->send(100));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(channel->receive(), i);
  EXPECT_THROW(channel->receive(), std::runtime_error);
  EXPECT_EQ(channel->receive(), std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, ChannelTermination::finished);
}

TEST(Channel, DroppingTheReceiverCancelsAndTellsTheProducer) {
  auto channel = Channel<int>::make();
  std::atomic<int> cancelled{0};
  channel->onTermination([&](ChannelTermination how) {
    if (how == ChannelTermination::cancelled) cancelled++;
  });
  {
    ChannelReceiver<int> receiver(channel);
    channel->send(1);
    EXPECT_EQ(receiver.receive(), 1);
  }
  EXPECT_EQ(cancelled.load(), 1);
  EXPECT_FALSE(channel->send(2));
  channel->finish();
  EXPECT_EQ(cancelled.load(), 1);
}

TEST(Channel, KeepingNewestDropsTheBacklogButNotTheEnd) {
  auto channel = Channel<int>::makeKeepingNewest(1);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(channel->send(i));
  EXPECT_EQ(channel->receive(), 4);
  channel->send(5);
  channel->send(6);
  channel->finish(std::make_exception_ptr(std::runtime_error("failed")));
  EXPECT_EQ(channel->receive(), 6);
  EXPECT_THROW(channel->receive(), std::runtime_error);
}

TEST(Channel, StopRequestEndsAWaitingReceive) {
  auto channel = Channel<int>::make();
  std::stop_source source;
  std::optional<int> result = 5;
  std::thread consumer([&] { result = channel->receive(source.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  source.request_stop();
  consumer.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(channel->isEnded());
  bool late = false;
  channel->onTermination([&](ChannelTermination how) { late = how == ChannelTermination::cancelled; });
  EXPECT_TRUE(late);
}


TEST(Channel, AStoppedReaderLeavesTheChannelAndItsValuesToTheNext) {
  auto channel = Channel<int>::make();
  std::stop_source first;
  std::optional<int> result = 5;
  std::thread consumer([&] { result = channel->receiveUnlessStopped(first.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  first.request_stop();
  consumer.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_FALSE(channel->isEnded());
  // A stopped reader takes nothing, even when values wait.
  EXPECT_TRUE(channel->send(1));
  EXPECT_EQ(channel->receiveUnlessStopped(first.get_token()), std::nullopt);
  std::stop_source second;
  EXPECT_EQ(channel->receiveUnlessStopped(second.get_token()), 1);
  channel->finish();
  EXPECT_EQ(channel->receiveUnlessStopped(second.get_token()), std::nullopt);
}
TEST(Cancellation, ThrowsOnlyWhenStopped) {
  std::stop_source source;
  EXPECT_NO_THROW(platform::throwIfCancelled(source.get_token()));
  source.request_stop();
  EXPECT_THROW(platform::throwIfCancelled(source.get_token()), platform::Cancelled);
}

namespace detached = platform::detachedThreads;

TEST(DetachedThreads, CountedUntilTheyEndAndWhatTheyHoldIsGoneByThen) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto held = std::make_shared<int>(1);
  const int before = detached::running();
  for (int i = 0; i < 3; ++i) detached::start([gate, held] { gate.wait(); });
  EXPECT_EQ(detached::running(), before + 3);
  EXPECT_FALSE(detached::waitUntilNoneRunning(std::chrono::milliseconds(20)));
  release.set_value();
  EXPECT_TRUE(detached::waitUntilNoneRunning(std::chrono::seconds(20)));
  EXPECT_EQ(held.use_count(), 1);
}

// A thread still at work when main ends would use the statics as they are
// destroyed: the end waits for it, or ends the process at once.
TEST(DetachedThreadsDeathTest, TheProgramsEndWaitsForThemOrEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        detached::start([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          std::fputs("late work done\n", stderr);
        });
        detached::waitBeforeExit(3, std::chrono::seconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "late work done");
  EXPECT_EXIT(
      {
        std::promise<void> never;
        detached::start([gate = never.get_future().share()] { gate.wait(); });
        detached::waitBeforeExit(3, std::chrono::milliseconds(50));
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "1 background threads still running at exit");
}
