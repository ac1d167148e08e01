// GUI-thread tasks whose resumption never comes: a frame whose queued
// resume is dropped undelivered (as when the application ends first), or
// whose completion is dropped unfinished, is ended, with what it holds and
// the frames that await it, instead of staying suspended with no owner.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <optional>

#include "Tirlow/Shared/Task.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"

namespace tirlow {
namespace {

using namespace std::chrono_literals;

// Counts itself out when the frame holding it is destroyed.
struct Held {
  explicit Held(int& alive) : alive(alive) { ++alive; }
  ~Held() { --alive; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int& alive;
};

Task<int> suspendedOnce(int& alive, std::function<bool()> background) {
  const Held held(alive);
  if (background && co_await onBackground(background)) co_return 2;
  if (!background) co_await yieldToMain();
  co_return 1;
}

Task<int> awaiting(int& alive, Task<int> inner) {
  const Held held(alive);
  co_return 10 + co_await inner;
}

// Drops every event queued on the GUI thread, as the application's end does.
void dropQueuedCalls() { QCoreApplication::removePostedEvents(nullptr); }

struct Suspension {
  const char* name;
  std::function<bool()> background;  // empty: suspended on one turn of the event queue
};

class TaskEnding : public ::testing::TestWithParam<Suspension> {};

TEST_P(TaskEnding, ADroppedResumptionEndsTheFrameAndTheFramesAwaitingIt) {
  int alive = 0;
  auto inner = suspendedOnce(alive, GetParam().background);
  auto outer = awaiting(alive, inner);
  ASSERT_EQ(alive, 2);
  ASSERT_TRUE(platform::detachedThreads::waitUntilNoneRunning(10s));
  dropQueuedCalls();
  EXPECT_EQ(alive, 0) << "the frames stayed suspended with what they hold";
  EXPECT_FALSE(inner.isDone());
  EXPECT_FALSE(outer.isDone());
}

TEST_P(TaskEnding, ADeliveredResumptionRunsTheFrameToItsEnd) {
  int alive = 0;
  auto outer = awaiting(alive, suspendedOnce(alive, GetParam().background));
  EXPECT_EQ(testing::await(outer), GetParam().background ? 12 : 11);
  EXPECT_EQ(alive, 0);
}

INSTANTIATE_TEST_SUITE_P(Suspensions, TaskEnding,
                         ::testing::Values(Suspension{"yield", {}}, Suspension{"background", [] { return true; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskFrames, AFrameAwaitingWorkThatCanStillEndIsKept) {
  int alive = 0;
  Completion<int> done;
  auto inner = suspendedOnce(alive, {});
  auto outer = awaiting(alive, done.task());
  dropQueuedCalls();
  ASSERT_EQ(alive, 1) << "only the frame whose resumption was dropped ends";
  done.finish(5);
  EXPECT_EQ(testing::await(outer), 15);
  EXPECT_EQ(alive, 0);
}

TEST(TaskFrames, ACompletionDroppedUnfinishedEndsTheFramesAwaitingIt) {
  int alive = 0;
  std::optional<Completion<int>> done(std::in_place);
  auto outer = awaiting(alive, done->task());
  auto copy = *done;
  done.reset();
  QCoreApplication::processEvents();
  ASSERT_EQ(alive, 1) << "a copy of the completion is still held";
  copy = Completion<int>();
  ASSERT_TRUE(testing::runUntil([&] { return alive == 0; }, 10s)) << "the frame stayed suspended";
  EXPECT_FALSE(outer.isDone());
}

}  // namespace
}  // namespace tirlow
