#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Undo/UndoManager.h"

using platform::UndoManager;

namespace {
// A counter whose every change registers its inverse, as a document does.
struct Counter {
  UndoManager& undo;
  int value = 0;

  void set(int next) {
    const int old = value;
    value = next;
    undo.registerUndo(this, [this, old] { set(old); });
  }
};
}  // namespace

TEST(UndoManager, UndoRegistersRedoAndRedoRegistersUndo) {
  UndoManager undo;
  Counter counter{undo};
  counter.set(1);
  counter.set(2);
  EXPECT_EQ(undo.undoCount(), 2u);
  undo.undo();
  EXPECT_EQ(counter.value, 1);
  EXPECT_TRUE(undo.canRedo());
  undo.undo();
  EXPECT_EQ(counter.value, 0);
  EXPECT_FALSE(undo.canUndo());
  EXPECT_EQ(undo.redoCount(), 2u);
  undo.redo();
  EXPECT_EQ(counter.value, 1);
  undo.redo();
  EXPECT_EQ(counter.value, 2);
  EXPECT_FALSE(undo.canRedo());
  EXPECT_EQ(undo.undoCount(), 2u);
  undo.undo();
  EXPECT_EQ(counter.value, 1);
}

TEST(UndoManager, AnOrdinaryRegistrationClearsRedo) {
  UndoManager undo;
  Counter counter{undo};
  counter.set(1);
  counter.set(2);
  undo.undo();
  ASSERT_TRUE(undo.canRedo());
  counter.set(5);
  EXPECT_FALSE(undo.canRedo());
  undo.undo();
  EXPECT_EQ(counter.value, 1);
}

TEST(UndoManager, StateFlagsAreSetWhileHandlersRun) {
  UndoManager undo;
  std::vector<std::pair<bool, bool>> seen;
  std::function<void()> step = [&] {
    seen.emplace_back(undo.isUndoing(), undo.isRedoing());
    undo.registerUndo(&undo, step);
  };
  undo.registerUndo(&undo, step);
  undo.undo();
  undo.redo();
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
  EXPECT_FALSE(undo.isUndoing());
  EXPECT_FALSE(undo.isRedoing());
}

TEST(UndoManager, GroupsMakeOneStepAndNest) {
  UndoManager undo;
  Counter a{undo}, b{undo};
  undo.beginUndoGrouping();
  a.set(1);
  undo.beginUndoGrouping();
  b.set(1);
  undo.endUndoGrouping();
  EXPECT_EQ(undo.groupingLevel(), 1);
  a.set(2);
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoCount(), 1u);
  undo.undo();
  EXPECT_EQ(a.value, 0);  // actions run newest first: 2 -> 1 -> 0
  EXPECT_EQ(b.value, 0);
  EXPECT_EQ(undo.redoCount(), 1u);
  undo.redo();
  EXPECT_EQ(a.value, 2);
  EXPECT_EQ(b.value, 1);

  // An empty group leaves no step; an unmatched end is refused.
  undo.beginUndoGrouping();
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoCount(), 1u);
  EXPECT_THROW(undo.endUndoGrouping(), std::logic_error);
}

TEST(UndoManager, UndoClosesAnOpenOutermostGroupFirst) {
  UndoManager undo;
  Counter counter{undo};
  undo.beginUndoGrouping();
  counter.set(3);
  undo.undo();
  EXPECT_EQ(counter.value, 0);
  EXPECT_EQ(undo.groupingLevel(), 0);
  undo.beginUndoGrouping();
  undo.beginUndoGrouping();
  EXPECT_THROW(undo.undo(), std::logic_error);
}

TEST(UndoManager, RemovingATargetsActionsLeavesTheOthers) {
  UndoManager undo;
  Counter a{undo}, b{undo};
  a.set(1);
  b.set(1);
  undo.beginUndoGrouping();
  a.set(2);
  b.set(2);
  undo.endUndoGrouping();
  undo.undo();  // the mixed group becomes a redo step
  undo.removeAllActions(&a);
  EXPECT_EQ(undo.undoCount(), 1u);  // a's own step is gone
  EXPECT_EQ(undo.redoCount(), 1u);
  undo.redo();
  EXPECT_EQ(a.value, 1);
  EXPECT_EQ(b.value, 2);
  undo.removeAllActions(&b);
  EXPECT_FALSE(undo.canUndo());
  EXPECT_FALSE(undo.canRedo());
}

