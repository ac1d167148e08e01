/*
 * Exercises property observation through a small model whose getters report an access and whose
 * setters wrap the store in a mutation on the same registrar. Subscriptions hear each change of
 * their properties until they are cancelled, destroyed or assigned over. Tracking instead records
 * what a closure reads and reports one change of it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/Observation/ObservationRegistrar.h"

using platform::ObservationRegistrar;

namespace {
// A model with two properties whose setters follow the change-only rule.
class Model {
 public:
  enum Property : ObservationRegistrar::Property { name, count };

  int getCount() const {
    registrar.access(count);
    return count_;
  }
  int getName() const {
    registrar.access(name);
    return name_;
  }
  void setCount(int value) {
    // An equal value returns before the registrar is told, so setting 1 twice notifies once.
    if (value == count_) return;
    registrar.withMutation(count, [&] { count_ = value; });
  }
  void setName(int value) {
    if (value == name_) return;
    registrar.withMutation(name, [&] { name_ = value; });
  }

  // Mutable so that the const getters can use it as a non-const object, and public so that tests
  // can subscribe and compare its address.
  mutable ObservationRegistrar registrar;

 private:
  int name_ = 0;
  int count_ = 0;
};
}  // namespace

TEST(Observation, SubscribersHearRealChangesOnly) {
  Model model;
  std::vector<ObservationRegistrar::Property> heard;
  auto subscription = model.registrar.observe({Model::count}, [&](auto property) { heard.push_back(property); });
  model.setCount(1);
  model.setCount(1);
  model.setName(3);
  model.setCount(2);
  EXPECT_EQ(heard, (std::vector<ObservationRegistrar::Property>{Model::count, Model::count}));
  subscription.cancel();
  model.setCount(5);
  EXPECT_EQ(heard.size(), 2u);
  {
    // The subscription ends with this block, so the setName after it leaves the count at 2.
    auto scoped = model.registrar.observe({Model::name}, [&](auto property) { heard.push_back(property); });
  }
  model.setName(4);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(Observation, ASubscriptionAssignedOverEndsTheOldOne) {
  Model model;
  int first = 0, second = 0;
  auto subscription = model.registrar.observe({Model::count}, [&](auto) { ++first; });
  model.setCount(1);
  subscription = model.registrar.observe({Model::count}, [&](auto) { ++second; });
  model.setCount(2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // A move hands the subscription on without ending it, so the change to 3 is still heard.
  // Assigning an empty one ends it.
  auto moved = std::move(subscription);
  model.setCount(3);
  EXPECT_EQ(second, 2);
  moved = {};
  model.setCount(4);
  EXPECT_EQ(second, 2);
}

TEST(Observation, TrackingHearsTheFirstChangeOfWhatWasReadOnce) {
  Model model;
  int changes = 0;
  int seenAtChange = -1;
  platform::withObservationTracking([&] { (void)model.getCount(); },
                                    [&] {
                                      ++changes;
                                      seenAtChange = model.getCount();  // before the store
                                    });
  model.setName(7);  // not read
  EXPECT_EQ(changes, 0);
  model.setCount(1);
  // Tracking is spent after the first change, so this one goes unheard.
  model.setCount(2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(seenAtChange, 0);
}

TEST(Observation, AccessesAreCollectedPerScope) {
  Model model;
  Model other;
  const auto accesses = platform::trackAccesses([&] {
    (void)model.getCount();
    (void)other.getName();
    (void)model.getCount();
  });
  // Three reads give two accesses: the repeated read of the same property on the same registrar is
  // folded into the first, and the order is that of first reading.
  ASSERT_EQ(accesses.size(), 2u);
  EXPECT_EQ(accesses[0].registrar, &model.registrar);
  EXPECT_EQ(accesses[0].property, Model::count);
  EXPECT_EQ(accesses[1].registrar, &other.registrar);
  EXPECT_TRUE(platform::trackAccesses([] {}).empty());
}