TEST(UndoManager, LevelsDropTheOldestSteps) {
  UndoManager undo;
  undo.setLevelsOfUndo(2);
  Counter counter{undo};
  for (int i = 1; i <= 4; ++i) counter.set(i);
  EXPECT_EQ(undo.undoCount(), 2u);
  undo.undo();
  undo.undo();
  EXPECT_EQ(counter.value, 2);
  EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManager, UndoingFromAHandlerIsRefusedAndTheStateRecovers) {
  UndoManager undo;
  bool refused = false;
  undo.registerUndo(&undo, [&] {
    try {
      undo.undo();
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  undo.undo();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(undo.isUndoing());

  undo.registerUndo(&undo, [] { throw std::runtime_error("fails"); });
  EXPECT_THROW(undo.undo(), std::runtime_error);
  EXPECT_FALSE(undo.isUndoing());
  EXPECT_EQ(undo.groupingLevel(), 0);
}

TEST(UndoManager, ObserversHearEachUndoAndRedoAfterItsStepRan) {
  UndoManager undo;
  Counter counter{undo};
  std::vector<std::string> heard;
  const auto undone = undo.addObserver(UndoManager::Notification::didUndo,
                                       [&] { heard.push_back("undo " + std::to_string(counter.value)); });
  undo.addObserver(UndoManager::Notification::didRedo,
                   [&] { heard.push_back("redo " + std::to_string(counter.value)); });
  undo.redo();  // nothing to redo: nothing heard
  counter.set(1);
  undo.undo();
  undo.redo();
  undo.removeObserver(undone);
  undo.undo();
  EXPECT_EQ(heard, (std::vector<std::string>{"undo 0", "redo 1"}));
}

TEST(UndoManager, AStepsNameTravelsWithItToRedoAndBack) {
  UndoManager undo;
  Counter counter{undo};
  undo.beginUndoGrouping();
  undo.setActionName("Set One");
  counter.set(1);
  undo.endUndoGrouping();
  counter.set(2);  // outside a group, named afterwards
  undo.setActionName("Set Two");
  EXPECT_EQ(undo.undoActionName(), "Set Two");
  EXPECT_EQ(undo.redoActionName(), "");
  undo.undo();
  EXPECT_EQ(undo.undoActionName(), "Set One");
  EXPECT_EQ(undo.redoActionName(), "Set Two");
  undo.undo();
  EXPECT_EQ(undo.undoActionName(), "");
  EXPECT_EQ(undo.redoActionName(), "Set One");
  undo.redo();
  EXPECT_EQ(undo.undoActionName(), "Set One");
  EXPECT_EQ(undo.redoActionName(), "Set Two");

  // A group that registers nothing leaves its name nowhere.
  undo.beginUndoGrouping();
  undo.setActionName("Nothing");
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoActionName(), "Set One");
  EXPECT_EQ(undo.redoActionName(), "Set Two");
}

TEST(UndoManager, ChangeObserversHearEveryChangeOfTheStacks) {
  UndoManager undo;
  Counter counter{undo};
  int heard = 0;
  undo.addObserver(UndoManager::Notification::didChange, [&] { ++heard; });
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a step outside a group", [&] { counter.set(1); }},
      {"a group ending", [&] {
         undo.beginUndoGrouping();
         counter.set(2);
         counter.set(3);
         undo.endUndoGrouping();
       }},
      {"a new name", [&] { undo.setActionName("Set"); }},
      {"an undo", [&] { undo.undo(); }},
      {"a redo", [&] { undo.redo(); }},
      {"dropping a target", [&] { undo.removeAllActions(&counter); }},
  };
  for (const auto& [name, change] : cases) {
    heard = 0;
    change();
    EXPECT_EQ(heard, 1) << name;
  }
  const std::vector<std::pair<std::string, std::function<void()>>> quiet = {
      {"an undo without a step", [&] { undo.undo(); }},
      {"a registration inside an open group", [&] {
         undo.beginUndoGrouping();
         counter.set(4);
       }},
      {"dropping an empty history", [&] {
         undo.endUndoGrouping();
         heard = 0;
         undo.removeAllActions();
         EXPECT_EQ(heard, 1) << "the closed group's step was dropped";
         heard = 0;
         undo.removeAllActions();
       }},
  };
  for (const auto& [name, change] : quiet) {
    heard = 0;
    change();
    EXPECT_EQ(heard, 0) << name;
  }
}
